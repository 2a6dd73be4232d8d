// The top-gift overlay: the live's most valuable gift with its sender, its
// settings, and the demonstration gifts the preview and the OBS test use.
import pageSchema from "../../../../overlays/gifts/top-gift/schema.js";
import { colour, decimalIn, flag, integerIn, oneOf, record } from "../shared/normalise";
import type { OverlayKind } from "../shared/settings-model";

type RangeKeyList = [
  "titleFontSize", "titleBorderWidth", "titleOffsetX", "titleOffsetY", "titleDuration", "giftSize", "entranceDuration", "giftDuration",
  "fontSize", "textBorderWidth", "textOffsetX", "textOffsetY", "textDuration", "avatarSize", "avatarOffsetX", "avatarOffsetY",
  "avatarBorderWidth", "avatarDuration", "particleCount", "particleSize", "particleSpeed", "particleSpread", "particleOpacity", "particleDuration",
];
export type RangeKey = RangeKeyList[number];
export type ChoiceKey = "titleMotion" | "textMotion" | "entrance" | "giftMotion" | "avatarMotion" | "nameMode" | "particlePreset";
type ColourKey = "titleColor" | "titleBorderColor" | "textColor" | "textBorderColor" | "avatarBorderColor" | "particleColor";
type FontKey = "titleFont" | "font";

export type TopGiftSettings = Record<RangeKey, number> &
  Record<ChoiceKey | ColourKey | FontKey | "titleText", string> & { showAvatar: boolean };

export const topGiftDefaults = pageSchema.defaults as Readonly<TopGiftSettings>;

const CHOICE_KEYS: readonly ChoiceKey[] = ["titleMotion", "textMotion", "entrance", "giftMotion", "avatarMotion", "nameMode", "particlePreset"];
const FONT_KEYS: readonly FontKey[] = ["titleFont", "font"];
const COLOUR_KEYS = pageSchema.colors as readonly ColourKey[];

/** The listed values of the selects other than fonts. */
export const topGiftChoices = Object.freeze(
  Object.fromEntries(CHOICE_KEYS.map((key) => [key, pageSchema.choices[key]])),
) as Readonly<Record<ChoiceKey, readonly string[]>>;

/** Ranged keys: [min, max, decimals kept]. */
export const topGiftRanges = Object.freeze(
  Object.fromEntries(
    Object.entries(pageSchema.ranges).map(([key, [min, max]]) => [key, [min, max, pageSchema.decimal.includes(key)] as const]),
  ),
) as Readonly<Record<RangeKey, readonly [number, number, boolean]>>;

export const TITLE_TEXT_MAX = pageSchema.texts.titleText;
// eslint-disable-next-line no-control-regex
const TITLE_FORBIDDEN = /[\u0000-\u001f\u007f]/;

export function normaliseTopGift(value: unknown): TopGiftSettings {
  const input = record(value);
  const d = topGiftDefaults;
  const result: TopGiftSettings = { ...d };
  for (const key of Object.keys(topGiftRanges) as RangeKey[]) {
    const [min, max, decimals] = topGiftRanges[key];
    result[key] = decimals ? decimalIn(input[key], d[key], min, max) : integerIn(input[key], d[key], min, max);
  }
  for (const key of CHOICE_KEYS) result[key] = oneOf(input[key], topGiftChoices[key], d[key]);
  for (const key of FONT_KEYS) result[key] = oneOf(input[key], pageSchema.choices[key], d[key]);
  for (const key of COLOUR_KEYS) result[key] = colour(input[key], d[key]);
  result.showAvatar = flag(input.showAvatar, d.showAvatar);
  // An unusable title is not cut: the default stays.
  const title = input.titleText;
  if (typeof title === "string" && Array.from(title).length <= TITLE_TEXT_MAX && !TITLE_FORBIDDEN.test(title)) {
    result.titleText = title;
  }
  return result;
}

/** The labels of the selects' values; a value without one shows itself. */
export const choiceLabels: Readonly<Record<string, string>> = Object.freeze({
  none: "Aucune",
  fade: "Fondu",
  pop: "Apparition élastique",
  slide: "Glissement",
  spin: "Rotation",
  bounce: "Rebond à l’arrivée",
  bouncy: "Bouncy · rebond souple",
  float: "Flottement",
  pulse: "Pulsation douce",
  rock: "Balancement",
  glow: "Lueur",
  username: "Username (identifiant)",
  nickname: "Nickname (pseudo TikTok)",
  confetti: "Confettis",
  hearts: "Cœurs",
  stars: "Étoiles",
  sparkles: "Étincelles",
  bubbles: "Bulles",
});

export interface DemoGift {
  id: "galaxy" | "rose" | "lion";
  name: string;
  coins: number;
  image: string;
}

export const demoGifts: readonly DemoGift[] = Object.freeze([
  { id: "galaxy", name: "Galaxy", coins: 1000, image: "./preview-galaxy-v1.webp" },
  { id: "rose", name: "Rose", coins: 1, image: "./preview-rose-v1.webp" },
  { id: "lion", name: "Lion", coins: 29999, image: "./preview-lion-v1.webp" },
]);

export function nextDemoGift(current: DemoGift["id"]): DemoGift {
  const index = demoGifts.findIndex((gift) => gift.id === current);
  return demoGifts[(index + 1) % demoGifts.length];
}

export interface TopGift {
  id: string;
  username: string;
  nickname: string;
  giftName: string;
  coins: string;
  image: string;
  avatar: string;
}

const demoViewers = [
  { username: "luna.starlight", nickname: "✨ Luna Starlight ✨" },
  { username: "maxpixel", nickname: "🎮 Max Pixel" },
];

const DEMO_AVATAR =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240" viewBox="0 0 240 240">' +
      '<defs><radialGradient id="g"><stop offset="0" stop-color="#6d73f2"/><stop offset="1" stop-color="#24162e"/></radialGradient></defs>' +
      '<circle cx="120" cy="120" r="114" fill="url(#g)"/>' +
      '<text x="120" y="155" font-size="110" text-anchor="middle">😊</text></svg>',
  );

export function demoTopGift(counter: number, gift: DemoGift): TopGift {
  const viewer = demoViewers[counter % 2 === 1 ? 1 : 0];
  return {
    id: `demo-${counter}-${gift.id}`,
    username: viewer.username,
    nickname: viewer.nickname,
    giftName: gift.name,
    coins: String(gift.coins),
    image: gift.image,
    avatar: DEMO_AVATAR,
  };
}

export interface TopGiftLive {
  top: TopGift | null;
  room: string | null;
}

/** The live top gift as the engine gives it, or null when it is not one. */
export function readTopGift(value: unknown): TopGift | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const input = value as Record<string, unknown>;
  const text = (key: string) => (typeof input[key] === "string" ? (input[key] as string) : "");
  if (!text("id") || !text("username")) return null;
  const coins = typeof input.coins === "number" && Number.isSafeInteger(input.coins) ? String(input.coins) : text("coins");
  return {
    id: text("id"),
    username: text("username"),
    nickname: text("nickname"),
    giftName: text("giftName"),
    coins: /^\d{1,30}$/.test(coins) ? coins : "0",
    image: text("image"),
    avatar: text("avatar"),
  };
}

export const topGiftOverlay: OverlayKind<TopGiftSettings, TopGiftLive> = {
  operation: "top_gift_overlay",
  scope: "top-gift",
  normalise: normaliseTopGift,
  emptyLive: () => ({ top: null, room: null }),
  readLive: (reply) => {
    const input = record(reply);
    return { top: readTopGift(input.top), room: typeof input.room === "string" && input.room ? input.room : null };
  },
};

/** The test's end as a time in ms, or null when the reply carries no readable date. */
export function testExpiry(reply: unknown): number | null {
  const text = record(reply).expiresAt;
  if (typeof text !== "string" || text === "") return null;
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : null;
}
