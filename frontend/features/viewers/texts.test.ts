import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { en, fr } from "../../app/i18n/dictionaries";
import { translateWith } from "../../app/i18n/translate-core";
import { COUNTERS } from "./model";
import { toolTitles } from "./ViewerToolWindow";
import { viewerCards } from "./ViewersPage";

describe("viewer tool texts", () => {
  it("are dictionary keys", () => {
    const texts = [
      ...COUNTERS.map((counter) => counter.label),
      ...Object.values(toolTitles),
      ...viewerCards.flatMap((card) => [card.title, card.text]),
    ];
    expect(texts.filter((text) => !Object.hasOwn(fr, text))).toEqual([]);
  });

  it("include every text the engine writes about viewers and the points API", () => {
    const header = readFileSync(new URL("../../../programs/engine/src/viewers/viewer_texts.h", import.meta.url), "utf8");
    const texts = [...header.matchAll(/std::string_view k\w+ =\s*"([^"]*)";/g)].map((match) => match[1]);
    expect(texts.length).toBeGreaterThan(0);
    expect(texts.filter((text) => !Object.hasOwn(fr, text))).toEqual([]);
  });

  it.each([
    // the engine's texts with values are translated by their pattern
    ["Aucun compte @lina chez @korrin.", "No account @lina on @korrin’s channel."],
    ["Aucune clé de l’API de points pour @korrin.", "No points API key for @korrin."],
  ])("%s reads in English as %s", (french, english) => {
    expect(translateWith(en, french)).toBe(english);
  });
});
