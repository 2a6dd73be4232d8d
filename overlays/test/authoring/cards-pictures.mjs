// Draws the viewer cards' pictures with a 2D canvas in Debian's Chromium and
// writes them to overlays/cards/assets/, with their provenance manifest.
// Run: node overlays/test/authoring/cards-pictures.mjs
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { launchBrowser } from "../support/browser.mjs";

const TYPES = {
  Normal: ["#f4f1ea", "#c9c2b2", "#8d8577"], Water: ["#d9f2ff", "#59b6f0", "#1d5fa8"], Grass: ["#e4f8d9", "#6fcf6a", "#2d7d36"],
  Fighting: ["#ffe0d4", "#e0714f", "#8f2f1d"], Psy: ["#fbe0ff", "#c46fe0", "#6a2a8f"], Dragon: ["#e4e0ff", "#7a6ff0", "#33287d"],
  Electric: ["#fffbd0", "#ffd93b", "#c98a00"], Dark: ["#6b6478", "#3a3346", "#16121d"], Fire: ["#fff0d0", "#ff9a3b", "#c23a12"],
  Fairy: ["#fff0f6", "#ff9cc8", "#c9477f"], Steel: ["#f2f4f7", "#b3bcc8", "#6b7686"],
};

// Each entry: file, width, height, drawing (runs in the page), JPEG or PNG.
const PICTURES = [
  ...Object.entries(TYPES).map(([name, colours]) => ({ file: `Card_BG${name}.png`, width: 660, height: 920, kind: "background", colours })),
  // The gold card's name is light (white by default) over the lightest part
  // of the gold: a deep gold plate under the name keeps it legible.
  { file: "Card_BGGold1.png", width: 660, height: 920, kind: "background", colours: ["#fff3c4", "#e5b43c", "#8a5a0b"], namePlate: ["#6b4306", "#9a6a14", "#6b4306"] },
  { file: "Card_BGDiamond.png", width: 1061, height: 1482, kind: "background", colours: ["#f4fbff", "#a9d8f5", "#5d8fc4"] },
  { file: "Card_BorderExt.png", width: 660, height: 920, kind: "border" },
  ...Object.entries(TYPES).map(([name, colours]) => ({ file: `Type_${name}.png`, width: 132, height: 132, kind: "icon", colours })),
  { file: "Badge_Top.png", width: 94, height: 28, kind: "badge" },
  { file: "Dazuz_oui.png", width: 1323, height: 1371, kind: "rim" },
  { file: "PlaceHolderTexture.jpg", width: 1273, height: 1390, kind: "placeholder" },
  { file: "etoiletiktok.png", width: 174, height: 151, kind: "star" },
  { file: "gold-sparkle-v1.png", width: 1254, height: 1254, kind: "sparkle", colours: ["#fffbe8", "#ffd866", "#ff9d00"] },
  { file: "diamond1_blue.png", width: 512, height: 512, kind: "sparkle", colours: ["#ffffff", "#9fdcff", "#3d7dff"] },
];

function draw({ width, height, kind, colours, namePlate }) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const rounded = (x, y, w, h, r) => { g.beginPath(); g.roundRect(x, y, w, h, r); };
  const cx = width / 2;
  const cy = height / 2;
  if (kind === "background") {
    const r = width * 0.06;
    rounded(0, 0, width, height, r);
    g.save();
    g.clip();
    const fill = g.createLinearGradient(0, 0, width * 0.4, height);
    fill.addColorStop(0, colours[0]);
    fill.addColorStop(0.55, colours[1]);
    fill.addColorStop(1, colours[2]);
    g.fillStyle = fill;
    g.fillRect(0, 0, width, height);
    // Fine diagonal engraving, the texture of a printed card.
    g.globalAlpha = 0.08;
    g.strokeStyle = "#ffffff";
    g.lineWidth = width / 220;
    for (let k = -height; k < width + height; k += width / 40) {
      g.beginPath(); g.moveTo(k, 0); g.lineTo(k - height * 0.6, height); g.stroke();
    }
    // A soft light from the top left.
    g.globalAlpha = 1;
    const light = g.createRadialGradient(width * 0.25, height * 0.15, 0, width * 0.25, height * 0.15, width * 0.9);
    light.addColorStop(0, "rgba(255,255,255,0.45)");
    light.addColorStop(1, "rgba(255,255,255,0)");
    g.fillStyle = light;
    g.fillRect(0, 0, width, height);
    // Panel under the counters.
    g.fillStyle = "rgba(255,255,255,0.35)";
    rounded(width * 0.08, height * 0.74, width * 0.84, height * 0.2, width * 0.03);
    g.fill();
    if (namePlate) {
      // Across the top, behind the name box (card units 35 to 95 of 1000),
      // with a bright rim above and below like an engraved plate.
      const top = height * 0.028;
      const bottom = height * 0.104;
      const plate = g.createLinearGradient(0, top, 0, bottom);
      namePlate.forEach((colour, i) => plate.addColorStop(i / (namePlate.length - 1), colour));
      g.fillStyle = plate;
      g.fillRect(0, top, width, bottom - top);
      g.fillStyle = "rgba(255,236,170,0.85)";
      g.fillRect(0, top - 2, width, 2);
      g.fillRect(0, bottom, width, 2);
    }
    g.restore();
  } else if (kind === "border") {
    const band = width * 0.035;
    g.fillStyle = "#ffffff";
    g.beginPath();
    g.roundRect(0, 0, width, height, width * 0.06);
    g.roundRect(band, band, width - 2 * band, height - 2 * band, width * 0.045);
    g.fill("evenodd");
    g.strokeStyle = "rgba(0,0,0,0.18)";
    g.lineWidth = 2;
    rounded(band, band, width - 2 * band, height - 2 * band, width * 0.045);
    g.stroke();
  } else if (kind === "icon") {
    const fill = g.createRadialGradient(cx * 0.8, cy * 0.7, 4, cx, cy, cx);
    fill.addColorStop(0, colours[0]);
    fill.addColorStop(0.6, colours[1]);
    fill.addColorStop(1, colours[2]);
    g.fillStyle = fill;
    g.beginPath(); g.arc(cx, cy, cx - 4, 0, Math.PI * 2); g.fill();
    g.lineWidth = 6; g.strokeStyle = "#ffffff"; g.stroke();
    g.fillStyle = "rgba(255,255,255,0.85)";
    g.beginPath(); g.arc(cx, cy, cx * 0.32, 0, Math.PI * 2); g.fill();
  } else if (kind === "badge") {
    const fill = g.createLinearGradient(0, 0, 0, height);
    fill.addColorStop(0, "#f7f7f7"); fill.addColorStop(0.5, "#a9acb3"); fill.addColorStop(1, "#e2e3e6");
    g.fillStyle = fill; rounded(1, 1, width - 2, height - 2, 8); g.fill();
    g.strokeStyle = "#6d7078"; g.lineWidth = 1.5; g.stroke();
  } else if (kind === "rim") {
    const band = width * 0.02;
    const fill = g.createLinearGradient(0, 0, width, height);
    fill.addColorStop(0, "#e8f7ff"); fill.addColorStop(0.5, "#7cc4ee"); fill.addColorStop(1, "#e8f7ff");
    g.fillStyle = fill;
    g.beginPath();
    g.roundRect(0, 0, width, height, width * 0.04);
    g.roundRect(band, band, width - 2 * band, height - 2 * band, width * 0.03);
    g.fill("evenodd");
  } else if (kind === "placeholder") {
    const fill = g.createLinearGradient(0, 0, 0, height);
    fill.addColorStop(0, "#3b4a6b"); fill.addColorStop(1, "#1b2233");
    g.fillStyle = fill; g.fillRect(0, 0, width, height);
    g.fillStyle = "#8fa3c7";
    g.beginPath(); g.arc(cx, height * 0.4, width * 0.2, 0, Math.PI * 2); g.fill();
    g.beginPath(); g.ellipse(cx, height * 0.95, width * 0.38, height * 0.3, 0, Math.PI, 0); g.fill();
  } else if (kind === "star") {
    g.beginPath();
    for (let i = 0; i < 10; i += 1) {
      const angle = -Math.PI / 2 + (i * Math.PI) / 5;
      const radius = i % 2 ? height * 0.24 : height * 0.5;
      g.lineTo(cx + Math.cos(angle) * radius, height * 0.54 + Math.sin(angle) * radius);
    }
    g.closePath();
    const fill = g.createLinearGradient(0, 0, width, height);
    fill.addColorStop(0, "#25f4ee"); fill.addColorStop(0.5, "#ffffff"); fill.addColorStop(1, "#fe2c55");
    g.fillStyle = fill; g.fill();
    g.lineWidth = 4; g.strokeStyle = "#111111"; g.stroke();
  } else if (kind === "sparkle") {
    const glow = g.createRadialGradient(cx, cy, 0, cx, cy, cx);
    glow.addColorStop(0, colours[0]); glow.addColorStop(0.15, colours[1]); glow.addColorStop(0.45, `${colours[2]}33`); glow.addColorStop(1, `${colours[2]}00`);
    g.fillStyle = glow; g.fillRect(0, 0, width, height);
    g.fillStyle = colours[0];
    for (const [w, l] of [[0.035, 0.98], [0.02, 0.6]]) {
      for (const turn of l === 0.98 ? [0, Math.PI / 2] : [Math.PI / 4, (3 * Math.PI) / 4]) {
        g.save(); g.translate(cx, cy); g.rotate(turn);
        g.beginPath(); g.moveTo(-cx * l, 0); g.lineTo(0, -cx * w); g.lineTo(cx * l, 0); g.lineTo(0, cx * w); g.fill();
        g.restore();
      }
    }
  }
  return canvas.toDataURL(kind === "placeholder" ? "image/jpeg" : "image/png", 0.9);
}

const folder = new URL("../../cards/assets/", import.meta.url);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  for (const picture of PICTURES) {
    const url = await page.evaluate(draw, picture);
    writeFileSync(new URL(picture.file, folder), Buffer.from(url.split(",")[1], "base64"));
  }
} finally {
  await browser.close();
}

const digest = (name) => createHash("sha256").update(readFileSync(new URL(name, folder))).digest("hex");
const manifest = {
  renderer: "overlays/test/authoring/cards-pictures.mjs (2D canvas in Debian's Chromium)",
  files: [
    ...PICTURES.map(({ file }) => ({ file, source: "overlays/test/authoring/cards-pictures.mjs", sha256: digest(file) })),
    { file: "unity-layout.json", source: "overlays/test/authoring/cards-layout.mjs", sha256: digest("unity-layout.json") },
  ],
};
writeFileSync(new URL("../sources.json", folder), `${JSON.stringify(manifest, null, 2)}\n`);
