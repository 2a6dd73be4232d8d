import { beforeAll, describe, expect, it } from "vitest";
import { AURA_HEIGHT, AURA_WIDTH, FACE_BOX, auraBands, auraHidden, edgeStamp, glassBands, glassFacets, gradientAlphas, gradientStamp, linearLimit, ramp, reflection } from "./diamond-effects.js";

// The facets keep their paths; node has no Path2D, a recorder stands in.
beforeAll(() => {
  globalThis.Path2D ??= class {
    moveTo() {}
    lineTo() {}
    closePath() {}
  };
});

describe("cut-glass facets", () => {
  const hole = { x: 74, y: 113, width: 572, height: 572 };

  it("cover the card in 15 staggered rows of 9, leaving out the 27 inside the portrait", () => {
    const facets = glassFacets(720, 1000, hole);
    expect(facets).toHaveLength(108);
    expect(new Set(facets.map((facet) => facet.row)).size).toBe(15);
    for (const { x, y } of facets) {
      const inside = x - 52 >= hole.x && x + 52 <= hole.x + hole.width && y - 74 >= hole.y && y + 74 <= hole.y + hole.height;
      expect(inside).toBe(false);
    }
    // Odd rows are shifted by half a facet.
    expect(facets.find((facet) => facet.row === 1 && facet.column === 0).x).toBe(52);
    expect(facets.find((facet) => facet.row === 2 && facet.column === 0).x).toBe(0);
  });

  it("give each face its centroid's place along the light's diagonal and each facet its phase", () => {
    const facet = glassFacets(720, 1000, hole).find((f) => f.row === 1 && f.column === 2);
    expect(facet.phase).toBeCloseTo(0.83 * 1 + 1.37 * 2, 10);
    // Face 0: centre, top corner, right corner.
    const [cx, cy] = [(facet.x * 3 + 52) / 3, (facet.y * 3 - 74) / 3];
    expect(facet.faces[0].position).toBeCloseTo((0.66 * cx) / 720 + (0.74 * cy) / 1000, 10);
  });

  it("a card without a hole keeps every facet", () => {
    expect(glassFacets(720, 1000, { x: 0, y: 0, width: 0, height: 0 })).toHaveLength(135);
  });
});

describe("glass reflections", () => {
  it("return round without a jump after one period and peak at full strength", () => {
    for (const v of [0, 0.3, 1.1]) expect(reflection(v, 0.2 + 2 * Math.PI, 14)).toBeCloseTo(reflection(v, 0.2, 14), 10);
    // The peak lies where the cosine is 1.
    const angle = (2 * Math.PI * (0.7 + 0.4)) / 1.8;
    expect(reflection(0.7, angle, 14)).toBeCloseTo(1, 10);
    expect(reflection(0.2, angle, 14)).toBeLessThan(0.01);
  });

  it("opacity ramps pass through their points", () => {
    expect(ramp([0, 1, 0.3, 0.95, 0], 0.25)).toBeCloseTo(1);
    expect(ramp([0, 1, 0.3, 0.95, 0], 0.375)).toBeCloseTo(0.65);
    expect(ramp([0, 0.9, 0.8, 0], 1)).toBe(0);
  });
});

describe("glass stamps", () => {
  it.each([1.5, 3, 0.6])("a level of light below the limit scales the shared picture, exactly as its gradient's stops (strength %d)", (strength) => {
    const limit = linearLimit(strength);
    for (const k of [0.025, limit / 2, limit]) {
      const { level, alpha } = gradientStamp(k, strength);
      expect(level).toBe(-1);
      // The shared picture's stops are 0.5, 1, 1.3, 0.3 over 1.3.
      expect([0.5, 1, 1.3, 0.3].map((stop) => (stop / 1.3) * alpha)).toEqual(gradientAlphas(k, strength).map((a) => expect.closeTo(a, 12)));
      expect(alpha).toBeLessThanOrEqual(1);
    }
  });

  it("above the limit each hundredth of light has its own picture, up to the brightest face", () => {
    const strength = 3;
    const limit = linearLimit(strength);
    expect(gradientAlphas(limit + 0.01, strength)[2]).toBe(1); // a stop is cut
    expect(gradientStamp(limit + 0.004, strength)).toEqual({ level: 0, alpha: 1 });
    expect(gradientStamp(limit + 0.026, strength)).toEqual({ level: 3, alpha: 1 });
    const brightest = gradientStamp(0.775, strength).level;
    expect(gradientStamp(5, strength).level).toBe(brightest);
  });

  it("edges come in tenths of a pixel from 0.85 to 1.65", () => {
    expect([0.85, 0.9, 1.24, 1.65, 2, 0].map(edgeStamp)).toEqual([0, 1, 4, 8, 8, 0]);
  });

  it("each face's quadrant holds its triangle", () => {
    const corners = [[0, -74], [52, 0], [0, 74], [-52, 0]];
    FACE_BOX.forEach(([x, y], i) => {
      for (const [cx, cy] of [[0, 0], corners[i], corners[(i + 1) % 4]]) {
        expect(cx).toBeGreaterThanOrEqual(x);
        expect(cx).toBeLessThanOrEqual(x + 52);
        expect(cy).toBeGreaterThanOrEqual(y);
        expect(cy).toBeLessThanOrEqual(y + 74);
      }
    });
  });
});

// Bands that leave out one rectangle of a picture: together with it they
// cover every pixel once.
function coverage(bands, hidden, width, height) {
  const counts = new Uint8Array(width * height);
  const paint = ([x, y, w, h]) => {
    for (let row = y; row < y + h; row += 1) for (let column = x; column < x + w; column += 1) counts[row * width + column] += 1;
  };
  bands.forEach(paint);
  paint(hidden);
  return counts.every((count) => count === 1);
}

describe("pictures shown around what covers them", () => {
  const layout = { width: 720, height: 1000, avatar: { x: 0, y: -101, width: 570, height: 570 } };

  it("the aura's bands leave out only what lies under the card, inside its rounded corners", () => {
    const [width, height] = [506, 551];
    const hidden = auraHidden(layout, width, height);
    const [left, top, right, bottom] = hidden;
    expect(coverage(auraBands(hidden, width, height), [left, top, right - left, bottom - top], width, height)).toBe(true);
    // Back in card units (the aura's centre 35 above the card's): more than
    // the corners' radius (32) inside the card's edges on every side.
    const unitX = (px) => (px * AURA_WIDTH) / width - AURA_WIDTH / 2;
    const unitY = (py) => (py * AURA_HEIGHT) / height - AURA_HEIGHT / 2 - 35;
    expect(unitX(left)).toBeGreaterThan(-360 + 32);
    expect(unitX(right)).toBeLessThan(360 - 32);
    expect(unitY(top)).toBeGreaterThan(-500 + 32);
    expect(unitY(bottom)).toBeLessThan(500 - 32);
  });

  it("the glass's bands leave out only the inside of the portrait's box", () => {
    const bands = glassBands(layout);
    expect(bands).toHaveLength(4);
    // The portrait spans 75 to 645 across and 114 to 684 down the card.
    expect(coverage(bands, [77, 116, 566, 566], 720, 1000)).toBe(true);
  });
});
