import { describe, expect, it } from "vitest";
import { archPlacements, formatStat, statMotion, statPhase, shimmerPhase } from "./stats.js";
import { avatarSource, FALLBACK_PICTURE, portraitOpacity, starPlace } from "./portrait.js";
import { cardTarget, slideDistance, volumePercent } from "./layout.js";

const NNBSP = "\u202f";

describe("formatStat", () => {
  it.each([
    [1234.9, `1${NNBSP}234`],
    ["000123", "123"],
    ["-0", "0"],
    ["-42", "-42"],
    ["  42 ", "42"],
    [21540, `21${NNBSP}540`],
    [124580, `124${NNBSP}580`],
    [-0.5, "0"],
    ["12a", "0"],
    ["+12", "0"],
    ["1,000", "0"],
    ["1".repeat(31), "0"],
    ["9".repeat(30), "999" + `${NNBSP}999`.repeat(9)],
    [1e21, "0"],
    [-1, "-1"],
    [Number.NaN, "0"],
    [Infinity, "0"],
    [undefined, "0"],
    [null, "0"],
    [{}, "0"],
    [1234567890123456789012345n, `1${NNBSP}234${NNBSP}567${NNBSP}890${NNBSP}123${NNBSP}456${NNBSP}789${NNBSP}012${NNBSP}345`],
    ["<b>1</b>", "0"],
  ])("%s gives %s", (value, expected) => {
    expect(formatStat(value)).toBe(expected);
  });
});

describe("statPhase on the clip's clock", () => {
  const D = 10.027;
  const s = D / 3;
  it.each([
    [0, 0, "likes_count", "LIKES", 0],
    [3.3, 0, "likes_count", "LIKES", 3.3],
    [s, 1, "comments_count", "MESSAGES", 0],
    [6.6, 1, "comments_count", "MESSAGES", 6.6 - s],
    [2 * s, 2, "points_balance", "POINTS", 0],
    [D, 2, "points_balance", "POINTS", s],
    [99, 2, "points_balance", "POINTS", s],
    [-4, 0, "likes_count", "LIKES", 0],
    [Number.NaN, 0, "likes_count", "LIKES", 0],
  ])("time %s is slot %s", (time, index, key, label, local) => {
    const slot = statPhase(time, D);
    expect(slot).toMatchObject({ index, key, label });
    expect(slot.slotDuration).toBeCloseTo(s, 9);
    expect(slot.start).toBeCloseTo(index * s, 9);
    expect(slot.end).toBeCloseTo((index + 1) * s, 9);
    expect(slot.local).toBeCloseTo(local, 9);
  });

  it.each([0, -1, Number.NaN, Infinity, undefined, "10"])("a clip length of %s shows no counter", (duration) => {
    expect(statPhase(1, duration)).toBeNull();
  });

  it("the last slot ends exactly at the clip's length", () => {
    expect(statPhase(D, D).end).toBe(D);
  });
});

describe("counter motion within a slot", () => {
  const s = 10.027 / 3;
  it.each([
    // local time, label opacity, value opacity
    [0, 0, 0],
    [0.46, 1, null],
    [0.065 + 0.62, 1, 1],
    [s - 0.24, 1, 1],
    [s - 0.12, 0.5, 0.5],
    [s, 0, 0],
  ])("at %s s the label is at %s", (local, title, value) => {
    const look = statMotion(local, s, false, 0);
    expect(look.titleOpacity).toBeCloseTo(title, 6);
    if (value !== null) expect(look.valueOpacity).toBeCloseTo(value, 6);
  });

  it("the value swells past full size before settling", () => {
    const scales = [];
    for (let l = 0.065; l <= 0.7; l += 0.01) {
      const match = /scale\(([^)]+)\)/.exec(statMotion(l, s, false, 0).valueTransform);
      scales.push(Number(match[1]));
    }
    expect(Math.max(...scales)).toBeGreaterThan(1);
    expect(scales.at(-1)).toBeCloseTo(1, 2);
  });

  it("reduced motion shows both lines still, with the shine centred", () => {
    expect(statMotion(0, s, true, 4)).toEqual({ titleOpacity: 1, valueOpacity: 1, titleTransform: "none", valueTransform: "none", shine: 50 });
    expect(shimmerPhase(4, true)).toBe(0.25);
  });

  it.each([[0, 0, 110], [0.85, 0.5, 5], [1.7 * 3 + 0.17, 0.1, 89]])("at clip time %s the shimmer phase is %s", (time, phase, shine) => {
    expect(shimmerPhase(time, false)).toBeCloseTo(phase, 9);
    expect(statMotion(1, s, false, time).shine).toBeCloseTo(shine, 6);
  });
});

describe("portrait on the clip's clock", () => {
  it.each([
    [0, true, 0],
    [4.99, true, 0],
    [5.75, true, 0.5],
    [6.5, true, 1],
    [9.9, true, 1],
    [9.9, false, 0],
    [Number.NaN, true, 0],
  ])("at %s s (enabled %s) the opacity is %s", (time, enabled, opacity) => {
    expect(portraitOpacity(time, enabled)).toBeCloseTo(opacity, 9);
  });

  it("stars pass behind the disc on the upper half and in front on the lower half", () => {
    expect(starPlace(0, 0)).toMatchObject({ x: 650, y: 150, front: true });
    const upper = starPlace(0, (-Math.PI / 2) / 0.95);
    expect(upper.front).toBe(false);
    expect(upper.y).toBeCloseTo(62, 6);
    const lower = starPlace(0, (Math.PI / 2) / 0.95);
    expect(lower.front).toBe(true);
    expect(lower.y).toBeCloseTo(238, 6);
  });
});

describe("avatarSource", () => {
  it.each([
    ["https://p16-sign.tiktokcdn.com/a.jpeg?x=1", "https://p16-sign.tiktokcdn.com/a.jpeg?x=1"],
    ["https://tiktokcdn-eu.com:443/a.webp", "https://tiktokcdn-eu.com/a.webp"],
    ["https://P16.IBYTEIMG.com/a.png", "https://p16.ibyteimg.com/a.png"],
    ["http://p16.tiktokcdn.com/a.jpeg", FALLBACK_PICTURE],
    ["https://p16.tiktokcdn.com:8443/a.jpeg", FALLBACK_PICTURE],
    ["https://user@p16.tiktokcdn.com/a.jpeg", FALLBACK_PICTURE],
    ["https://u:p@p16.tiktokcdn.com/a.jpeg", FALLBACK_PICTURE],
    ["https://p16.tiktokcdn.com/a.jpeg#x", FALLBACK_PICTURE],
    ["https://p16.tiktokcdn.com/a b.jpeg", FALLBACK_PICTURE],
    ["https://p16.tiktokcdn.com/a\u0007.jpeg", FALLBACK_PICTURE],
    ["https://eviltiktokcdn.com/a.jpeg", FALLBACK_PICTURE],
    ["https://tiktokcdn.com.evil.example/a.jpeg", FALLBACK_PICTURE],
    ["javascript:alert(1)", FALLBACK_PICTURE],
    [`https://p16.tiktokcdn.com/${"a".repeat(4100)}`, FALLBACK_PICTURE],
    ["", FALLBACK_PICTURE],
    [42, FALLBACK_PICTURE],
    [undefined, FALLBACK_PICTURE],
  ])("%s", (value, expected) => {
    expect(avatarSource(value)).toBe(expected);
  });

  it("accepts an address of exactly 4,096 characters", () => {
    const head = "https://p16.tiktokcdn.com/";
    const address = head + "a".repeat(4096 - head.length);
    expect(avatarSource(address)).toBe(address);
  });
});

describe("card layout and volume", () => {
  const half = (355.129848 / 2);
  const halfHigh = (1402 * 355.129848) / 1122 / 2;
  it.each([
    [{ x: 50, y: 50, scale: 1 }, 540, 960],
    [{ x: 0, y: 0, scale: 1 }, half, halfHigh],
    [{ x: 100, y: 100, scale: 1 }, 1080 - half, 1920 - halfHigh],
    [{ x: 50, y: 50, scale: 10 }, half * 10, halfHigh * 10],
  ])("%o puts the centre at (%s, %s)", (settings, x, y) => {
    const target = cardTarget(settings);
    expect(target.k).toBeCloseTo(0.316515 * settings.scale, 6);
    expect(target.x).toBeCloseTo(x, 6);
    expect(target.y).toBeCloseTo(y, 6);
  });

  it("slides from one card width past the stage's right edge", () => {
    expect(slideDistance(1, 540)).toBeCloseTo(1080 + 355.129848 - 540, 9);
  });

  it.each([
    [37, 37], [37.6, 38], [-5, 0], [250, 100], [0, 0], [100, 100], ["37", 0], [Number.NaN, 0], [null, 0],
  ])("volume %s is %s percent", (value, percent) => {
    expect(volumePercent(value)).toBe(percent);
  });
});

describe("effects geometry", async () => {
  const { rasterSizes, rim, RIM_LENGTH, seed } = await import("./vfx.js");
  it.each([
    [355.129848, 1, [565, 653], [356, 444]],
    [355.129848, 2, [664, 768], [418, 523]],
    [10000, 3, [664, 768], [418, 523]],
    [1, 1, [125, 145], [79, 99]],
  ])("a card %s px wide at device ratio %s", (width, dpr, back, front) => {
    const sizes = rasterSizes(width, dpr);
    expect(sizes.back).toEqual(back);
    expect(sizes.front).toEqual(front);
  });

  it("walks the rim clockwise from the top edge's left end", () => {
    expect(RIM_LENGTH).toBeCloseTo(4615.26, 2);
    expect(rim(0)).toEqual({ x: 124, y: 21 });
    expect(rim(874 / RIM_LENGTH).x).toBeCloseTo(998, 6);
    const right = rim((874 + 34 * Math.PI + 600) / RIM_LENGTH);
    expect(right.x).toBeCloseTo(1066, 6);
    expect(right.y).toBeCloseTo(689, 6);
    expect(rim(1).x).toBeCloseTo(124, 6);
    expect(rim(-0.25)).toEqual(rim(0.75));
  });

  it("uses a fixed hash, so every showing has the same pools", () => {
    expect(seed(3)).toBe(seed(3));
    expect(seed(3)).toBeGreaterThanOrEqual(0);
    expect(seed(3)).toBeLessThan(1);
  });
});

describe("archPlacements", () => {
  it("spreads the digits over the span around the arch's middle, turned with it", () => {
    const glyphs = archPlacements(4, 330);
    expect(glyphs).toHaveLength(4);
    // Mirror images about the arch's axis at x 561.
    expect(glyphs[0].x + glyphs[3].x).toBeCloseTo(1122, 1);
    expect(glyphs[0].angle).toBeCloseTo(-glyphs[3].angle, 3);
    expect(glyphs[0].angle).toBeLessThan(-5);
    expect(glyphs[3].angle).toBeGreaterThan(5);
    // Along the arch, not across the plaque: inside its ends, the middle ones highest.
    expect(glyphs.every((glyph) => glyph.x > 389 && glyph.x < 733)).toBe(true);
    expect(glyphs[1].y).toBeLessThan(glyphs[0].y);
    const gaps = glyphs.slice(1).map((glyph, index) => Math.hypot(glyph.x - glyphs[index].x, glyph.y - glyphs[index].y));
    for (const gap of gaps) expect(gap).toBeGreaterThan(70);
  });
});

describe("changeWriter", () => {
  it("writes a style or an attribute only when its value changes, per element and name", async () => {
    const { changeWriter } = await import("./writes.js");
    const writes = [];
    const element = (id) => ({
      style: new Proxy({}, { set: (_, name, value) => { writes.push([id, name, value]); return true; } }),
      setAttribute: (name, value) => writes.push([id, `@${name}`, value]),
    });
    const a = element("a");
    const b = element("b");
    const write = changeWriter();
    write.style(a, "opacity", "1");
    write.style(a, "opacity", "1");
    write.style(b, "opacity", "1");
    write.attribute(a, "opacity", "1");
    write.attribute(a, "opacity", "1");
    write.style(a, "opacity", "0.5");
    write.style(a, "opacity", "1");
    expect(writes).toEqual([["a", "opacity", "1"], ["b", "opacity", "1"], ["a", "@opacity", "1"], ["a", "opacity", "0.5"], ["a", "opacity", "1"]]);
  });
});
