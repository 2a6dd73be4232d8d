// The follow alerts' settings, picture list and message rules. The preview
// page normalises the same schema, so the editor's preview is the real thing.
import pageSchema from "../../../../overlays/follows/follow-alerts/schema.js";
import { fontIds } from "../shared/fonts";
import { readNumber } from "./last-follow-model";

export type AlertMotion = "none" | "fade" | "pop" | "slide-up" | "slide-down" | "slide-left" | "slide-right";
export const ALERT_MOTIONS = pageSchema.motions as readonly AlertMotion[];

export const enterLabels: Readonly<Record<AlertMotion, string>> = {
  none: "Aucune",
  fade: "Fondu",
  pop: "Zoom",
  "slide-up": "Depuis le bas",
  "slide-down": "Depuis le haut",
  "slide-left": "Depuis la droite",
  "slide-right": "Depuis la gauche",
};

export const exitLabels: Readonly<Record<AlertMotion, string>> = {
  none: "Aucune",
  fade: "Fondu",
  pop: "Zoom",
  "slide-up": "Vers le bas",
  "slide-down": "Vers le haut",
  "slide-left": "Vers la droite",
  "slide-right": "Vers la gauche",
};

export const alertParticleLabels = {
  none: "Aucune",
  confetti: "Confettis",
  hearts: "Cœurs",
  stars: "Étoiles",
  sparkles: "Étincelles",
  bubbles: "Bulles",
} as const;
export type AlertParticle = keyof typeof alertParticleLabels;

export interface FollowAlertSettings {
  before: string;
  after: string;
  font: string;
  fontSize: number;
  textColor: string;
  borderColor: string;
  borderWidth: number;
  imageSize: number;
  gap: number;
  duration: number;
  enter: AlertMotion;
  exit: AlertMotion;
  motionDuration: number;
  images: string[];
  particlePreset: AlertParticle;
  particleCount: number;
  particleColor: string;
  particleSize: number;
  particleSpeed: number;
  particleDuration: number;
  particleSpread: number;
  particleOpacity: number;
}

export const TEXT_LIMIT = 120;
export const MAX_PICTURES = 12;

export const alertDefaults = pageSchema.defaults as Readonly<FollowAlertSettings>;

export type AlertRangeKey =
  | "fontSize" | "borderWidth" | "imageSize" | "gap" | "duration" | "motionDuration" | "particleCount" | "particleSize"
  | "particleSpeed" | "particleDuration" | "particleSpread" | "particleOpacity";

export const alertRanges = pageSchema.ranges as Readonly<Record<AlertRangeKey, readonly [number, number]>>;
const COLOUR_KEYS = pageSchema.colors as readonly ("textColor" | "borderColor" | "particleColor")[];

const PICTURE_ID = /^[0-9a-f]{32}$/;
const COLOUR = /^#[0-9a-fA-F]{6}$/;

function pick<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

export function normalizePictureIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const ids: string[] = [];
  for (const id of value) {
    if (typeof id === "string" && PICTURE_ID.test(id) && !ids.includes(id)) ids.push(id);
    if (ids.length === MAX_PICTURES) break;
  }
  return ids;
}

export function normalizeFollowAlerts(value: unknown): FollowAlertSettings {
  const input = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const settings: FollowAlertSettings = { ...alertDefaults, images: [] };
  if (typeof input.before === "string") settings.before = input.before.slice(0, TEXT_LIMIT);
  if (typeof input.after === "string") settings.after = input.after.slice(0, TEXT_LIMIT);
  settings.font = pick(input.font, [...fontIds], alertDefaults.font);
  settings.enter = pick(input.enter, ALERT_MOTIONS, alertDefaults.enter);
  settings.exit = pick(input.exit, ALERT_MOTIONS, alertDefaults.exit);
  settings.particlePreset = pick(input.particlePreset, pageSchema.particlePresets as readonly AlertParticle[], alertDefaults.particlePreset);
  for (const key of COLOUR_KEYS) {
    const given = input[key];
    if (typeof given === "string" && COLOUR.test(given)) settings[key] = given;
  }
  for (const [key, [low, high]] of Object.entries(alertRanges) as [AlertRangeKey, readonly [number, number]][]) {
    const number = typeof input[key] === "number" ? readNumber(input[key]) : null;
    if (number !== null) settings[key] = Math.min(high, Math.max(low, number));
  }
  settings.particleCount = Math.round(settings.particleCount);
  settings.images = normalizePictureIds(input.images);
  return settings;
}

export interface PictureAsset {
  id: string;
  name: string;
  src: string;
}

/** The engine's picture list: well-formed ids with a PNG data address; later entries of one id win. */
export function readAssets(value: unknown): PictureAsset[] {
  if (!Array.isArray(value)) return [];
  const byId = new Map<string, PictureAsset>();
  for (const entry of value) {
    if (entry === null || typeof entry !== "object") continue;
    const item = entry as Record<string, unknown>;
    if (typeof item.id !== "string" || !PICTURE_ID.test(item.id)) continue;
    if (typeof item.src !== "string" || !item.src.startsWith("data:image/png;base64,")) continue;
    byId.set(item.id, { id: item.id, name: typeof item.name === "string" ? item.name.slice(0, 100) : "", src: item.src });
  }
  return [...byId.values()];
}

/** The alert's text for a user name: trimmed before, the name, trimmed after, empty parts left out. */
export function alertMessage(settings: Pick<FollowAlertSettings, "before" | "after">, username: string): string {
  return [settings.before.trim(), username, settings.after.trim()].filter((part) => part !== "").join(" ");
}

export const TEST_NAME_PATTERN = "[a-zA-Z0-9._-]{1,64}";
const TEST_NAME = new RegExp(`^${TEST_NAME_PATTERN}$`);
// The handle the preview page greets at rest, so the sample line and the preview agree.
export const SAMPLE_HANDLE = "brindle_fan";

export function validTestName(name: string): boolean {
  return TEST_NAME.test(name);
}

/** The engine's link text; anything but a text is no link. */
export function readAlertLink(reply: unknown): string {
  if (reply === null || typeof reply !== "object") return "";
  const link = (reply as Record<string, unknown>).link;
  return typeof link === "string" ? link : "";
}

// Picture preparation: the rules that do not need a canvas.
export const PICTURE_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const MAX_PICTURE_BYTES = 16 * 1024 * 1024;
export const MAX_PICTURE_PIXELS = 24_000_000;
export const PICTURE_EDGE = 512;
export const PICTURE_FILE_TEXT = "Choisis une image PNG, JPEG ou WebP de 16 Mo maximum.";
export const PICTURE_SIZE_TEXT = "Cette image est trop grande. Choisis une image de moins de 24 mégapixels.";
export const TOO_MANY_PICTURES_TEXT = "Choisis au maximum 12 images différentes.";

export function pictureFileRefusal(type: string, bytes: number): string {
  return (PICTURE_TYPES as readonly string[]).includes(type) && bytes <= MAX_PICTURE_BYTES ? "" : PICTURE_FILE_TEXT;
}

/** The drawn size: longer side at most 512, never enlarged, each side at least 1. */
export function pictureSize(width: number, height: number): { width: number; height: number } {
  const ratio = Math.min(1, PICTURE_EDGE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * ratio)), height: Math.max(1, Math.round(height * ratio)) };
}

export function pictureName(fileName: string): string {
  const name = fileName.slice(0, 100);
  return name === "" ? "Image" : name;
}

/** A random 128-bit picture id for the plain browser preview. */
export function randomPictureId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}
