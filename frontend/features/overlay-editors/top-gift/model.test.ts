import { describe, expect, it } from "vitest";
import { demoTopGift, nextDemoGift, normaliseTopGift, readTopGift, testExpiry, topGiftDefaults } from "./model";

describe("top-gift settings", () => {
  it.each([
    ["giftDuration keeps its decimals", { giftDuration: 2.35 }, { giftDuration: 2.35 }],
    ["giftSize is rounded", { giftSize: 199.6 }, { giftSize: 200 }],
    ["an 81-character title is refused whole", { titleText: "x".repeat(81) }, {}],
    ["an 80-emoji title is kept", { titleText: "🎁".repeat(80) }, { titleText: "🎁".repeat(80) }],
    ["a title with a line feed is refused", { titleText: "Top\ngift" }, {}],
    ["a 1 MB title is refused", { titleText: "x".repeat(1 << 20) }, {}],
    ["ranges clamp", { particleCount: 5000, titleOffsetY: -400, particleOpacity: 3 }, { particleCount: 200, titleOffsetY: -150, particleOpacity: 1 }],
    ["a motion of another list falls back", { giftMotion: "glow", titleMotion: "rock", avatarMotion: "spin" }, { avatarMotion: "spin" }],
    ["unknown fonts fall back", { titleFont: "nope", font: "anton" }, { font: "anton" }],
    ["colours need the full form", { particleColor: "#ABCDEF", titleColor: "white" }, { particleColor: "#ABCDEF" }],
    ["showAvatar takes booleans only", { showAvatar: "no" }, {}],
  ])("%s", (_name, input, expected) => {
    expect(normaliseTopGift(input)).toEqual({ ...topGiftDefaults, ...expected });
  });
});

describe("top-gift demonstration", () => {
  it("three tests from the start send rose, lion, galaxy", () => {
    const sent: string[] = [];
    let selected: "galaxy" | "rose" | "lion" = "galaxy";
    for (let i = 0; i < 3; i += 1) {
      selected = nextDemoGift(selected).id;
      sent.push(selected);
    }
    expect(sent).toEqual(["rose", "lion", "galaxy"]);
  });

  it("the demonstration top gift alternates its viewer with the counter", () => {
    const lion = nextDemoGift("rose");
    const even = demoTopGift(2, lion);
    const odd = demoTopGift(3, lion);
    expect(even).toMatchObject({ id: "demo-2-lion", giftName: "Lion", coins: "29999", image: "./preview-lion-v1.webp" });
    expect(odd.username).not.toBe(even.username);
    expect(even.avatar.startsWith("data:image/svg+xml,")).toBe(true);
  });

  it("reads a test expiry only from a readable date", () => {
    expect(testExpiry({ expiresAt: "2026-12-17T12:00:15Z" })).toBe(Date.parse("2026-12-17T12:00:15Z"));
    expect(testExpiry({ expiresAt: "soon" })).toBeNull();
    expect(testExpiry(null)).toBeNull();
  });

  it("a live top gift without id or user name is none", () => {
    expect(readTopGift({ id: "g1", username: "a", coins: 12 })).toMatchObject({ id: "g1", coins: "12", image: "" });
    expect(readTopGift({ username: "a" })).toBeNull();
    expect(readTopGift("top")).toBeNull();
  });
});
