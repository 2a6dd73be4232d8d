// Pure rules of the likes leader board: settings, ranking, geometry, the
// auto-scroll state and the studio's demo rows.
import schema from "./schema.js?v=0.19.2";
import { fontCatalog } from "../../shared/fonts/catalog.js?v=0.19.2";

export const { defaults, ranges } = schema;
export { fontCatalog };

// The row member that carries this board's metric.
export const metric = "likes";

// The live platform's image CDN and object-storage domains.
export const mediaDomains = Object.freeze(["tiktokcdn.com", "tiktokcdn-eu.com", "tiktokcdn-us.com", "ibytedtos.com", "ibyteimg.com"]);

const COLOR = /^#[0-9a-fA-F]{6}$/;
const USERNAME = /^[a-z0-9._]{1,64}$/;
const DIGITS = /^[0-9]{1,19}$/;
const MAX_METRIC = 9223372036854775807n;
// Nicknames come from viewers: a bound keeps one huge name from stalling the
// page's layout (the same bound as the top gift page's).
const NICKNAME_LIMIT = 500;
const ROW_PADDING = 16;
const FRAME_CHROME = 80;
const countFormat = new Intl.NumberFormat("fr-FR");

export function normalizeSettings(input) {
  const value = input !== null && typeof input === "object" ? input : {};
  const settings = { ...defaults };
  for (const [key, [low, high]] of Object.entries(ranges)) {
    const number = value[key];
    if (typeof number !== "number" || !Number.isFinite(number)) continue;
    const taken = key === "frameOpacity" ? number : Math.floor(number + 0.5);
    settings[key] = Math.min(high, Math.max(low, taken));
  }
  for (const key of schema.colors) {
    if (typeof value[key] === "string" && COLOR.test(value[key])) settings[key] = value[key];
  }
  for (const key of ["top1Effect", "top2Effect", "top3Effect"]) {
    if (schema.effects.includes(value[key])) settings[key] = value[key];
  }
  if (fontCatalog.some((entry) => entry.id === value.font)) settings.font = value.font;
  if (typeof value.autoScroll === "boolean") settings.autoScroll = value.autoScroll;
  if (schema.nameModes.includes(value.nameMode)) settings.nameMode = value.nameMode;
  if (schema.infoSides.includes(value.infoSide)) settings.infoSide = value.infoSide;
  return settings;
}

export function displayName(row, settings) {
  return settings.nameMode === "nickname" && row.nickname !== "" ? row.nickname : row.username;
}

function metricValue(text) {
  if (typeof text !== "string" || !DIGITS.test(text)) return null;
  const value = BigInt(text);
  return value >= 1n && value <= MAX_METRIC ? value : null;
}

export function rankedRows(rows, limit = 100) {
  if (!Array.isArray(rows)) return [];
  const accepted = [];
  const taken = new Set();
  for (const row of rows) {
    if (!row || typeof row !== "object") continue;
    if (typeof row.username !== "string" || !USERNAME.test(row.username) || taken.has(row.username)) continue;
    const value = metricValue(row[metric]);
    if (value === null) continue;
    taken.add(row.username);
    accepted.push({
      row: {
        username: row.username,
        nickname: typeof row.nickname === "string" ? row.nickname.trimStart().slice(0, NICKNAME_LIMIT).trimEnd() : "",
        [metric]: row[metric],
        avatar: typeof row.avatar === "string" ? row.avatar : "",
      },
      value,
    });
  }
  accepted.sort((a, b) => {
    if (a.value !== b.value) return a.value > b.value ? -1 : 1;
    if (a.row.username === b.row.username) return 0;
    return a.row.username < b.row.username ? -1 : 1;
  });
  return accepted.slice(0, limit).map((entry) => entry.row);
}

export function layout(settings, count) {
  const rowHeight = Math.max(settings.avatarSize, Math.ceil(settings.fontSize * 1.45)) + ROW_PADDING;
  const stride = rowHeight + settings.rowGap;
  const viewport = settings.height - FRAME_CHROME;
  const bottom = Math.max(0, count * stride - settings.rowGap - viewport);
  return { rowHeight, stride, viewport, bottom };
}

export function formatCount(text) {
  return countFormat.format(BigInt(text));
}

// Width left for name and count once padding, rank column and gaps are taken.
export function countSize(settings, formatted) {
  const free = settings.width - 32 - 20 - 34 - settings.avatarSize - 36;
  return Math.min(0.9 * settings.fontSize, Math.max(9, free / formatted.length));
}

export function isUsableAvatar(value) {
  if (typeof value !== "string") return false;
  let url;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port !== "") return false;
  return mediaDomains.some((domain) => url.hostname === domain || url.hostname.endsWith(`.${domain}`));
}

// Fractional scroll offset of the list, kept apart from the document's own
// scrolling. Times are milliseconds of the page's high-resolution clock.
export class LeaderboardScroll {
  constructor() {
    this.position = 0;
    this.phase = "pause";
    this.atEnd = false;
    this.last = null;
    this.pauseStarted = 0;
    this.bottom = 0;
    this.settings = { ...defaults };
  }

  configure(settings, bottom, now) {
    const firstCall = this.last === null;
    const switchedOn = !this.settings.autoScroll && settings.autoScroll;
    const wasFlat = this.bottom === 0;
    this.settings = settings;
    this.bottom = Math.max(0, bottom);
    if (firstCall || switchedOn || !settings.autoScroll || this.bottom === 0 || wasFlat) {
      this.position = 0;
      this.pause(now);
    } else if (this.position > this.bottom) {
      this.position = this.bottom;
      this.pause(now);
    } else if (this.atEnd && this.position < this.bottom) {
      // The list grew during the pause at the end: keep descending at once.
      this.phase = "moving";
      this.atEnd = false;
      this.last = now;
    }
  }

  pause(now) {
    this.phase = "pause";
    this.pauseStarted = now;
    this.last = now;
    this.atEnd = this.bottom > 0 && this.position >= this.bottom;
  }

  step(now) {
    const elapsed = this.last === null ? 0 : Math.min(100, Math.max(0, now - this.last));
    this.last = now;
    if (!this.settings.autoScroll || this.bottom === 0) {
      this.position = 0;
      return this.position;
    }
    if (this.phase === "pause") {
      if (now - this.pauseStarted < this.settings.scrollInterval * 1000) return this.position;
      if (this.atEnd) this.position = 0;
      this.atEnd = false;
      this.phase = "moving";
    }
    this.position = Math.min(this.bottom, this.position + (this.settings.scrollSpeed * elapsed) / 1000);
    if (this.position >= this.bottom) this.pause(now);
    return this.position;
  }
}

// Eight sample viewers; the studio's editor shows the same demo rows.
const sampleViewers = [
  { nickname: "🌸 Luna ✨", username: "luna.stream" },
  { nickname: "🔥 Max Power 🔥", username: "max_power" },
  { nickname: "🎮 Kenji 🎮", username: "kenji_play" },
  { nickname: "💎 Sofia 💎", username: "sofia.live" },
  { nickname: "🌟 Nova 🌟", username: "nova_star" },
  { nickname: "🐱 Mia 🐾", username: "mia.chat" },
  { nickname: "⚡ Theo ⚡", username: "theo_zap" },
  { nickname: "🍀 Lila 🍀", username: "lila.luck" },
];

export const demoRows = Object.freeze(
  Array.from({ length: 24 }, (_, index) => {
    const viewer = sampleViewers[index % 8];
    return Object.freeze({
      username: index >= 8 ? `${viewer.username}${index}` : viewer.username,
      nickname: viewer.nickname,
      [metric]: String(2400 - 83 * index),
      avatar: "",
    });
  }),
);
