// The two ranking overlays (likes leader board and top gifters): what differs by
// kind, their common settings and the rows the preview shows.
import pageSchema from "../../../../overlays/likes/leaderboard/schema.js";
import { fontIds } from "../shared/fonts";
import { colour, decimalIn, flag, integerIn, oneOf, record } from "../shared/normalise";
import type { OverlayKind } from "../shared/settings-model";

export type LeaderboardKindId = "likes" | "gifters";
export type Metric = "likes" | "coins";

export interface LeaderboardKind {
  id: LeaderboardKindId;
  operation: string;
  scope: "likes-leaderboard" | "top-gifters";
  metric: Metric;
  /** Shown as is, in both languages. */
  title: string;
  backLabel: string;
  previewPage: string;
  frameTitle: string;
  roomCaption: string;
  waitingCaption: string;
  nicknameHelp: string;
  leftLabel: string;
  rightLabel: string;
  messagePrefix: string;
}

export const leaderboardKinds: Readonly<Record<LeaderboardKindId, LeaderboardKind>> = Object.freeze({
  likes: {
    id: "likes",
    operation: "likes_overlay",
    scope: "likes-leaderboard",
    metric: "likes",
    title: "Leader board",
    backLabel: "Likes",
    previewPage: "/likes/leaderboard/index.html?preview=1",
    frameTitle: "Aperçu du classement de likes",
    roomCaption: "Likes reçus pour le live {0}.",
    waitingCaption: "Le classement attend les premiers likes du live.",
    nicknameHelp: "Le pseudo TikTok est mis à jour avec les nouveaux likes. S'il est absent, le username est affiché.",
    leftLabel: "À gauche des likes",
    rightLabel: "À droite des likes",
    messagePrefix: "likes",
  },
  gifters: {
    id: "gifters",
    operation: "gifters_overlay",
    scope: "top-gifters",
    metric: "coins",
    title: "Top gifters",
    backLabel: "Gifts",
    previewPage: "/gifts/top-gifters/preview.html",
    frameTitle: "Aperçu du classement Top gifters",
    roomCaption: "Pièces reçues pour le live {0}.",
    waitingCaption: "Le classement attend les premiers cadeaux du live.",
    nicknameHelp: "Le pseudo TikTok est mis à jour avec les nouveaux cadeaux. S'il est absent, le username est affiché.",
    leftLabel: "À gauche des pièces",
    rightLabel: "À droite des pièces",
    messagePrefix: "gifters",
  },
});

// The likes leader board and the top gifters pages carry the same schema file.
export const EFFECTS = pageSchema.effects as readonly Effect[];
export type Effect = "none" | "pulse" | "sheen" | "sparkle";

export interface LeaderboardSettings {
  nameMode: "username" | "nickname";
  infoSide: "left" | "right";
  font: string;
  fontSize: number;
  textColor: string;
  avatarSize: number;
  frameColor: string;
  frameOpacity: number;
  width: number;
  height: number;
  rowGap: number;
  maxViewers: number;
  autoScroll: boolean;
  scrollInterval: number;
  scrollSpeed: number;
  top1Color: string;
  top2Color: string;
  top3Color: string;
  top1Effect: Effect;
  top2Effect: Effect;
  top3Effect: Effect;
}

export const leaderboardDefaults = pageSchema.defaults as Readonly<LeaderboardSettings>;

type IntegerKey = "fontSize" | "avatarSize" | "width" | "height" | "rowGap" | "maxViewers" | "scrollInterval" | "scrollSpeed";

/** Integer settings and their ranges (frameOpacity, the one decimal, is read apart). */
export const leaderboardRanges = pageSchema.ranges as Readonly<Record<IntegerKey | "frameOpacity", readonly [number, number]>>;

export function normaliseLeaderboard(value: unknown): LeaderboardSettings {
  const input = record(value);
  const d = leaderboardDefaults;
  const int = (key: IntegerKey) =>
    integerIn(input[key], d[key], leaderboardRanges[key][0], leaderboardRanges[key][1]);
  return {
    nameMode: oneOf(input.nameMode, pageSchema.nameModes as readonly LeaderboardSettings["nameMode"][], d.nameMode),
    infoSide: oneOf(input.infoSide, pageSchema.infoSides as readonly LeaderboardSettings["infoSide"][], d.infoSide),
    font: typeof input.font === "string" && fontIds.has(input.font) ? input.font : d.font,
    fontSize: int("fontSize"),
    textColor: colour(input.textColor, d.textColor),
    avatarSize: int("avatarSize"),
    frameColor: colour(input.frameColor, d.frameColor),
    frameOpacity: decimalIn(input.frameOpacity, d.frameOpacity, ...leaderboardRanges.frameOpacity),
    width: int("width"),
    height: int("height"),
    rowGap: int("rowGap"),
    maxViewers: int("maxViewers"),
    autoScroll: flag(input.autoScroll, d.autoScroll),
    scrollInterval: int("scrollInterval"),
    scrollSpeed: int("scrollSpeed"),
    top1Color: colour(input.top1Color, d.top1Color),
    top2Color: colour(input.top2Color, d.top2Color),
    top3Color: colour(input.top3Color, d.top3Color),
    top1Effect: oneOf(input.top1Effect, EFFECTS, d.top1Effect),
    top2Effect: oneOf(input.top2Effect, EFFECTS, d.top2Effect),
    top3Effect: oneOf(input.top3Effect, EFFECTS, d.top3Effect),
  };
}

/** A row as the preview pages take it; the metric key is `likes` or `coins` by kind. */
export type LeaderboardRow = { username: string; nickname: string; avatar: string } & Partial<Record<Metric, string>>;

export interface LeaderboardLive {
  rows: LeaderboardRow[];
  room: string | null;
}

// Eight sample viewers the demonstration ranks in turn.
export const sampleViewers: readonly { nickname: string; username: string }[] = Object.freeze([
  { nickname: "✨ Luna Starlight ✨", username: "luna.starlight" },
  { nickname: "🎮 Max Pixel", username: "maxpixel" },
  { nickname: "🌸 Sakura 🌸", username: "sakura_bloom" },
  { nickname: "🔥 Blaze 🔥", username: "blaze.fire" },
  { nickname: "🎵 Melody", username: "melody.notes" },
  { nickname: "🚀 Nova ⭐", username: "nova_rocket" },
  { nickname: "🍀 Clover", username: "lucky.clover" },
  { nickname: "🐺 Wolfie", username: "wolfie_howl" },
]);

export function demoRows(metric: Metric): LeaderboardRow[] {
  return Array.from({ length: 24 }, (_unused, index) => {
    const sample = sampleViewers[index % sampleViewers.length];
    return {
      nickname: sample.nickname,
      username: index >= sampleViewers.length ? `${sample.username}${index}` : sample.username,
      [metric]: String(2400 - 83 * index),
      avatar: "",
    };
  });
}

/** The third sample viewer gains 1,600 on each press, so the demonstration shows an overtake. */
export function overtake(rows: readonly LeaderboardRow[], metric: Metric): LeaderboardRow[] {
  const copy = rows.map((row) => ({ ...row }));
  const target = copy.find((row) => row.username === sampleViewers[2].username);
  if (target) target[metric] = (BigInt(target[metric] ?? "0") + 1600n).toString();
  return copy;
}

const MAX_LIVE_ROWS = 100;
const text = (value: unknown) => (typeof value === "string" ? value : "");
const decimal = (value: unknown) =>
  typeof value === "string" && /^\d{1,30}$/.test(value)
    ? value
    : typeof value === "number" && Number.isSafeInteger(value) && value >= 0
      ? String(value)
      : "0";

export function readLeaderboardLive(reply: unknown, metric: Metric): LeaderboardLive {
  const input = record(reply);
  const rows = Array.isArray(input.rows) ? input.rows : [];
  const room = typeof input.room === "string" && input.room !== "" ? input.room : typeof input.room === "number" ? String(input.room) : null;
  return {
    rows: rows.slice(0, MAX_LIVE_ROWS).flatMap((row) => {
      const entry = record(row);
      if (typeof entry.username !== "string" || entry.username === "") return [];
      return [{ username: entry.username, nickname: text(entry.nickname), avatar: text(entry.avatar), [metric]: decimal(entry[metric]) }];
    }),
    room,
  };
}

export function leaderboardOverlay(kind: LeaderboardKind): OverlayKind<LeaderboardSettings, LeaderboardLive> {
  return {
    operation: kind.operation,
    scope: kind.scope,
    normalise: normaliseLeaderboard,
    emptyLive: () => ({ rows: [], room: null }),
    readLive: (reply) => readLeaderboardLive(reply, kind.metric),
  };
}
