import { crc32, inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { encodePng, encodeSparsePng, type PixelRegion } from "./png-encoder";

interface Decoded {
  width: number;
  height: number;
  pixels: Uint8Array;
}

function adler32(bytes: Uint8Array): number {
  let a = 1;
  let b = 0;
  for (const byte of bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

/**
 * A small, strict PNG reader for 8-bit RGBA: checks every chunk's CRC, the
 * zlib frame and its Adler-32 (Node's zlib checks it too), and undoes all five
 * row filters, so it does not share the encoder's assumptions.
 */
function decodePng(file: Uint8Array): Decoded {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  expect([...file.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let width = 0;
  let height = 0;
  const idat: Uint8Array[] = [];
  const types: string[] = [];
  while (at < file.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...file.subarray(at + 4, at + 8));
    const data = file.subarray(at + 8, at + 8 + length);
    expect(view.getUint32(at + 8 + length), `CRC of ${type}`).toBe(crc32(file.subarray(at + 4, at + 8 + length)));
    types.push(type);
    if (type === "IHDR") {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      expect([...data.subarray(8)]).toEqual([8, 6, 0, 0, 0]);
    }
    if (type === "IDAT") idat.push(data);
    at += 12 + length;
  }
  expect(at).toBe(file.length);
  expect(types[0]).toBe("IHDR");
  expect(types.at(-1)).toBe("IEND");
  const stream = Buffer.concat(idat);
  expect(((stream[0] << 8) | stream[1]) % 31).toBe(0);
  const raw = new Uint8Array(inflateSync(stream));
  expect(stream.readUInt32BE(stream.length - 4)).toBe(adler32(raw));
  const stride = width * 4;
  expect(raw.length).toBe((stride + 1) * height);
  const pixels = new Uint8Array(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    expect(filter).toBeLessThanOrEqual(4);
    for (let x = 0; x < stride; x += 1) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (value + predictor) & 0xff;
    }
  }
  return { width, height, pixels };
}

/** Deterministic noise, so a failure can be replayed. */
function noise(length: number, seed = 1): Uint8Array {
  const bytes = new Uint8Array(length);
  let state = seed;
  for (let i = 0; i < length; i += 1) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

function fill(width: number, height: number, colour: (x: number, y: number) => [number, number, number, number]): Uint8Array {
  const pixels = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y += 1) for (let x = 0; x < width; x += 1) pixels.set(colour(x, y), (y * width + x) * 4);
  return pixels;
}

const flat = (): [number, number, number, number] => [16, 16, 24, 255];

// Each picture aims at one way an encoder of this kind goes wrong.
const pictures: [name: string, width: number, height: number, make: () => Uint8Array][] = [
  ["a single pixel", 1, 1, () => new Uint8Array([255, 0, 128, 255])],
  ["a single transparent pixel", 1, 1, () => new Uint8Array(4)],
  ["an odd width with rows that repeat", 7, 5, () => fill(7, 5, flat)],
  ["one row (no row above to copy)", 333, 1, () => fill(333, 1, (x) => [x & 1 ? 255 : 0, 0, 0, 255])],
  ["one column (no pixel on the left)", 1, 300, () => fill(1, 300, (_x, y) => [y & 255, y >> 8, 0, 255])],
  ["fully transparent", 320, 200, () => new Uint8Array(320 * 200 * 4)],
  ["large flat runs, longer than a match and across rows", 1800, 40, () => fill(1800, 40, flat)],
  // 16,500 pixels a row: 66,001 bytes with its filter byte, past a stored
  // block's 65,535 and, at 4 bytes a pixel, far past the row-above window.
  ["a row of more than 65,535 bytes", 16500, 3, () => fill(16500, 3, (x, y) => (x % 5000 < 2500 ? [1, 2, 3, 4] : [y, x & 255, 9, 200]))],
  ["noise (incompressible)", 321, 97, () => noise(321 * 97 * 4)],
  ["noise on a flat background", 640, 360, () => fill(640, 360, (x, y) => ((x * 7 + y * 13) % 97 < 3 ? [x & 255, y & 255, (x ^ y) & 255, 128] : flat()))],
  // A pixel equal to the one above but not the one on its left, and the reverse.
  ["stripes down and across", 99, 64, () => fill(99, 64, (x, y) => (y % 16 < 8 ? [x & 1 ? 200 : 10, 0, 0, 255] : [0, 0, y * 4, 255]))],
  // Runs whose length, counted in bytes, falls just past a 258-byte match.
  ...[64, 65, 66, 129, 130].map((width): [string, number, number, () => Uint8Array] => [`runs of ${width} equal pixels`, width, 3, () => fill(width, 3, flat)]),
  ["alternating flat and noisy rows", 50, 50, () => {
    const pixels = fill(50, 50, flat);
    const random = noise(50 * 4 * 25, 7);
    for (let y = 1; y < 50; y += 2) pixels.set(random.subarray(((y - 1) / 2) * 200, ((y + 1) / 2) * 200), y * 200);
    return pixels;
  }],
];

type Rect = [x: number, y: number, width: number, height: number];

/**
 * A picture of `background` with noise painted in `painted`, and the regions
 * `cut` taken from it, as a canvas read-back gives them: the parts of a
 * region outside the picture hold junk the encoder must ignore.
 */
function sparse(width: number, height: number, background: [number, number, number, number], painted: Rect[], cut: Rect[]) {
  const inside = (x: number, y: number) => painted.some(([px, py, pw, ph]) => x >= px && x < px + pw && y >= py && y < py + ph);
  const random = noise(width * height * 4, width + height);
  const pixels = fill(width, height, (x, y) => {
    if (!inside(x, y)) return background;
    const at = (y * width + x) * 4;
    // Flat stretches and noise, so matches of both kinds start and end inside regions.
    return x % 23 < 9 ? [200, 30, 60, 255] : [random[at], random[at + 1], random[at + 2], random[at + 3]];
  });
  const regions: PixelRegion[] = cut.map(([x, y, w, h]) => {
    const data = new Uint8ClampedArray(w * h * 4).fill(0x77);
    for (let row = 0; row < h; row += 1) {
      for (let column = 0; column < w; column += 1) {
        const px = x + column;
        const py = y + row;
        if (px >= 0 && px < width && py >= 0 && py < height) data.set(pixels.subarray((py * width + px) * 4, (py * width + px) * 4 + 4), (row * w + column) * 4);
      }
    }
    return { x, y, width: w, height: h, data };
  });
  return { pixels, regions };
}

const transparent: [number, number, number, number] = [0, 0, 0, 0];
const solid: [number, number, number, number] = [16, 16, 24, 255];
const blocks: Rect[] = Array.from({ length: 10 }, (_, i) => [16 + (i % 5) * 170, 16 + Math.floor(i / 5) * 170, 120, 90]);

const sparsePictures: [name: string, width: number, height: number, background: [number, number, number, number], painted: Rect[], cut: Rect[]][] = [
  ["nothing but a transparent background", 320, 200, transparent, [], []],
  ["nothing but a solid background, rows longer than a match", 1800, 7, solid, [], []],
  ["a composition of ten blocks", 900, 400, solid, blocks, blocks],
  ["a transparent composition of ten blocks", 900, 400, transparent, blocks, blocks],
  // Where a region ends, the next row is background again but differs from the row above.
  ["regions ending and starting on consecutive rows", 64, 40, solid, [[4, 5, 20, 10], [10, 15, 30, 1], [0, 16, 64, 3]], [[4, 5, 20, 10], [10, 15, 30, 1], [0, 16, 64, 3]]],
  ["overlapping regions that agree", 200, 120, solid, [[20, 20, 100, 60]], [[20, 20, 60, 60], [50, 40, 70, 40], [20, 20, 100, 60]]],
  ["regions sticking out on every side", 100, 80, transparent, [[0, 0, 30, 20], [70, 60, 30, 20]], [[-10, -5, 40, 25], [70, 60, 45, 33]]],
  ["regions in the first and last rows and columns", 50, 50, solid, [[0, 0, 50, 1], [0, 0, 1, 50], [49, 0, 1, 50], [0, 49, 50, 1]], [[0, 0, 50, 1], [0, 0, 1, 50], [49, 0, 1, 50], [0, 49, 50, 1]]],
  ["empty regions and regions outside", 60, 60, solid, [[10, 10, 5, 5]], [[10, 10, 5, 5], [20, 20, 0, 7], [70, 10, 5, 5], [-9, -9, 9, 9]]],
  // 8,200 pixels: the row above is beyond the 32 KiB window.
  ["a picture too wide to copy the row above", 8200, 6, solid, [[100, 1, 300, 3], [8000, 2, 200, 4]], [[100, 1, 300, 3], [8000, 2, 200, 4]]],
];

describe("PNG encoder", () => {
  it.each(pictures)("%s decodes to exactly its pixels", (_name, width, height, make) => {
    const pixels = make();
    const decoded = decodePng(encodePng(pixels, width, height));
    expect(decoded.width).toBe(width);
    expect(decoded.height).toBe(height);
    expect(Buffer.from(decoded.pixels).equals(Buffer.from(pixels))).toBe(true);
  });

  it.each(sparsePictures)("%s, given as regions over the background, decodes to exactly its pixels", (_name, width, height, background, painted, cut) => {
    const { pixels, regions } = sparse(width, height, background, painted, cut);
    const decoded = decodePng(encodeSparsePng(width, height, background, regions));
    expect([decoded.width, decoded.height]).toEqual([width, height]);
    expect(Buffer.from(decoded.pixels).equals(Buffer.from(pixels))).toBe(true);
  });

  it("gives up on a picture bound to grow past the size it is given, and only then", () => {
    const detailed = sparse(400, 400, solid, [[0, 0, 400, 400]], [[0, 0, 400, 400]]);
    expect(encodeSparsePng(400, 400, solid, detailed.regions, 100_000)).toBeNull();
    const flat = sparse(400, 400, solid, [[10, 10, 40, 40]], [[0, 0, 400, 400]]);
    const file = encodeSparsePng(400, 400, solid, flat.regions, 100_000);
    expect(file).not.toBeNull();
    expect(Buffer.from(decodePng(file!).pixels).equals(Buffer.from(flat.pixels))).toBe(true);
  });

  it("takes a canvas's clamped array at any offset", () => {
    const pixels = fill(33, 9, (x, y) => [x, y, x + y, 255]);
    const backing = new Uint8ClampedArray(pixels.length + 1);
    backing.set(pixels, 1);
    const decoded = decodePng(encodePng(backing.subarray(1), 33, 9));
    expect(Buffer.from(decoded.pixels).equals(Buffer.from(pixels))).toBe(true);
  });

  it("has the outer shape the shell checks: IHDR first and the fixed IEND", () => {
    const file = encodePng(new Uint8Array(320 * 320 * 4), 320, 320);
    expect([...file.subarray(8, 16)]).toEqual([0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52]);
    expect([...file.subarray(-12)]).toEqual([0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82]);
  });

  it("keeps files small for flat compositions and bounded for noise", () => {
    expect(encodePng(fill(1800, 1800, flat), 1800, 1800).length).toBeLessThan(200_000);
    const worst = encodePng(new Uint8Array(600 * 600 * 4).fill(0xff), 600, 600).length;
    expect(worst).toBeLessThan(20_000);
    const random = encodePng(noise(600 * 600 * 4, 3), 600, 600).length;
    expect(random).toBeLessThanOrEqual(Math.ceil((600 * 4 + 1) * 600 * 9 / 8) + 100);
  });

  it.each([
    [0, 1],
    [1, 0],
    [1.5, 2],
    [2, 2],
  ])("refuses a %s × %s picture or one whose data is not its size", (width, height) => {
    expect(() => encodePng(new Uint8Array(12), width, height)).toThrow(RangeError);
  });

  it("refuses a region whose data is not its size", () => {
    expect(() => encodeSparsePng(10, 10, solid, [{ x: 0, y: 0, width: 2, height: 2, data: new Uint8Array(12) }])).toThrow(RangeError);
  });
});
