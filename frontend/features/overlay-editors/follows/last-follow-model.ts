// The last-follow overlay's settings and link rules. The preview page and the
// hosted page normalise the same keys the same way, so what the editor shows
// is what the broadcasting tool draws.
import * as pageSchema from "../../../../overlays/follows/last-follow/schema.js";
import { fontIds } from "../shared/fonts";
import { STREAMER_FORM, TOKEN_FORM } from "../shared/link";

export const textMotions = pageSchema.textMotions as Readonly<Record<TextMotion, string>>;
export const avatarMotions = pageSchema.avatarMotions as Readonly<Record<AvatarMotion, string>>;
export const lastFollowParticles = pageSchema.particlePresets as Readonly<Record<LastFollowParticle, string>>;

export type TextMotion = "none" | "float" | "pulse" | "glow" | "wave";
export type AvatarMotion = "none" | "float" | "pulse" | "tilt" | "spin";
export type LastFollowParticle = "none" | "sparkles" | "confetti" | "bubbles" | "snow" | "embers";

export interface LastFollowSettings {
  title: string;
  font: string;
  titleFont: string;
  nameFont: string;
  titleSize: number;
  nameSize: number;
  avatarSize: number;
  titleColor: string;
  nameColor: string;
  ringColor: string;
  ringWidth: number;
  titleBorderColor: string;
  titleBorderWidth: number;
  nameBorderColor: string;
  nameBorderWidth: number;
  titleMotion: TextMotion;
  titleDuration: number;
  nameMotion: TextMotion;
  nameDuration: number;
  avatarMotion: AvatarMotion;
  avatarDuration: number;
  particlePreset: LastFollowParticle;
  particleCount: number;
  particleSize: number;
  particleSpeed: number;
  particleOpacity: number;
  particleSpread: number;
  particleColor: string;
  x: number;
  y: number;
  scale: number;
  previewBackground: string;
}

export const lastFollowDefaults = pageSchema.defaults as Readonly<LastFollowSettings>;
export const DEFAULT_TITLE = lastFollowDefaults.title;
export const TITLE_LIMIT = 60;

export type LastFollowRangeKey =
  | "titleSize" | "nameSize" | "avatarSize" | "ringWidth" | "titleBorderWidth" | "nameBorderWidth" | "titleDuration"
  | "nameDuration" | "avatarDuration" | "particleCount" | "particleSize" | "particleSpeed" | "particleOpacity"
  | "particleSpread" | "x" | "y" | "scale";

export const lastFollowRanges = pageSchema.ranges as Readonly<Record<LastFollowRangeKey, readonly [number, number]>>;

export const lastFollowColours = pageSchema.colors as readonly (
  "titleColor" | "nameColor" | "ringColor" | "titleBorderColor" | "nameBorderColor" | "particleColor" | "previewBackground"
)[];

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;
const COLOUR = /^#[0-9a-fA-F]{6}$/;

/** A finite number, or a text that is a plain decimal number; anything else reads as nothing. */
export function readNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.length <= 64 && DECIMAL.test(value.trim())) {
    const read = Number(value.trim());
    return Number.isFinite(read) ? read : null;
  }
  return null;
}

function pick<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

export function normalizeLastFollow(value: unknown): LastFollowSettings {
  const input = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const settings: LastFollowSettings = { ...lastFollowDefaults };
  if (typeof input.title === "string" && input.title.trim() !== "") settings.title = input.title.trim().slice(0, TITLE_LIMIT);
  const fonts = [...fontIds];
  settings.font = pick(input.font, fonts, lastFollowDefaults.font);
  settings.titleFont = input.titleFont === undefined || input.titleFont === null ? settings.font : pick(input.titleFont, fonts, lastFollowDefaults.titleFont);
  settings.nameFont = input.nameFont === undefined || input.nameFont === null ? settings.font : pick(input.nameFont, fonts, lastFollowDefaults.nameFont);
  const textMotionIds = Object.keys(textMotions) as TextMotion[];
  settings.titleMotion = pick(input.titleMotion, textMotionIds, "none");
  settings.nameMotion = pick(input.nameMotion, textMotionIds, "none");
  settings.avatarMotion = pick(input.avatarMotion, Object.keys(avatarMotions) as AvatarMotion[], "none");
  settings.particlePreset = pick(input.particlePreset, Object.keys(lastFollowParticles) as LastFollowParticle[], "none");
  for (const [key, [low, high]] of Object.entries(lastFollowRanges) as [LastFollowRangeKey, readonly [number, number]][]) {
    const number = readNumber(input[key]);
    if (number !== null) settings[key] = Math.min(high, Math.max(low, number));
  }
  settings.particleCount = Math.round(settings.particleCount);
  for (const key of lastFollowColours) {
    const given = input[key];
    if (typeof given === "string" && COLOUR.test(given)) settings[key] = given.toLowerCase();
  }
  return settings;
}

/**
 * One edit from the form. The title is kept as typed; any other key gives the
 * normalised settings (which trims the title and restores it when blank);
 * choosing the title's font also sets the base font.
 */
export function editLastFollow(current: LastFollowSettings, key: keyof LastFollowSettings, value: unknown): LastFollowSettings {
  if (key === "title") return { ...current, title: typeof value === "string" ? value.slice(0, TITLE_LIMIT) : current.title };
  const changed: Record<string, unknown> = { ...current, [key]: value };
  if (key === "titleFont") changed.font = value;
  return normalizeLastFollow(changed);
}

export function sameSettings(a: object, b: object): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface LastFollowLink {
  overlay_id: string;
  streamer: string;
  token: string;
  expires_at: string;
}

export function readLastFollowLink(reply: unknown): LastFollowLink | null {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return null;
  const data = reply as Record<string, unknown>;
  return {
    overlay_id: typeof data.overlay_id === "string" ? data.overlay_id : "",
    streamer: typeof data.streamer === "string" ? data.streamer : "",
    token: typeof data.token === "string" ? data.token : "",
    expires_at: typeof data.expires_at === "string" ? data.expires_at : "",
  };
}

/** The protected link's address, or "" when the link is not this overlay's, not this streamer's, malformed or expired. */
export function lastFollowLinkUrl(host: string, streamer: string, link: LastFollowLink | null, now: number): string {
  if (!link || !STREAMER_FORM.test(streamer)) return "";
  if (link.overlay_id !== "last-follow" || link.streamer !== streamer || !TOKEN_FORM.test(link.token)) return "";
  const expires = Date.parse(link.expires_at);
  if (!Number.isFinite(expires) || expires <= now) return "";
  const query = new URLSearchParams();
  query.set("streamer", streamer);
  query.set("token", link.token);
  return `https://${host}/overlays/last-follow/overlay?${query.toString()}`;
}

export interface FollowStatusFlags {
  denied?: unknown;
  empty?: unknown;
  demo?: unknown;
  viewer?: unknown;
  connected?: unknown;
}

/** The preview's status line from the frame's flags, first that holds. */
export function followStatusText(flags: FollowStatusFlags): string {
  if (flags.denied) return "Accès refusé : renouvelle ton lien";
  if (flags.empty) return "Aucun follow · overlay masqué";
  if (flags.demo) return "Aperçu de démonstration";
  if (flags.viewer) return "Dernier follow du live";
  if (flags.connected) return "API connectée · en attente d’un follow";
  return "Connexion à l’API…";
}

/** The account a snapshot names, and its id (null when none). */
export function snapshotAccount(snapshot: unknown): { username: string; id: string | null } {
  const data = snapshot !== null && typeof snapshot === "object" ? (snapshot as Record<string, unknown>) : {};
  const auth = data.auth !== null && typeof data.auth === "object" ? (data.auth as Record<string, unknown>) : {};
  const account = auth.account !== null && typeof auth.account === "object" ? (auth.account as Record<string, unknown>) : {};
  const id = account.id;
  return {
    username: typeof account.username === "string" ? account.username : "",
    id: typeof id === "string" ? id : typeof id === "number" ? String(id) : null,
  };
}
