// Painting of the diamond card's cut glass: rhombus facets whose bevels
// catch a slowly turning light. The same code paints on the page and in the
// glass worker, so it needs nothing but a 2D canvas context and Path2D.

const HALF_W = 52;
const HALF_H = 74;

// The facets of the glass: rhombi on a staggered grid over the whole card,
// leaving out those wholly inside the portrait's hole.
export function glassFacets(width, height, hole) {
  const facets = [];
  for (let row = 0; row * 74 < height + 74; row += 1) {
    for (let column = -1; column * 104 < width + 52; column += 1) {
      const x = column * 104 + (row % 2 === 1 ? 52 : 0);
      const y = row * 74;
      const inside = x - HALF_W >= hole.x && x + HALF_W <= hole.x + hole.width && y - HALF_H >= hole.y && y + HALF_H <= hole.y + hole.height;
      if (inside) continue;
      const corners = [[x, y - HALF_H], [x + HALF_W, y], [x, y + HALF_H], [x - HALF_W, y]];
      const faces = corners.map((corner, i) => {
        const next = corners[(i + 1) % 4];
        const cx = (x + corner[0] + next[0]) / 3;
        const cy = (y + corner[1] + next[1]) / 3;
        const path = new Path2D();
        path.moveTo(x, y);
        path.lineTo(...corner);
        path.lineTo(...next);
        path.closePath();
        const edges = new Path2D();
        edges.moveTo(x, y);
        edges.lineTo(...corner);
        edges.lineTo(...next);
        return { path, edges, position: (0.66 * cx) / width + (0.74 * cy) / height };
      });
      facets.push({ x, y, row, column, phase: 0.83 * row + 1.37 * column, faces, position: (0.66 * x) / width + (0.74 * y) / height });
    }
  }
  return facets;
}

// A light that sweeps the glass along a cosine profile, so it comes back
// round without a jump in place or strength.
export const reflection = (v, angle, sharpness) => Math.exp((Math.cos((2 * Math.PI * (v + 0.4)) / 1.8 - angle) - 1) * sharpness);

// Opacities in CSS colours as plain decimals (never exponent notation).
const rgba = (r, g, b, o) => `rgba(${r},${g},${b},${Math.min(1, Math.max(0, o)).toFixed(4)})`;

const FACE_SWEEP = [-0.08, 0.045, 0.10, -0.035];
const FACE_SHADE = [0.07, 0.16, 0.11, 0.035];

// The portrait's hole in the glass, in texture pixels: the portrait's box
// and a pixel around it.
export function glassHole(layout) {
  const { width, height, avatar } = layout;
  return { x: width / 2 + avatar.x - avatar.width / 2 - 1, y: height / 2 + avatar.y - avatar.height / 2 - 1, width: avatar.width + 2, height: avatar.height + 2 };
}

// The glass's outline: the card's rounded rectangle less the hole (even-odd).
export function glassClip(width, height, hole) {
  const clip = new Path2D();
  clip.roundRect(0, 0, width, height, 32);
  clip.rect(hole.x, hole.y, hole.width, hole.height);
  return clip;
}

// One picture of the glass: cleared; with a strength above 0, the card's
// layers below the glass, the glass, and the card's layers right above it
// (each when given).
export function paintGlassPicture(g, { width, height, under, over, facets, clip, angle, strength }) {
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.globalAlpha = 1;
  g.clearRect(0, 0, width, height);
  if (!(strength > 0)) return;
  if (under) g.drawImage(under, 0, 0, width, height);
  paintGlass(g, facets, clip, angle, strength);
  if (over) g.drawImage(over, 0, 0, width, height);
}

// Every facet is the same rhombus moved about the card, so each of its four
// faces is stamped from small pictures painted once per strength: the cold
// shade, the light's gradient and the two bevelled edges. Stamping whole
// pixels costs a fraction of filling four hundred gradient paths thirty
// times a second on a software canvas, and gives the same picture: the
// shade and the edges are single colours whose opacity is applied when
// stamping; the gradient too while none of its stops reaches full opacity,
// and beyond that it is painted for the light's level to the hundredth.
const PAD = 4;
const CELL_W = HALF_W + 2 * PAD;
const CELL_H = HALF_H + 2 * PAD;
const ATLAS_COLUMNS = 16;
const K_MAX = 0.025 + 0.66 + 0.09;
const K_STEP = 0.01;
const EDGE_WIDTHS = 9; // 0.85 to 1.65 pixels by tenths
const CORNERS = [[0, -HALF_H], [HALF_W, 0], [0, HALF_H], [-HALF_W, 0]];
// Top-left corner of each face's quadrant, from the facet's centre.
export const FACE_BOX = [[0, -HALF_H], [0, 0], [-HALF_W, 0], [-HALF_W, -HALF_H]];

// Below this level of light no stop of the gradient is cut at full opacity,
// so one picture scaled by its opacity serves every level.
export const linearLimit = (strength) => Math.min(0.86 / 1.3, 1 / (1.3 * strength));

// The four stop opacities of a face's gradient, as drawn.
export const gradientAlphas = (k, strength) => [0.5 * k, k, Math.min(0.86, 1.3 * k), 0.3 * k].map((a) => Math.min(1, a * strength));

// Which stamp draws a face's gradient for a level of light, and at which
// opacity: the shared picture below the limit, else the level's own.
export function gradientStamp(k, strength) {
  const limit = linearLimit(strength);
  if (k <= limit) return { level: -1, alpha: 1.3 * k * strength };
  return { level: Math.min(Math.round((K_MAX - limit) / K_STEP), Math.round((k - limit) / K_STEP)), alpha: 1 };
}

export const edgeStamp = (width) => Math.min(EDGE_WIDTHS - 1, Math.max(0, Math.round((width - 0.85) * 10)));

function faceTrace(g, i, ox, oy) {
  const [ax, ay] = CORNERS[i];
  const [bx, by] = CORNERS[(i + 1) % 4];
  g.beginPath();
  g.moveTo(ox, oy);
  g.lineTo(ox + ax, oy + ay);
  g.lineTo(ox + bx, oy + by);
}

function glassAtlas(strength) {
  const limit = linearLimit(strength);
  const levels = Math.round((K_MAX - limit) / K_STEP) + 1;
  const variants = 2 + EDGE_WIDTHS + levels;
  const atlasWidth = ATLAS_COLUMNS * CELL_W;
  const atlasHeight = Math.ceil((variants * 4) / ATLAS_COLUMNS) * CELL_H;
  // Painted off screen and kept as a bitmap: a canvas drawn from is copied
  // again for each of the glass's thousand-odd stamps, a bitmap never.
  const offscreen = typeof OffscreenCanvas === "function" && typeof OffscreenCanvas.prototype.transferToImageBitmap === "function";
  const canvas = offscreen ? new OffscreenCanvas(atlasWidth, atlasHeight) : document.createElement("canvas");
  canvas.width = atlasWidth;
  canvas.height = atlasHeight;
  const g = canvas.getContext("2d");
  const cells = [];
  for (let variant = 0; variant < variants; variant += 1) {
    const row = [];
    for (let i = 0; i < 4; i += 1) {
      const index = variant * 4 + i;
      const sx = (index % ATLAS_COLUMNS) * CELL_W;
      const sy = Math.floor(index / ATLAS_COLUMNS) * CELL_H;
      // The facet's centre in this cell.
      const ox = sx + PAD - FACE_BOX[i][0];
      const oy = sy + PAD - FACE_BOX[i][1];
      g.save();
      g.beginPath();
      g.rect(sx, sy, CELL_W, CELL_H);
      g.clip();
      faceTrace(g, i, ox, oy);
      if (variant === 0) {
        g.closePath();
        g.fillStyle = "rgb(26,58,99)";
        g.fill();
      } else if (variant === 1 || variant >= 2 + EDGE_WIDTHS) {
        g.closePath();
        const alphas = variant === 1 ? [0.5 / 1.3, 1 / 1.3, 1, 0.3 / 1.3] : gradientAlphas(limit + (variant - 2 - EDGE_WIDTHS) * K_STEP, strength);
        const gradient = g.createLinearGradient(ox - HALF_W, oy - HALF_H, ox + HALF_W, oy + HALF_H);
        gradient.addColorStop(0, rgba(174, 225, 255, alphas[0]));
        gradient.addColorStop(0.46, rgba(237, 251, 255, alphas[1]));
        gradient.addColorStop(0.54, rgba(255, 255, 255, alphas[2]));
        gradient.addColorStop(1, rgba(198, 214, 255, alphas[3]));
        g.fillStyle = gradient;
        g.fill();
      } else {
        g.strokeStyle = "rgb(237,252,255)";
        g.lineWidth = 0.85 + (variant - 2) / 10;
        g.stroke();
      }
      g.restore();
      row.push([sx, sy]);
    }
    cells.push(row);
  }
  return { strength, canvas: offscreen ? canvas.transferToImageBitmap() : canvas, cells, gradientFrom: 2 + EDGE_WIDTHS };
}

let atlas = null;

function paintGlass(g, facets, clip, angle, strength) {
  const o = (value) => Math.min(1, value * strength);
  if (atlas?.strength !== strength) atlas = glassAtlas(strength);
  const { canvas, cells, gradientFrom } = atlas;
  const stamp = (cell, x, y, i, alpha) => {
    if (alpha <= 0) return;
    g.globalAlpha = alpha;
    g.drawImage(canvas, cell[0], cell[1], CELL_W, CELL_H, x + FACE_BOX[i][0] - PAD, y + FACE_BOX[i][1] - PAD, CELL_W, CELL_H);
  };
  g.save();
  g.clip(clip, "evenodd");
  for (const facet of facets) {
    const { x, y, phase } = facet;
    for (let i = 0; i < 4; i += 1) {
      const sweep = reflection(facet.faces[i].position + FACE_SWEEP[i], angle, 14);
      const glancing = (0.5 + 0.5 * Math.sin(2 * angle + phase + 1.75 * i)) ** 8;
      const shine = sweep * (0.28 + 0.72 * glancing);
      stamp(cells[0][i], x, y, i, o(FACE_SHADE[i] + 0.025 * glancing));
      const light = gradientStamp(0.025 + 0.66 * shine + 0.09 * glancing, strength);
      stamp(cells[light.level < 0 ? 1 : gradientFrom + light.level][i], x, y, i, Math.min(1, light.alpha));
      stamp(cells[2 + edgeStamp(0.85 + 0.8 * shine)][i], x, y, i, o(0.025 + 0.64 * shine + 0.13 * glancing));
    }
  }
  g.globalAlpha = 1;
  // The junctions' glints; one too faint to change a pixel is skipped.
  for (const { x, y, phase, position } of facets) {
    const pulse = reflection(position, angle, 22) * (0.5 + 0.5 * Math.sin(2 * angle + phase)) ** 6;
    const alpha = o(0.92 * pulse);
    if (alpha < 0.5 / 255) continue;
    const size = 3 + 9 * pulse;
    g.fillStyle = rgba(255, 255, 255, alpha);
    g.beginPath();
    g.moveTo(x, y - size);
    g.lineTo(x + 0.38 * size, y);
    g.lineTo(x, y + size);
    g.lineTo(x - 0.38 * size, y);
    g.closePath();
    g.fill();
  }
  g.restore();
}
