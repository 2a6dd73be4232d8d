// Which chat messages are read aloud, and how often one viewer may be heard.
// Chat text comes from anyone on the live: it is only ever treated as text to
// speak, never as markup, and it is cut short before it reaches a voice.
import { normaliseUserName, type TtsChatSettings } from "./settings";

export const MAX_SPOKEN_LENGTH = 300;

/** The first `limit` characters, never splitting a surrogate pair in two. */
export function cutText(text: string, limit = MAX_SPOKEN_LENGTH): string {
  if (text.length <= limit) return text;
  const code = text.charCodeAt(limit - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit);
}

function isInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value);
}

function authorAllowed(data: Record<string, unknown>, settings: TtsChatSettings): boolean {
  const { users } = settings;
  if (users.all) return true;
  if (users.followers && data.follower === true) return true;
  if (users.subscribers && data.subscriber === true) return true;
  if (users.moderators && data.moderator === true) return true;
  if (users.team && isInteger(data.teamLevel) && data.teamLevel >= settings.minTeamLevel) return true;
  const rank = data.topGifterRank;
  if (users.topGifters && isInteger(rank) && rank >= 1 && rank <= settings.topGifterLimit) return true;
  if (users.list && typeof data.username === "string") {
    return settings.allowedUsers.includes(normaliseUserName(data.username));
  }
  return false;
}

function prefixOf(settings: TtsChatSettings): string {
  switch (settings.commentType) {
    case "dot":
      return ".";
    case "slash":
      return "/";
    case "command":
      return settings.command;
    default:
      return "";
  }
}

/** The text to speak for a chat message, or null when it is not to be read. */
export function spokenText(data: unknown, settings: TtsChatSettings): string | null {
  if (!settings.enabled || typeof data !== "object" || data === null) return null;
  const message = data as Record<string, unknown>;
  if (typeof message.text !== "string" || !authorAllowed(message, settings)) return null;
  let text = message.text.trim();
  if (settings.commentType !== "any") {
    const prefix = prefixOf(settings);
    if (!prefix || !text.startsWith(prefix)) return null;
    // "!tts hello" is the command "!tts"; "!ttsx" is another word.
    if (
      settings.commentType === "command" &&
      /[\p{L}\p{N}_]$/u.test(prefix) &&
      text.length > prefix.length &&
      !/\s/.test(text[prefix.length])
    ) {
      return null;
    }
    text = text.slice(prefix.length).trim();
  }
  // eslint-disable-next-line no-control-regex
  text = cutText(text.replace(/[\u0000-\u001f\u007f]/g, " ").trim()).trim();
  return text === "" ? null : text;
}

/**
 * Lets a viewer be read at most once per `userCooldown` seconds. Accepted
 * viewers are kept in the order they were last accepted, so the expired ones
 * are always at the front and pruning stops at the first recent one.
 */
export class CooldownGate {
  private readonly accepted = new Map<string, number>();

  /** Offers a message; `speak` answers whether the queue took it. */
  offer(data: unknown, settings: TtsChatSettings, nowMs: number, speak: (text: string) => boolean): boolean {
    const text = spokenText(data, settings);
    if (text === null) return false;
    if (settings.userCooldown === 0) return speak(text);
    const raw = (data as Record<string, unknown>).username;
    const user = typeof raw === "string" ? normaliseUserName(raw) : "";
    if (!user) return false;
    const span = settings.userCooldown * 1000;
    for (const [name, at] of this.accepted) {
      if (nowMs - at < span) break;
      this.accepted.delete(name);
    }
    if (this.accepted.has(user)) return false;
    if (!speak(text)) return false;
    this.accepted.set(user, nowMs);
    return true;
  }

  clear(): void {
    this.accepted.clear();
  }

  get size(): number {
    return this.accepted.size;
  }
}
