import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { defaults, demoTop, displayName, fontCatalog, normalizeSettings, normalizeTop, safeImage, schema } from "./model.js";
import { envelope, fitTransform } from "./layout.js";

const HEX32 = "0123456789abcdef".repeat(2);

describe("schema", () => {
  it("schema.json holds the same object and the font lists follow the catalogue", () => {
    expect(JSON.parse(readFileSync(new URL("./schema.json", import.meta.url), "utf8"))).toEqual(JSON.parse(JSON.stringify(schema)));
    expect(schema.choices.font).toEqual(fontCatalog.map((entry) => entry.id));
    expect(Object.keys(defaults)).toHaveLength(41);
  });
});

describe("normalizeSettings", () => {
  it.each([
    ["absent", undefined, {}],
    ["integer rounded half up", { fontSize: 33.6, textOffsetX: -2.5 }, { fontSize: 34, textOffsetX: -2 }],
    ["decimal kept", { giftDuration: 2.25 }, { giftDuration: 2.25 }],
    ["text number refused", { giftSize: "300" }, {}],
    ["clamped", { giftSize: 1000, particleOpacity: -1 }, { giftSize: 420, particleOpacity: 0 }],
    ["title of 80 code points", { titleText: "😀".repeat(80) }, { titleText: "😀".repeat(80) }],
    ["title of 81 code points", { titleText: "x".repeat(81) }, {}],
    ["title with a line feed", { titleText: "a\nb" }, {}],
    ["empty title allowed", { titleText: "" }, { titleText: "" }],
    ["choices", { entrance: "spin", giftMotion: "glow", textMotion: "glow", font: "bangers" }, { entrance: "spin", textMotion: "glow", font: "bangers" }],
    ["colour unchanged", { titleColor: "#FFD166" }, { titleColor: "#FFD166" }],
    ["boolean", { showAvatar: false }, { showAvatar: false }],
    ["non boolean", { showAvatar: "false" }, {}],
  ])("%s", (_, input, changes) => {
    expect(normalizeSettings(input)).toEqual({ ...defaults, ...changes });
  });
});

describe("safeImage", () => {
  it.each([
    ["./preview-rose-v1.webp", true, false, "./preview-rose-v1.webp"],
    ["./preview-rose-v1.webp", false, true, "./preview-rose-v1.webp"],
    ["./preview-rose-v1.webp", false, false, ""],
    ["data:image/svg+xml,%3Csvg%3E", true, false, "data:image/svg+xml,%3Csvg%3E"],
    ["data:image/svg+xml,%3Csvg%3E", false, true, ""],
    ["https://p16.tiktokcdn-us.com:443/gift.png", false, false, "https://p16.tiktokcdn-us.com/gift.png"],
    ["https://p16.tiktokcdn.com:8443/gift.png", false, false, ""],
    ["http://p16.tiktokcdn.com/gift.png", false, false, ""],
    ["https://u@p16.tiktokcdn.com/gift.png", false, false, ""],
    ["https://nottiktokcdn.com/gift.png", false, false, ""],
  ])("%s (preview %s, test %s)", (value, preview, test, expected) => {
    expect(safeImage(value, preview, test)).toBe(expected);
  });
});

describe("normalizeTop", () => {
  const record = { id: "r1", username: "ana", coins: "12", image: "./preview-lion-v1.webp" };
  it.each([
    ["coins with leading zeros", { coins: "00012" }, true],
    ["coins as a JSON number", { coins: 1000 }, true],
    ["coins in exponent form", { coins: "1e3" }, false],
    ["coins of 20 digits", { coins: "1".repeat(20) }, false],
    ["negative coins", { coins: -5 }, false],
    ["id over 300 code units", { id: "i".repeat(301) }, false],
    ["id that is not text", { id: 7 }, false],
    ["missing user name", { username: undefined }, false],
  ])("%s", (_, change, valid) => {
    expect(normalizeTop({ ...record, ...change }, false) !== null).toBe(valid);
  });

  it("fills defaults, cuts texts and marks only well-formed test entries", () => {
    const top = normalizeTop({ ...record, username: "u".repeat(70), giftName: "", nickname: 3, isTest: true }, false);
    expect(top).toMatchObject({ username: "u".repeat(64), giftName: "Gift", nickname: "", isTest: false, image: "" });
    const test = normalizeTop({ ...record, id: `test-${HEX32}`, isTest: true, avatar: "./preview-lion-v1.webp" }, false);
    // A test entry may show a demo gift picture, never a demo sender picture.
    expect(test).toMatchObject({ isTest: true, image: "./preview-lion-v1.webp", avatar: "" });
  });

  it("shows the nickname only in nickname mode and when it is not empty", () => {
    const top = normalizeTop({ ...record, nickname: "Ana ✨" }, false);
    expect(displayName(top, normalizeSettings({ nameMode: "nickname" }))).toBe("Ana ✨");
    expect(displayName({ ...top, nickname: "" }, normalizeSettings({ nameMode: "nickname" }))).toBe("ana");
    expect(displayName(top, normalizeSettings({}))).toBe("ana");
  });
});

describe("demoTop", () => {
  it.each([
    [0, "galaxy", "demo-0-galaxy", "Galaxy", "1000"],
    [3, "lion", "demo-3-lion", "Lion", "29999"],
    [2, "unknown", "demo-2-galaxy", "Galaxy", "1000"],
  ])("index %i gift %s", (index, gift, id, giftName, coins) => {
    const top = demoTop(index, gift);
    expect(top).toMatchObject({ id, giftName, coins });
    const record = normalizeTop(top, true);
    expect(record.avatar.startsWith("data:image/svg+xml,")).toBe(true);
    expect(record.username).toMatch(/^[a-z0-9._]{1,64}$/);
    expect(record.nickname).not.toBe(record.username);
  });

  it("alternates the two demo senders", () => {
    expect(demoTop(0).username).not.toBe(demoTop(1).username);
    expect(demoTop(2).username).toBe(demoTop(0).username);
  });
});

describe("fitComposition arithmetic", () => {
  const rect = { left: 100, right: 300, top: 50, bottom: 150, width: 200, height: 100 };
  it.each([
    ["none", { left: 98, right: 302, top: 48, bottom: 152 }],
    ["float", { left: 98, right: 302, top: 38, bottom: 152 }],
    ["pulse", { left: 91, right: 309, top: 44.5, bottom: 155.5 }],
    ["bouncy", { left: 88, right: 312, top: 20.5, bottom: 158.5 }],
    ["glow", { left: 74, right: 326, top: 24, bottom: 176 }],
    ["rock", { left: 83, right: 317, top: 34, bottom: 166 }],
  ])("envelope of %s", (motion, expected) => {
    const box = envelope(rect, motion);
    for (const [edge, value] of Object.entries(expected)) expect(box[edge]).toBeCloseTo(value);
  });

  it("leaves a composition that fits where it is", () => {
    expect(fitTransform({ x: 320, y: 260 }, [{ left: 200, right: 440, top: 100, bottom: 400 }])).toEqual({ scale: 1, x: 0, y: 0 });
  });

  it.each([
    ["too large", [{ left: -200, right: 900, top: -100, bottom: 700 }]],
    ["sticking out at the top", [{ left: 100, right: 500, top: -60, bottom: 300 }]],
    ["sticking out right and below", [{ left: 300, right: 700, top: 300, bottom: 660 }]],
  ])("brings a composition %s into the 4 to 636 band", (_, boxes) => {
    const origin = { x: 320, y: 260 };
    const { scale, x, y } = fitTransform(origin, boxes);
    expect(scale).toBeLessThanOrEqual(1);
    const map = (edge, center, shift) => center + (edge - center) * scale + shift;
    for (const box of boxes) {
      expect(map(box.left, origin.x, x)).toBeGreaterThanOrEqual(4 - 1e-9);
      expect(map(box.right, origin.x, x)).toBeLessThanOrEqual(636 + 1e-9);
      expect(map(box.top, origin.y, y)).toBeGreaterThanOrEqual(4 - 1e-9);
      expect(map(box.bottom, origin.y, y)).toBeLessThanOrEqual(636 + 1e-9);
    }
  });
});
