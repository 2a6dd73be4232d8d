// Pure rules of the follow alerts page: settings normalisation, the alert
// text and the queue that shows alerts one by one.
import schema from "./schema.js?v=1.14.0";
import { fontCatalog } from "../../shared/fonts/catalog.js?v=1.14.0";

export const { defaults, ranges, motions, particlePresets } = schema;
export { fontCatalog };

const COLOR = /^#[0-9a-fA-F]{6}$/;
const PICTURE_ID = /^[0-9a-f]{32}$/;
const USERNAME = /^[A-Za-z0-9._-]{1,64}$/;
const TEXT_LIMIT = 120;
const MAX_IMAGES = 12;
const MAX_WAITING = 100;
const SEQUENCE = /^[0-9]{1,19}$/;
const MAX_SEEN_TESTS = 200;

export function normalizeSettings(value) {
  const input = value !== null && typeof value === "object" ? value : {};
  const settings = { ...defaults, images: [] };
  for (const key of ["before", "after"]) {
    if (typeof input[key] === "string") settings[key] = input[key].slice(0, TEXT_LIMIT);
  }
  if (fontCatalog.some((entry) => entry.id === input.font)) settings.font = input.font;
  for (const key of ["enter", "exit"]) {
    if (motions.includes(input[key])) settings[key] = input[key];
  }
  if (particlePresets.includes(input.particlePreset)) settings.particlePreset = input.particlePreset;
  for (const key of schema.colors) {
    if (typeof input[key] === "string" && COLOR.test(input[key])) settings[key] = input[key];
  }
  for (const [key, [low, high]] of Object.entries(ranges)) {
    const number = input[key];
    if (typeof number === "number" && Number.isFinite(number)) settings[key] = Math.min(high, Math.max(low, number));
  }
  settings.particleCount = Math.floor(settings.particleCount + 0.5);
  if (Array.isArray(input.images)) {
    const images = [];
    for (const id of input.images) {
      if (typeof id === "string" && PICTURE_ID.test(id) && !images.includes(id)) images.push(id);
      if (images.length === MAX_IMAGES) break;
    }
    settings.images = images;
  }
  return settings;
}

export function alertText(settings, username) {
  return [settings.before.trim(), username, settings.after.trim()].filter((piece) => piece !== "").join(" ");
}

export const isQueueableUsername = (value) => typeof value === "string" && USERNAME.test(value);

function defaultWait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Runs `hide` now (it must take its turn before anything shown later) and
// swallows a failure: a hide that fails leaves nothing to recover.
function hideNow(hide, settings) {
  try {
    const result = settings === undefined ? hide() : hide(settings);
    return Promise.resolve(result).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}

// Shows alerts one at a time, oldest first. `clear` raises the epoch so a
// drain under way stops at its next step without touching what comes after.
export class AlertQueue {
  constructor({ show, hide, wait = defaultWait, random = Math.random }) {
    this.show = show;
    this.hide = hide;
    this.wait = wait;
    this.random = random;
    this.pending = [];
    this.running = false;
    this.epoch = 0;
  }

  push(event, settings) {
    if (!event || !isQueueableUsername(event.username)) return;
    if (this.pending.length >= MAX_WAITING) this.pending.shift();
    this.pending.push({ event, settings: normalizeSettings(settings) });
    this.drain();
  }

  async drain() {
    if (this.running) return;
    this.running = true;
    const epoch = this.epoch;
    while (this.pending.length > 0 && this.epoch === epoch) {
      const { event, settings } = this.pending.shift();
      const count = settings.images.length;
      const picture = count === 0 ? "default" : settings.images[Math.min(count - 1, Math.floor(this.random() * count))];
      try {
        await this.show(event, settings, picture);
        if (this.epoch !== epoch) return;
        await this.wait(settings.duration * 1000);
        if (this.epoch !== epoch) return;
        await this.hide(settings);
        if (this.epoch !== epoch) return;
      } catch {
        if (this.epoch !== epoch) return;
        await hideNow(this.hide);
      }
    }
    if (this.epoch === epoch) this.running = false;
  }

  clear() {
    this.epoch += 1;
    this.pending = [];
    this.running = false;
    return hideNow(this.hide);
  }
}

// The value of a follow's sequence, or null when it is not 1 to 19 decimal
// digits. A JSON number is taken only while it is exact: past 2^53 the parser
// has already rounded it, and a rounded sequence could hide a newer follow.
export function sequenceValue(value) {
  if (typeof value === "number") return Number.isSafeInteger(value) && value >= 0 ? BigInt(value) : null;
  return typeof value === "string" && SEQUENCE.test(value) ? BigInt(value) : null;
}

// Ids of the studio's test requests already handled, at most `limit`, the
// oldest forgotten first. Bounded while it is filled, so that a reply listing
// a huge number of requests costs time in proportion to its length.
export class SeenTests {
  constructor(limit = MAX_SEEN_TESTS) {
    this.limit = limit;
    this.ids = new Set();
    this.order = new Array(limit);
    this.oldest = 0;
  }

  get size() {
    return this.ids.size;
  }

  has(id) {
    return this.ids.has(id);
  }

  remember(id) {
    if (this.ids.has(id)) return;
    // The order list is a ring: once full, the slot of the oldest id takes the new one.
    if (this.ids.size === this.limit) {
      this.ids.delete(this.order[this.oldest]);
      this.order[this.oldest] = id;
      this.oldest = (this.oldest + 1) % this.limit;
    } else {
      this.order[(this.oldest + this.ids.size) % this.limit] = id;
    }
    this.ids.add(id);
  }
}
