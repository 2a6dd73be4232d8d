// The TikTok client's events, turned into the frames of the studio's feed:
// the very frames the simulation server plays during a rehearsal (see
// programs/engine/FEED.md), so the engine cannot tell a rehearsal's feed from
// a live's. Anything that does not have the expected shape is dropped here:
// the client decodes whatever TikTok sends, and the relay must never stop
// because one message is odd.

export const MAX_COUNT = 1_000_000;
const MAX_CHAT_CHARS = 1_000;
const MAX_NAME_CHARS = 128;

// The feed's objects are written with their members in byte order of their
// names, as the simulation server writes them.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) {
    if (value[key] !== undefined) out[key] = sorted(value[key]);
  }
  return out;
}

export function frameText(frame) {
  return JSON.stringify(sorted(frame));
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A non-negative whole number from a number or a decimal text (the client
// carries 64-bit fields as text).
function wholeNumber(value) {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value >= 0 ? value : null;
  if (typeof value === 'string' && /^[0-9]{1,15}$/.test(value)) return Number(value);
  return null;
}

function shortText(value, maxChars) {
  if (typeof value !== 'string') return '';
  const text = value.trim();
  // Cut by code points, never inside a surrogate pair.
  return Array.from(text).slice(0, maxChars).join('');
}

// TikTok's badge kinds (the `sceneType` of a user's badges) that say who a
// viewer is to this live.
const BADGE_ADMIN = 1;
const BADGE_SUBSCRIBER = 4;
const BADGE_NEW_SUBSCRIBER = 7;
const BADGE_FANS = 10; // the streamer's team, with its level
const TOP_GIFTER_PICTURE = /ranklist_top_gifter_([0-9]{1,4})\.png/;

function badgeList(user) {
  return Array.isArray(user.badgeList) ? user.badgeList.filter(isObject) : [];
}

function teamLevel(badges) {
  for (const badge of badges) {
    if (badge.sceneType !== BADGE_FANS || !isObject(badge.privilegeLogExtra)) continue;
    const level = wholeNumber(badge.privilegeLogExtra.level);
    if (level) return Math.min(level, MAX_COUNT);
  }
  return null;
}

// The rank among the live's top gifters is only told by the picture of the
// rank badge ("…/ranklist_top_gifter_2.png").
function topGifterRank(badges) {
  for (const badge of badges) {
    const pictures = [badge.image?.image, badge.combine?.icon].filter(isObject);
    for (const picture of pictures) {
      const urls = [picture.uri, ...(Array.isArray(picture.urlList) ? picture.urlList : [])];
      for (const url of urls) {
        const match = typeof url === 'string' ? TOP_GIFTER_PICTURE.exec(url) : null;
        if (match && Number(match[1]) >= 1) return Number(match[1]);
      }
    }
  }
  return null;
}

// `identity` is what some messages (chat, gifts) add about their author
// relative to the streamer (`userIdentity`).
export function feedUser(user, identity) {
  if (!isObject(user)) return null;
  let username = shortText(user.displayId, 64);
  if (username.startsWith('@')) username = username.slice(1);
  if (!username) return null;
  const out = { username, nickname: shortText(user.nickname, MAX_NAME_CHARS) || username };
  // The numeric id stays the same when the viewer changes their @handle: the
  // points server keys accounts by it. The client names it `id`; 64-bit, so
  // carried as text only.
  const raw = user.id;
  const id = typeof raw === 'bigint' ? raw.toString() : raw;
  if (typeof id === 'string' && /^[1-9][0-9]{0,18}$/.test(id) && BigInt(id) <= 9223372036854775807n) out.user_id = id;
  const who = isObject(identity) ? identity : {};
  const badges = badgeList(user);
  const hasBadge = (...kinds) => badges.some((badge) => kinds.includes(badge.sceneType));
  const followStatus = isObject(user.followInfo) ? wholeNumber(user.followInfo.followStatus) : null;
  if (who.isFollowerOfAnchor === true || (followStatus !== null && followStatus > 0)) out.follower = true;
  if (who.isSubscriberOfAnchor === true || hasBadge(BADGE_SUBSCRIBER, BADGE_NEW_SUBSCRIBER)) out.subscriber = true;
  if (who.isModeratorOfAnchor === true || (isObject(user.userAttr) && user.userAttr.isAdmin === true) || hasBadge(BADGE_ADMIN)) {
    out.moderator = true;
  }
  const level = teamLevel(badges);
  if (level) out.team_level = level;
  const rank = topGifterRank(badges);
  if (rank) out.top_gifter_rank = rank;
  return out;
}

function giftDetails(data) {
  const gift = isObject(data.gift) ? data.gift : null;
  if (!gift) return null;
  const id = wholeNumber(data.giftId) || wholeNumber(gift.id);
  const name = shortText(gift.name, MAX_NAME_CHARS);
  const coins = wholeNumber(gift.diamondCount);
  // Gifts of type 1 can be sent in a streak.
  const combo = gift.type === 1;
  if (!id || !name || coins === null || coins > MAX_COUNT) return null;
  return { id, name, coins, combo };
}

// Streaks open at once; beyond, the oldest is counted as it stands (TikTok
// ends every streak, but a live is long and the relay must not grow with it).
export const MAX_OPEN_STREAKS = 1_000;

// Gifts that can be sent in a streak arrive once per tap, each message with
// the running count; the streak is counted once, when its last message
// (repeatEnd) comes. Other gifts count at once.
export class GiftStreaks {
  constructor() {
    this.open = new Map();
  }

  // Returns the gift frames to send now.
  take(data) {
    const user = feedUser(data.user, data.userIdentity);
    const gift = giftDetails(data);
    if (!user || !gift) return [];
    const repeat = wholeNumber(data.repeatCount);
    const count = Math.min(Math.max(repeat ?? 1, 1), MAX_COUNT);
    const key = `${user.username}\u0000${gift.id}\u0000${data.groupId ?? ''}`;
    const ended = data.repeatEnd === 1 || data.repeatEnd === true;
    if (gift.combo && !ended) {
      // Kept in the order of their last tap: the oldest is the first.
      this.open.delete(key);
      this.open.set(key, { user, gift, count });
      if (this.open.size <= MAX_OPEN_STREAKS) return [];
      const [oldest, streak] = this.open.entries().next().value;
      this.open.delete(oldest);
      return [giftFrame(streak.user, streak.gift, streak.count)];
    }
    this.open.delete(key);
    return [giftFrame(user, gift, count)];
  }

  // Streaks still open when the live ends: they ended with it.
  flush() {
    const frames = [...this.open.values()].map(({ user, gift, count }) => giftFrame(user, gift, count));
    this.open.clear();
    return frames;
  }
}

function giftFrame(user, gift, count) {
  return { type: 'gift', user, gift: { id: gift.id, name: gift.name, coins: gift.coins }, repeat: count };
}

// `action` of a member message that says a viewer arrived.
const MEMBER_JOINED = 1;

// One client event → zero or more feed frames (objects; see frameText).
export function framesFor(kind, data, streaks) {
  if (!isObject(data)) return [];
  switch (kind) {
    case 'chat': {
      const user = feedUser(data.user, data.userIdentity);
      const text = shortText(data.content, MAX_CHAT_CHARS);
      return user && text ? [{ type: 'chat', user, text }] : [];
    }
    case 'like': {
      const user = feedUser(data.user);
      const count = wholeNumber(data.count);
      return user && count ? [{ type: 'like', user, count: Math.min(count, MAX_COUNT) }] : [];
    }
    case 'gift':
      return streaks.take(data);
    case 'follow':
    case 'share': {
      const user = feedUser(data.user);
      return user ? [{ type: kind, user }] : [];
    }
    case 'member': {
      // Member messages also tell of a subscription: only an arrival is a join.
      if (data.action !== MEMBER_JOINED) return [];
      const user = feedUser(data.user);
      return user ? [{ type: 'join', user }] : [];
    }
    case 'roomUser': {
      const count = wholeNumber(data.total);
      return count === null ? [] : [{ type: 'viewers', count: Math.min(count, MAX_COUNT) }];
    }
    default:
      return [];
  }
}

// The client events the relay listens to.
export const EVENT_KINDS = ['chat', 'like', 'gift', 'follow', 'share', 'member', 'roomUser'];

// The live's own state, told to every feed client: the engine shows it as the
// TikTok service's state. A rehearsal's feed never sends it.
export const LIVE_STATUSES = ['connecting', 'connected', 'reconnecting', 'offline', 'not_found', 'private', 'ended'];

export function liveFrame(status) {
  return { type: 'live', status };
}
