import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { en } from "./dictionaries";
import { translateWith } from "./translate-core";

// The engine's session-log lines, read from its own text tables so that a line
// added there without a translation, or one whose slots the journal cannot
// fill, shows up here.
const ENGINE = fileURLToPath(new URL("../../../programs/engine/src/", import.meta.url));
const TABLES = ["texts.h", "effects/effect_texts.h", "overlays/overlay_texts.h"];

function journalTexts(): { name: string; text: string }[] {
  return TABLES.flatMap((table) => {
    const source = readFileSync(ENGINE + table, "utf8");
    const found: { name: string; text: string }[] = [];
    const constant = /constexpr std::string_view (kLog\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g;
    for (const match of source.matchAll(constant)) {
      const pieces = [...match[2].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((piece) => piece[1]);
      found.push({ name: match[1], text: pieces.join("") });
    }
    return found;
  });
}

function fill(text: string, values: readonly string[]): string {
  return text.replace(/\{(\d+)\}/g, (_whole, slot: string) => values[Number(slot)] ?? "");
}

// Arguments as the engine sends them, the ordinary kind and the awkward kind: an
// empty name (a profile saved without one), words that look like the line's own
// punctuation.
const argumentSets: readonly (readonly string[])[] = [
  ["Profil par défaut", "1", "3"],
  ["", "1", "2"],
  ["luna_42", "Rose", "5"],
  ["a : b", "« x »", ""],
];

describe("journal lines from the engine", () => {
  const texts = journalTexts();

  it("are all found in the engine's tables", () => {
    expect(texts.map((entry) => entry.name)).toEqual(expect.arrayContaining(["kLogInteraction", "kLogChat", "kLogGift"]));
  });

  it.each(texts)("$name has an English line and renders with every slot filled", ({ text }) => {
    expect(Object.hasOwn(en, text), text).toBe(true);
    for (const values of argumentSets) {
      const line = fill(text, values);
      const shown = translateWith(en, line);
      expect(shown, line).not.toMatch(/\{\d+\}/);
      if (en[text] !== text) expect(shown, line).not.toBe(line);
    }
  });

  it("keeps each argument where the English line puts it", () => {
    expect(translateWith(en, "Action déclenchée : profil «  », action 1")).toBe("Action triggered: profile “”, action 1");
    expect(translateWith(en, "Action déclenchée : profil « Profil par défaut », action 2")).toBe(
      "Action triggered: profile “Profil par défaut”, action 2",
    );
    expect(translateWith(en, "Cadeau de @luna : Rose × 5")).toBe("Gift from @luna: Rose × 5");
    expect(translateWith(en, "Message de @luna : ")).toBe("Message from @luna: ");
  });
});
