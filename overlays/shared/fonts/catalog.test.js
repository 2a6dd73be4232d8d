import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { fontCatalog } from "./catalog.js";

const bank = new URL("./", import.meta.url);
const read = (name) => readFileSync(new URL(name, bank));
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const withFile = fontCatalog.filter((entry) => entry.file);

describe("font catalogue", () => {
  it("lists 26 bank faces then the 3 system families, in picker order", () => {
    expect(fontCatalog).toHaveLength(29);
    expect(withFile).toHaveLength(26);
    expect(fontCatalog.slice(26).map((entry) => [entry.id, entry.category, entry.family])).toEqual([
      ["arial", "System", "Arial"],
      ["georgia", "Elegant", "Georgia"],
      ["mono", "System", "monospace"],
    ]);
    expect(fontCatalog.filter((entry) => entry.category === "Gaming").map((entry) => entry.id)).toEqual([
      "orbitron", "bungee", "audiowide", "righteous", "russoone", "chakrapetch", "rajdhani", "teko",
    ]);
    expect(Object.isFrozen(fontCatalog) && Object.isFrozen(fontCatalog[0])).toBe(true);
  });

  it("follows the naming rules of the bank", () => {
    for (const [index, entry] of fontCatalog.entries()) {
      expect(entry.id).toMatch(/^[a-z0-9]+$/);
      if (!entry.file) continue;
      expect(entry.license).toBe(`${entry.id}-OFL.txt`);
      if (index >= 2) {
        expect(entry.file).toBe(`${entry.id}.ttf`);
        expect(entry.family).toBe(`VEY${entry.label.replaceAll(" ", "")}`);
        expect(entry.sha256).toBe(sha256(read(entry.file)));
      } else {
        expect(entry.source).toBeUndefined();
      }
    }
    expect(new Set(fontCatalog.map((entry) => entry.id)).size).toBe(29);
  });

  it("ships every face as TrueType beside its OFL text", () => {
    for (const entry of withFile) {
      expect([0x00010000, 0x74727565]).toContain(read(entry.file).readUInt32BE(0));
      expect(read(entry.license).toString("utf8")).toContain("SIL Open Font License");
    }
  });

  it("declares exactly one face per bank font in fonts.css", () => {
    const css = read("fonts.css").toString("utf8");
    const rules = [...css.matchAll(/@font-face \{([^}]*)\}/g)].map((match) => match[1].trim().split(";").map((part) => part.trim()).filter(Boolean));
    expect(rules).toEqual(
      withFile.map((entry) => [`font-family: "${entry.family}"`, `src: url("./${entry.file}")`, "font-display: swap", "font-weight: 100 900"]),
    );
    expect(css.replace(/@font-face \{[^}]*\}/g, "").trim()).toBe("");
  });

  it("has manifests that describe the served files", () => {
    const manifest = JSON.parse(read("manifest.json"));
    const expected = ["catalog.js", "sources.json", ...withFile.flatMap((entry) => [entry.file, entry.license]), "fonts.css"];
    expect(manifest.files.map((file) => file.name)).toEqual(expected);
    for (const file of manifest.files) expect(file.sha256).toBe(sha256(read(file.name)));
    const present = readdirSync(bank).filter((name) => !name.endsWith(".test.js") && name !== "manifest.json");
    expect(present.sort()).toEqual([...expected].sort());
    const sources = JSON.parse(read("sources.json"));
    expect(sources.fonts.map((font) => font.id)).toEqual(withFile.map((entry) => entry.id));
    for (const font of sources.fonts) expect(font.sha256).toBe(sha256(read(font.file)));
  });
});
