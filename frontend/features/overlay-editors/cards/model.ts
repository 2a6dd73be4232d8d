// The viewer cards' settings, test-card choice, link and import rules: pure
// functions over plain data, shared by the cards editor and its tests. The
// cards page reads the same keys with the same rules.
import { COLOURS as pageColours, NUMBERS as pageNumbers } from "../../../../overlays/cards/card-model.js";
import { STREAMER_FORM as USER_NAME_FORM, TOKEN_FORM } from "../shared/link";

export const FALLBACK_STREAMER = "lumeva_tiktok";
export const INVALID_STREAMER_TEXT = "Saisis un pseudo TikTok valide.";
export const INVALID_CARDS_LINK_TEXT = "Lien de cartes protégé invalide.";
export const FOREIGN_IMPORT_TEXT = "Utilise un lien de ton overlay Cards.";
export const UNIVERSE_VOLUME_KEY = "brindle.cards-universe.volume.v1";

export interface CardSettings {
  streamer: string;
  x: number;
  y: number;
  scale: number;
  duration: number;
  universeVolume: number;
  particles: number;
  holoLines: number;
  messages: "stats";
  textScale: number;
  textColor: string;
  goldTextScale: number;
  goldTextColor: string;
  diamondTextScale: number;
  diamondTextColor: string;
  diamondGlow: number;
  diamondFacetIntensity: number;
  diamondFacetSpeed: number;
}

export type CardNumberKey = {
  [K in keyof CardSettings]: CardSettings[K] extends number ? K : never;
}[keyof CardSettings];

export type CardColourKey = "textColor" | "goldTextColor" | "diamondTextColor";

interface NumberRule {
  fallback: number;
  min: number;
  max: number;
  round?: boolean;
}

export const cardNumberRules: Readonly<Record<CardNumberKey, NumberRule>> = pageNumbers;

export const cardColourDefaults: Readonly<Record<CardColourKey, string>> = pageColours;

// The order every settings object is built and sent in.
export const CARD_SETTING_KEYS: readonly (keyof CardSettings)[] = [
  "streamer",
  "x",
  "y",
  "scale",
  "duration",
  "universeVolume",
  "particles",
  "holoLines",
  "messages",
  "textScale",
  "textColor",
  "goldTextScale",
  "goldTextColor",
  "diamondTextScale",
  "diamondTextColor",
  "diamondGlow",
  "diamondFacetIntensity",
  "diamondFacetSpeed",
];

export type ParseResult = { ok: true; settings: CardSettings } | { ok: false; error: string };

type Source = URLSearchParams | Record<string, unknown> | null | undefined;

/** A key's value as text: only texts and numbers count; a query key given twice keeps its first value. */
function readText(source: Source, key: string): string | undefined {
  if (!source) return undefined;
  if (source instanceof URLSearchParams) return source.get(key) ?? undefined;
  if (!Object.hasOwn(source, key)) return undefined;
  const value = source[key];
  return typeof value === "string" || typeof value === "number" ? String(value) : undefined;
}

function numberValue(text: string | undefined, rule: NumberRule): number {
  if (text === undefined) return rule.fallback;
  const read = Number(text);
  if (!Number.isFinite(read)) return rule.fallback;
  const clamped = Math.min(rule.max, Math.max(rule.min, read));
  return rule.round ? Math.round(clamped) : clamped;
}

export function colourValue(text: string | undefined, fallback: string): string {
  return typeof text === "string" && /^#[0-9a-fA-F]{6}$/.test(text) ? text.toLowerCase() : fallback;
}

export function cleanUserName(text: string): string {
  return (text.startsWith("@") ? text.slice(1) : text).trim().toLowerCase();
}

/** The account's user name as the editor's identity: trimmed, "@" removed, lower-cased. */
export function accountIdentity(username: string): string {
  const trimmed = username.trim();
  return (trimmed.startsWith("@") ? trimmed.slice(1) : trimmed).trim().toLowerCase();
}

/**
 * Card settings from an object or a link query. `streamer`, when given, takes
 * the place of whatever the source holds (the editor always works for the
 * signed-in account).
 */
export function parseCardSettings(source: Source, streamer?: string): ParseResult {
  const settings: Record<string, unknown> = {};
  for (const key of CARD_SETTING_KEYS) {
    if (key === "streamer") {
      const given = streamer ?? readText(source, "streamer") ?? "";
      settings.streamer = cleanUserName(given);
    } else if (key === "messages") settings.messages = "stats";
    else if (key in cardNumberRules) settings[key] = numberValue(readText(source, key), cardNumberRules[key as CardNumberKey]);
    else settings[key] = colourValue(readText(source, key), cardColourDefaults[key as CardColourKey]);
  }
  if (!USER_NAME_FORM.test(settings.streamer as string)) return { ok: false, error: INVALID_STREAMER_TEXT };
  return { ok: true, settings: settings as unknown as CardSettings };
}

/** The streamer the editor writes into the settings: the account's, else the sample name. */
export function editorStreamer(accountUsername: string): string {
  return accountIdentity(accountUsername) || FALLBACK_STREAMER;
}

export function defaultCardSettings(streamer: string): CardSettings {
  const parsed = parseCardSettings({}, streamer);
  if (parsed.ok) return parsed.settings;
  const fallback = parseCardSettings({}, FALLBACK_STREAMER);
  if (!fallback.ok) throw new Error("card defaults");
  return fallback.settings;
}

export const cardTypeLabels = {
  normal: "Classique",
  water: "Eau",
  plant: "Plante",
  fight: "Combat",
  psy: "Psy",
  dragon: "Dragon",
  electric: "Électrique",
  dark: "Ténèbres",
  fire: "Feu",
  fairy: "Fée",
  acier: "Acier",
} as const;

export type CardType = keyof typeof cardTypeLabels;

export const cardBorderNames = [
  "jaune", "rouge", "vert", "bleu", "orange", "violet", "blanc", "gris", "tomate", "or", "vertlime", "jaunepale",
  "chocolat", "orchidee", "bleuacajou", "roseprofond", "chartreuse", "bleuviolet", "indigo", "orangerouge",
  "vertlimemoyen", "bleucielprofond", "orangefonce", "rougesombre", "vertherbe", "jaunepur", "bleumarine", "marron",
  "vertmediumspring", "brun", "grisclair", "rougevioletmoyen", "jaunedore", "mauve", "vertjaunepale", "gristresclair",
  "magenta", "corail", "brunrose", "bleuturquoise", "rosevif", "argent", "vertmer", "bleuacierclair", "roseclair",
  "bleuciel", "grisardoise", "brique", "magentafonce", "vertolivefonce", "vertmermoyen", "bleuardoise", "cyanclair",
  "rougefonce", "ble", "grisardoisefonce", "cyanpale", "sienne", "lilas", "vertpale", "turquoise", "mermoyen",
  "lavande", "ivoire", "thistle", "rougeindien", "cyan",
] as const;

export interface PreviewChoice {
  type: CardType;
  border: string;
  holo: boolean;
  gold: boolean;
  diamond: boolean;
  premium: boolean;
}

export const defaultPreviewChoice: Readonly<PreviewChoice> = Object.freeze({
  type: "normal",
  border: "",
  holo: false,
  gold: false,
  diamond: false,
  premium: false,
});

export function normalizePreviewChoice(value: unknown): PreviewChoice {
  const input = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const type = typeof input.type === "string" && Object.hasOwn(cardTypeLabels, input.type) ? (input.type as CardType) : "normal";
  const border =
    typeof input.border === "string" && (cardBorderNames as readonly string[]).includes(input.border) ? input.border : "";
  const diamond = input.diamond === true;
  return {
    type,
    border,
    holo: input.holo === true,
    gold: input.gold === true && !diamond,
    diamond,
    premium: input.premium === true,
  };
}

/** One test-card choice; ticking gold clears diamond and the reverse. */
export function choosePreview<K extends keyof PreviewChoice>(current: PreviewChoice, key: K, value: PreviewChoice[K]): PreviewChoice {
  const next: PreviewChoice = { ...current, [key]: value };
  if (key === "gold" && value === true) next.diamond = false;
  if (key === "diamond" && value === true) next.gold = false;
  return normalizePreviewChoice(next);
}

export interface CardsValue {
  settings: CardSettings;
  preview: PreviewChoice;
}

/**
 * JSON text with every object's keys sorted, so that two values compare equal
 * whatever order the engine stored their keys in.
 */
export function stableJson(value: unknown): string {
  return JSON.stringify(value, (_key, member: unknown) => {
    if (member === null || typeof member !== "object" || Array.isArray(member)) return member;
    const sorted: Record<string, unknown> = {};
    for (const key of Object.keys(member).sort()) sorted[key] = (member as Record<string, unknown>)[key];
    return sorted;
  });
}

/** The value as sent: settings then preview, each in its own key order. */
export function cardsValuePayload(value: CardsValue): { settings: Record<string, unknown>; preview: PreviewChoice } {
  const settings: Record<string, unknown> = {};
  for (const key of CARD_SETTING_KEYS) settings[key] = value.settings[key];
  const preview = normalizePreviewChoice(value.preview);
  return {
    settings,
    preview: {
      type: preview.type,
      border: preview.border,
      holo: preview.holo,
      gold: preview.gold,
      diamond: preview.diamond,
      premium: preview.premium,
    },
  };
}

/** The editor's `serialized` text, compared with what the engine last confirmed. */
export function serializeCardsValue(value: CardsValue): string {
  return stableJson(cardsValuePayload(value));
}

export interface CardsLoad {
  value: CardsValue;
  lastSaved: string;
}

/** The engine's "load" reply (or null) for the account's streamer. */
export function readCardsLoad(reply: unknown, streamer: string): { ok: true; load: CardsLoad } | { ok: false; error: string } {
  const data = reply !== null && typeof reply === "object" && !Array.isArray(reply) ? (reply as Record<string, unknown>) : null;
  const given = data?.settings;
  const source = given !== null && typeof given === "object" && !Array.isArray(given) ? (given as Record<string, unknown>) : { streamer };
  const parsed = parseCardSettings(source, streamer);
  if (!parsed.ok) return parsed;
  const value = { settings: parsed.settings, preview: normalizePreviewChoice(data?.preview) };
  return { ok: true, load: { value, lastSaved: data ? stableJson(reply) : serializeCardsValue(value) } };
}

/** The volume an older studio kept locally: a finite number made an integer in 0-100, else 0. */
export function storedUniverseVolume(text: string | null): number {
  if (text === null) return 0;
  const value = Number(text);
  return Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

export interface CardsLinkObject {
  streamer: string;
  token: string;
}

export function readCardsLink(reply: unknown): CardsLinkObject | null {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return null;
  const data = reply as Record<string, unknown>;
  if (typeof data.streamer !== "string" || typeof data.token !== "string") return null;
  return { ...(data as object), streamer: data.streamer, token: data.token };
}

/** The link is active only for the signed-in account's own cards. */
export function cardsLinkActive(account: string, settings: CardSettings, link: CardsLinkObject | null): boolean {
  return link !== null && account !== "" && account === settings.streamer && link.streamer === settings.streamer;
}

/** The protected cards link; throws the French refusal when the token breaks the token form. */
export function cardsLinkUrl(host: string, streamer: string, link: CardsLinkObject): string {
  if (!TOKEN_FORM.test(link.token)) throw INVALID_CARDS_LINK_TEXT;
  const query = new URLSearchParams();
  query.set("streamer", streamer);
  query.set("token", link.token);
  return `https://${host}/overlay?${query.toString()}`;
}

export type ImportResult =
  | { kind: "reload" }
  | { kind: "settings"; settings: CardSettings }
  | { kind: "error"; error: string };

/** Reads a pasted overlay or editor link of the cards service. */
export function readImportLink(text: string, host: string, streamer: string): ImportResult {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch (error) {
    return { kind: "error", error: error instanceof Error ? error.message : String(error) };
  }
  const origin = `https://${host}`;
  if (url.origin !== origin || !["/overlay", "/editor", "/"].includes(url.pathname) || url.username !== "" || url.password !== "") {
    return { kind: "error", error: FOREIGN_IMPORT_TEXT };
  }
  const parsed = parseCardSettings(url.searchParams, streamer);
  if (!parsed.ok) return { kind: "error", error: parsed.error };
  const keys = [...url.searchParams.keys()];
  if (keys.every((key) => key === "streamer" || key === "token")) return { kind: "reload" };
  return { kind: "settings", settings: parsed.settings };
}

/** Drops the results of link operations that a later one, or another account, made stale. */
export class RevisionGuard {
  revision = 0;
  owner = "";

  bind(owner: string): void {
    if (owner === this.owner) return;
    this.owner = owner;
    this.invalidate();
  }

  invalidate(): void {
    this.revision += 1;
  }

  begin(): () => boolean {
    this.revision += 1;
    const mine = this.revision;
    return () => this.revision === mine;
  }
}

/** How a range control shows its value: scales ×100 as whole percents; then the unit. */
export function rangeDisplay(key: CardNumberKey, value: number, unit: string): string {
  const scaled = key === "scale" || key === "textScale" || key === "goldTextScale" || key === "diamondTextScale";
  const shown = scaled ? String(Math.round(value * 100)) : String(value);
  return unit ? `${shown} ${unit}` : shown;
}
