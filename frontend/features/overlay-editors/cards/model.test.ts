import { describe, expect, it } from "vitest";
import {
  cardsLinkActive,
  cardsLinkUrl,
  choosePreview,
  defaultCardSettings,
  defaultPreviewChoice,
  normalizePreviewChoice,
  parseCardSettings,
  rangeDisplay,
  readCardsLoad,
  readImportLink,
  RevisionGuard,
  serializeCardsValue,
  storedUniverseVolume,
  type CardSettings,
} from "./model";

const HOST = "overlays.example.test";
const TOKEN = `ovl_${"A".repeat(40)}b-_`;
const MEGABYTE = "9".repeat(1024 * 1024);

function parsed(source: Parameters<typeof parseCardSettings>[0], streamer = "lumi"): CardSettings {
  const result = parseCardSettings(source, streamer);
  if (!result.ok) throw new Error(result.error);
  return result.settings;
}

describe("card settings parsing", () => {
  const defaults = defaultCardSettings("lumi");

  it("gives every key, in order, with the defaults", () => {
    expect(Object.keys(defaults)).toEqual([
      "streamer", "x", "y", "scale", "duration", "universeVolume", "particles", "holoLines", "messages", "textScale",
      "textColor", "goldTextScale", "goldTextColor", "diamondTextScale", "diamondTextColor", "diamondGlow",
      "diamondFacetIntensity", "diamondFacetSpeed",
    ]);
    expect(defaults).toMatchObject({ streamer: "lumi", x: 71, y: 74.3, scale: 1, particles: 36, textColor: "auto", diamondTextColor: "#142d51", messages: "stats" });
  });

  it.each([
    ["numeric texts count", { x: "12.5", duration: "4" }, { x: 12.5, duration: 4 }],
    ["out of range clamps", { x: 140, scale: 0.01, diamondFacetIntensity: 999 }, { x: 100, scale: 0.3, diamondFacetIntensity: 300 }],
    ["integers rounded after clamping", { particles: 200, holoLines: 2.6, universeVolume: "54.5" }, { particles: 150, holoLines: 3, universeVolume: 55 }],
    ["non-finite keeps the default", { x: "abc", y: Number.NaN, scale: "Infinity" }, {}],
    ["a 1 MB number text keeps the default", { x: `${MEGABYTE}x` }, {}],
    ["wrong types keep the default", { x: true, y: null, scale: [2], duration: { value: 3 } }, {}],
    ["colours lower-cased", { goldTextColor: "#ABCDEF", textColor: "#00FF00" }, { goldTextColor: "#abcdef", textColor: "#00ff00" }],
    ["bad colours keep the default", { goldTextColor: "red", diamondTextColor: "#12345", textColor: "#1234567" }, {}],
    ["auto is only a default", { goldTextColor: "auto" }, {}],
    ["messages are always stats", { messages: "none" }, {}],
  ])("%s", (_name, input, changed) => {
    expect(parsed(input)).toEqual({ ...defaults, ...changed });
  });

  it("reads a link query, first value of a repeated key", () => {
    expect(parsed(new URLSearchParams("x=10&x=90&textColor=%23AABBCC"))).toMatchObject({ x: 10, textColor: "#aabbcc" });
  });

  it.each([
    ["@Lumi_Fan ", "lumi_fan"],
    ["  @x.y", "@x.y"],
  ])("cleans the streamer %j", (given, expected) => {
    const result = parseCardSettings({}, given);
    if (expected.startsWith("@")) expect(result).toEqual({ ok: false, error: "Saisis un pseudo TikTok valide." });
    else expect(result).toMatchObject({ ok: true, settings: { streamer: expected } });
  });

  it.each(["", "a-b", "x".repeat(65), "é"])("refuses the streamer %j", (streamer) => {
    expect(parseCardSettings({}, streamer)).toEqual({ ok: false, error: "Saisis un pseudo TikTok valide." });
  });
});

describe("test card choice", () => {
  it.each([
    [null, defaultPreviewChoice],
    [{ type: "fire", border: "or", holo: 1, gold: true, premium: "true" }, { ...defaultPreviewChoice, type: "fire", border: "or", gold: true }],
    [{ type: "Fire", border: "gold", gold: true, diamond: true }, { ...defaultPreviewChoice, diamond: true }],
  ])("normalises %j", (input, expected) => {
    expect(normalizePreviewChoice(input)).toEqual(expected);
  });

  it("ticking diamond clears gold and the reverse", () => {
    const gold = choosePreview(defaultPreviewChoice, "gold", true);
    const diamond = choosePreview(gold, "diamond", true);
    expect([diamond.gold, diamond.diamond]).toEqual([false, true]);
    const back = choosePreview(diamond, "gold", true);
    expect([back.gold, back.diamond]).toEqual([true, false]);
  });
});

describe("cards load and saved value", () => {
  it("saves again when the reply differs from its own normalised form", () => {
    const reply = { settings: { ...defaultCardSettings("lumi"), particles: 200 }, preview: defaultPreviewChoice };
    const result = readCardsLoad(reply, "lumi");
    if (!result.ok) throw new Error(result.error);
    expect(result.load.value.settings.particles).toBe(150);
    expect(serializeCardsValue(result.load.value)).not.toBe(result.load.lastSaved);
  });

  it("takes a normalised reply as saved whatever its key order", () => {
    const settings = defaultCardSettings("lumi");
    const reversed = Object.fromEntries(Object.entries(settings).reverse());
    const result = readCardsLoad({ preview: { ...defaultPreviewChoice }, settings: reversed }, "lumi");
    if (!result.ok) throw new Error(result.error);
    expect(serializeCardsValue(result.load.value)).toBe(result.load.lastSaved);
  });

  it("builds defaults for the account when the engine has nothing, already saved", () => {
    const result = readCardsLoad(null, "lumi");
    if (!result.ok) throw new Error(result.error);
    expect(result.load.value.settings.streamer).toBe("lumi");
    expect(serializeCardsValue(result.load.value)).toBe(result.load.lastSaved);
  });

  it("always works for the account's streamer", () => {
    const result = readCardsLoad({ settings: { streamer: "someone_else" } }, "lumi");
    expect(result.ok && result.load.value.settings.streamer).toBe("lumi");
  });

  it.each([
    [null, 0],
    ["55", 55],
    ["54.5", 55],
    ["400", 100],
    ["-3", 0],
    ["loud", 0],
  ])("reads the older local volume %j", (text, expected) => {
    expect(storedUniverseVolume(text)).toBe(expected);
  });
});

describe("cards link", () => {
  const settings = defaultCardSettings("lumi");

  it("builds the protected link, streamer then token", () => {
    expect(cardsLinkUrl(HOST, "lumi", { streamer: "lumi", token: TOKEN })).toBe(`https://${HOST}/overlay?streamer=lumi&token=${TOKEN}`);
  });

  it.each([TOKEN.slice(0, -1), `${TOKEN}x`, TOKEN.replace("ovl_", "OVL_"), TOKEN.replace("A", ".")])("refuses the token %j", (token) => {
    expect(() => cardsLinkUrl(HOST, "lumi", { streamer: "lumi", token })).toThrow("Lien de cartes protégé invalide.");
  });

  it.each([
    ["lumi", { streamer: "lumi", token: TOKEN }, true],
    ["", { streamer: "lumi", token: TOKEN }, false],
    ["other", { streamer: "lumi", token: TOKEN }, false],
    ["lumi", { streamer: "other", token: TOKEN }, false],
    ["lumi", null, false],
  ])("is active for account %j with %j: %s", (account, link, expected) => {
    expect(cardsLinkActive(account, settings, link)).toBe(expected);
  });
});

describe("cards link import", () => {
  it.each([
    ["another site", "https://example.com/overlay?x=10", { kind: "error", error: "Utilise un lien de ton overlay Cards." }],
    ["another path", `https://${HOST}/overlays/fusion/overlay?x=10`, { kind: "error", error: "Utilise un lien de ton overlay Cards." }],
    ["http", `http://${HOST}/overlay?x=10`, { kind: "error", error: "Utilise un lien de ton overlay Cards." }],
    ["user info", `https://me:pw@${HOST}/overlay?x=10`, { kind: "error", error: "Utilise un lien de ton overlay Cards." }],
    ["only credentials", `  https://${HOST}/overlay?streamer=lumi&token=${TOKEN}  `, { kind: "reload" }],
    ["no query", `https://${HOST}/`, { kind: "reload" }],
  ])("%s", (_name, text, expected) => {
    expect(readImportLink(text, HOST, "lumi")).toEqual(expected);
  });

  it("takes the settings of an editor link, for the account's streamer", () => {
    const result = readImportLink(`https://${HOST}/editor?streamer=other&x=12&goldTextColor=%23FF0000`, HOST, "lumi");
    expect(result).toMatchObject({ kind: "settings", settings: { streamer: "lumi", x: 12, goldTextColor: "#ff0000" } });
  });

  it("shows the parser's error for text that is no address", () => {
    const result = readImportLink("not a link", HOST, "lumi");
    expect(result.kind).toBe("error");
    expect(result.kind === "error" && result.error).not.toBe("Utilise un lien de ton overlay Cards.");
  });
});

describe("revision guard", () => {
  it("drops a result once a later begin, another owner or an invalidate happened", () => {
    const guard = new RevisionGuard();
    guard.bind("lumi");
    const first = guard.begin();
    expect(first()).toBe(true);
    const second = guard.begin();
    expect([first(), second()]).toEqual([false, true]);
    guard.bind("lumi");
    expect(second()).toBe(true);
    guard.bind("other");
    expect(second()).toBe(false);
    const third = guard.begin();
    guard.invalidate();
    expect(third()).toBe(false);
  });
});

it.each([
  ["scale", 1.234, "%", "123 %"],
  ["textScale", 0.6, "%", "60 %"],
  ["duration", 3.5, "s", "3.5 s"],
  ["particles", 36, "", "36"],
] as const)("shows %s %s as %j", (key, value, unit, expected) => {
  expect(rangeDisplay(key, value, unit)).toBe(expected);
});
