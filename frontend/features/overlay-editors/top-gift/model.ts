// The top-gift overlay: the live's most valuable gift with its sender, its
// settings, and the demonstration gifts the preview and the OBS test use.
import { fontIds } from "../shared/fonts";
import { colour, decimalIn, flag, integerIn, oneOf, record } from "../shared/normalise";
import type { OverlayKind } from "../shared/settings-model";

const TEXT_MOTIONS = ["none", "float", "pulse", "glow", "bouncy"] as const;
const ENTRANCES = ["none", "fade", "pop", "slide", "spin", "bounce"] as const;
const GIFT_MOTIONS = ["none", "float", "pulse", "rock", "bouncy"] as const;
const AVATAR_MOTIONS = ["none", "float", "pulse", "spin", "bouncy"] as const;
const NAME_MODES = ["username", "nickname"] as const;
const PARTICLE_PRESETS = ["none", "confetti", "hearts", "stars", "sparkles", "bubbles"] as const;

export const topGiftChoices = Object.freeze({
  titleMotion: TEXT_MOTIONS,
  textMotion: TEXT_MOTIONS,
  entrance: ENTRANCES,
  giftMotion: GIFT_MOTIONS,
  avatarMotion: AVATAR_MOTIONS,
  nameMode: NAME_MODES,
  particlePreset: PARTICLE_PRESETS,
});

export type ChoiceKey = keyof typeof topGiftChoices;

const defaults = {
  titleText: "Top gift",
  titleFont: "barlow",
  titleFontSize: 38,
  titleColor: "#ffffff",
  titleBorderColor: "#201128",
  titleBorderWidth: 2,
  titleOffsetX: 0,
  titleOffsetY: -30,
  titleMotion: "none" as string,
  titleDuration: 3,
  giftSize: 200,
  entrance: "pop" as string,
  entranceDuration: 650,
  giftMotion: "bouncy" as string,
  giftDuration: 3,
  nameMode: "username" as string,
  font: "barlow",
  fontSize: 34,
  textColor: "#ffffff",
  textBorderColor: "#201128",
  textBorderWidth: 2,
  textOffsetX: 0,
  textOffsetY: 20,
  textMotion: "none" as string,
  textDuration: 3,
  showAvatar: true,
  avatarSize: 44,
  avatarOffsetX: -12,
  avatarOffsetY: 0,
  avatarBorderColor: "#ff5cdd",
  avatarBorderWidth: 2,
  avatarMotion: "none" as string,
  avatarDuration: 3,
  particlePreset: "none" as string,
  particleCount: 60,
  particleSize: 10,
  particleSpeed: 180,
  particleSpread: 100,
  particleOpacity: 0.9,
  particleDuration: 1.8,
  particleColor: "#ff5cdd",
};

export type TopGiftSettings = typeof defaults;
export const topGiftDefaults: Readonly<TopGiftSettings> = Object.freeze(defaults);

/** Ranged keys: [min, max, decimals kept]. */
export const topGiftRanges = Object.freeze({
  titleFontSize: [12, 96, false],
  titleBorderWidth: [0, 8, false],
  titleOffsetX: [-250, 250, false],
  titleOffsetY: [-150, 250, false],
  titleDuration: [0.5, 10, true],
  giftSize: [64, 420, false],
  entranceDuration: [150, 2000, false],
  giftDuration: [0.5, 10, true],
  fontSize: [12, 96, false],
  textBorderWidth: [0, 8, false],
  textOffsetX: [-250, 250, false],
  textOffsetY: [-150, 250, false],
  textDuration: [0.5, 10, true],
  avatarSize: [20, 140, false],
  avatarOffsetX: [-250, 250, false],
  avatarOffsetY: [-200, 200, false],
  avatarBorderWidth: [0, 8, false],
  avatarDuration: [0.5, 10, true],
  particleCount: [10, 200, false],
  particleSize: [2, 30, false],
  particleSpeed: [20, 400, false],
  particleSpread: [10, 100, false],
  particleOpacity: [0, 1, true],
  particleDuration: [0.3, 3, true],
} as const);

export type RangeKey = keyof typeof topGiftRanges;

const COLOUR_KEYS = [
  "titleColor",
  "titleBorderColor",
  "textColor",
  "textBorderColor",
  "avatarBorderColor",
  "particleColor",
] as const;

export const TITLE_TEXT_MAX = 80;
// eslint-disable-next-line no-control-regex
const TITLE_FORBIDDEN = /[\u0000-\u001f\u007f]/;

export function normaliseTopGift(value: unknown): TopGiftSettings {
  const input = record(value);
  const d = topGiftDefaults;
  const result: TopGiftSettings = { ...d };
  const out = result as unknown as Record<string, unknown>;
  for (const key of Object.keys(topGiftRanges) as RangeKey[]) {
    const [min, max, decimals] = topGiftRanges[key];
    out[key] = decimals ? decimalIn(input[key], d[key], min, max) : integerIn(input[key], d[key], min, max);
  }
  for (const key of Object.keys(topGiftChoices) as ChoiceKey[]) {
    out[key] = oneOf(input[key], topGiftChoices[key] as readonly string[], d[key]);
  }
  for (const key of COLOUR_KEYS) result[key] = colour(input[key], d[key]);
  for (const key of ["titleFont", "font"] as const) {
    const font = input[key];
    result[key] = typeof font === "string" && fontIds.has(font) ? font : d[key];
  }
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
