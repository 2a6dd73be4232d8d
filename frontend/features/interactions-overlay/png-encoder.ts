// A PNG encoder made for the compositions of the interactions overlay: large
// flat areas (a solid or transparent background) with pictures and texts here
// and there. The browser's own encoder searches every byte for the best match
// and took most of an export's time; this one only looks for what these
// pictures are made of, in one pass over the pixels:
// - a pixel equal to the one above it (a copy of the previous row, distance
//   stride + 1, which also runs on through the next row's filter byte), and
// - a pixel equal to the one on its left (distance 4);
// everything else is written as literal bytes. Rows use no filter, so the
// stream is the pixels themselves, and the whole picture is one deflate block
// with the fixed Huffman codes. The file stays under the shell's 20 MiB limit
// even for noise: at worst 9 bits a byte, 14.6 MB for 1800 × 1800.
//
// The picture can also be given as a background colour and the rectangles
// that may differ from it (`encodeSparsePng`): reading a large canvas back
// costs more than drawing it, and rows, or parts of rows, that are background
// both in themselves and in the row above are written without looking at
// their pixels.

/** A rectangle of RGBA pixels (as `ImageData` holds them) placed in the picture. */
export interface PixelRegion {
  x: number;
  y: number;
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ADLER_MOD = 65521;
const MAX_MATCH = 258;
const MIN_MATCH = 3;
const WINDOW = 32768;
// The closed form of a run's Adler-32 stays exact in doubles for this many pixels.
const MAX_ADLER_RUN = 4096;

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// CRC-32 tables for four bytes at a time: T[k][n] is the CRC of byte n followed by k zero bytes.
const CRC_TABLES = (() => {
  const tables = Array.from({ length: 4 }, () => new Int32Array(256));
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    tables[0][n] = c;
  }
  for (let n = 0; n < 256; n += 1) {
    for (let k = 1; k < 4; k += 1) tables[k][n] = tables[0][tables[k - 1][n] & 0xff] ^ (tables[k - 1][n] >>> 8);
  }
  return tables;
})();

export function crc32(bytes: Uint8Array, start = 0, end = bytes.length): number {
  const [t0, t1, t2, t3] = CRC_TABLES;
  let c = -1;
  let i = start;
  for (; i + 4 <= end; i += 4) {
    c ^= bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24);
    c = t3[c & 0xff] ^ t2[(c >>> 8) & 0xff] ^ t1[(c >>> 16) & 0xff] ^ t0[c >>> 24];
  }
  for (; i < end; i += 1) c = t0[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function reverseBits(code: number, length: number): number {
  let reversed = 0;
  for (let i = 0; i < length; i += 1) {
    reversed = (reversed << 1) | (code & 1);
    code >>>= 1;
  }
  return reversed;
}

// Fixed Huffman codes, bit-reversed so that they go out least significant bit first.
const LITERAL_CODE = new Int32Array(286);
const LITERAL_BITS = new Int32Array(286);
for (let v = 0; v < 286; v += 1) {
  const [code, bits] = v < 144 ? [0x30 + v, 8] : v < 256 ? [0x190 + v - 144, 9] : v < 280 ? [v - 256, 7] : [0xc0 + v - 280, 8];
  LITERAL_CODE[v] = reverseBits(code, bits);
  LITERAL_BITS[v] = bits;
}
const END_OF_BLOCK = 256;

// Two literal bytes at once (the first in the low byte of the index), made on first use.
let pairCode: Int32Array | null = null;
let pairBits: Uint8Array | null = null;
function pairTables(): [Int32Array, Uint8Array] {
  if (!pairCode || !pairBits) {
    pairCode = new Int32Array(65536);
    pairBits = new Uint8Array(65536);
    for (let second = 0; second < 256; second += 1) {
      for (let first = 0; first < 256; first += 1) {
        pairCode[first | (second << 8)] = LITERAL_CODE[first] | (LITERAL_CODE[second] << LITERAL_BITS[first]);
        pairBits[first | (second << 8)] = LITERAL_BITS[first] + LITERAL_BITS[second];
      }
    }
  }
  return [pairCode, pairBits];
}

// Each match length (3 to 258) with its length code and extra bits, as one field.
const LENGTH_FIELD = new Int32Array(MAX_MATCH + 1);
const LENGTH_FIELD_BITS = new Int32Array(MAX_MATCH + 1);
{
  const bases = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
  const extras = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
  for (let code = 0; code < bases.length; code += 1) {
    const top = code + 1 < bases.length ? bases[code + 1] : MAX_MATCH + 1;
    for (let length = bases[code]; length < top; length += 1) {
      const symbol = 257 + code;
      LENGTH_FIELD[length] = LITERAL_CODE[symbol] | ((length - bases[code]) << LITERAL_BITS[symbol]);
      LENGTH_FIELD_BITS[length] = LITERAL_BITS[symbol] + extras[code];
    }
  }
}

/** A distance (1 to 32768) with its fixed 5-bit code and extra bits, as one field. */
function distanceField(distance: number): [field: number, bits: number] {
  let base = 1;
  for (let code = 0; code < 30; code += 1) {
    const extra = code < 4 ? 0 : (code >> 1) - 1;
    if (distance < base + (1 << extra)) return [reverseBits(code, 5) | ((distance - base) << 5), 5 + extra];
    base += 1 << extra;
  }
  throw new RangeError("distance out of range");
}

function checkSize(width: number, height: number): void {
  // Far beyond any composition (1,800 a side), and small enough for every
  // count below to stay exact.
  const valid = (side: number) => Number.isInteger(side) && side >= 1 && side <= 65535;
  if (!valid(width) || !valid(height) || width * height > 1 << 26) throw new RangeError("invalid picture size");
}

/**
 * Encodes RGBA pixels (as `ImageData` holds them: not premultiplied, row after
 * row, four bytes a pixel) as an 8-bit RGBA PNG file.
 */
export function encodePng(pixels: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  checkSize(width, height);
  if (pixels.length !== width * height * 4) throw new RangeError("pixel data does not match the picture size");
  return encode(width, height, new Uint8Array(4), [{ x: 0, y: 0, width, height, data: pixels }], Infinity)!;
}

/**
 * Encodes a picture whose pixels are all `background` (RGBA bytes) except in
 * the given regions. Regions may overlap (they must then agree) and stick out
 * of the picture; what lies outside is ignored.
 *
 * With `maxBytes`, gives up (null) as soon as the file is bound to grow past
 * that size: pictures full of detail (photographs, gradients) are what this
 * encoder does worst, slower and several times larger than the browser's.
 */
export function encodeSparsePng(width: number, height: number, background: ArrayLike<number>, regions: readonly PixelRegion[]): Uint8Array;
export function encodeSparsePng(width: number, height: number, background: ArrayLike<number>, regions: readonly PixelRegion[], maxBytes: number): Uint8Array | null;
export function encodeSparsePng(width: number, height: number, background: ArrayLike<number>, regions: readonly PixelRegion[], maxBytes = Infinity): Uint8Array | null {
  checkSize(width, height);
  if (background.length !== 4) throw new RangeError("the background is not one RGBA pixel");
  for (const region of regions) {
    const sides = [region.x, region.y, region.width, region.height];
    if (!sides.every(Number.isInteger) || region.width < 0 || region.height < 0 || region.data.length !== region.width * region.height * 4)
      throw new RangeError("invalid pixel region");
  }
  return encode(width, height, Uint8Array.from(background), regions, maxBytes);
}

/** The words of a byte array, copied when they do not start on a word boundary. */
function wordsOf(bytes: Uint8Array | Uint8ClampedArray): Int32Array {
  const aligned = bytes.byteOffset % 4 === 0 ? bytes : bytes.slice();
  return new Int32Array(aligned.buffer, aligned.byteOffset, aligned.length >> 2);
}

interface Placed {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
  // Where the visible part starts in the region's pixels, and the region's stride, in pixels.
  offset: number;
  stride: number;
  words: Int32Array;
}

// What is being extended: nothing, a copy of the row above, or of the pixel on the left.
const NONE = 0;
const UP = 1;
const LEFT = 2;

/** The compressed stream being written: its bits, and the match being extended. */
class Deflater {
  pos = 0;
  bits = 0;
  count = 0;
  kind = NONE;
  run = 0;
  constructor(
    public out: Uint8Array,
    readonly upField: number,
    readonly upBits: number,
    readonly leftField: number,
    readonly leftBits: number,
  ) {}

  /** Makes room for `bytes` more bytes of output. */
  reserve(bytes: number): void {
    if (this.pos + bytes <= this.out.length) return;
    const grown = new Uint8Array(Math.max(this.out.length * 2, this.pos + bytes));
    grown.set(this.out.subarray(0, this.pos));
    this.out = grown;
  }

  /** Writes the match being extended, as matches of at most 258 bytes. */
  flush(): void {
    const field = this.kind === UP ? this.upField : this.leftField;
    const fieldBits = this.kind === UP ? this.upBits : this.leftBits;
    const out = this.out;
    let pos = this.pos;
    let bits = this.bits;
    let count = this.count;
    let n = this.run;
    while (n > 0) {
      // Never leave a tail shorter than the shortest match.
      const take = n <= MAX_MATCH ? n : n - MAX_MATCH < MIN_MATCH ? n - MIN_MATCH : MAX_MATCH;
      bits |= LENGTH_FIELD[take] << count;
      count += LENGTH_FIELD_BITS[take];
      while (count >= 8) {
        out[pos++] = bits;
        bits >>>= 8;
        count -= 8;
      }
      bits |= field << count;
      count += fieldBits;
      while (count >= 8) {
        out[pos++] = bits;
        bits >>>= 8;
        count -= 8;
      }
      n -= take;
    }
    this.pos = pos;
    this.bits = bits;
    this.count = count;
    this.kind = NONE;
    this.run = 0;
  }
}

/**
 * Compresses one row: its filter byte, then the pixels. Spans in `examine`
 * are compared pixel by pixel; between them the row is known to equal the
 * row above. `copyUp` is false for the first row and when the row above is
 * beyond the window.
 */
function deflateRow(d: Deflater, row: Int32Array, previous: Int32Array, bytes: Uint8Array, offset: number, examine: readonly number[], width: number, copyUp: boolean): void {
  const [pairCode, pairBits] = pairTables();
  // At worst 9 bits a byte (a literal of 144 or more), and at most 4 bytes
  // for each 256 bytes of a match, the one running on included.
  d.reserve(Math.ceil(((width * 4 + 1) * 9) / 8) + Math.ceil((d.run + width * 4 + 1) / 256) * 4 + 64);
  // The filter byte (0, no filter) is part of a copy of the row above when one runs on.
  if (d.kind === UP) {
    d.run += 1;
  } else {
    if (d.kind !== NONE) d.flush();
    d.bits |= LITERAL_CODE[0] << d.count;
    d.count += LITERAL_BITS[0];
    while (d.count >= 8) {
      d.out[d.pos++] = d.bits;
      d.bits >>>= 8;
      d.count -= 8;
    }
  }
  const out = d.out;
  let pos = d.pos;
  let bits = d.bits;
  let count = d.count;
  let kind = d.kind;
  let run = d.run;
  let x = 0;
  for (let s = 0; s <= examine.length; s += 2) {
    const start = s < examine.length ? examine[s] : width;
    const end = s < examine.length ? examine[s + 1] : width;
    if (start > x) {
      if (kind !== UP) {
        if (kind !== NONE) {
          d.pos = pos;
          d.bits = bits;
          d.count = count;
          d.kind = kind;
          d.run = run;
          d.flush();
          pos = d.pos;
          bits = d.bits;
          count = d.count;
        }
        kind = UP;
        run = 0;
      }
      run += (start - x) * 4;
      x = start;
    }
    while (x < end) {
      if (kind === UP) {
        let k = x;
        while (k < end && row[k] === previous[k]) k += 1;
        run += (k - x) * 4;
        x = k;
        if (x === end) break;
      } else if (kind === LEFT) {
        let k = x;
        while (k < end && row[k] === row[k - 1]) k += 1;
        run += (k - x) * 4;
        x = k;
        if (x === end) break;
      }
      // Pixel x does not continue the match (if any): end it, then start another or write the pixel.
      const value = row[x];
      if (kind !== NONE) {
        d.pos = pos;
        d.bits = bits;
        d.count = count;
        d.kind = kind;
        d.run = run;
        d.flush();
        pos = d.pos;
        bits = d.bits;
        count = d.count;
        kind = NONE;
        run = 0;
      }
      if (copyUp && value === previous[x]) {
        kind = UP;
        run = 4;
      } else if (x > 0 && value === row[x - 1]) {
        kind = LEFT;
        run = 4;
      } else {
        const at = offset + x * 4;
        const low = bytes[at] | (bytes[at + 1] << 8);
        bits |= pairCode[low] << count;
        count += pairBits[low];
        while (count >= 8) {
          out[pos++] = bits;
          bits >>>= 8;
          count -= 8;
        }
        const high = bytes[at + 2] | (bytes[at + 3] << 8);
        bits |= pairCode[high] << count;
        count += pairBits[high];
        while (count >= 8) {
          out[pos++] = bits;
          bits >>>= 8;
          count -= 8;
        }
      }
      x += 1;
    }
  }
  d.pos = pos;
  d.bits = bits;
  d.count = count;
  d.kind = kind;
  d.run = run;
}

/** Adler-32 of the uncompressed stream, as two running sums. */
class Adler {
  a = 1;
  b = 0;

  /** Adds n copies of one pixel, in closed form. */
  repeat(n: number, c1: number, c2: number, c3: number, c4: number): void {
    const sum = c1 + c2 + c3 + c4;
    const weighted = 4 * c1 + 3 * c2 + 2 * c3 + c4;
    while (n > 0) {
      const k = n < MAX_ADLER_RUN ? n : MAX_ADLER_RUN;
      this.b = (this.b + 4 * k * this.a + 2 * sum * k * (k - 1) + k * weighted) % ADLER_MOD;
      this.a = (this.a + k * sum) % ADLER_MOD;
      n -= k;
    }
  }

  /** Adds the filter byte at the start of a row. */
  addZero(): void {
    this.b = (this.b + this.a) % ADLER_MOD;
  }

  /** Adds the pixels row[start] to row[end - 1], each run of one value at once. */
  addPixels(row: Int32Array, start: number, end: number): void {
    let a = this.a;
    let b = this.b;
    for (let i = start; i < end; ) {
      const value = row[i];
      let j = i + 1;
      while (j < end && row[j] === value) j += 1;
      const n = j - i;
      const c1 = LITTLE_ENDIAN ? value & 0xff : value >>> 24;
      const c2 = LITTLE_ENDIAN ? (value >>> 8) & 0xff : (value >>> 16) & 0xff;
      const c3 = LITTLE_ENDIAN ? (value >>> 16) & 0xff : (value >>> 8) & 0xff;
      const c4 = LITTLE_ENDIAN ? value >>> 24 : value & 0xff;
      const sum = c1 + c2 + c3 + c4;
      // Exact in doubles: a < 2^31 and b < 2^40 before, n < 2^16.
      b += 4 * n * a + 2 * sum * n * (n - 1) + n * (4 * c1 + 3 * c2 + 2 * c3 + c4);
      a += n * sum;
      if (a >= 0x40000000 || b >= 0x10000000000) {
        a %= ADLER_MOD;
        b %= ADLER_MOD;
      }
      i = j;
    }
    this.a = a % ADLER_MOD;
    this.b = b % ADLER_MOD;
  }

  value(): number {
    return ((this.b << 16) | this.a) >>> 0;
  }
}

function encode(width: number, height: number, background: Uint8Array, regions: readonly PixelRegion[], maxBytes: number): Uint8Array | null {
  const stride = width * 4;
  const backgroundWord = new Int32Array(background.buffer, 0, 1)[0];
  const [b1, b2, b3, b4] = background;

  // The regions clipped to the picture, in the order they start.
  const placed: Placed[] = [];
  for (const region of regions) {
    const x0 = Math.max(0, region.x);
    const y0 = Math.max(0, region.y);
    const x1 = Math.min(width, region.x + region.width);
    const y1 = Math.min(height, region.y + region.height);
    if (x0 >= x1 || y0 >= y1) continue;
    placed.push({ x0, x1, y0, y1, offset: (y0 - region.y) * region.width + (x0 - region.x), stride: region.width, words: wordsOf(region.data) });
  }
  placed.sort((a, b) => a.y0 - b.y0);
  // About how many pixels will be looked at one by one, to foresee the file's size.
  const toExamine = placed.reduce((sum, region) => sum + (region.x1 - region.x0) * (region.y1 - region.y0), 0);
  let examined = 0;
  // A single region covering the picture is read in place, row by row.
  const direct = placed.length === 1 && placed[0].x0 === 0 && placed[0].x1 === width && placed[0].y0 === 0 && placed[0].y1 === height && placed[0].stride === width;
  const bytesOf = (words: Int32Array) => new Uint8Array(words.buffer, words.byteOffset, words.length * 4);
  const directBytes = direct ? bytesOf(placed[0].words) : null;
  const backgroundRow: Int32Array = new Int32Array(width).fill(backgroundWord);
  const rowA: Int32Array = new Int32Array(width);
  const rowB: Int32Array = new Int32Array(width);
  const rowBytes = new Map([backgroundRow, rowA, rowB].map((words) => [words, bytesOf(words)]));
  const active: Placed[] = [];
  let activeSpans: number[] = [];
  let nextRegion = 0;

  // The output grows as it is written: sized for the worst case (noise),
  // it would cost more to allocate than most pictures take to encode.
  const idatStart = SIGNATURE.length + 25 + 8;
  const out = new Uint8Array(Math.min(1 << 20, idatStart + Math.ceil(((stride + 1) * height * 9) / 8) + 64));
  // zlib header: deflate with a 32 KiB window, fastest-compression level.
  out[idatStart] = 0x78;
  out[idatStart + 1] = 0x01;
  const canCopyUp = stride + 1 <= WINDOW;
  const [upField, upBits] = canCopyUp ? distanceField(stride + 1) : [0, 0];
  const [leftField, leftBits] = distanceField(4);
  const deflater = new Deflater(out, upField, upBits, leftField, leftBits);
  deflater.pos = idatStart + 2;
  // Final block, fixed Huffman codes (BFINAL 1, BTYPE 01).
  deflater.bits = 0b011;
  deflater.count = 3;
  const adler = new Adler();

  let previous = backgroundRow;
  // Spans of the previous row and of this one that may differ from the background: [start, end, start, end, …].
  let previousSpans: number[] = [];
  for (let y = 0; y < height; y += 1) {
    let row: Int32Array;
    let bytes: Uint8Array;
    let offset = 0;
    let spans: number[];
    if (direct) {
      row = placed[0].words.subarray(y * width, (y + 1) * width);
      bytes = directBytes!;
      offset = y * stride;
      spans = [0, width];
    } else {
      let changed = false;
      while (nextRegion < placed.length && placed[nextRegion].y0 <= y) {
        active.push(placed[nextRegion++]);
        changed = true;
      }
      for (let k = active.length - 1; k >= 0; k -= 1) {
        if (active[k].y1 <= y) {
          active.splice(k, 1);
          changed = true;
        }
      }
      if (changed) activeSpans = spansOf(active);
      spans = activeSpans;
      if (active.length === 0) {
        row = backgroundRow;
      } else {
        row = rowA === previous ? rowB : rowA;
        assembleRow(row, backgroundWord, active, y);
      }
      bytes = rowBytes.get(row)!;
    }

    // The row in the checksum: its filter byte (0), background outside its spans.
    adler.addZero();
    let x = 0;
    for (let s = 0; s < spans.length; s += 2) {
      adler.repeat(spans[s] - x, b1, b2, b3, b4);
      adler.addPixels(row, spans[s], spans[s + 1]);
      x = spans[s + 1];
    }
    adler.repeat(width - x, b1, b2, b3, b4);

    // Looked at pixel by pixel: this row's spans and the previous row's; the
    // rest is background over background, a copy of the row above. The first
    // row, and rows too wide to copy from within the window, are looked at whole.
    const copyUp = y > 0 && canCopyUp;
    const examine = !copyUp ? WHOLE_ROW(width) : previousSpans.length === 0 ? spans : spans.length === 0 ? previousSpans : mergeSpans(spans, previousSpans);
    deflateRow(deflater, row, previous, bytes, offset, examine, width, copyUp);
    previous = row;
    previousSpans = spans;
    if (maxBytes !== Infinity) {
      for (let s = 0; s < examine.length; s += 2) examined += examine[s + 1] - examine[s];
      // Given up once past the size, or once an eighth of the pixels foretells
      // twice that size (detail is seldom spread evenly).
      const written = deflater.pos - idatStart;
      if (written > maxBytes || (examined * 8 >= toExamine && (written / examined) * toExamine > 2 * maxBytes)) return null;
    }
  }
  // The last match, the block's end, the checksum and the chunks after the stream.
  deflater.reserve(Math.ceil(deflater.run / 256) * 4 + 64);
  if (deflater.kind !== NONE) deflater.flush();
  const png = deflater.out;
  let pos = deflater.pos;
  let bits = deflater.bits;
  let count = deflater.count + LITERAL_BITS[END_OF_BLOCK];
  while (count > 0) {
    png[pos++] = bits;
    bits >>>= 8;
    count -= 8;
  }
  writeUint32(png, pos, adler.value());
  pos += 4;

  // The chunks around the compressed stream.
  png.set(SIGNATURE, 0);
  let at = SIGNATURE.length;
  writeUint32(png, at, 13);
  png.set([0x49, 0x48, 0x44, 0x52], at + 4);
  writeUint32(png, at + 8, width);
  writeUint32(png, at + 12, height);
  png.set([8, 6, 0, 0, 0], at + 16);
  writeUint32(png, at + 21, crc32(png, at + 4, at + 21));
  at += 25;
  writeUint32(png, at, pos - idatStart);
  png.set([0x49, 0x44, 0x41, 0x54], at + 4);
  writeUint32(png, pos, crc32(png, at + 4, pos));
  pos += 4;
  writeUint32(png, pos, 0);
  png.set([0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82], pos + 4);
  pos += 12;
  return png.subarray(0, pos);
}

const WHOLE_ROW = (width: number) => [0, width];

/** Row y of the picture: the background, and over it the regions that cross it. */
function assembleRow(row: Int32Array, backgroundWord: number, regions: readonly Placed[], y: number): void {
  row.fill(backgroundWord);
  for (const region of regions) {
    const words = region.words;
    const from = region.offset + (y - region.y0) * region.stride - region.x0;
    for (let x = region.x0; x < region.x1; x += 1) row[x] = words[from + x];
  }
}

/** The columns that regions cover, as sorted disjoint spans. */
function spansOf(regions: readonly Placed[]): number[] {
  const edges = regions.map((region) => [region.x0, region.x1]).sort((a, b) => a[0] - b[0]);
  const spans: number[] = [];
  for (const [start, end] of edges) {
    if (spans.length > 0 && start <= spans[spans.length - 1]) spans[spans.length - 1] = Math.max(spans[spans.length - 1], end);
    else spans.push(start, end);
  }
  return spans;
}

/** The union of two sorted lists of disjoint spans. */
function mergeSpans(a: number[], b: number[]): number[] {
  const out: number[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    let start: number;
    let end: number;
    if (j >= b.length || (i < a.length && a[i] <= b[j])) {
      start = a[i];
      end = a[i + 1];
      i += 2;
    } else {
      start = b[j];
      end = b[j + 1];
      j += 2;
    }
    if (out.length > 0 && start <= out[out.length - 1]) out[out.length - 1] = Math.max(out[out.length - 1], end);
    else out.push(start, end);
  }
  return out;
}

function writeUint32(out: Uint8Array, at: number, value: number): void {
  out[at] = value >>> 24;
  out[at + 1] = (value >>> 16) & 0xff;
  out[at + 2] = (value >>> 8) & 0xff;
  out[at + 3] = value & 0xff;
}
