// Pure rules of the last follow page: settings normalisation and the
// profile picture check.
import { avatarMotions, choices, colors, defaults, particlePresets, ranges, textMotions } from "./schema.js?v=1.3.1";
import { fontCatalog } from "./font-catalog.js?v=1.3.1";

export { avatarMotions, choices, colors, defaults, fontCatalog, particlePresets, ranges, textMotions };

// The live platform's image CDN and object-storage domains.
export const mediaDomains = Object.freeze(["tiktokcdn.com", "tiktokcdn-eu.com", "tiktokcdn-us.com", "ibytedtos.com", "ibyteimg.com"]);

export const fonts = Object.freeze(Object.fromEntries(fontCatalog.map((entry) => [entry.id, entry.family])));

const COLOR = /^#[0-9a-fA-F]{6}$/;
const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;
const TITLE_LIMIT = 60;
const MAX_AVATAR_LENGTH = 2048;
const SEQUENCE = /^[0-9]{1,19}$/;

// Numbers come as JSON numbers from the studio and as texts from old links.
function toNumber(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && DECIMAL.test(value.trim())) return Number(value.trim());
  return null;
}

export function normalizeSettings(value) {
  if (value === null) throw new TypeError("settings are null");
  const input = typeof value === "object" ? value : {};
  const settings = { ...defaults };
  if (typeof input.title === "string" && input.title.trim() !== "") settings.title = input.title.trim().slice(0, TITLE_LIMIT);
  for (const [key, allowed] of Object.entries(choices)) {
    if (allowed.includes(input[key])) settings[key] = input[key];
  }
  if (!Object.hasOwn(input, "titleFont")) settings.titleFont = settings.font;
  if (!Object.hasOwn(input, "nameFont")) settings.nameFont = settings.font;
  for (const [key, [low, high]] of Object.entries(ranges)) {
    if (!Object.hasOwn(input, key)) continue;
    const number = toNumber(input[key]);
    if (number !== null) settings[key] = Math.min(high, Math.max(low, number));
  }
  settings.particleCount = Math.floor(settings.particleCount + 0.5);
  for (const key of colors) {
    if (typeof input[key] === "string" && COLOR.test(input[key])) settings[key] = input[key].toLowerCase();
  }
  return settings;
}

export function isMediaHost(hostname) {
  return mediaDomains.some((domain) => hostname === domain || hostname.endsWith(`.${domain}`));
}

export function safeAvatar(value) {
  if (typeof value !== "string" || value.length > MAX_AVATAR_LENGTH) return "";
  let url;
  try {
    url = new URL(value);
  } catch {
    return "";
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port !== "") return "";
  if (!isMediaHost(url.hostname)) return "";
  return url.href;
}

// The value of a follow's sequence, or null when its text form is not 1 to
// 19 decimal digits. A JSON number is taken only while it is exact: past 2^53
// the parser has already rounded it, and a rounded sequence could hide a newer
// follow.
export function sequenceValue(value) {
  if (typeof value === "number") return Number.isSafeInteger(value) && value >= 0 ? BigInt(value) : null;
  return typeof value === "string" && SEQUENCE.test(value) ? BigInt(value) : null;
}
