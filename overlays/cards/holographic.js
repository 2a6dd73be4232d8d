// Holographic foil: a rainbow sheen with travelling white light bands laid over
// the card's background and portrait. Drawn on two canvas textures shared by the
// page, so it looks the same under both renderers.

const RAINBOW = ["#ff91b7", "#d6a9ff", "#86eaff", "#a6ffcf", "#fff1a0", "#ffb2b2"];
const SIZES = { portrait: [570, 570], background: [720, 1000] };
let lastDrawing = -100;

export function registerHolographic() {
  lastDrawing = -100;
}

function rainbow(g, width, height) {
  const gradient = g.createLinearGradient(0, 0, width, height);
  RAINBOW.forEach((colour, i) => gradient.addColorStop(i * 0.2, colour));
  g.fillStyle = gradient;
  g.fillRect(0, 0, width, height);
}

// Band positions along the diagonal: one band swings, several travel.
export function bandPositions(lines, t) {
  if (lines <= 0) return [];
  if (lines < 1.5) return [0.64 + 0.73 * Math.sin(0.8 * t)];
  const positions = [];
  for (let i = 0; i < Math.min(lines, 10); i += 1) {
    const raw = (i * 1.28) / lines + t * (0.13 + 0.01 * Math.sin(1.9 * i));
    positions.push(((raw % 1.28) + 1.28) % 1.28);
  }
  return positions;
}

// Gradient stops of the white shimmer, sorted by offset.
export function shimmerStops(lines, t) {
  const h = 0.16 / (1 + Math.max(0, lines - 1) * 0.32);
  const clamp = (v) => Math.min(1, Math.max(0, v));
  const stops = [[0, 0], [1, 0]];
  for (const position of bandPositions(lines, t)) {
    stops.push([clamp((position - h) / 1.28), 0], [clamp(position / 1.28), 0.85], [clamp((position + h) / 1.28), 0]);
  }
  return stops.map((stop, index) => [...stop, index]).sort((a, b) => a[0] - b[0] || a[2] - b[2]).map(([offset, opacity]) => [offset, opacity]);
}

function texture(scene, kind) {
  const key = `foil-canvas-${kind}`;
  if (!scene.textures.exists(key)) {
    const [width, height] = SIZES[kind];
    const canvas = scene.textures.createCanvas(key, width, height);
    rainbow(canvas.getContext(), width, height);
    canvas.refresh();
  }
  return key;
}

export function addHolographic(scene, image, { portrait = false, lines = 3 } = {}) {
  const card = scene.card;
  if (!card || !image) return;
  const kind = portrait ? "portrait" : "background";
  const foil = scene.add.image(image.x, image.y, texture(scene, kind)).setDisplaySize(image.displayWidth, image.displayHeight);
  foil.name = "foil-canvas";
  foil.setData({ foilLines: lines, foilPortrait: portrait });
  foil.setAlpha(portrait ? 0.06 : 0.13);
  card.addAt(foil, card.getIndex(image) + 1);
  scene.tweens.add({ targets: foil, alpha: portrait ? 0.12 : 0.22, duration: 2100, ease: "Sine.easeInOut", yoyo: true, repeat: -1 });
}

export function updateHolographicLines(scene, lines) {
  for (const child of scene.card?.list ?? []) if (child.name === "foil-canvas") child.setData("foilLines", lines);
}

export function animateHolographic(scene, time) {
  const foils = (scene.card?.list ?? []).filter((child) => child.name === "foil-canvas");
  if (!foils.length || time - lastDrawing < 80) return;
  lastDrawing = time;
  const t = time / 1000;
  for (const foil of foils) {
    const kind = foil.getData("foilPortrait") ? "portrait" : "background";
    const canvas = scene.textures.get(`foil-canvas-${kind}`);
    const g = canvas.getContext();
    const [width, height] = SIZES[kind];
    g.clearRect(0, 0, width, height);
    g.save();
    g.beginPath();
    g.roundRect(0, 0, width, height, kind === "portrait" ? 12 : 40);
    g.clip();
    rainbow(g, width, height);
    // The shimmer runs along the direction in which 0.72 x/w + 0.56 y/h grows.
    const scale = 1.28 / (0.72 * 0.72 + 0.56 * 0.56);
    const shimmer = g.createLinearGradient(0, 0, 0.72 * scale * width, 0.56 * scale * height);
    for (const [offset, opacity] of shimmerStops(foil.getData("foilLines"), t)) shimmer.addColorStop(offset, `rgba(255,255,255,${opacity})`);
    g.fillStyle = shimmer;
    g.fillRect(0, 0, width, height);
    g.restore();
    canvas.refresh();
  }
}
