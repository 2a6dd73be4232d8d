import { describe, expect, it } from "vitest";
import { downloadPercent, languageName, libraryTotals, megabytes, parseListText, sampleSentence, voiceChoices } from "./choice";
import { emptyCatalog, type LocalVoiceCatalog } from "./model";
import { normaliseSettings } from "./settings";
import { systemVoices } from "./test-ports";

const voice = (id: string, language: string, installed: boolean, speakers = 1) => ({
  id,
  name: `Voix ${id}`,
  language,
  installed,
  speakers,
  size: 0,
  license: "",
  modelCard: "",
  source: "",
});
const catalog: LocalVoiceCatalog = {
  runtimeInstalled: true,
  runtimeSize: 0,
  voices: [voice("fr1", "fr-FR", true, 2), voice("fr2", "fr-FR", false), voice("de1", "de-DE", false, 4), voice("pt1", "pt-BR", true)],
};

describe("voiceChoices", () => {
  it.each([
    ["system, French", { language: "fr-FR" }, ["amelie"], null, ["en-US", "fr-FR"]],
    ["system, English any case", { language: "en-us" }, ["kal", "slt"], null, ["en-US", "en-us", "fr-FR"]],
    ["system, a language without voices", { language: "de-DE" }, [], null, ["de-DE", "en-US", "fr-FR"]],
    ["local, first installed of the language", { engine: "local" }, ["local:fr1"], "fr1", ["de-DE", "en-US", "fr-FR", "pt-BR"]],
    ["local, saved voice", { engine: "local", language: "pt-BR", voice: "local:pt1" }, ["local:pt1"], "pt1", ["de-DE", "en-US", "fr-FR", "pt-BR"]],
    ["local, nothing installed for it", { engine: "local", language: "de-DE" }, [], null, ["de-DE", "en-US", "fr-FR", "pt-BR"]],
  ])("%s", (_case, stored, available, selected, languages) => {
    const choice = voiceChoices(normaliseSettings(stored), systemVoices, catalog);
    expect(choice.available.map((entry) => entry.voiceURI)).toEqual(available);
    expect(choice.selectedLocal?.id ?? null).toBe(selected);
    expect(choice.languages).toEqual(languages);
  });

  it("offers only installed local voices", () => {
    const choice = voiceChoices(normaliseSettings({ engine: "local" }), systemVoices, catalog);
    expect(choice.choices.map((entry) => entry.voiceURI)).toEqual(["local:fr1", "local:pt1"]);
    expect(voiceChoices(normaliseSettings({ engine: "local" }), [], emptyCatalog).available).toEqual([]);
  });
});

describe("sampleSentence", () => {
  it.each([
    ["fr-FR", "Bonjour et bienvenue sur le live ! Cette voix fonctionne sur votre ordinateur."],
    ["en-US", "Hello and welcome to the live stream! This voice runs on your computer."],
    ["en-GB", "Hello and welcome to the live stream! This voice runs on your computer."],
    ["es-MX", "¡Hola y bienvenidos al directo! Esta voz funciona en tu computadora."],
    ["nl-BE", "Hallo en welkom bij de livestream! Deze stem werkt op je computer."],
    ["bg-BG", "Здравейте и добре дошли в предаването на живо!"],
    ["no-NO", "Hei og velkommen til direktesendingen! Denne stemmen virker på datamaskinen din."],
    ["fr-CA", "Hello!"],
    ["toString", "Hello!"],
  ])("%s", (language, sentence) => {
    expect(sampleSentence(language)).toBe(sentence);
  });
});

describe("library figures", () => {
  it("counts packs, variants and language prefixes", () => {
    expect(libraryTotals(catalog)).toEqual({ packs: 4, variants: 8, languages: 3 });
  });

  it.each([
    [{ downloaded: 5, total: 10 }, 50],
    [{ downloaded: 999, total: 1000 }, 99],
    [{ downloaded: 20, total: 10 }, 100],
    [{ total: 10 }, 0],
    [{ downloaded: 0 }, 0],
    [{ downloaded: 1 }, 100],
  ])("progress of %j is %i %", (voiceProgress, percent) => {
    expect(downloadPercent(voiceProgress)).toBe(percent);
  });

  it("writes sizes in megabytes with one decimal at most, in the interface's language", () => {
    expect(megabytes(63_201_000, "fr")).toBe("60,3");
    expect(megabytes(63_201_000, "en")).toBe("60.3");
    expect(megabytes(2 * 1024 * 1024, "en")).toBe("2");
  });

  it("names languages in the interface's language, or gives the tag", () => {
    expect(languageName("fr-FR", "en")).toBe("French (France)");
    expect(languageName("de-DE", "fr")).toBe("allemand (Allemagne)");
    expect(languageName("qqq-ZZ-x1", "fr")).toBe("qqq-ZZ-x1");
  });
});

describe("parseListText", () => {
  it.each([
    ["@Alice\nBOB\nalice", ["alice", "bob", "alice"]],
    ["jean pierre", ["jean", "pierre"]],
    ["a;b,c", ["a", "b", "c"]],
    ["", []],
    ["jean-pierre", null],
    ["@@double", null],
    ["a".repeat(65), null],
    [Array.from({ length: 501 }, (_, index) => `u${index}`).join("\n"), null],
  ])("%j", (text, names) => {
    expect(parseListText(text)).toEqual(names);
  });
});
