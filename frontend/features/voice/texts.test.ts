import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { en, fr } from "../../app/i18n/dictionaries";
import { modelTexts } from "./model";
import { texts } from "./speech";
import { commentTypeChoices } from "./TtsChatPage";

// Texts the page shows through a variable or a `label` property, which the
// dictionary's own scan of `translate("…")` calls cannot see.
describe("voice chat texts", () => {
  it("are all in both dictionaries", () => {
    const source = readFileSync(new URL("./TtsChatPage.tsx", import.meta.url), "utf8");
    const labels = [...source.matchAll(/\blabel="([^"]+)"/g)].map((match) => match[1]);
    const shown = [...Object.values(modelTexts), ...Object.values(texts), ...commentTypeChoices.map((entry) => entry.label), ...labels];
    expect(labels.length).toBeGreaterThan(10);
    expect(shown.filter((text) => !Object.hasOwn(fr, text) || !en[text])).toEqual([]);
  });
});
