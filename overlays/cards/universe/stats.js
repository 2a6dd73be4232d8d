// The counter block in the lower window and the golden "1000" on the upper
// plaque. Both run on the portrait's clock (the clip's time), so pausing or
// seeking the clip moves them with everything else on the card.

import { changeWriter } from "./writes.js";

export const STAT_SLOTS = Object.freeze([
  Object.freeze({ key: "likes_count", label: "LIKES" }),
  Object.freeze({ key: "comments_count", label: "MESSAGES" }),
  Object.freeze({ key: "points_balance", label: "POINTS" }),
]);

export const GOLD_STOPS = Object.freeze([
  [0, "#b57a24"], [18, "#f9d77d"], [30, "#fff3bd"], [42, "#cc922e"], [49, "#fffce6"],
  [55, "#ffe184"], [68, "#bc7b21"], [82, "#ffefac"], [100, "#c38c32"],
]);

const WHOLE = /^(-?)(\d{1,30})$/;
const NARROW_SPACE = "\u202f";
const VALUE_SIZE = 156;
const VALUE_MIN = 26;
const SVG = "http://www.w3.org/2000/svg";

// Counters arrive as numbers, decimal texts or big integers; anything else,
// or anything that is not a whole number of at most 30 digits, shows "0" so
// a bad record never puts odd text on stream.
export function formatStat(value) {
  let text;
  if (typeof value === "string") text = value.trim();
  else if (typeof value === "bigint") text = value.toString();
  else if (typeof value === "number") {
    if (!Number.isFinite(value)) return "0";
    text = String(Math.trunc(value));
    if (text === "-0") text = "0";
  } else return "0";
  const match = WHOLE.exec(text);
  if (!match) return "0";
  const digits = match[2].replace(/^0+(?=\d)/, "");
  const sign = digits === "0" ? "" : match[1];
  return sign + digits.replace(/\B(?=(\d{3})+(?!\d))/g, NARROW_SPACE);
}

// Which counter shows at a clip time: the clip is cut into three equal slots.
export function statPhase(time, duration) {
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) return null;
  const slotDuration = duration / 3;
  const raw = typeof time === "number" && Number.isFinite(time) ? time : 0;
  const t = Math.min(duration, Math.max(0, raw));
  const index = t >= 2 * slotDuration ? 2 : t >= slotDuration ? 1 : 0;
  const slot = STAT_SLOTS[index];
  return {
    index,
    key: slot.key,
    label: slot.label,
    slotDuration,
    start: index * slotDuration,
    end: (index + 1) * slotDuration,
    local: t - index * slotDuration,
  };
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const ease = (v) => 1 - (1 - clamp(v, 0, 1)) ** 3;

// The look of both counter lines at a local slot time; kept pure so the
// timing can be checked without a document.
export function statMotion(local, slotDuration, reducedMotion, time) {
  const s = slotDuration;
  const l = local;
  const enter = Math.min(0.46, 0.22 * s);
  const delay = Math.min(0.065, 0.025 * s);
  const valueEnter = Math.min(0.62, 0.25 * s);
  const exit = Math.min(0.24, 0.15 * s);
  const leave = clamp((l - (s - exit)) / exit, 0, 1);
  const inTitle = ease(l / enter);
  const inValue = clamp((l - delay) / valueEnter, 0, 1);
  const spring = 1 - (1 - inValue) ** 3 * Math.cos(3.5 * Math.PI * inValue);
  const shine = reducedMotion ? 50 : 110 - shimmerPhase(time, false) * 210;
  if (reducedMotion) {
    return { titleOpacity: 1, valueOpacity: 1, titleTransform: "none", valueTransform: "none", shine };
  }
  const easedValue = ease(inValue);
  return {
    titleOpacity: inTitle * (1 - leave),
    valueOpacity: easedValue * (1 - leave),
    titleTransform: `translateY(${-12 * (1 - inTitle) - 10 * leave}px) scale(${0.94 + 0.06 * inTitle - 0.035 * leave})`,
    valueTransform: `translateY(${22 * (1 - easedValue) - 14 * leave}px) scale(${0.78 + 0.22 * spring - 0.055 * leave})`,
    shine,
  };
}

// The insignia's shimmer phase: two reflected gradient periods make the loop seamless.
export function shimmerPhase(time, reducedMotion) {
  if (reducedMotion) return 0.25;
  const t = Number.isFinite(time) ? time : 0;
  return (((t / 1.7) % 1) + 1) % 1;
}

let insigniaCount = 0;

function goldBackground() {
  const stops = GOLD_STOPS.map(([at, colour]) => `${colour} ${at}%`).join(", ");
  return `linear-gradient(110deg, ${stops})`;
}

function styleLine(line, top, height, size, spacing) {
  Object.assign(line.style, {
    position: "absolute", left: "0", top: `${top}px`, width: "100%", height: `${height}px`,
    display: "flex", alignItems: "center", justifyContent: "center", whiteSpace: "nowrap",
    lineHeight: "1.05", transformOrigin: "50% 50%", opacity: "0", fontSize: `${size}px`,
    letterSpacing: `${spacing}px`, backgroundImage: goldBackground(), backgroundSize: "260% 100%",
    backgroundClip: "text", webkitBackgroundClip: "text", color: "transparent",
    webkitTextFillColor: "transparent", webkitTextStroke: "3px #3c240f", paintOrder: "stroke fill",
    willChange: "transform, opacity",
  });
}

// The upper plaque's arch, a quadratic curve in card pixels, and the "1000"
// spread over INSIGNIA_SPAN pixels of it around its middle.
const ARCH = Object.freeze([[389, 143], [561, 79], [733, 143]]);
const INSIGNIA_TEXT = "1000";
const INSIGNIA_SPAN = 330;

function archPoint(t) {
  const [[x0, y0], [x1, y1], [x2, y2]] = ARCH;
  const u = 1 - t;
  return {
    x: u * u * x0 + 2 * u * t * x1 + t * t * x2,
    y: u * u * y0 + 2 * u * t * y1 + t * t * y2,
    dx: 2 * u * (x1 - x0) + 2 * t * (x2 - x1),
    dy: 2 * u * (y1 - y0) + 2 * t * (y2 - y1),
  };
}

/** Where each of `count` glyphs sits on the arch (its centre on the baseline) and how it is turned, in degrees. */
export function archPlacements(count, span) {
  const steps = 512;
  const lengths = [0];
  let previous = archPoint(0);
  for (let step = 1; step <= steps; step += 1) {
    const point = archPoint(step / steps);
    lengths.push(lengths[step - 1] + Math.hypot(point.x - previous.x, point.y - previous.y));
    previous = point;
  }
  const total = lengths[steps];
  const placements = [];
  for (let index = 0; index < count; index += 1) {
    const wanted = total / 2 + (index - (count - 1) / 2) * (span / count);
    let step = 1;
    while (step < steps && lengths[step] < wanted) step += 1;
    const before = lengths[step - 1];
    const t = (step - 1 + (wanted - before) / Math.max(1e-9, lengths[step] - before)) / steps;
    const point = archPoint(t);
    placements.push({ x: point.x, y: point.y, angle: (Math.atan2(point.dy, point.dx) * 180) / Math.PI });
  }
  return placements;
}

function buildInsignia(doc) {
  insigniaCount += 1;
  const id = `universe-insignia-${insigniaCount}`;
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 1122 190");
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", "1000");
  svg.dataset.role = "universe-insignia";
  // A layer of its own: its shimmer paints it again on every update.
  Object.assign(svg.style, { position: "absolute", left: "0", top: "0", width: "1122px", height: "190px", opacity: "0", overflow: "visible", pointerEvents: "none", willChange: "opacity" });
  const defs = doc.createElementNS(SVG, "defs");
  const gradient = doc.createElementNS(SVG, "linearGradient");
  gradient.id = `${id}-gold`;
  for (const [k, v] of Object.entries({ x1: "0", y1: "0", x2: "1", y2: "0.36", spreadMethod: "reflect" })) gradient.setAttribute(k, v);
  for (const [at, colour] of GOLD_STOPS) {
    const stop = doc.createElementNS(SVG, "stop");
    stop.setAttribute("offset", `${at}%`);
    stop.setAttribute("stop-color", colour);
    gradient.append(stop);
  }
  defs.append(gradient);
  const text = doc.createElementNS(SVG, "text");
  text.dataset.role = "universe-insignia-text";
  const glyphs = archPlacements(INSIGNIA_TEXT.length, INSIGNIA_SPAN);
  for (const [k, v] of Object.entries({
    "font-family": "Barlow, sans-serif", "font-size": "44", "font-weight": "700", fill: `url(#${id}-gold)`,
    stroke: "#3c240f", "stroke-width": "2.5", "paint-order": "stroke fill", "text-anchor": "middle",
    // Each digit is placed and turned on the arch by itself: engines lay
    // spaced text along a path differently, single glyphs all the same.
    x: glyphs.map((glyph) => glyph.x.toFixed(2)).join(" "),
    y: glyphs.map((glyph) => glyph.y.toFixed(2)).join(" "),
    rotate: glyphs.map((glyph) => glyph.angle.toFixed(2)).join(" "),
  })) text.setAttribute(k, v);
  text.textContent = INSIGNIA_TEXT;
  svg.append(defs, text);
  return { svg, gradient };
}

export function createUniverseStats(video, { matchReduced } = {}) {
  const doc = video.ownerDocument;
  const view = doc.defaultView;
  const reducedQuery = matchReduced ?? (view?.matchMedia ? view.matchMedia("(prefers-reduced-motion: reduce)") : null);
  const isReduced = () => Boolean(reducedQuery?.matches);

  const element = doc.createElement("div");
  element.dataset.role = "universe-stats";
  Object.assign(element.style, {
    position: "absolute", left: "221px", top: "978px", width: "680px", height: "302px",
    fontFamily: "Barlow, sans-serif", fontWeight: "700", textAlign: "center", contain: "layout style", pointerEvents: "none",
  });
  const label = doc.createElement("div");
  label.dataset.role = "universe-stat-label";
  styleLine(label, 0, 112, 92, 5);
  const value = doc.createElement("div");
  value.dataset.role = "universe-stat-value";
  styleLine(value, 116, 180, VALUE_SIZE, 1);
  value.style.fontVariantNumeric = "tabular-nums";
  element.append(label, value);
  const { svg: insignia, gradient } = buildInsignia(doc);

  const write = changeWriter();
  let values = ["0", "0", "0"];
  let active = false;
  let shown = null;
  const measured = { updates: 0, total: 0, max: 0 };
  const snapshot = { active: false, index: -1, key: null, label: "", value: "", slotDuration: 0, start: 0, end: 0, titleOpacity: 0, valueOpacity: 0, shine: 0 };

  function hideLines() {
    write.style(label, "opacity", "0");
    write.style(value, "opacity", "0");
    shown = null;
    Object.assign(snapshot, { index: -1, key: null, label: "", value: "", slotDuration: 0, start: 0, end: 0, titleOpacity: 0, valueOpacity: 0 });
  }

  function fitValue() {
    let size = VALUE_SIZE;
    value.style.fontSize = `${size}px`;
    while (value.scrollWidth > value.clientWidth && size > VALUE_MIN) {
      size -= 1;
      value.style.fontSize = `${size}px`;
    }
  }

  function update(time, isActive) {
    const began = view?.performance ? view.performance.now() : Date.now();
    active = Boolean(isActive);
    snapshot.active = active;
    const reduced = isReduced();
    write.style(insignia, "opacity", active ? "1" : "0");
    const p = shimmerPhase(time, reduced);
    write.attribute(gradient, "gradientTransform", `translate(${-2 * p} ${-0.72 * p})`);
    const slot = active ? statPhase(time, video.duration) : null;
    if (!slot) {
      hideLines();
    } else {
      const text = values[slot.index];
      if (!shown || shown.index !== slot.index || shown.text !== text) {
        label.textContent = slot.label;
        value.textContent = text;
        fitValue();
        shown = { index: slot.index, text };
      }
      const look = statMotion(slot.local, slot.slotDuration, reduced, time);
      write.style(label, "opacity", String(look.titleOpacity));
      write.style(value, "opacity", String(look.valueOpacity));
      write.style(label, "transform", look.titleTransform);
      write.style(value, "transform", look.valueTransform);
      write.style(label, "backgroundPosition", `${look.shine}% 50%`);
      write.style(value, "backgroundPosition", `${look.shine + 24}% 50%`);
      Object.assign(snapshot, {
        index: slot.index, key: slot.key, label: slot.label, value: text, slotDuration: slot.slotDuration,
        start: slot.start, end: slot.end, titleOpacity: look.titleOpacity, valueOpacity: look.valueOpacity, shine: look.shine,
      });
    }
    const spent = (view?.performance ? view.performance.now() : Date.now()) - began;
    measured.updates += 1;
    measured.total += spent;
    measured.max = Math.max(measured.max, spent);
  }

  function setViewer(viewer) {
    const record = viewer && typeof viewer === "object" ? viewer : {};
    values = STAT_SLOTS.map((slot) => formatStat(record[slot.key]));
    shown = null;
    update(video.currentTime, active);
  }

  return {
    element,
    insignia,
    update,
    setViewer,
    get state() {
      return {
        ...snapshot,
        blocks: 2,
        updates: measured.updates,
        averageMs: measured.updates ? measured.total / measured.updates : 0,
        maxMs: measured.max,
      };
    },
  };
}
