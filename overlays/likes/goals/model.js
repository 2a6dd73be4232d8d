// Pure rules of the likes goals page: settings, exact progress towards the
// goal, the counter's digit grouping and the font family list.
import schema from "./schema.js?v=0.25.1";
import { fontCatalog } from "../../shared/fonts/catalog.js?v=0.25.1";

export const { defaults, ranges } = schema;

const COLOR = /^#[0-9a-fA-F]{6}$/;
const CONTROL = /[\u0000-\u001f\u007f]/g;
const TOTAL = /^[0-9]{1,100}$/;
const TITLE_LIMIT = 60;

export function fontFamily(id) {
  if (id === "system") return "Segoe UI, Arial, sans-serif";
  if (id === "rounded") return "Trebuchet MS, Segoe UI, sans-serif";
  return fontCatalog.find((entry) => entry.id === id)?.family ?? "Barlow";
}

export function normalizeSettings(input) {
  const value = input !== null && typeof input === "object" ? input : {};
  const settings = { ...defaults };
  for (const [key, [low, high]] of Object.entries(ranges)) {
    const number = value[key];
    if (typeof number !== "number" || !Number.isFinite(number)) continue;
    const taken = key === "backgroundOpacity" ? number : Math.floor(number + 0.5);
    settings[key] = Math.min(high, Math.max(low, taken));
  }
  for (const key of schema.colors) {
    if (typeof value[key] === "string" && COLOR.test(value[key])) settings[key] = value[key];
  }
  for (const [key, allowed] of Object.entries(schema.choices)) {
    if (allowed.includes(value[key])) settings[key] = value[key];
  }
  for (const key of schema.booleans) {
    if (typeof value[key] === "boolean") settings[key] = value[key];
  }
  if (typeof value.title === "string") settings.title = value.title.replace(CONTROL, "").slice(0, TITLE_LIMIT);
  return settings;
}

// Totals travel as decimal strings and are computed exactly, at any size.
export function progress(total, settingsValue) {
  const settings = normalizeSettings(settingsValue);
  const likes = typeof total === "string" && TOTAL.test(total) ? BigInt(total) : 0n;
  const step = BigInt(settings.goal);
  const completed = likes / step;
  const reset = settings.mode === "reset";
  const target = reset ? step : (completed + 1n) * step;
  const current = reset ? likes % step : likes;
  return {
    total: likes.toString(),
    current: current.toString(),
    target: target.toString(),
    completed: completed.toString(),
    percent: Number((current * 10000n) / target) / 100,
  };
}

// Digit groups of three separated by a narrow no-break space (U+202F).
export function formatCount(digits) {
  return String(digits).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
}
