// Pure rules of the fusion carousel: settings, the slide sources and the
// addresses each may load, how a slide is fitted to the stage, and the
// keyframes of every transition.
import schema from "./schema.js?v=0.25.1";

export { schema };
export const { defaults, ranges } = schema;

// The hosted overlay server, against which the studio's preview resolves the
// streamer's live slide addresses.
export const HOSTED_ORIGIN = "https://overlays.korrin.fr";

export const sourceLabels = Object.freeze(Object.fromEntries(schema.sources.map((source) => [source.id, source.label])));
const SOURCES = new Map(schema.sources.map((source) => [source.id, source]));

const STREAMER = /^[a-z0-9._]{1,64}$/;
const TOKEN = /^ovl_[A-Za-z0-9_-]{43}$/;

export function sourceScope(value) {
  return typeof value === "string" && SOURCES.has(value) ? value : undefined;
}

export function normalizeSettings(input = {}) {
  const value = input !== null && typeof input === "object" ? input : {};
  const settings = { ...defaults, overlays: [...defaults.overlays] };
  for (const [key, [low, high]] of Object.entries(ranges)) {
    const number = value[key];
    if (typeof number !== "number" || !Number.isFinite(number)) continue;
    settings[key] = Math.min(high, Math.max(low, Math.floor(number + 0.5)));
  }
  if (schema.transitions.includes(value.transition)) settings.transition = value.transition;
  if (Array.isArray(value.overlays)) {
    const kept = [];
    for (const id of value.overlays) {
      if (sourceScope(id) !== undefined && !kept.includes(id)) kept.push(id);
    }
    settings.overlays = kept.slice(0, schema.maxSources);
  }
  return settings;
}

export function demoSources(ids, hosted = false) {
  const list = Array.isArray(ids) ? ids : [];
  return list.filter((id) => sourceScope(id) !== undefined).map((id) => {
    const source = SOURCES.get(id);
    let path = hosted ? `/overlays/fusion/demo-${id}` : `/special/fusion/demo-${id}.html`;
    if (!hosted && id === "likes-leaderboard") path += "?preview=1";
    return { id, scope: id, label: source.label, available: true, width: source.width, height: source.height, path };
  });
}

export function fit(stageWidth, stageHeight, width, height) {
  const scale = Math.min(1, stageWidth / width, stageHeight / height);
  return { scale, left: (stageWidth - width * scale) / 2, top: (stageHeight - height * scale) / 2 };
}

const isSize = (value) => Number.isInteger(value) && value >= 64 && value <= 3840;
const hasFragment = (url) => url.href.includes("#");

export function sourceUrl(descriptor, { origin, preview = false, demo = false } = {}) {
  try {
    if (!descriptor || typeof descriptor !== "object") return undefined;
    const id = sourceScope(descriptor.id);
    if (id === undefined || descriptor.available === false) return undefined;
    if (!isSize(descriptor.width) || !isSize(descriptor.height) || typeof descriptor.path !== "string") return undefined;
    const own = new URL(descriptor.path, origin);
    const queryFits = own.search === "" ||
      (id === "likes-leaderboard" && own.pathname.startsWith("/special/fusion/") && own.search === "?preview=1");
    if (preview || demo) {
      const demoPath = own.pathname === `/special/fusion/demo-${id}.html` || own.pathname === `/overlays/fusion/demo-${id}`;
      if (own.origin === new URL(origin).origin && !own.username && !own.password && demoPath && queryFits && !hasFragment(own)) {
        return own.href;
      }
    }
    if (demo) return undefined;
    const base = preview ? HOSTED_ORIGIN : new URL(origin).origin;
    const url = new URL(descriptor.path, base);
    if (url.origin !== base || url.username || url.password || hasFragment(url)) return undefined;
    if (url.pathname !== SOURCES.get(id).path) return undefined;
    const pairs = [...url.searchParams];
    if (pairs.length !== 2) return undefined;
    const streamer = pairs.filter(([key]) => key === "streamer");
    const token = pairs.filter(([key]) => key === "token");
    if (streamer.length !== 1 || token.length !== 1) return undefined;
    if (!STREAMER.test(streamer[0][1]) || !TOKEN.test(token[0][1])) return undefined;
    return url.href;
  } catch {
    return undefined;
  }
}

const SHADE = "brightness(.65) drop-shadow(0 12px 16px #0007)";
const REST = Object.freeze({ transform: "translate(0, 0) scale(1)", opacity: 1 });
const SLIDE_EASING = "cubic-bezier(.22,.61,.36,1)";
const TURN_EASING = "cubic-bezier(.45,0,.55,1)";

function slidePlan(from, to) {
  return {
    exit: [{ ...REST }, { transform: `translate(${to})`, opacity: 1 }],
    enter: [{ transform: `translate(${from})`, opacity: 1 }, { ...REST }],
    easing: SLIDE_EASING,
    threeD: false,
  };
}

function flipPlan(p, axis) {
  const turn = (angle, scale) => `${p} rotate${axis}(${angle}deg) scale(${scale})`;
  return {
    exit: [
      { offset: 0, transform: turn(0, 1), opacity: 1, filter: "none" },
      { offset: 0.5, transform: turn(90, 0.9), opacity: 1, filter: SHADE },
      { offset: 1, transform: turn(180, 1), opacity: 0, filter: SHADE },
    ],
    enter: [
      { offset: 0, transform: turn(-180, 1), opacity: 0, filter: SHADE },
      { offset: 0.5, transform: turn(-90, 0.9), opacity: 1, filter: SHADE },
      { offset: 1, transform: turn(0, 1), opacity: 1, filter: "none" },
    ],
    easing: TURN_EASING,
    threeD: true,
  };
}

const ROLLED = "inset(0 0 96% 0 round 0 0 12% 12%)";
const OPEN = "inset(0 0 0 0 round 0)";

export function frames(name, width = 960, height = 640) {
  const p = `perspective(${2.8 * Math.max(width, height)}px)`;
  switch (name) {
    case "none":
      return { exit: [], enter: [], easing: "linear", threeD: false };
    case "slide-left": return slidePlan("100%, 0", "-100%, 0");
    case "slide-right": return slidePlan("-100%, 0", "100%, 0");
    case "slide-up": return slidePlan("0, 100%", "0, -100%");
    case "slide-down": return slidePlan("0, -100%", "0, 100%");
    case "elastic":
      return {
        exit: [{ ...REST }, { transform: "scale(.85)", opacity: 0 }],
        enter: [{ transform: "scale(.65)", opacity: 0 }, { ...REST }],
        easing: "cubic-bezier(.34,1.56,.64,1)",
        threeD: false,
      };
    case "flip": return flipPlan(p, "Y");
    case "flip-up": return flipPlan(p, "X");
    case "cube": {
      const face = (angle) => `${p} translateZ(${-width / 2}px) rotateY(${angle}deg) translateZ(${width / 2}px)`;
      return {
        exit: [
          { transform: face(0), opacity: 1, filter: "none" },
          { offset: 0.5, transform: face(-45), opacity: 1, filter: "brightness(.85)" },
          { transform: face(-90), opacity: 0, filter: SHADE },
        ],
        enter: [
          { transform: face(90), opacity: 0, filter: SHADE },
          { offset: 0.5, transform: face(45), opacity: 1, filter: "brightness(.85)" },
          { transform: face(0), opacity: 1, filter: "none" },
        ],
        easing: TURN_EASING,
        threeD: true,
      };
    }
    case "page-turn":
      return {
        exit: [
          { transform: `${p} rotateY(0deg) scale(1)`, opacity: 1, filter: "none" },
          { offset: 0.55, transform: `${p} rotateY(-55deg) scale(.96)`, opacity: 1, filter: SHADE },
          { transform: `${p} rotateY(-110deg) scale(.92)`, opacity: 0, filter: SHADE },
        ],
        enter: [
          { transform: `${p} rotateY(12deg) scale(.94)`, opacity: 0, filter: SHADE },
          { offset: 1, transform: `${p} rotateY(0deg) scale(1)`, opacity: 1, filter: "none" },
        ],
        easing: "cubic-bezier(.4,0,.2,1)",
        threeD: true,
        enterOrigin: "left center",
        exitOrigin: "left center",
        exitOnTop: true,
      };
    case "unroll": {
      const key = (offset, turn, clipPath, opacity, filter) =>
        ({ offset, transform: `${p} ${turn}`, clipPath, opacity, filter });
      return {
        enter: [
          key(0, "rotateX(-72deg) scale(.94,.12)", ROLLED, 0, SHADE),
          key(0.4, "rotateX(24deg) scale(.94,.75)", "inset(0 0 45% 0 round 0 0 9% 9%)", 1, SHADE),
          key(0.7, "rotateX(-8deg) scale(.98,1)", "inset(0 0 12% 0 round 0 0 4% 4%)", 1, "brightness(.92) drop-shadow(0 8px 8px #0005)"),
          key(0.88, "rotateX(3deg) scale(1)", OPEN, 1, "none"),
          key(1, "rotateX(0deg) scale(1)", OPEN, 1, "none"),
        ],
        exit: [
          key(0, "rotateX(0deg) scale(1)", OPEN, 1, "none"),
          key(0.4, "rotateX(-40deg) scale(.96,.65)", "inset(0 0 65% 0 round 0 0 9% 9%)", 0.8, SHADE),
          key(0.6, "rotateX(-72deg) scale(.94,.12)", ROLLED, 0, SHADE),
          key(1, "rotateX(-72deg) scale(.94,.12)", ROLLED, 0, SHADE),
        ],
        easing: TURN_EASING,
        threeD: true,
        enterOrigin: "center top",
        exitOrigin: "center top",
      };
    }
    default:
      return {
        exit: [{ ...REST }, { ...REST, opacity: 0 }],
        enter: [{ ...REST, opacity: 0 }, { ...REST }],
        easing: "ease-in-out",
        threeD: false,
      };
  }
}

// How a plan's keyframes are spread over the slide's elements. The slide
// keeps transform and opacity, which the compositor animates alone; its clip
// path (percentages of the stage) runs beside them in an animation of its
// own. The filter moves onto the slide's `content`, where it is applied flat,
// before the three-dimensional turn: a blur under perspective costs a
// software compositor several times a frame's budget, while the turned result
// looks the same, since a slide's filter already acts in its own plane.
// `content` is scaled by `scale` (see `fit`), so the filter's lengths are
// divided by it to keep the shadow's size on screen.
const SLIDE_KEYS = ["transform", "opacity"];

function project(list, keys, map = (value) => value) {
  if (!list.some((keyframe) => keys.some((key) => key in keyframe))) return null;
  return list.map((keyframe) => {
    const out = "offset" in keyframe ? { offset: keyframe.offset } : {};
    for (const key of keys) {
      if (key in keyframe) out[key] = map(keyframe[key]);
    }
    return out;
  });
}

export function scaleFilter(filter, scale) {
  if (!(scale > 0) || scale === 1) return filter;
  return filter.replace(/(-?\d*\.?\d+)px/g, (_, length) => `${Number((Number(length) / scale).toFixed(3))}px`);
}

export function layerFrames(list, scale = 1) {
  return {
    slide: project(list, SLIDE_KEYS) ?? [],
    clip: project(list, ["clipPath"]),
    content: project(list, ["filter"], (filter) => scaleFilter(filter, scale)),
  };
}
