// Data side of the viewer cards: settings normalisation, card types, a viewer's
// appearance and counters. Pure functions, shared by the page and its tests.

export const TYPES = Object.freeze(["normal", "water", "plant", "fight", "psy", "dragon", "electric", "dark", "fire", "fairy", "acier"]);

// Names the feed may send for a type, mapped to our own type names.
const TYPE_ALIASES = Object.freeze({ grass: "plant", fighting: "fight", steel: "acier", psychic: "psy" });

// Bounds and fallbacks of the numeric settings; the cards editor reads them too.
export const NUMBERS = Object.freeze({
  x: { fallback: 71, min: 0, max: 100 },
  y: { fallback: 74.3, min: 0, max: 100 },
  scale: { fallback: 1, min: 0.3, max: 2.5 },
  duration: { fallback: 3.5, min: 1, max: 20 },
  universeVolume: { fallback: 0, min: 0, max: 100, round: true },
  particles: { fallback: 36, min: 0, max: 150, round: true },
  holoLines: { fallback: 3, min: 0, max: 10, round: true },
  textScale: { fallback: 1, min: 0.6, max: 1.6 },
  goldTextScale: { fallback: 1, min: 0.6, max: 1.6 },
  diamondTextScale: { fallback: 1, min: 0.6, max: 1.6 },
  diamondGlow: { fallback: 80, min: 0, max: 100 },
  diamondFacetIntensity: { fallback: 150, min: 0, max: 300 },
  diamondFacetSpeed: { fallback: 100, min: 0, max: 300 },
});

export const COLOURS = Object.freeze({ textColor: "auto", goldTextColor: "#ffffff", diamondTextColor: "#142d51" });

// Key order of a settings object; every normalised object holds all of them.
export const SETTING_KEYS = Object.freeze([
  "streamer", "x", "y", "scale", "duration", "universeVolume", "particles", "holoLines", "messages",
  "textScale", "textColor", "goldTextScale", "goldTextColor", "diamondTextScale", "diamondTextColor",
  "diamondGlow", "diamondFacetIntensity", "diamondFacetSpeed",
]);

const DEFAULT_STREAMER = "lumeva_tiktok";

// Accepts URLSearchParams, a list of [key, value] pairs or a plain object;
// a key given twice keeps its first value.
function firstValues(params) {
  const values = new Map();
  if (!params) return values;
  const entries = typeof params.entries === "function" && !Array.isArray(params) ? params.entries()
    : Array.isArray(params) ? params : Object.entries(params);
  for (const entry of entries) {
    if (!Array.isArray(entry) || entry.length < 2) continue;
    const [key, value] = entry;
    if (!values.has(key) && value !== undefined && value !== null) values.set(String(key), String(value));
  }
  return values;
}

function numberSetting(text, rule) {
  if (text === undefined) return rule.fallback;
  // Number() is the platform's string-to-number conversion: blanks ignored,
  // an empty text is 0, hex/octal/binary prefixes accepted.
  const read = Number(text);
  if (!Number.isFinite(read)) return rule.fallback;
  const clamped = Math.min(rule.max, Math.max(rule.min, read));
  return rule.round ? Math.round(clamped) : clamped;
}

function colourSetting(text, fallback) {
  return typeof text === "string" && /^#[0-9a-fA-F]{6}$/.test(text) ? text.toLowerCase() : fallback;
}

function streamerSetting(text) {
  if (text === undefined || text === "") return DEFAULT_STREAMER;
  return (text.startsWith("@") ? text.slice(1) : text).trim().toLowerCase();
}

export function options(params) {
  const values = firstValues(params);
  const settings = {};
  for (const key of SETTING_KEYS) {
    if (key === "streamer") settings.streamer = streamerSetting(values.get("streamer"));
    else if (key === "messages") settings.messages = "stats";
    else if (key in NUMBERS) settings[key] = numberSetting(values.get(key), NUMBERS[key]);
    else settings[key] = colourSetting(values.get(key), COLOURS[key]);
  }
  return settings;
}

export const DEFAULTS = Object.freeze(options({}));

export function shouldDisplay(message) {
  const trigger = message?.trigger;
  return trigger === undefined || trigger === null || trigger === "" || trigger === "stats";
}

// A flag is set for any value except false, 0, an empty text, null or absent.
function flag(value) {
  return !(value === undefined || value === null || value === false || value === 0 || value === "");
}

export function cardType(value) {
  if (typeof value !== "string") return "normal";
  const lower = value.toLowerCase();
  if (TYPES.includes(lower)) return lower;
  return Object.hasOwn(TYPE_ALIASES, lower) ? TYPE_ALIASES[lower] : "normal";
}

export function appearance(viewer, layout) {
  const record = viewer && typeof viewer === "object" ? viewer : {};
  const extras = record.card_settings && typeof record.card_settings === "object" ? record.card_settings : {};
  const type = cardType(record.card_type);
  const diamond = flag(extras.is_diamond);
  const gold = flag(extras.is_gold) && !diamond;
  const colours = layout?.colors ?? {};
  const name = extras.border_color;
  const border = typeof name === "string" && Object.hasOwn(colours, name) ? colours[name] : null;
  const text = diamond ? "#142d51" : gold || type === "dark" ? "#ffffff" : "#000000";
  return { type, diamond, gold, border, holo: flag(record.is_holographic), premium: flag(record.is_premium), text };
}

function counter(value) {
  return value === undefined || value === null ? "0" : String(value);
}

export function statsText(viewer) {
  const record = viewer && typeof viewer === "object" ? viewer : {};
  return [
    `Points : ${counter(record.points_balance)}`,
    `Likes : ${counter(record.likes_count)}`,
    `Commentaires : ${counter(record.comments_count)}`,
  ].join("\n");
}

export function sample(type = "normal", extra = {}) {
  return {
    viewer_username: "lumeva_tiktok",
    points_balance: 124580,
    likes_count: 21540,
    coins_count: 875,
    comments_count: 342,
    card_type: type,
    is_holographic: false,
    is_premium: false,
    card_settings: null,
    ...extra,
  };
}

export function showcaseSample() {
  return sample("normal", { viewer_username: "ton_viewer", card_settings: { is_diamond: true }, is_premium: true });
}

// Turns a layout image path ("/assets/x.png") into the page-relative one and
// its texture key (the file name).
export function assetKey(path) {
  return String(path).split("/").pop();
}

export function assetUrl(path) {
  return `./assets/${assetKey(path)}`;
}
