// Authoring-time drawing of the interactions overlay's two event pictures: the
// heart of like actions (the like count is written in its middle at run time,
// so the middle stays one plain red) and the follow badge (a cyan user figure
// with a plus on a pink disc). Both have transparent margins, which the studio
// trims before drawing them at 448 × 448. The outputs and their provenance
// ("sources.json") are committed beside the studio's code; run this again only
// to redraw them:
//   node overlays/test/authoring/draw-event-pictures.mjs
import { createHash } from "node:crypto";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { encodePng } from "./png.mjs";
import { box, circle, ellipse, heart, hex, linear, render, solid, subtract, union } from "./shapes.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const assets = join(root, "frontend", "features", "interactions-overlay", "assets");
const SIZE = 256;

/** A shape grown (positive) or shrunk (negative) by a margin. */
const grow = (shape, margin) => (u, v) => shape(u, v) - margin;
/** The part of a shape above a horizontal line. */
const above = (shape, line) => (u, v) => Math.max(shape(u, v), v - line);
const shifted = (shape, dx, dy) => (u, v) => shape(u - dx, v - dy);
/** Two shapes joined by a rounded fillet of about `k` instead of a crease. */
const smoothUnion = (k, a, b) => (u, v) => {
  const da = a(u, v);
  const db = b(u, v);
  const h = Math.min(1, Math.max(0, 0.5 + (0.5 * (db - da)) / k));
  return db + (da - db) * h - k * h * (1 - h);
};
/** The shared heart's lobes and point, the creases where they meet rounded off. */
const roundHeart = (cx, cy, s) => {
  const lobe = s * 0.3;
  const lobes = union(circle(cx - lobe * 0.72, cy - lobe * 0.35, lobe), circle(cx + lobe * 0.72, cy - lobe * 0.35, lobe));
  return smoothUnion(0.14, lobes, heart(cx, cy, s));
};

function likeHeart() {
  const outline = roundHeart(0.5, 0.5, 0.8);
  return [
    { shape: outline, paint: solid(hex("#b3124a")) },
    { shape: grow(outline, -0.026), paint: solid(hex("#ff3366")) },
  ];
}

function followBadge() {
  const figure = union(circle(0.43, 0.4, 0.098), above(ellipse(0.43, 0.72, 0.2, 0.17), 0.655));
  const plus = union(box(0.715, 0.48, 0.078, 0.024, 0.012), box(0.715, 0.48, 0.024, 0.078, 0.012));
  return [
    { shape: circle(0.5, 0.5, 0.46), paint: solid(hex("#ff2d6f")), opacity: 0.22 },
    { shape: circle(0.5, 0.5, 0.42), paint: linear([0.2, 0.12], [0.8, 0.88], hex("#ff4f86"), hex("#d0145c")) },
    { shape: subtract(circle(0.5, 0.5, 0.42), circle(0.5, 0.5, 0.402)), paint: solid(hex("#ffd3e2")), opacity: 0.7 },
    { shape: shifted(figure, 0.008, 0.016), paint: solid(hex("#5c0a2c")), opacity: 0.35 },
    { shape: figure, paint: linear([0.43, 0.3], [0.43, 0.66], hex("#5cf6ff"), hex("#14d2ea")) },
    { shape: shifted(plus, 0.006, 0.012), paint: solid(hex("#5c0a2c")), opacity: 0.35 },
    { shape: plus, paint: solid([1, 1, 1]) },
  ];
}

const files = [];
for (const [name, layers] of [["heart.png", likeHeart()], ["follow.png", followBadge()]]) {
  const png = encodePng(SIZE, SIZE, render(SIZE, layers));
  writeFileSync(join(assets, name), png);
  files.push({ file: name, source: "overlays/test/authoring/draw-event-pictures.mjs", sha256: createHash("sha256").update(png).digest("hex") });
}
const manifest = { renderer: "overlays/test/authoring/draw-event-pictures.mjs (Node, no browser)", files };
writeFileSync(join(assets, "sources.json"), `${JSON.stringify(manifest, null, 2)}\n`);
