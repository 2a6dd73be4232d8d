// The artwork is data the renderer relies on: the frame must keep its size
// and two closed windows where the card places the portrait and counters,
// and the clip must be the 10 s portrait clip with sound.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { outsideOf, windowBox } from "./silhouette.js";

function decodePng(path) {
  const bytes = readFileSync(new URL(path, import.meta.url));
  let at = 8;
  let width = 0;
  let height = 0;
  let header = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("ascii", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      header = { depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  expect(header).toEqual({ depth: 8, colour: 6, interlace: 0 });
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const out = new Uint8Array(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, alpha: (x, y) => out[(y * width + x) * 4 + 3] };
}

// Pixels reachable from the image's edge through alpha below 128.
function outside({ width, height, alpha }) {
  const seen = new Uint8Array(width * height);
  const queue = [];
  const visit = (x, y) => {
    const i = y * width + x;
    if (seen[i] || alpha(x, y) >= 128) return;
    seen[i] = 1;
    queue.push(i);
  };
  for (let x = 0; x < width; x += 1) { visit(x, 0); visit(x, height - 1); }
  for (let y = 0; y < height; y += 1) { visit(0, y); visit(width - 1, y); }
  while (queue.length) {
    const i = queue.pop();
    const x = i % width;
    const y = (i - x) / width;
    if (x > 0) visit(x - 1, y);
    if (x < width - 1) visit(x + 1, y);
    if (y > 0) visit(x, y - 1);
    if (y < height - 1) visit(x, y + 1);
  }
  return (x, y) => seen[y * width + x] === 1;
}

describe.each(["./frame-v2.png", "./frame-v1.png"])("%s", (path) => {
  const frame = decodePng(path);
  it("is 1122 x 1402 with both windows closed", () => {
    expect([frame.width, frame.height]).toEqual([1122, 1402]);
    const isOutside = outside(frame);
    expect(isOutside(561, 400)).toBe(false);
    expect(isOutside(561, 1050)).toBe(false);
    expect(isOutside(0, 0)).toBe(true);
  });
});

describe("frame-v2.png", () => {
  const frame = decodePng("./frame-v2.png");
  it.each([
    // point, what lies there, transparent?
    [[561, 400], "upper window", true],
    [[120, 145], "upper window's corner region inside the border", false],
    [[561, 1050], "lower window", true],
    [[561, 858], "nameplate", false],
    [[561, 30], "upper plaque", false],
    [[60, 700], "left border", false],
    [[1060, 700], "right border", false],
    [[561, 1375], "bottom border", false],
    [[20, 700], "outside, left", true],
    [[561, 1398], "outside, below", true],
  ])("%j (%s)", ([x, y], _what, clear) => {
    expect(frame.alpha(x, y) < 128).toBe(clear);
  });
});

describe("frame-v2.png under the clip", () => {
  it("holds its windows in a rectangle that takes in none of the outside, so the clip needs no mask", () => {
    const { width, height, alpha } = decodePng("./frame-v2.png");
    const at = (i) => alpha(i % width, Math.floor(i / width));
    expect(windowBox(at, outsideOf(at, width, height), width, height)).toEqual({ left: 116, top: 139, right: 1005, bottom: 1336 });
  });
});

const probe = (() => {
  try {
    execFileSync("ffprobe", ["-version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

describe.skipIf(!probe)("background-v1.mp4", () => {
  it("is a 10 s H.264 360 x 640 clip at 24 fps with an AAC stereo track at 48 kHz", () => {
    const file = new URL("./background-v1.mp4", import.meta.url).pathname;
    const info = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file], { encoding: "utf8" }));
    const video = info.streams.find((stream) => stream.codec_type === "video");
    const audio = info.streams.find((stream) => stream.codec_type === "audio");
    expect([video.codec_name, video.width, video.height, video.r_frame_rate, video.nb_read_frames]).toEqual(["h264", 360, 640, "24/1", "240"]);
    expect(Number(video.duration)).toBeCloseTo(10, 3);
    expect([audio.codec_name, audio.channels, audio.sample_rate]).toEqual(["aac", 2, "48000"]);
    expect(Number(info.format.duration)).toBeCloseTo(10.027, 2);
  });
});
