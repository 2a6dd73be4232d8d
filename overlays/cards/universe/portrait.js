// The viewer's picture in a disc between two orbit rings. Its clock is the
// clip's: the fade-in and the orbiting stars are functions of the video's
// time, and every render hands that time on to the counters.

import { changeWriter } from "./writes.js";

export const DELAY = 5;
export const FADE = 1.5;
const RENDER_GAP = 1000 / 30 - 1;
const MAX_ADDRESS = 4096;
const SVG = "http://www.w3.org/2000/svg";

// The live platform's image CDN and object-storage domains.
export const mediaDomains = Object.freeze(["tiktokcdn.com", "tiktokcdn-eu.com", "tiktokcdn-us.com", "ibytedtos.com", "ibyteimg.com"]);

export const FALLBACK_PICTURE = new URL("./avatar-preview.svg", import.meta.url).href;

// Only https pictures from the platform's own media hosts are loaded; any
// other address (another host, credentials, a port, a fragment) gets the
// drawn fallback, so a viewer record cannot make the page fetch elsewhere.
export function avatarSource(value) {
  if (typeof value !== "string" || value.length === 0 || value.length > MAX_ADDRESS) return FALLBACK_PICTURE;
  if (/[\s\u0000-\u001f]/.test(value)) return FALLBACK_PICTURE;
  let url;
  try {
    url = new URL(value);
  } catch {
    return FALLBACK_PICTURE;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port !== "" || url.hash || value.includes("#")) return FALLBACK_PICTURE;
  const host = url.hostname.toLowerCase();
  if (!mediaDomains.some((domain) => host === domain || host.endsWith(`.${domain}`))) return FALLBACK_PICTURE;
  return url.href;
}

export function portraitOpacity(time, enabled) {
  if (!enabled) return 0;
  const t = Number.isFinite(time) ? time : 0;
  return Math.min(1, Math.max(0, (t - DELAY) / FADE));
}

// Where star i sits at orbit time tau, and in which ring it shows: the upper
// half of the ellipse passes behind the disc, the lower half in front.
export function starPlace(i, tau) {
  const a = 0.95 * tau + (i * Math.PI) / 3;
  const s = Math.sin(a);
  return { x: 350 + 300 * Math.cos(a), y: 150 + 88 * s, front: s >= 0 };
}

const STROKES = [
  { stroke: "#079dff", width: 43, opacity: 0.17 },
  { stroke: "gradient", width: 17, opacity: 0.95 },
  { stroke: "#c3f6ff", width: 2, opacity: 0.85 },
  { stroke: "#fff", width: 4, opacity: 0.7, glitter: true },
  { stroke: "#359dff", width: 2, opacity: 0.6, transform: "translate(350 150) scale(1.09 1.28) translate(-350 -150)" },
  { stroke: "#84eaff", width: 2, opacity: 0.5, transform: "translate(350 150) scale(0.93 0.73) translate(-350 -150)" },
];
const RING_STOPS = [[0, "#164be5"], [0.3, "#03caff"], [0.52, "#ddfbff"], [0.76, "#3178ff"], [1, "#7deaff"]];

function buildRing(doc, side) {
  const svg = doc.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 700 300");
  svg.setAttribute("width", "700");
  svg.setAttribute("height", "300");
  svg.dataset.role = `universe-ring-${side}`;
  // Each ring is its own compositing layer: its stars and glitter change on
  // every render, and only the ring is then painted again, never the disc,
  // its glow or the frame around it.
  Object.assign(svg.style, { position: "absolute", left: "-350px", top: "-150px", overflow: "visible", transform: "rotate(-18deg)", transformOrigin: "50% 50%", willChange: "transform" });
  const gradientId = `univers-ring-${side}`;
  const defs = doc.createElementNS(SVG, "defs");
  const gradient = doc.createElementNS(SVG, "linearGradient");
  gradient.id = gradientId;
  for (const [k, v] of Object.entries({ x1: "0", y1: "0", x2: "1", y2: "1" })) gradient.setAttribute(k, v);
  for (const [at, colour] of RING_STOPS) {
    const stop = doc.createElementNS(SVG, "stop");
    stop.setAttribute("offset", String(at));
    stop.setAttribute("stop-color", colour);
    gradient.append(stop);
  }
  defs.append(gradient);
  svg.append(defs);
  const d = side === "back" ? "M50 150 A300 88 0 0 1 650 150" : "M650 150 A300 88 0 0 1 50 150";
  let glitter = null;
  for (const stroke of STROKES) {
    const path = doc.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    path.setAttribute("fill", "none");
    path.setAttribute("stroke", stroke.stroke === "gradient" ? `url(#${gradientId})` : stroke.stroke);
    path.setAttribute("stroke-width", String(stroke.width));
    path.setAttribute("stroke-opacity", String(stroke.opacity));
    path.setAttribute("stroke-linecap", "round");
    if (stroke.transform) path.setAttribute("transform", stroke.transform);
    if (stroke.glitter) {
      path.setAttribute("stroke-dasharray", "2 15 1 8");
      glitter = path;
    }
    svg.append(path);
  }
  const stars = [];
  for (let i = 0; i < 6; i += 1) {
    const group = doc.createElementNS(SVG, "g");
    const glow = doc.createElementNS(SVG, "circle");
    glow.setAttribute("r", i % 2 === 0 ? "15" : "11");
    glow.setAttribute("fill", "#2ac6ff");
    glow.setAttribute("fill-opacity", "0.35");
    const core = doc.createElementNS(SVG, "circle");
    core.setAttribute("r", i % 2 === 0 ? "5" : "3");
    core.setAttribute("fill", "#e4fbff");
    group.append(glow, core);
    group.setAttribute("opacity", "0");
    svg.append(group);
    stars.push(group);
  }
  return { svg, glitter, stars };
}

export function createUniversePortrait(video, { onVideoTime = () => {}, matchReduced } = {}) {
  const doc = video.ownerDocument;
  const view = doc.defaultView;
  const reducedQuery = matchReduced ?? (view?.matchMedia ? view.matchMedia("(prefers-reduced-motion: reduce)") : null);
  const isReduced = () => Boolean(reducedQuery?.matches);
  const now = () => (view?.performance ? view.performance.now() : Date.now());

  const element = doc.createElement("div");
  element.dataset.role = "universe-portrait";
  Object.assign(element.style, { position: "absolute", left: "561px", top: "475px", width: "0", height: "0", transform: "scale(1.5)", transformOrigin: "0 0", opacity: "0", willChange: "opacity" });
  const back = buildRing(doc, "back");
  const front = buildRing(doc, "front");
  const disc = doc.createElement("div");
  disc.dataset.role = "universe-portrait-disc";
  Object.assign(disc.style, {
    position: "absolute", left: "-175px", top: "-175px", width: "350px", height: "350px", borderRadius: "50%",
    overflow: "hidden", boxSizing: "border-box", border: "6px solid #95e8ff",
    background: `#071d41 url("${FALLBACK_PICTURE}") center / cover no-repeat`,
    boxShadow: "0 0 0 3px #216ccc88, 0 0 35px #10aaff77",
  });
  const picture = doc.createElement("img");
  picture.dataset.role = "universe-avatar";
  picture.alt = "";
  picture.referrerPolicy = "no-referrer";
  picture.decoding = "async";
  picture.draggable = false;
  Object.assign(picture.style, { width: "100%", height: "100%", objectFit: "cover", borderRadius: "50%", opacity: "0", display: "block" });
  disc.append(picture);
  element.append(back.svg, disc, front.svg);

  let source = "";
  let loaded = false;
  let enabled = false;
  let opacity = 0;
  let orbitTime = 0;
  let pending = null;
  let lastRender = -Infinity;
  const measured = { updates: 0, total: 0, max: 0 };

  picture.addEventListener("load", () => {
    loaded = picture.naturalWidth > 0;
    if (loaded) picture.style.opacity = "1";
  });
  picture.addEventListener("error", () => {
    loaded = false;
    picture.style.opacity = "0";
  });

  function load(address) {
    source = address;
    loaded = false;
    picture.style.opacity = "0";
    picture.src = address;
  }
  load(FALLBACK_PICTURE);

  const write = changeWriter();

  function updateRings(tau) {
    for (const ring of [back, front]) write.attribute(ring.glitter, "stroke-dashoffset", String(-70 * tau));
    for (let i = 0; i < 6; i += 1) {
      const place = starPlace(i, tau);
      for (const [ring, showing] of [[front, place.front], [back, !place.front]]) {
        const star = ring.stars[i];
        write.attribute(star, "transform", `translate(${place.x} ${place.y})`);
        write.attribute(star, "opacity", showing ? "1" : "0");
      }
    }
  }

  function render() {
    const t = video.currentTime;
    const next = portraitOpacity(t, enabled);
    if (next !== opacity) {
      opacity = next;
      element.style.opacity = String(opacity);
    }
    if (opacity > 0) {
      const began = now();
      orbitTime = isReduced() ? 0 : t;
      updateRings(orbitTime);
      const spent = now() - began;
      measured.updates += 1;
      measured.total += spent;
      measured.max = Math.max(measured.max, spent);
    }
    lastRender = now();
    onVideoTime(t, enabled);
  }

  function cancel() {
    if (!pending) return;
    if (pending.video) video.cancelVideoFrameCallback?.(pending.id);
    else view.cancelAnimationFrame(pending.id);
    pending = null;
  }

  function tick() {
    pending = null;
    if (!enabled || doc.hidden || video.paused) return;
    if (now() - lastRender >= RENDER_GAP) render();
    request();
  }

  function request() {
    if (pending || !enabled || doc.hidden || video.paused) return;
    if (typeof video.requestVideoFrameCallback === "function") pending = { video: true, id: video.requestVideoFrameCallback(tick) };
    else if (view?.requestAnimationFrame) pending = { video: false, id: view.requestAnimationFrame(tick) };
  }

  const renderAndRequest = () => {
    if (!enabled || doc.hidden) return;
    render();
    request();
  };
  const onPause = () => {
    cancel();
    renderAndRequest();
  };
  const onVisibility = () => {
    if (doc.hidden) cancel();
    else renderAndRequest();
  };
  const mediaEvents = ["timeupdate", "seeked", "playing"];
  for (const name of mediaEvents) video.addEventListener(name, renderAndRequest);
  video.addEventListener("pause", onPause);
  doc.addEventListener("visibilitychange", onVisibility);
  reducedQuery?.addEventListener?.("change", renderAndRequest);

  return {
    element,
    setViewer(viewer) {
      const record = viewer && typeof viewer === "object" ? viewer : {};
      const address = avatarSource(record.avatar_url);
      if (address !== source) load(address);
    },
    start() {
      enabled = true;
      render();
      request();
    },
    stop() {
      enabled = false;
      cancel();
      render();
    },
    dispose() {
      enabled = false;
      cancel();
      render();
      for (const name of mediaEvents) video.removeEventListener(name, renderAndRequest);
      video.removeEventListener("pause", onPause);
      doc.removeEventListener("visibilitychange", onVisibility);
      reducedQuery?.removeEventListener?.("change", renderAndRequest);
    },
    get state() {
      return {
        opacity,
        orbitTime,
        running: pending !== null,
        loaded,
        fallback: source === FALLBACK_PICTURE || !loaded,
        delay: DELAY,
        fadeDuration: FADE,
        diameter: 525,
        center: [561, 475],
        orbitNodes: 12,
        updates: measured.updates,
        averageMs: measured.updates ? measured.total / measured.updates : 0,
        maxMs: measured.max,
      };
    },
  };
}
