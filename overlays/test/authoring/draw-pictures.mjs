// Authoring-time drawing of the overlay pages' own pictures: the follow
// alerts default picture and the three top gift demo gifts. The outputs are
// committed beside the pages; run this again only to redraw them.
//   node overlays/test/authoring/draw-pictures.mjs      (needs cwebp from Debian's webp package)
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { encodePng } from "./png.mjs";
import { box, circle, ellipse, heart, hex, linear, radial, render, solid, subtract, union } from "./shapes.mjs";

const overlays = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

function followBadge() {
  const glow = { shape: circle(0.5, 0.5, 0.47), paint: solid(hex("#ff70d5")), opacity: 0.25 };
  const disc = { shape: circle(0.5, 0.5, 0.42), paint: linear([0.15, 0.1], [0.85, 0.9], hex("#ff70d5"), hex("#6a3df0")) };
  const rim = { shape: subtract(circle(0.5, 0.5, 0.42), circle(0.5, 0.5, 0.395)), paint: solid(hex("#ffe3f6")), opacity: 0.8 };
  const shine = { shape: ellipse(0.42, 0.3, 0.2, 0.09), paint: solid([1, 1, 1]), opacity: 0.18 };
  const heartShadow = { shape: heart(0.5, 0.54, 0.5), paint: solid(hex("#2b1247")), opacity: 0.35 };
  const heartLayer = { shape: heart(0.5, 0.52, 0.5), paint: solid([1, 1, 1]) };
  const plusDisc = { shape: circle(0.74, 0.72, 0.11), paint: solid(hex("#ffd65a")) };
  const plus = { shape: union(box(0.74, 0.72, 0.065, 0.018, 0.01), box(0.74, 0.72, 0.018, 0.065, 0.01)), paint: solid(hex("#3b1d5c")) };
  return [glow, disc, rim, shine, heartShadow, heartLayer, plusDisc, plus];
}

function galaxy() {
  const halo = { shape: circle(0.5, 0.5, 0.48), paint: solid(hex("#7b5cff")), opacity: 0.3 };
  const disc = { shape: circle(0.5, 0.5, 0.42), paint: radial(0.5, 0.5, 0.42, hex("#f3d9ff"), hex("#2a1a6e")) };
  const ring = { shape: subtract(ellipse(0.5, 0.52, 0.47, 0.13), ellipse(0.5, 0.52, 0.4, 0.09)), paint: solid(hex("#55dcff")), opacity: 0.85 };
  const core = { shape: circle(0.5, 0.5, 0.1), paint: radial(0.5, 0.5, 0.1, [1, 1, 1], hex("#ffd65a")) };
  const stars = [[0.3, 0.3, 0.022], [0.68, 0.28, 0.016], [0.36, 0.7, 0.014], [0.7, 0.68, 0.02], [0.57, 0.2, 0.011]].map(([x, y, r]) => ({ shape: circle(x, y, r), paint: solid([1, 1, 1]) }));
  return [halo, disc, ...stars, ring, core];
}

function rose() {
  const stem = { shape: box(0.5, 0.78, 0.025, 0.2, 0.02), paint: solid(hex("#2e9b4f")) };
  const leftLeaf = { shape: ellipse(0.38, 0.78, 0.11, 0.05), paint: solid(hex("#3fbf63")) };
  const rightLeaf = { shape: ellipse(0.62, 0.72, 0.11, 0.05), paint: solid(hex("#3fbf63")) };
  const petals = [[0.36, 0.4, 0.17], [0.64, 0.4, 0.17], [0.5, 0.27, 0.17], [0.5, 0.48, 0.19]].map(([x, y, r]) => ({ shape: circle(x, y, r), paint: radial(x, y - 0.05, r * 1.3, hex("#ff6b8f"), hex("#b3123f")) }));
  const curl = { shape: subtract(circle(0.5, 0.38, 0.1), circle(0.53, 0.35, 0.06)), paint: solid(hex("#8e0c31")) };
  const shine = { shape: ellipse(0.42, 0.3, 0.06, 0.03), paint: solid([1, 1, 1]), opacity: 0.35 };
  return [stem, leftLeaf, rightLeaf, ...petals, curl, shine];
}

function lion() {
  const maneBumps = Array.from({ length: 12 }, (_, index) => {
    const angle = (index / 12) * Math.PI * 2;
    return circle(0.5 + Math.cos(angle) * 0.33, 0.52 + Math.sin(angle) * 0.33, 0.12);
  });
  const mane = { shape: union(circle(0.5, 0.52, 0.36), ...maneBumps), paint: radial(0.5, 0.52, 0.46, hex("#f59e2b"), hex("#a3480f")) };
  const ears = [0.3, 0.7].map((x) => ({ shape: circle(x, 0.28, 0.07), paint: solid(hex("#f7c65a")) }));
  const face = { shape: circle(0.5, 0.54, 0.25), paint: radial(0.5, 0.5, 0.3, hex("#ffe08a"), hex("#f2b441")) };
  const muzzle = { shape: ellipse(0.5, 0.64, 0.12, 0.08), paint: solid(hex("#fff1cc")) };
  const eyes = [0.41, 0.59].map((x) => ({ shape: circle(x, 0.5, 0.03), paint: solid(hex("#3a2416")) }));
  const nose = { shape: ellipse(0.5, 0.6, 0.045, 0.03), paint: solid(hex("#5a2d1a")) };
  return [mane, ...ears, face, muzzle, ...eyes, nose];
}

const work = mkdtempSync(join(tmpdir(), "brindle-art-"));
try {
  writeFileSync(join(overlays, "follows", "follow-alerts", "default.png"), encodePng(1254, 1254, render(1254, followBadge())));
  for (const [name, size, layers] of [["galaxy", 168, galaxy()], ["rose", 195, rose()], ["lion", 168, lion()]]) {
    const png = join(work, `${name}.png`);
    writeFileSync(png, encodePng(size, size, render(size, layers)));
    execFileSync("cwebp", ["-quiet", "-lossless", "-exact", png, "-o", join(overlays, "gifts", "top-gift", `preview-${name}-v1.webp`)]);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
