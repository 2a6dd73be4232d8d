// The voice chat's settings as kept in this computer's local storage. What is
// stored may have been written by an older build, edited by hand or cut short:
// every key is read on its own, so one bad value never costs the others.

export const SETTINGS_KEY = "brindle.tts-chat.v1";

export type VoiceEngine = "system" | "local";
export type CommentType = "any" | "dot" | "slash" | "command";

export interface TtsUsers {
  all: boolean;
  followers: boolean;
  subscribers: boolean;
  moderators: boolean;
  team: boolean;
  topGifters: boolean;
  list: boolean;
}

export interface TtsChatSettings {
  engine: VoiceEngine;
  enabled: boolean;
  language: string;
  voice: string;
  speaker: number;
  randomVoice: boolean;
  speed: number;
  pitch: number;
  volume: number;
  userCooldown: number;
  maxQueueLength: number;
  users: TtsUsers;
  minTeamLevel: number;
  topGifterLimit: number;
  allowedUsers: string[];
  commentType: CommentType;
  command: string;
}

type NumberKey = "speaker" | "speed" | "pitch" | "volume" | "userCooldown" | "maxQueueLength" | "minTeamLevel" | "topGifterLimit";

// [lowest, highest, default]
export const numberRanges: Readonly<Record<NumberKey, readonly [number, number, number]>> = {
  speaker: [0, 10000, 0],
  speed: [0, 100, 50],
  pitch: [0, 100, 50],
  volume: [0, 100, 80],
  userCooldown: [0, 3600, 0],
  maxQueueLength: [1, 100, 20],
  minTeamLevel: [1, 1000, 2],
  topGifterLimit: [1, 100, 10],
};

// A new installation waits for fewer messages than an older one that simply
// never stored the key.
export const FIRST_RUN_QUEUE_LENGTH = 5;

export const defaultUsers: Readonly<TtsUsers> = Object.freeze({
  all: true,
  followers: false,
  subscribers: false,
  moderators: false,
  team: false,
  topGifters: false,
  list: false,
});

export const COMMENT_TYPES: readonly CommentType[] = ["any", "dot", "slash", "command"];
export const MAX_ALLOWED_USERS = 500;
export const MAX_COMMAND_LENGTH = 32;
export const MAX_VOICE_LENGTH = 512;

// Local voices that were withdrawn from the catalogue: a saved choice of one
// of them can no longer speak, so the feature comes back switched off.
const RETIRED_LOCAL_VOICES = new Set(["local:fr_FR-mls-medium", "local:fr_FR-mls_1840-low", "local:nl_NL-mls-medium"]);

const LANGUAGE_TAG = /^[a-z]{2,3}(?:-[A-Za-z0-9]{2,8})*$/;
const USER_NAME = /^[a-z0-9_.]{1,64}$/;
const NAME_SEPARATORS = /[\s,;]+/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function number(value: unknown, [low, high, fallback]: readonly [number, number, number]): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, Math.round(value)));
}

/** A viewer's name as the lists compare it: no spaces, no leading "@", lower case. */
export function normaliseUserName(name: string): string {
  return name.trim().replace(/^@+/, "").toLowerCase();
}

export function isValidUserName(name: string): boolean {
  return USER_NAME.test(name);
}

/** A list of names or a text of names separated by white space, commas or semicolons. */
export function normaliseUserNames(value: unknown): string[] {
  const pieces: unknown[] = Array.isArray(value) ? value : typeof value === "string" ? value.split(NAME_SEPARATORS) : [];
  const names: string[] = [];
  const seen = new Set<string>();
  for (const piece of pieces) {
    if (typeof piece !== "string") continue;
    const name = normaliseUserName(piece);
    if (!isValidUserName(name) || seen.has(name)) continue;
    seen.add(name);
    names.push(name);
    if (names.length === MAX_ALLOWED_USERS) break;
  }
  return names;
}

export function normaliseSettings(value: unknown): TtsChatSettings {
  const stored = isRecord(value) ? value : {};
  const users = isRecord(stored.users) ? stored.users : {};
  const flag = (key: keyof TtsUsers) => (typeof users[key] === "boolean" ? (users[key] as boolean) : defaultUsers[key]);
  const queueRange = numberRanges.maxQueueLength;
  const settings: TtsChatSettings = {
    engine: stored.engine === "local" ? "local" : "system",
    enabled: stored.enabled === true,
    language: typeof stored.language === "string" && LANGUAGE_TAG.test(stored.language) ? stored.language : "fr-FR",
    voice: typeof stored.voice === "string" ? stored.voice.slice(0, MAX_VOICE_LENGTH) : "",
    speaker: number(stored.speaker, numberRanges.speaker),
    randomVoice: stored.randomVoice === true,
    speed: number(stored.speed, numberRanges.speed),
    pitch: number(stored.pitch, numberRanges.pitch),
    volume: number(stored.volume, numberRanges.volume),
    userCooldown: number(stored.userCooldown, numberRanges.userCooldown),
    maxQueueLength: number(
      stored.maxQueueLength,
      isRecord(value) ? queueRange : [queueRange[0], queueRange[1], FIRST_RUN_QUEUE_LENGTH],
    ),
    users: {
      all: flag("all"),
      followers: flag("followers"),
      subscribers: flag("subscribers"),
      moderators: flag("moderators"),
      team: flag("team"),
      topGifters: flag("topGifters"),
      list: flag("list"),
    },
    minTeamLevel: number(stored.minTeamLevel, numberRanges.minTeamLevel),
    topGifterLimit: number(stored.topGifterLimit, numberRanges.topGifterLimit),
    allowedUsers: normaliseUserNames(stored.allowedUsers),
    commentType: COMMENT_TYPES.includes(stored.commentType as CommentType) ? (stored.commentType as CommentType) : "any",
    command: typeof stored.command === "string" ? stored.command.trim().slice(0, MAX_COMMAND_LENGTH) : "!",
  };
  if (RETIRED_LOCAL_VOICES.has(settings.voice)) {
    settings.enabled = false;
    settings.voice = "";
    settings.speaker = 0;
  }
  return settings;
}

export const defaultSettings = (): TtsChatSettings => normaliseSettings(null);
