// Light effects around the universe card: a halo under the clip and glints
// along the frame's border. Every effect is a function of the clip's time,
// so the effects start, pause, seek and end with the clip. Pools and glow
// sprites are made once; a draw allocates no geometry.

const W = 1122;
const H = 1402;
const PAD = 330;
const BACK_W = W + 2 * PAD;
const BACK_H = H + 2 * PAD;
const PARTICLES = 80;
const MAX_EDGE = 768;
const SPRITE = 96;
const RING = 180;
const SLOW_MS = 7;
const PALETTE = ["#dabcff", "#7c69ff", "#67eaff", "#ffe8a3", "#ffbaff"];

const fract = (v) => v - Math.floor(v);
export const seed = (n) => fract(Math.sin(127.1 * n + 19.7) * 43758.5453);
const clamp01 = (v) => Math.min(1, Math.max(0, v));

export function current(u, t, phi) {
  return 0.55 * Math.sin(19 * u + 2.1 * t + phi) + 0.3 * Math.sin(47 * u - 3.2 * t + 1.7 * phi) + 0.15 * Math.sin(91 * u + 4.1 * t + 2.3 * phi);
}

// The frame's outer rim: a rounded rectangle at (56, 21), 1010 x 1356,
// radius 68, walked clockwise from the left end of its top edge.
const RX = 56;
const RY = 21;
const RW = 1010;
const RH = 1356;
const RR = 68;
const EW = RW - 2 * RR;
const EH = RH - 2 * RR;
const ARC = (Math.PI * RR) / 2;
export const RIM_LENGTH = 2 * EW + 2 * EH + 4 * ARC;

// Inside the rim the halo is never seen: the frame is opaque there except
// for its windows, and the clip fills those. This rectangle, relative to
// the card's centre, lies within the rounded rim with room for its corners
// and anti-aliased edge (a corner of radius RR leaves RR (1 - 1 / sqrt 2)
// of the rectangle's corner outside it), so drawing that would land wholly
// inside it is skipped.
const HIDDEN_INSET = Math.ceil(RR * (1 - Math.SQRT1_2)) + 4;
export const HIDDEN = Object.freeze({
  left: RX + HIDDEN_INSET - W / 2,
  top: RY + HIDDEN_INSET - H / 2,
  right: RX + RW - HIDDEN_INSET - W / 2,
  bottom: RY + RH - HIDDEN_INSET - H / 2,
});

const hiddenHolds = (left, top, right, bottom) =>
  left > HIDDEN.left && right < HIDDEN.right && top > HIDDEN.top && bottom < HIDDEN.bottom;

// A particle's trail, glow and star, which all end within this box around
// its position, fall under the card together.
export function particleHidden(px, py, life, size) {
  const reach = Math.max(1.6 * size, 18 + 42 * life);
  return hiddenHolds(px - reach, py - reach, px + reach, py + reach);
}

export function rim(v, out = { x: 0, y: 0 }) {
  let d = fract(v) * RIM_LENGTH;
  const corner = (cx, cy, start) => {
    const a = start + d / RR;
    out.x = cx + RR * Math.cos(a);
    out.y = cy + RR * Math.sin(a);
    return out;
  };
  if (d < EW) { out.x = RX + RR + d; out.y = RY; return out; }
  d -= EW;
  if (d < ARC) return corner(RX + RW - RR, RY + RR, -Math.PI / 2);
  d -= ARC;
  if (d < EH) { out.x = RX + RW; out.y = RY + RR + d; return out; }
  d -= EH;
  if (d < ARC) return corner(RX + RW - RR, RY + RH - RR, 0);
  d -= ARC;
  if (d < EW) { out.x = RX + RW - RR - d; out.y = RY + RH; return out; }
  d -= EW;
  if (d < ARC) return corner(RX + RR, RY + RH - RR, Math.PI / 2);
  d -= ARC;
  if (d < EH) { out.x = RX; out.y = RY + RH - RR - d; return out; }
  d -= EH;
  return corner(RX + RR, RY + RR, Math.PI);
}

// Pixels per card unit for an on-screen card width; a device factor above 1.5
// buys nothing visible on a stream, so it is capped there.
export function rasterRatio(displayWidth, devicePixelRatio) {
  const device = Math.min(devicePixelRatio || 1, 1.5);
  return Math.min(MAX_EDGE / BACK_H, Math.max(0.07, (displayWidth / W) * device));
}

export function rasterSizes(displayWidth, devicePixelRatio) {
  const ratio = rasterRatio(displayWidth, devicePixelRatio);
  const side = (n) => Math.min(MAX_EDGE, Math.ceil(n * ratio));
  return { ratio, back: [side(BACK_W), side(BACK_H)], front: [side(W), side(H)] };
}

function makeStrand(n) {
  const points = [];
  for (let j = 0; j < 34; j += 1) points.push({ x: 0, y: 0 });
  const branches = [0, 1].map(() => Array.from({ length: 12 }, () => ({ x: 0, y: 0 })));
  return {
    phase: 2 * Math.PI * seed(n + 12),
    length: 170 + 135 * seed(n + 27),
    curl: (60 + 85 * seed(n + 61)) * (n % 2 ? -1 : 1),
    speed: 0.65 + 0.45 * seed(n + 78),
    points,
    branches,
  };
}

export function createUniverseVfx(frame, video, { matchReduced } = {}) {
  const doc = video.ownerDocument;
  const view = doc.defaultView;
  const reducedQuery = matchReduced ?? (view?.matchMedia ? view.matchMedia("(prefers-reduced-motion: reduce)") : null);
  const isReduced = () => Boolean(reducedQuery?.matches);
  const now = () => (view?.performance ? view.performance.now() : Date.now());

  const back = doc.createElement("canvas");
  back.dataset.role = "universe-vfx-back";
  Object.assign(back.style, { position: "absolute", left: `${-PAD}px`, top: `${-PAD}px`, width: `${BACK_W}px`, height: `${BACK_H}px`, background: "transparent", pointerEvents: "none" });
  const front = doc.createElement("canvas");
  front.dataset.role = "universe-vfx-border";
  Object.assign(front.style, { position: "absolute", left: "0", top: "0", width: `${W}px`, height: `${H}px`, background: "transparent", pointerEvents: "none" });
  back.width = 1; back.height = 1; front.width = 1; front.height = 1;
  const bctx = back.getContext("2d");
  const fctx = front.getContext("2d");

  const sprites = PALETTE.map((colour) => {
    const c = doc.createElement("canvas");
    c.width = SPRITE;
    c.height = SPRITE;
    const g = c.getContext("2d");
    const grad = g.createRadialGradient(48, 48, 0, 48, 48, 48);
    grad.addColorStop(0, "#ffffff");
    grad.addColorStop(0.08, colour);
    grad.addColorStop(0.28, `${colour}a0`);
    grad.addColorStop(1, `${colour}00`);
    g.fillStyle = grad;
    g.fillRect(0, 0, SPRITE, SPRITE);
    return c;
  });

  // The corona and the eight glows change only in strength with the pulse,
  // and additive drawing is linear in alpha: each set is drawn once per
  // raster size into a canvas of its own, and a draw lays the two down with
  // the pulse's alpha instead of eleven large sprites.
  const corona = doc.createElement("canvas");
  const glows = doc.createElement("canvas");
  corona.width = 1; corona.height = 1; glows.width = 1; glows.height = 1;
  let cachedFor = "";

  function cacheGlows() {
    const key = `${back.width}x${back.height}`;
    if (key === cachedFor) return;
    cachedFor = key;
    for (const [canvas, paint] of [[corona, paintCorona], [glows, paintGlows]]) {
      canvas.width = back.width;
      canvas.height = back.height;
      const ctx = canvas.getContext("2d");
      ctx.setTransform(back.width / BACK_W, 0, 0, back.height / BACK_H, 0, 0);
      ctx.translate(PAD + W / 2, PAD + H / 2);
      ctx.globalCompositeOperation = "lighter";
      paint(ctx);
    }
  }

  function paintCorona(ctx) {
    light(ctx, 1, 0, 0, 1.42 * H, 0.62, 0.98);
    light(ctx, 2, 0, 0, 1.23 * H, 0.44, 1.1);
    light(ctx, 3, 0, 0, 0.98 * H, 0.3, 1.08);
  }

  function paintGlows(ctx) {
    for (let i = 0; i < 8; i += 1) {
      const a = (i * Math.PI) / 4;
      const sprite = i % 3 === 0 ? 3 : i % 2 ? 1 : 2;
      light(ctx, sprite, 0.48 * W * Math.cos(a), 0.47 * H * Math.sin(a), 0.46 * H, 1);
    }
  }

  // The frame scaled once to the border layer's raster: keeping only what
  // lies on the frame then blends two same-sized images on each draw
  // instead of resampling the full-size frame every time.
  const frameCut = doc.createElement("canvas");
  frameCut.width = 1; frameCut.height = 1;
  let frameCutFor = "";

  function frameAlpha() {
    if (!(frame.complete && frame.naturalWidth > 0)) return null;
    const key = `${front.width}x${front.height}`;
    if (key !== frameCutFor) {
      frameCut.width = front.width;
      frameCut.height = front.height;
      frameCut.getContext("2d").drawImage(frame, 0, 0, front.width, front.height);
      frameCutFor = key;
    }
    return frameCut;
  }

  const halo = Array.from({ length: 12 }, (_, n) => makeStrand(n));
  const edge = Array.from({ length: 6 }, (_, i) => makeStrand(30 + i));
  const particles = Array.from({ length: PARTICLES }, (_, i) => ({
    phase: seed(i + 1), speed: 0.14 + 0.23 * seed(i + 9), angle: 2 * Math.PI * seed(i + 101), size: 8 + 18 * seed(i + 37), colour: i % 5,
  }));
  const spot = { x: 0, y: 0 };

  let enabled = false;
  let pending = null;
  let lastDraw = null;
  let lastTime = 0;
  let fps = 30;
  let frames = 0;
  let totalMs = 0;
  let maxMs = 0;
  let slow = 0;
  let timed = 0;
  let disposed = false;
  const ring = new Float64Array(RING);

  function light(ctx, colour, x, y, size, alpha = 1, stretch = 1) {
    ctx.globalAlpha = clamp01(alpha);
    const w = size * stretch;
    ctx.drawImage(sprites[colour], x - w / 2, y - size / 2, w, size);
  }

  function star(ctx, x, y, r, alpha) {
    ctx.globalAlpha = clamp01(alpha);
    ctx.fillStyle = "#fff4da";
    const k = 0.14 * r;
    ctx.beginPath();
    ctx.moveTo(x - r, y); ctx.lineTo(x - k, y - k); ctx.lineTo(x, y - 1.7 * r); ctx.lineTo(x + k, y - k);
    ctx.lineTo(x + r, y); ctx.lineTo(x + k, y + k); ctx.lineTo(x, y + 1.7 * r); ctx.lineTo(x - k, y + k);
    ctx.closePath();
    ctx.fill();
  }

  function trace(ctx, pts, count) {
    ctx.beginPath();
    ctx.moveTo(pts[0].x, pts[0].y);
    for (let j = 1; j < count - 1; j += 1) {
      const p = pts[j];
      const q = pts[j + 1];
      ctx.quadraticCurveTo(p.x, p.y, (p.x + q.x) / 2, (p.y + q.y) / 2);
    }
    ctx.lineTo(pts[count - 1].x, pts[count - 1].y);
  }

  function fork(strand, t, nx, ny, strength) {
    for (let b = 0; b < 2; b += 1) {
      const start = strand.points[b === 0 ? 12 : 22];
      const side = b === 0 ? 1 : -1;
      const phi = strand.phase + 2.4 * b;
      const pts = strand.branches[b];
      for (let j = 0; j < 12; j += 1) {
        const u = j / 11;
        const reach = u * (65 + 24 * b) * strength;
        const bend = (52 * side * Math.sin(2.2 * u) + 9 * current(u, t, phi) * Math.sin(Math.PI * u)) * strength;
        pts[j].x = start.x + nx * reach - ny * bend;
        pts[j].y = start.y + ny * reach + nx * bend;
      }
    }
  }

  function lightning(ctx, strand, colour, alpha, w = 1) {
    const a = strand.points[0];
    const z = strand.points[33];
    const tint = ctx.createLinearGradient(a.x, a.y, z.x, z.y);
    tint.addColorStop(0, `${colour}00`);
    tint.addColorStop(0.12, colour);
    tint.addColorStop(0.65, colour);
    tint.addColorStop(1, `${colour}00`);
    trace(ctx, strand.points, 34);
    ctx.strokeStyle = tint;
    ctx.globalAlpha = clamp01(alpha * 0.15); ctx.lineWidth = 12 * w; ctx.stroke();
    ctx.globalAlpha = clamp01(alpha * 0.65); ctx.lineWidth = 4 * w; ctx.stroke();
    const core = ctx.createLinearGradient(a.x, a.y, z.x, z.y);
    core.addColorStop(0, "#e4f5ff00");
    core.addColorStop(0.18, "#e4f5ff");
    core.addColorStop(0.56, "#ffffff");
    core.addColorStop(1, "#e4f5ff00");
    ctx.strokeStyle = core;
    ctx.globalAlpha = clamp01(alpha * 0.9); ctx.lineWidth = 1.6 * w; ctx.stroke();
    ctx.strokeStyle = tint;
    ctx.globalAlpha = clamp01(alpha * 0.55); ctx.lineWidth = 1.5 * w;
    for (const branch of strand.branches) {
      trace(ctx, branch, 12);
      ctx.stroke();
    }
  }

  // Lays a cached layer of the halo's raster size down 1:1 everywhere but
  // the hidden middle, in four bands, so the blend skips a third of the
  // pixels. The bands are rounded outwards to whole pixels.
  function drawAround(ctx, layer) {
    const sx = back.width / BACK_W;
    const sy = back.height / BACK_H;
    const w = back.width;
    const h = back.height;
    const x0 = Math.max(0, Math.ceil((PAD + W / 2 + HIDDEN.left) * sx));
    const x1 = Math.min(w, Math.floor((PAD + W / 2 + HIDDEN.right) * sx));
    const y0 = Math.max(0, Math.ceil((PAD + H / 2 + HIDDEN.top) * sy));
    const y1 = Math.min(h, Math.floor((PAD + H / 2 + HIDDEN.bottom) * sy));
    if (x1 <= x0 || y1 <= y0) {
      ctx.drawImage(layer, 0, 0);
      return;
    }
    // A clip to each whole-pixel band, not a source rectangle: drawing a
    // part of an image samples at its edges and leaves a faint seam.
    const band = (x, y, bw, bh) => {
      if (bw <= 0 || bh <= 0) return;
      ctx.save();
      ctx.beginPath();
      ctx.rect(x, y, bw, bh);
      ctx.clip();
      ctx.drawImage(layer, 0, 0);
      ctx.restore();
    };
    band(0, 0, w, y0);
    band(0, y1, w, h - y1);
    band(0, y0, x0, y1 - y0);
    band(x1, y0, w - x1, y1 - y0);
  }

  function drawHalo(t, reduced) {
    const ctx = bctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "source-over";
    ctx.clearRect(0, 0, back.width, back.height);
    cacheGlows();
    const pulse = reduced ? 0.85 : 0.86 + 0.14 * Math.sin(4.2 * t);
    ctx.globalCompositeOperation = "lighter";
    ctx.globalAlpha = clamp01(pulse);
    drawAround(ctx, corona);
    ctx.globalAlpha = clamp01(0.36 + 0.14 * pulse);
    drawAround(ctx, glows);
    ctx.setTransform(back.width / BACK_W, 0, 0, back.height / BACK_H, 0, 0);
    ctx.translate(PAD + W / 2, PAD + H / 2);
    if (!reduced) {
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      for (let i = 0; i < 12; i += 1) {
        const s = halo[i];
        const tp = t * s.speed;
        rim(i / 12 + t * (i % 2 ? -0.009 : 0.011), spot);
        const x = spot.x - W / 2;
        const y = spot.y - H / 2;
        const dir = Math.atan2(y / H, x / W);
        const nx = Math.cos(dir);
        const ny = Math.sin(dir);
        for (let j = 0; j < 34; j += 1) {
          const u = j / 33;
          const reach = -22 + u * s.length;
          const bend = s.curl * Math.sin(2.6 * u) + 24 * u * Math.sin(5.4 * u - tp + s.phase) + 24 * current(u, tp, s.phase) * Math.sin(Math.PI * u);
          s.points[j].x = x + nx * reach - ny * bend;
          s.points[j].y = y + ny * reach + nx * bend;
        }
        fork(s, t, nx, ny, 1);
        const intensity = 0.58 + 0.26 * Math.sin(3.1 * tp + s.phase);
        lightning(ctx, s, i % 2 ? "#aa82ff" : "#70eaff", intensity, 1);
        light(ctx, i % 2 ? 1 : 2, s.points[16].x, s.points[16].y, 90, 0.34 * intensity);
      }
      for (let k = 0; k < 3; k += 1) {
        ctx.save();
        ctx.rotate((k - 1) * 0.47 + 0.08 * Math.sin(0.3 * t));
        const rx = W * (0.66 + 0.06 * k);
        const ry = H * (0.45 + 0.035 * k);
        ctx.strokeStyle = PALETTE[k + 1];
        ctx.lineWidth = 1.6;
        ctx.globalAlpha = 0.24;
        ctx.setLineDash([9, 38, 2, 24]);
        ctx.lineDashOffset = t * (k % 2 ? 80 : -65);
        ctx.beginPath();
        ctx.ellipse(0, 0, rx, ry, 0, 0, 2 * Math.PI);
        ctx.stroke();
        ctx.setLineDash([]);
        const a = t * (k % 2 ? 0.5 : -0.4) + 2 * k;
        ctx.globalAlpha = 0.5;
        ctx.lineWidth = 2.5;
        ctx.beginPath();
        ctx.ellipse(0, 0, rx, ry, 0, a, a + 0.34);
        ctx.stroke();
        ctx.restore();
      }
      ctx.lineWidth = 1.2;
      for (const p of particles) {
        const life = fract(t * p.speed + p.phase);
        const a = p.angle + 0.06 * t;
        const r = 0.45 + 0.78 * life;
        const px = 0.66 * W * r * Math.cos(a);
        const py = 0.68 * H * r * Math.sin(a);
        if (particleHidden(px, py, life, p.size)) continue;
        const alpha = 0.95 * Math.sin(Math.PI * life);
        ctx.strokeStyle = PALETTE[p.colour];
        ctx.globalAlpha = clamp01(0.4 * alpha);
        ctx.beginPath();
        ctx.moveTo(px, py);
        const c = 10 + 25 * life;
        const e = 18 + 42 * life;
        ctx.quadraticCurveTo(px - Math.cos(a - 0.2) * c, py - Math.sin(a - 0.2) * c, px - Math.cos(a - 0.34) * e, py - Math.sin(a - 0.34) * e);
        ctx.stroke();
        light(ctx, p.colour, px, py, 3.2 * p.size, 0.58 * alpha);
        star(ctx, px, py, 0.3 * p.size, alpha);
      }
      if (t < 1.6) {
        const p = t / 1.6;
        ctx.strokeStyle = "#d5b1ff";
        ctx.lineWidth = 5 * (1 - p) + 1;
        ctx.globalAlpha = clamp01(0.48 * (1 - p));
        ctx.beginPath();
        ctx.ellipse(0, 0, 460 + 540 * p, 590 + 600 * p, 0, 0, 2 * Math.PI);
        ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "source-over";
  }

  function drawBorder(t, reduced) {
    const ctx = fctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "source-over";
    ctx.clearRect(0, 0, front.width, front.height);
    ctx.setTransform(front.width / W, 0, 0, front.height / H, 0, 0);
    ctx.globalCompositeOperation = "lighter";
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    const runners = reduced ? 2 : 5;
    const T = reduced ? 0 : t;
    for (let i = 0; i < runners; i += 1) {
      const head = fract(T * (i % 2 ? -0.13 : 0.11) + i / runners);
      for (let j = 0; j < 10; j += 1) {
        rim(head - 0.003 * j, spot);
        light(ctx, i % 2 ? 2 : 3, spot.x, spot.y, 74 - 4 * j, 0.5 * (1 - j / 10));
      }
      rim(head, spot);
      star(ctx, spot.x, spot.y, 15 + 3 * Math.sin(3 * t + i), 0.9);
    }
    if (!reduced) {
      for (let i = 0; i < 6; i += 1) {
        const s = edge[i];
        const origin = t * (i % 2 ? -0.032 : 0.028) + i / 6;
        const tp = t * s.speed;
        for (let j = 0; j < 34; j += 1) {
          const u = j / 33;
          rim(origin + 0.075 * u, spot);
          const out = Math.atan2((spot.y - 701) / 1402, (spot.x - 561) / 1122);
          const push = 14 * current(u, tp, s.phase) * Math.sin(Math.PI * u);
          s.points[j].x = spot.x + Math.cos(out) * push;
          s.points[j].y = spot.y + Math.sin(out) * push;
        }
        const last = s.points[33];
        const out = Math.atan2((last.y - 701) / 1402, (last.x - 561) / 1122);
        fork(s, t, Math.cos(out), Math.sin(out), 0.4);
        lightning(ctx, s, i % 2 ? "#b28dff" : "#81eaff", 0.6 + 0.22 * Math.sin(2.8 * tp + s.phase), 0.8);
      }
    }
    // Keep only what lies on the frame, so the windows stay clear.
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "destination-in";
    const cut = frameAlpha();
    if (cut) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(cut, 0, 0);
    }
    ctx.globalCompositeOperation = "source-over";
  }

  // The canvases record a draw's commands and rasterise them only when the
  // page renders the frame, after the callback that drew: timed around the
  // commands alone, a draw looks a fraction of its cost and the rate never
  // drops. A message posted after the draw is delivered once that frame
  // has been rendered, so the draw is timed up to then.
  const settle = typeof view?.MessageChannel === "function" ? new view.MessageChannel() : null;
  const waiting = [];
  if (settle) {
    settle.port1.onmessage = () => {
      const began = waiting.shift();
      if (began !== undefined) account(now() - began);
    };
  }

  function account(spent) {
    ring[timed % RING] = spent;
    timed += 1;
    totalMs += spent;
    maxMs = Math.max(maxMs, spent);
    if (spent > SLOW_MS) slow += 1;
    if (timed >= 30 && slow > 8) fps = 20;
  }

  function draw(t) {
    const began = now();
    const reduced = isReduced();
    drawHalo(t, reduced);
    drawBorder(t, reduced);
    lastTime = t;
    frames += 1;
    if (settle && !disposed) {
      waiting.push(began);
      settle.port2.postMessage(null);
    } else {
      account(now() - began);
    }
  }

  function cancel() {
    if (pending !== null) view.cancelAnimationFrame(pending);
    pending = null;
  }

  function loop(stamp) {
    pending = null;
    if (!enabled || doc.hidden || video.paused) return;
    const at = typeof stamp === "number" ? stamp : now();
    if (lastDraw === null || at - lastDraw >= 1000 / fps - 1) {
      lastDraw = at;
      draw(video.currentTime);
    }
    pending = view.requestAnimationFrame(loop);
  }

  function start() {
    if (disposed) return;
    enabled = true;
    if (pending !== null || doc.hidden) return;
    lastDraw = now();
    draw(video.currentTime);
    if (!isReduced() && !video.paused) pending = view.requestAnimationFrame(loop);
  }

  function suspend() {
    cancel();
  }

  function stop() {
    enabled = false;
    cancel();
    for (const [ctx, canvas] of [[bctx, back], [fctx, front]]) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalAlpha = 1;
      ctx.globalCompositeOperation = "source-over";
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
  }

  function resize(displayWidth) {
    const sizes = rasterSizes(displayWidth, view?.devicePixelRatio);
    for (const [canvas, [w, h]] of [[back, sizes.back], [front, sizes.front]]) {
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
    }
    if (enabled) draw(lastTime);
  }

  const onVisibility = () => {
    if (doc.hidden) suspend();
    else if (enabled) start();
  };
  const onReduced = () => {
    if (!enabled) return;
    suspend();
    start();
  };
  doc.addEventListener("visibilitychange", onVisibility);
  reducedQuery?.addEventListener?.("change", onReduced);

  return {
    back,
    front,
    resize,
    start,
    suspend,
    stop,
    dispose() {
      stop();
      disposed = true;
      doc.removeEventListener("visibilitychange", onVisibility);
      reducedQuery?.removeEventListener?.("change", onReduced);
      if (settle) {
        settle.port1.onmessage = null;
        settle.port1.close();
        settle.port2.close();
      }
    },
    get stats() {
      const n = Math.min(timed, RING);
      const kept = Array.from(ring.subarray(0, n)).sort((a, b) => a - b);
      return {
        running: pending !== null,
        frames,
        fpsLimit: fps,
        particleLimit: PARTICLES,
        reducedMotion: isReduced(),
        rasterPixels: back.width * back.height + front.width * front.height,
        maxEdge: Math.max(back.width, back.height, front.width, front.height),
        averageMs: timed ? totalMs / timed : 0,
        p95Ms: n ? kept[Math.floor((n - 1) * 0.95)] : 0,
        maxMs,
      };
    },
  };
}
