import { afterEach, describe, expect, it, vi } from "vitest";

const engine = vi.hoisted(() => ({ reply: {} as unknown }));
vi.mock("../../app/bridge", async (original) => ({
  ...(await original<typeof import("../../app/bridge")>()),
  engineRequest: vi.fn(async () => engine.reply),
}));

import { PICTURE_LOAD_FAILED } from "./canvas";
import { IMAGE_TOO_LARGE, imageFileToPng } from "./image-import";
import { dataUrlBytes, pictureHeaderSize } from "./picture-size";
import { GIFT_PICTURE_FAILED, pagePorts } from "./pictures";

const bytes = (...parts: (number[] | string)[]) =>
  Uint8Array.from(parts.flatMap((part) => (typeof part === "string" ? Array.from(part, (c) => c.charCodeAt(0)) : part)));
const be32 = (v: number) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const le16 = (v: number) => [v & 255, (v >>> 8) & 255];
const le24 = (v: number) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255];

const png = (width: number, height: number) =>
  bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13], "IHDR", be32(width), be32(height), [8, 6, 0, 0, 0], [0, 0, 0, 0]);
const gif = (width: number, height: number) => bytes("GIF89a", le16(width), le16(height), [0, 0, 0]);
// An APP0 segment first, so the frame header has to be found by walking the segments.
const jpeg = (width: number, height: number, frame = 0xc2) =>
  bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16], "JFIF", new Array(10).fill(0), [0xff, frame, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3]);
const riff = (chunk: string, body: number[]) => bytes("RIFF", [0, 0, 0, 0], "WEBP", chunk, [body.length, 0, 0, 0], body);
const webpExtended = (width: number, height: number) => riff("VP8X", [0, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]);
const webpLossless = (width: number, height: number) => {
  const bits = ((width - 1) | ((height - 1) << 14)) >>> 0;
  return riff("VP8L", [0x2f, ...[bits & 255, (bits >>> 8) & 255, (bits >>> 16) & 255, (bits >>> 24) & 255], 0, 0, 0, 0, 0]);
};
const webpLossy = (width: number, height: number) => riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height), 0, 0]);

describe("declared picture size", () => {
  it.each([
    ["PNG", png(30_000, 30_000), { width: 30_000, height: 30_000 }],
    ["GIF", gif(640, 480), { width: 640, height: 480 }],
    ["progressive JPEG after an APP0 segment", jpeg(8000, 6000), { width: 8000, height: 6000 }],
    ["baseline JPEG", jpeg(100, 50, 0xc0), { width: 100, height: 50 }],
    ["extended WebP", webpExtended(16_384, 16_384), { width: 16_384, height: 16_384 }],
    ["lossless WebP", webpLossless(9000, 5000), { width: 9000, height: 5000 }],
    ["lossy WebP", webpLossy(1920, 1080), { width: 1920, height: 1080 }],
    ["nothing", bytes(), null],
    ["text", bytes("<svg width='1'/>"), null],
    ["a JPEG whose scan starts before any frame header", bytes([0xff, 0xd8, 0xff, 0xda, 0, 4, 0, 0]), null],
    ["a PNG cut inside its header", png(10, 10).slice(0, 20), null],
  ])("%s", (_name, file, size) => {
    expect(pictureHeaderSize(file)).toEqual(size);
  });

  it("reads the bytes of base64 data URLs only", () => {
    expect(dataUrlBytes("data:image/gif;base64,R0lGODlh")).toEqual(bytes("GIF89a"));
    expect(dataUrlBytes("data:image/gif,GIF89a")).toBeNull();
    expect(dataUrlBytes("data:image/png;base64,%%%")).toBeNull();
  });
});

describe("pictures are refused by their declared size before any decoding", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("refuses a user's picture above 40 million pixels without decoding it", async () => {
    const decode = vi.fn(async () => ({ width: 30_000, height: 30_000, close() {} }));
    vi.stubGlobal("createImageBitmap", decode);
    const cases: [string, Uint8Array, string][] = [
      ["huge.png", png(30_000, 30_000), IMAGE_TOO_LARGE],
      ["wide.png", png(40_000_001, 1), IMAGE_TOO_LARGE],
      ["huge.webp", webpExtended(16_384, 16_384), IMAGE_TOO_LARGE],
      ["empty.png", png(0, 10), IMAGE_TOO_LARGE],
      ["fake.jpg", bytes("not a picture at all"), PICTURE_LOAD_FAILED],
    ];
    for (const [name, content, refusal] of cases) {
      const type = name.endsWith(".png") ? "image/png" : name.endsWith(".webp") ? "image/webp" : "image/jpeg";
      await expect(imageFileToPng(new File([content as BlobPart], name, { type })), name).rejects.toBe(refusal);
    }
    expect(decode).not.toHaveBeenCalled();
  });

  it("gives a gift picture from the engine the same bound: a placeholder, never a decode", async () => {
    const loads = vi.fn();
    vi.stubGlobal(
      "Image",
      class {
        onerror: (() => void) | null = null;
        set src(value: string) {
          loads(value);
          queueMicrotask(() => this.onerror?.());
        }
      },
    );
    for (const [url, content] of [
      ["https://gifts.example/huge.png", png(30_000, 30_000)],
      ["https://gifts.example/garbage.png", bytes("garbage bytes here")],
    ] as const) {
      engine.reply = { image: `data:image/png;base64,${btoa(String.fromCharCode(...content))}` };
      await expect(pagePorts.giftPicture(url)).rejects.toBe(GIFT_PICTURE_FAILED);
    }
    expect(loads).not.toHaveBeenCalled();
  });
});
