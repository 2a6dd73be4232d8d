// Draws the universe card's artwork and renders its clip. Everything is made
// here, from geometry and Debian's ffmpeg; nothing is downloaded.
//   node overlays/test/authoring/draw-universe.mjs
// writes frame-v2.png, frame-v1.png and background-v1.mp4 into
// overlays/cards/universe/, and the showcase portrait overlays/showcase/avatar.jpg
// (needs ffmpeg for the clip and the portrait).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { encodePng } from "./png.mjs";

const folder = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "cards", "universe");
const W = 1122;
const H = 1402;

// Signed distance to a rounded rectangle (negative inside).
function roundRect(px, py, x0, y0, x1, y1, r) {
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const qx = Math.abs(px - cx) - ((x1 - x0) / 2 - r);
  const qy = Math.abs(py - cy) - ((y1 - y0) / 2 - r);
  const ox = Math.max(qx, 0);
  const oy = Math.max(qy, 0);
  return Math.hypot(ox, oy) + Math.min(Math.max(qx, qy), 0) - r;
}

// The upper plaque: a cap over the top edge, its upper side an arch.
function plaque(px, py) {
  const half = 240;
  const dx = Math.abs(px - 561);
  const side = dx - half;
  const crown = 1 + 22 * (dx / half) ** 2;
  const top = crown - py;
  const bottom = py - 132;
  return Math.max(side, top, bottom);
}

const GOLD = [[0, [92, 56, 16]], [0.25, [196, 140, 50]], [0.45, [255, 231, 160]], [0.6, [214, 160, 64]], [0.8, [255, 214, 120]], [1, [120, 74, 22]]];
function ramp(stops, v) {
  const t = Math.min(1, Math.max(0, v));
  for (let i = 1; i < stops.length; i += 1) {
    if (t <= stops[i][0]) {
      const [a, ca] = stops[i - 1];
      const [b, cb] = stops[i];
      const k = (t - a) / (b - a);
      return ca.map((c, j) => c + (cb[j] - c) * k);
    }
  }
  return stops.at(-1)[1];
}

function drawFrame({ emblem }) {
  const rgba = new Uint8Array(W * H * 4);
  const upper = [116, 139, 1004, 820, 46];
  const lower = [117, 901, 1005, 1336, 40];
  const plate = [306, 822, 816, 896, 30];
  for (let y = 0; y < H; y += 1) {
    for (let x = 0; x < W; x += 1) {
      const px = x + 0.5;
      const py = y + 0.5;
      const outer = Math.min(roundRect(px, py, 53, 21, 1067, 1383, 70), plaque(px, py));
      const holeUp = roundRect(px, py, ...upper);
      const holeLow = roundRect(px, py, ...lower);
      let d = Math.max(outer, -holeUp, -holeLow);
      if (emblem) {
        // The earlier frame kept an emblem, a diamond, in its lower window.
        const e = Math.abs(px - 561) / 150 + Math.abs(py - 1118) / 150 - 1;
        d = Math.min(d, e * 110);
      }
      const alpha = Math.min(1, Math.max(0, 0.5 - d));
      const i = (y * W + x) * 4;
      if (alpha <= 0) continue;
      const depth = -d;
      // Bevel: light on the outer lip, a bright ridge, then a darker channel
      // with a thin violet inlay near each window.
      const ridge = 0.5 + 0.5 * Math.cos(Math.min(depth, 34) / 34 * Math.PI * 2);
      const sheen = 0.5 + 0.5 * Math.sin((px * 0.8 + py) / 70);
      let colour = ramp(GOLD, 0.25 + 0.45 * ridge * (0.6 + 0.4 * sheen) + 0.2 * sheen);
      const nearWindow = Math.min(Math.abs(-holeUp - 0), Math.abs(-holeLow - 0));
      const inlay = Math.abs(Math.min(holeUp, holeLow) - 12);
      if (Math.min(holeUp, holeLow) > 0 && inlay < 3) colour = [150, 110, 255].map((c, j) => c * (1 - inlay / 3) + colour[j] * (inlay / 3));
      if (Math.min(holeUp, holeLow) > 0 && nearWindow < 4) colour = colour.map((c) => c * 0.55);
      const onPlate = roundRect(px, py, ...plate);
      if (onPlate < 0) {
        colour = onPlate > -4 ? ramp(GOLD, 0.45) : [42 + 20 * sheen, 16, 82 + 30 * sheen];
      }
      const onPlaque = plaque(px, py);
      if (onPlaque < -5) colour = [58 + 30 * sheen, 24, 102 + 40 * sheen];
      else if (onPlaque < 0) colour = ramp(GOLD, 0.5);
      if (emblem && Math.abs(px - 561) / 150 + Math.abs(py - 1118) / 150 < 1) colour = ramp(GOLD, 0.3 + 0.5 * sheen);
      rgba[i] = colour[0];
      rgba[i + 1] = colour[1];
      rgba[i + 2] = colour[2];
      rgba[i + 3] = Math.round(alpha * 255);
    }
  }
  return encodePng(W, H, rgba);
}

writeFileSync(join(folder, "frame-v2.png"), drawFrame({ emblem: false }));
writeFileSync(join(folder, "frame-v1.png"), drawFrame({ emblem: true }));

// The clip: a slowly turning violet and blue nebula under a drifting field of
// stars, with a soft drone; ten seconds, 360 x 640 at 24 frames a second,
// H.264 with an AAC stereo track.
const stars = new Uint8Array(360 * 720 * 4);
for (let n = 0; n < 260; n += 1) {
  const hash = (k) => { const v = Math.sin(n * 127.1 + k * 311.7) * 43758.5453; return v - Math.floor(v); };
  const cx = hash(1) * 360;
  const cy = hash(2) * 720;
  const radius = 0.6 + 1.8 * hash(3) ** 3;
  const tint = hash(4) < 0.3 ? [200, 220, 255] : hash(4) < 0.5 ? [255, 230, 190] : [255, 255, 255];
  for (let y = Math.floor(cy - 6); y <= cy + 6; y += 1) {
    for (let x = Math.floor(cx - 6); x <= cx + 6; x += 1) {
      if (x < 0 || y < 0 || x >= 360 || y >= 720) continue;
      const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
      const a = Math.min(1, Math.max(0, radius + 0.5 - d) + 0.35 * Math.exp(-d / (radius * 1.6))) * (0.45 + 0.55 * hash(5));
      const i = (y * 360 + x) * 4;
      if (a * 255 <= stars[i + 3]) continue;
      stars.set([...tint, Math.round(a * 255)], i);
    }
  }
}
const scratch = mkdtempSync(join(tmpdir(), "universe-"));
const starField = join(scratch, "stars.png");
writeFileSync(starField, encodePng(360, 720, stars));
const nebula = [
  "gradients=s=360x640:r=24:d=10:nb_colors=4:c0=0x120436:c1=0x3b1784:c2=0x0b5fa8:c3=0x05021a:type=spiral:speed=0.015:seed=7",
  "hue=h='40*sin(2*PI*t/10)':s=1.15",
  "vignette=PI/4",
].join(",");
const audio = "aevalsrc='0.16*sin(2*PI*110*t)*min(1,t)*min(1,(10-t)*2)+0.07*sin(2*PI*164.8*t+sin(t))|0.16*sin(2*PI*110.6*t)*min(1,t)*min(1,(10-t)*2)+0.07*sin(2*PI*220*t+cos(t))':s=48000:d=10.027";
execFileSync("ffmpeg", [
  "-y", "-loglevel", "error",
  "-f", "lavfi", "-i", nebula,
  "-f", "lavfi", "-i", audio,
  "-loop", "1", "-framerate", "24", "-t", "10", "-i", starField,
  "-filter_complex", "[2:v]format=rgba,crop=360:640:0:'80-8*t'[field];[0:v][field]overlay=shortest=1,format=yuv420p[v]",
  "-map", "[v]", "-map", "1:a",
  "-c:v", "libx264", "-profile:v", "main", "-preset", "slow", "-crf", "26",
  "-c:a", "aac", "-b:a", "96k", "-ac", "2", "-ar", "48000",
  "-movflags", "+faststart", "-map_metadata", "-1", "-fflags", "+bitexact",
  join(folder, "background-v1.mp4"),
], { stdio: "inherit" });
rmSync(scratch, { recursive: true, force: true });

// The showcase portrait the cards page shows in showcase mode: a stylised
// head and shoulders under a violet rim light, encoded as a JPEG.
const S = 512;
const portrait = Buffer.alloc(S * S * 3);
for (let y = 0; y < S; y += 1) {
  for (let x = 0; x < S; x += 1) {
    const u = x / S;
    const v = y / S;
    let colour = [20 + 60 * u, 18 + 30 * v, 70 + 90 * (1 - v)];
    const head = Math.hypot(x - 256, y - 200) - 92;
    const shoulders = Math.max(Math.hypot((x - 256) / 1.55, y - 520) - 190, 330 - y);
    const body = Math.min(head, shoulders);
    if (body < 0) {
      const light = Math.max(0, Math.min(1, (-body) / 40));
      const rim = Math.max(0, 1 - (-body) / 10) * (x > 256 ? 1 : 0.4);
      colour = [120 + 80 * light + 100 * rim, 170 + 60 * light + 30 * rim, 225 + 30 * light];
    }
    const glow = Math.max(0, 1 - Math.hypot(x - 390, y - 110) / 160);
    colour = colour.map((c, j) => Math.min(255, c + glow * [90, 40, 120][j]));
    portrait.set(colour.map(Math.round), (y * S + x) * 3);
  }
}
execFileSync("ffmpeg", [
  "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", `${S}x${S}`, "-i", "-",
  "-frames:v", "1", "-q:v", "3", "-map_metadata", "-1", join(folder, "..", "..", "showcase", "avatar.jpg"),
], { input: portrait });
