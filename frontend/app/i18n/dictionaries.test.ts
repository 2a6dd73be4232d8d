import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { navigationEntries, pageTable } from "../../pages/navigation";
import { serviceStatusLabels } from "../../pages/LivePage";
import { authStatusBadges } from "../../pages/AccountPanel";
import { themeChoices } from "../../pages/SettingsPage";
import { rateFields } from "../../windows/SimulationWindow";
import { en, fr } from "./dictionaries";
import { windowTitles } from "./language";
import { scanTranslatedLiterals } from "./literal-scan";

const FRONTEND = fileURLToPath(new URL("../..", import.meta.url));
const slotsOf = (text: string) => [...text.matchAll(/\{(\d+)\}/g)].map((match) => match[1]).sort();

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return name === "test" || name === "public" ? [] : sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("dictionaries", () => {
  it("have the same keys, French to itself, keys without outer white space", () => {
    expect(Object.keys(en)).toEqual(Object.keys(fr));
    for (const key of Object.keys(fr)) {
      expect(fr[key]).toBe(key);
      expect(key).toBe(key.trim());
      expect(en[key].trim()).not.toBe("");
    }
  });

  it("keep the same slots in both languages, each slot once", () => {
    for (const key of Object.keys(fr)) {
      const slots = slotsOf(key);
      expect(slotsOf(en[key]), key).toEqual(slots);
      expect(new Set(slots).size, key).toBe(slots.length);
    }
  });

  it("name a control in English by the English of its label", () => {
    const misnamed: string[] = [];
    for (const key of Object.keys(fr)) {
      for (const [, quoted] of key.matchAll(/« ([^»]+) »/g)) {
        if (!Object.hasOwn(en, quoted) || en[quoted] === quoted) continue;
        if (!en[key].includes(`“${en[quoted]}”`)) misnamed.push(`${en[key]} (“${en[quoted]}”)`);
      }
    }
    expect(misnamed).toEqual([]);
  });

  it("never name Windows as the platform the studio runs on", () => {
    const texts = Object.entries(en).flatMap(([french, english]) => [french, english]);
    expect(texts.filter((text) => /\bWindows\b/.test(text))).toEqual([]);
  });

  it("hold no IPC error text", () => {
    expect(Object.keys(fr).filter((key) => /^\[[A-Z_]*\]/.test(key))).toEqual([]);
  });

  it("hold every literal the sources translate", () => {
    const missing: string[] = [];
    for (const file of sourceFiles(FRONTEND)) {
      const source = readFileSync(file, "utf8");
      for (const { text, line } of scanTranslatedLiterals(source, ["translate", "setNotice"])) {
        if (!Object.hasOwn(fr, text.trim())) missing.push(`${relative(FRONTEND, file)}:${line} ${JSON.stringify(text)}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it("hold the texts of the views' tables", () => {
    const texts = [
      ...Object.values(pageTable).flatMap((page) => [page.label, page.title, page.description]),
      ...navigationEntries.flatMap((entry) => (entry.kind === "group" ? [entry.label] : [])),
      ...Object.values(serviceStatusLabels),
      ...Object.values(authStatusBadges).map((badge) => badge.label),
      ...themeChoices.flatMap((choice) => [choice.name, choice.line]),
      ...rateFields.flatMap((field) => [field.label, field.countLabel]),
      ...Object.values(windowTitles),
      "Brindle",
    ];
    expect(texts.filter((text) => !Object.hasOwn(fr, text))).toEqual([]);
  });
});

describe("literal scanner", () => {
  it("takes the first argument's literals, both branches of a condition, and skips the rest", () => {
    const source = [
      'translate("Un")',
      "translate(on ? 'Deux' : \"Trois\", { 0: \"pas\" })",
      "translate(`Quatre`)",
      "translate(`${x} non`)",
      "translate(format(\"non\"))",
      "mytranslate(\"non\")",
      'setNotice("Cinq")',
      'translate(kind === "non" ? "Six" : status !== \'non\' ? "Sept" : "")',
    ].join("\n");
    expect(scanTranslatedLiterals(source, ["translate", "setNotice"]).map((found) => found.text)).toEqual([
      "Un",
      "Deux",
      "Trois",
      "Quatre",
      "Cinq",
      "Six",
      "Sept",
    ]);
  });
});
