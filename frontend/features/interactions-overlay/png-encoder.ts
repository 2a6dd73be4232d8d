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
// with the fixed Huffman codes. The file stays well under the shell's 20 MiB
// limit even for noise: at worst 9 bits a byte, 14.6 MB for 1800 × 1800.

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ADLER_MOD = 65521;
const MAX_MATCH = 258;
const MIN_MATCH = 3;
const WINDOW = 32768;
// The closed form of a run's Adler-32 stays exact in doubles up to this many pixels.
const MAX_ADLER_RUN = 4096;

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

export function crc32(bytes: Uint8Array, start = 0, end = bytes.length): number {
  let c = -1;
  for (let i = start; i < end; i += 1) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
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
const LITERAL_CODE = new Uint16Array(286);
const LITERAL_BITS = new Uint8Array(286);
for (let v = 0; v < 286; v += 1) {
  const [code, bits] = v < 144 ? [0x30 + v, 8] : v < 256 ? [0x190 + v - 144, 9] : v < 280 ? [v - 256, 7] : [0xc0 + v - 280, 8];
  LITERAL_CODE[v] = reverseBits(code, bits);
  LITERAL_BITS[v] = bits;
}

// Each match length (3 to 258) with its length code and extra bits, as one field.
const LENGTH_FIELD = new Uint32Array(MAX_MATCH + 1);
const LENGTH_FIELD_BITS = new Uint8Array(MAX_MATCH + 1);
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

/**
 * Encodes RGBA pixels (as `ImageData` holds them: not premultiplied, row after
 * row, four bytes a pixel) as an 8-bit RGBA PNG file.
 */
export function encodePng(pixels: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 || width > 0x7fffffff || height > 0x7fffffff)
    throw new RangeError("invalid picture size");
  const stride = width * 4;
  if (pixels.length !== stride * height) throw new RangeError("pixel data does not match the picture size");
  if (pixels.byteOffset % 4 !== 0) pixels = pixels.slice();
  const words = new Uint32Array(pixels.buffer, pixels.byteOffset, width * height);
  const bytes = pixels;

  // 9 bits a byte at most (a literal of 144 or more), plus the block's end and the zlib frame.
  const rawLength = (stride + 1) * height;
  const capacity = Math.ceil((rawLength * 9) / 8) + 64;
  const idatStart = SIGNATURE.length + 25 + 8;
  const out = new Uint8Array(idatStart + capacity + 12 + 12);
  let pos = idatStart;

  // zlib header: deflate with a 32 KiB window, fastest-compression level.
  out[pos++] = 0x78;
  out[pos++] = 0x01;

  let bitBuffer = 0;
  let bitCount = 0;
  // Final block, fixed Huffman codes (BFINAL 1, BTYPE 01).
  bitBuffer = 0b011;
  bitCount = 3;

  const up = stride + 1 <= WINDOW && height > 1;
  const [upField, upBits] = up ? distanceField(stride + 1) : [0, 0];
  const [leftField, leftBits] = distanceField(4);

  // Adler-32 of the uncompressed stream; runs of one pixel value are added in
  // closed form.
  let adlerA = 1;
  let adlerB = 0;

  // The match being extended: 0 none, 1 the row above, 2 the pixel on the left.
  const NONE = 0;
  const UP = 1;
  const LEFT = 2;
  let kind = NONE;
  let runLength = 0;

  for (let y = 0; y < height; y += 1) {
    const rowStart = y * width;
    // The filter byte (0, no filter): part of a copy of the row above when
    // one runs on from the previous row's end.
    adlerB = (adlerB + adlerA) % ADLER_MOD;
    if (kind === UP) {
      runLength += 1;
    } else {
      if (kind !== NONE) {
        // flush a run of left matches
        let n = runLength;
        while (n > 0) {
          const take = n <= MAX_MATCH ? n : n - MAX_MATCH < MIN_MATCH ? n - MIN_MATCH : MAX_MATCH;
          bitBuffer |= LENGTH_FIELD[take] << bitCount;
          bitCount += LENGTH_FIELD_BITS[take];
          while (bitCount >= 8) {
            out[pos++] = bitBuffer;
            bitBuffer >>>= 8;
            bitCount -= 8;
          }
          bitBuffer |= leftField << bitCount;
          bitCount += leftBits;
          while (bitCount >= 8) {
            out[pos++] = bitBuffer;
            bitBuffer >>>= 8;
            bitCount -= 8;
          }
          n -= take;
        }
        kind = NONE;
      }
      // A literal 0: eight bits 00110000, reversed.
      bitBuffer |= LITERAL_CODE[0] << bitCount;
      bitCount += 8;
      while (bitCount >= 8) {
        out[pos++] = bitBuffer;
        bitBuffer >>>= 8;
        bitCount -= 8;
      }
    }

    let sameStart = rowStart;
    for (let x = 0; x < width; x += 1) {
      const i = rowStart + x;
      const value = words[i];
      const left = x > 0 && value === words[i - 1];
      if (!left || i - sameStart >= MAX_ADLER_RUN) {
        if (i > sameStart) {
          const n = i - sameStart;
          const at = sameStart * 4;
          const c1 = bytes[at];
          const c2 = bytes[at + 1];
          const c3 = bytes[at + 2];
          const c4 = bytes[at + 3];
          const sum = c1 + c2 + c3 + c4;
          adlerB = (adlerB + 4 * n * adlerA + 2 * sum * n * (n - 1) + n * (4 * c1 + 3 * c2 + 2 * c3 + c4)) % ADLER_MOD;
          adlerA = (adlerA + n * sum) % ADLER_MOD;
        }
        sameStart = i;
      }
      const above = up && y > 0 && value === words[i - width];
      if (kind === UP) {
        if (above) {
          runLength += 4;
          continue;
        }
      } else if (kind === LEFT) {
        if (left) {
          runLength += 4;
          continue;
        }
      }
      if (kind !== NONE) {
        const field = kind === UP ? upField : leftField;
        const fieldBits = kind === UP ? upBits : leftBits;
        let n = runLength;
        while (n > 0) {
          const take = n <= MAX_MATCH ? n : n - MAX_MATCH < MIN_MATCH ? n - MIN_MATCH : MAX_MATCH;
          bitBuffer |= LENGTH_FIELD[take] << bitCount;
          bitCount += LENGTH_FIELD_BITS[take];
          while (bitCount >= 8) {
            out[pos++] = bitBuffer;
            bitBuffer >>>= 8;
            bitCount -= 8;
          }
          bitBuffer |= field << bitCount;
          bitCount += fieldBits;
          while (bitCount >= 8) {
            out[pos++] = bitBuffer;
            bitBuffer >>>= 8;
            bitCount -= 8;
          }
          n -= take;
        }
        kind = NONE;
      }
      if (above) {
        kind = UP;
        runLength = 4;
      } else if (left) {
        kind = LEFT;
        runLength = 4;
      } else {
        const at = i * 4;
        for (let k = 0; k < 4; k += 1) {
          const v = bytes[at + k];
          bitBuffer |= LITERAL_CODE[v] << bitCount;
          bitCount += LITERAL_BITS[v];
          while (bitCount >= 8) {
            out[pos++] = bitBuffer;
            bitBuffer >>>= 8;
            bitCount -= 8;
          }
        }
      }
    }
    // The row's last run of equal pixels.
    const end = rowStart + width;
    {
      const n = end - sameStart;
      const at = sameStart * 4;
      const c1 = bytes[at];
      const c2 = bytes[at + 1];
      const c3 = bytes[at + 2];
      const c4 = bytes[at + 3];
      const sum = c1 + c2 + c3 + c4;
      adlerB = (adlerB + 4 * n * adlerA + 2 * sum * n * (n - 1) + n * (4 * c1 + 3 * c2 + 2 * c3 + c4)) % ADLER_MOD;
      adlerA = (adlerA + n * sum) % ADLER_MOD;
    }
  }
  if (kind !== NONE) {
    const field = kind === UP ? upField : leftField;
    const fieldBits = kind === UP ? upBits : leftBits;
    let n = runLength;
    while (n > 0) {
      const take = n <= MAX_MATCH ? n : n - MAX_MATCH < MIN_MATCH ? n - MIN_MATCH : MAX_MATCH;
      bitBuffer |= LENGTH_FIELD[take] << bitCount;
      bitCount += LENGTH_FIELD_BITS[take];
      while (bitCount >= 8) {
        out[pos++] = bitBuffer;
        bitBuffer >>>= 8;
        bitCount -= 8;
      }
      bitBuffer |= field << bitCount;
      bitCount += fieldBits;
      while (bitCount >= 8) {
        out[pos++] = bitBuffer;
        bitBuffer >>>= 8;
        bitCount -= 8;
      }
      n -= take;
    }
  }
  // End of block (code 256: seven zero bits), then out to a byte boundary.
  bitCount += LITERAL_BITS[256];
  while (bitCount > 0) {
    out[pos++] = bitBuffer;
    bitBuffer >>>= 8;
    bitCount -= 8;
  }
  writeUint32(out, pos, ((adlerB << 16) | adlerA) >>> 0);
  pos += 4;

  // The chunks around the compressed stream.
  out.set(SIGNATURE, 0);
  let at = SIGNATURE.length;
  writeUint32(out, at, 13);
  out.set([0x49, 0x48, 0x44, 0x52], at + 4);
  writeUint32(out, at + 8, width);
  writeUint32(out, at + 12, height);
  out.set([8, 6, 0, 0, 0], at + 16);
  writeUint32(out, at + 21, crc32(out, at + 4, at + 21));
  at += 25;
  writeUint32(out, at, pos - idatStart);
  out.set([0x49, 0x44, 0x41, 0x54], at + 4);
  writeUint32(out, pos, crc32(out, at + 4, pos));
  pos += 4;
  writeUint32(out, pos, 0);
  out.set([0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82], pos + 4);
  pos += 12;
  return out.subarray(0, pos);
}

function writeUint32(out: Uint8Array, at: number, value: number): void {
  out[at] = value >>> 24;
  out[at + 1] = (value >>> 16) & 0xff;
  out[at + 2] = (value >>> 8) & 0xff;
  out[at + 3] = value & 0xff;
}
