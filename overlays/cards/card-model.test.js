import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { DEFAULTS, SETTING_KEYS, TYPES, appearance, assetUrl, options, sample, shouldDisplay, showcaseSample, statsText } from "./card-model.js";
import { buildLayout } from "../test/authoring/cards-layout.mjs";

const layout = JSON.parse(readFileSync(new URL("./assets/unity-layout.json", import.meta.url), "utf8"));

describe("options", () => {
  it("holds the eighteen keys in order with their defaults", () => {
    expect(Object.keys(DEFAULTS)).toEqual(SETTING_KEYS);
    expect(DEFAULTS).toEqual({
      streamer: "lumeva_tiktok", x: 71, y: 74.3, scale: 1, duration: 3.5, universeVolume: 0, particles: 36, holoLines: 3,
      messages: "stats", textScale: 1, textColor: "auto", goldTextScale: 1, goldTextColor: "#ffffff", diamondTextScale: 1,
      diamondTextColor: "#142d51", diamondGlow: 80, diamondFacetIntensity: 150, diamondFacetSpeed: 100,
    });
  });

  it.each([
    ["scale not a number", "scale=big", { scale: 1 }],
    ["empty scale reads as 0 and is clamped", "scale=", { scale: 0.3 }],
    ["blanks around a number", "scale=%20%202%20", { scale: 2 }],
    ["hex text", "particles=0x10", { particles: 16 }],
    ["Infinity is not finite", "x=Infinity", { x: 71 }],
    ["NaN", "y=NaN", { y: 74.3 }],
    ["100-digit number clamps", `particles=${"9".repeat(100)}`, { particles: 150 }],
    ["negative clamps", "diamondGlow=-5", { diamondGlow: 0 }],
    ["half rounds upwards", "particles=36.5", { particles: 37 }],
    ["negative half rounds upwards", "holoLines=2.5&universeVolume=-0.5", { holoLines: 3, universeVolume: 0 }],
    ["fractions kept where not rounded", "duration=2.25", { duration: 2.25 }],
    ["duration 0", "duration=0", { duration: 1 }],
    ["first of repeated keys", "x=10&x=90", { x: 10 }],
    ["upper-case colour lower-cased", "textColor=%23AABBCC", { textColor: "#aabbcc" }],
    ["colour name refused", "textColor=red&goldTextColor=%23FFF&diamondTextColor=%23abcdeg", {}],
    ["messages always stats", "messages=all", {}],
    ["streamer @ and case", "streamer=@LumEva%20", { streamer: "lumeva" }],
    ["leading blank keeps the @", "streamer=%20@Lum", { streamer: "@lum" }],
    ["empty streamer", "streamer=", {}],
    ["unknown keys ignored", "foo=1&__proto__=2", {}],
  ])("%s", (_, query, changes) => {
    expect(options(new URLSearchParams(query))).toEqual({ ...DEFAULTS, ...changes });
  });

  it("reads plain objects and pairs as text", () => {
    expect(options({ scale: 2, particles: null, textColor: "#00FF00" })).toEqual({ ...DEFAULTS, scale: 2, textColor: "#00ff00" });
    expect(options([["x", "5"], ["x", "6"]])).toEqual({ ...DEFAULTS, x: 5 });
    expect(options(null)).toEqual(DEFAULTS);
  });
});

describe("appearance", () => {
  it.each([
    ["steel in any case", { card_type: "STEEL" }, { type: "acier", text: "#000000" }],
    ["grass", { card_type: "Grass" }, { type: "plant" }],
    ["fighting", { card_type: "fighting" }, { type: "fight" }],
    ["psychic", { card_type: "psychic" }, { type: "psy" }],
    ["unknown type", { card_type: "cosmic" }, { type: "normal" }],
    ["type not text", { card_type: 7 }, { type: "normal" }],
    ["dark has white text", { card_type: "dark" }, { type: "dark", text: "#ffffff" }],
    ["gold", { card_settings: { is_gold: true } }, { gold: true, text: "#ffffff" }],
    ["gold and diamond is diamond", { card_settings: { is_gold: 1, is_diamond: "yes" } }, { gold: false, diamond: true, text: "#142d51" }],
    ["flags off", { is_holographic: 0, is_premium: "", card_settings: { is_diamond: false } }, {}],
    ["flags on", { is_holographic: "true", is_premium: 1 }, { holo: true, premium: true }],
    ["known border", { card_settings: { border_color: "tomate" } }, { border: "#FF6347" }],
    ["unknown border", { card_settings: { border_color: "plaid" } }, { border: null }],
    ["inherited name is not a colour", { card_settings: { border_color: "toString" } }, { border: null }],
  ])("%s", (_, viewer, changes) => {
    const plain = { type: "normal", diamond: false, gold: false, border: null, holo: false, premium: false, text: "#000000" };
    expect(appearance(viewer, layout)).toEqual({ ...plain, ...changes });
  });

  it("every type in TYPES maps to itself", () => {
    for (const type of TYPES) expect(appearance({ card_type: type }, layout).type).toBe(type);
    expect(appearance(null, layout).type).toBe("normal");
  });
});

describe("counters, samples and the display rule", () => {
  it.each([
    [{}, "Points : 0\nLikes : 0\nCommentaires : 0"],
    [{ points_balance: 12, likes_count: null, comments_count: -3 }, "Points : 12\nLikes : 0\nCommentaires : -3"],
    [sample(), "Points : 124580\nLikes : 21540\nCommentaires : 342"],
  ])("statsText %#", (viewer, text) => {
    expect(statsText(viewer)).toBe(text);
  });

  it("samples", () => {
    expect(sample("fire", { is_premium: true })).toMatchObject({ card_type: "fire", is_premium: true, coins_count: 875, card_settings: null });
    expect(showcaseSample()).toMatchObject({ viewer_username: "ton_viewer", card_settings: { is_diamond: true }, is_premium: true });
    expect(appearance(showcaseSample(), layout)).toMatchObject({ diamond: true, premium: true });
  });

  it.each([[{}, true], [{ trigger: "" }, true], [{ trigger: "stats" }, true], [{ trigger: "gift" }, false], [{ trigger: "Stats" }, false]])(
    "shouldDisplay %j", (message, shown) => expect(shouldDisplay(message)).toBe(shown));
});

describe("layout file", () => {
  it("is what the authoring script writes", () => {
    expect(layout).toEqual(buildLayout());
  });

  it.each(TYPES)("template %s has its layers in drawing order", (type) => {
    const names = layout.templates[type].map((entry) => entry.name);
    expect(names).toEqual(type === "water" ? ["background", "BorderExt", "PP", "Type", "Badge_Metal"] : ["background", "BorderExt", "Type", "Badge_Metal"]);
    for (const entry of layout.templates[type]) {
      expect(entry.alpha).toBe(1);
      expect(entry.asset).toMatch(/^\/assets\/[A-Za-z_]+\.png$/);
    }
  });

  it("templates stand in file order and colours are 67 upper-case values", () => {
    expect(Object.keys(layout.templates)).toEqual(["water", "plant", "fight", "psy", "dragon", "electric", "dark", "fire", "fairy", "normal", "acier"]);
    const colours = Object.entries(layout.colors);
    expect(colours).toHaveLength(67);
    for (const [, value] of colours) expect(value).toMatch(/^#[0-9A-F]{6}$/);
    expect(layout.colors).toMatchObject({ jaune: "#FFE601", cyanclair: "#C0D9D9", mauve: "#D8BFD8", thistle: "#D8BFD8", cyan: "#00FFFF" });
    expect(new Set(colours.map(([, value]) => value)).size).toBe(65);
  });

  it("image paths load relative to the page", () => {
    expect(assetUrl(layout.gold)).toBe("./assets/Card_BGGold1.png");
  });
});
