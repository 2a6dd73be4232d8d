// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { defaults, fonts, normalizeSettings, safeAvatar, sequenceValue } from "./model.js";
import { textMotion } from "./motion.js";

describe("normalizeSettings", () => {
  it.each([
    ["absent value", undefined, {}],
    ["title of spaces", { title: "   " }, {}],
    ["title trimmed and cut to 60", { title: `  ${"t".repeat(70)} ` }, { title: "t".repeat(60) }],
    ["font alone sets both other fonts", { font: "anton" }, { font: "anton", titleFont: "anton", nameFont: "anton" }],
    ["present but invalid title font keeps barlow", { font: "anton", titleFont: "nope" }, { font: "anton", nameFont: "anton" }],
    ["count rounded half up", { particleCount: 12.6 }, { particleCount: 13 }],
    ["size clamped", { titleSize: 200 }, { titleSize: 90 }],
    ["numbers from a link's query", { scale: "0.1", titleSize: "48", x: " 12.5 " }, { scale: 0.4, titleSize: 48, x: 12.5 }],
    ["texts that are not numbers", { scale: "big", y: "1e2", ringWidth: "" }, {}],
    ["colour stored in lower case", { titleColor: "#AABBCC" }, { titleColor: "#aabbcc" }],
    ["three-digit colour refused", { nameColor: "#fff" }, {}],
    ["enumerations exact", { titleMotion: "wave", avatarMotion: "glow", particlePreset: "embers" }, { titleMotion: "wave", particlePreset: "embers" }],
    ["unknown keys dropped", { streamer: "a", token: "b" }, {}],
  ])("%s", (_, input, changes) => {
    expect(normalizeSettings(input)).toEqual({ ...defaults, ...changes });
  });

  it("refuses null so the caller keeps its settings", () => {
    expect(() => normalizeSettings(null)).toThrow();
  });

  it("maps every font id to its family", () => {
    expect(fonts.mono).toBe("monospace");
    expect(fonts.caveat).toBe("VEYCaveat");
  });
});

describe("safeAvatar", () => {
  it.each([
    ["https://p16-sign.tiktokcdn.com/a.jpeg?x=1", "https://p16-sign.tiktokcdn.com/a.jpeg?x=1"],
    ["https://tiktokcdn-eu.com:443/a.webp", "https://tiktokcdn-eu.com/a.webp"],
    ["https://x.ibyteimg.com/a", "https://x.ibyteimg.com/a"],
    ["http://p16.tiktokcdn.com/a.jpeg", ""],
    ["https://p16.tiktokcdn.com:8443/a.jpeg", ""],
    ["https://user@p16.tiktokcdn.com/a.jpeg", ""],
    ["https://eviltiktokcdn.com/a.jpeg", ""],
    ["https://tiktokcdn.com.evil.example/a.jpeg", ""],
    ["/relative.png", ""],
    [`https://p16.tiktokcdn.com/${"a".repeat(2030)}`, ""],
    [42, ""],
  ])("%s", (input, expected) => {
    expect(safeAvatar(input)).toBe(expected);
  });
});

describe("textMotion", () => {
  it("rebuilds only when text, motion or duration change", () => {
    const element = document.createElement("p");
    textMotion(element, "Hé", "wave", 2);
    const [first, second] = element.children;
    expect([first.textContent, second.textContent]).toEqual(["H", "é"]);
    expect(second.style.animationDelay).toBe("-0.08s");
    expect(element.dataset.motion).toBe("wave");
    expect(element.style.getPropertyValue("--motion-duration")).toBe("2s");
    textMotion(element, "Hé", "wave", 2);
    expect(element.children[0]).toBe(first);
    textMotion(element, "Hé", "glow", 2);
    expect(element.children).toHaveLength(0);
    expect(element.textContent).toBe("Hé");
  });

  it("splits by code points", () => {
    const element = document.createElement("p");
    textMotion(element, "a😀b", "wave", 3);
    expect([...element.children].map((span) => span.textContent)).toEqual(["a", "😀", "b"]);
  });
});

describe("sequenceValue", () => {
  it.each([
    ["decimal text", "7", 7n],
    ["text beyond 2^53 stays exact", "9007199254740993", 9007199254740993n],
    ["a safe integer number", 7, 7n],
    ["a number that cannot be exact", JSON.parse("9007199254740993"), null],
    ["20 digits", "1".repeat(20), null],
    ["a fraction", 2.5, null],
    ["absent", undefined, null],
  ])("%s", (_, input, expected) => {
    expect(sequenceValue(input)).toBe(expected);
  });
});
