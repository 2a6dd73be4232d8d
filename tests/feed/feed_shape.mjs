// The shape of the studio's feed frames (programs/engine/FEED.md), checked
// strictly: every member a frame may carry, its type and its bounds, and no
// member beyond them. Both feeds are held to this one table: the simulation
// server's (a rehearsal) and the TikTok relay's (a live), so the engine
// reads them alike.

const MAX_COUNT = 1_000_000;

const text = (value) => typeof value === 'string' && value.length > 0;
const count = (value) => Number.isInteger(value) && value >= 1 && value <= MAX_COUNT;
const whole = (value) => Number.isInteger(value) && value >= 0;
const bool = (value) => typeof value === 'boolean';
const positive = (value) => Number.isInteger(value) && value >= 1;
const decimalId = (value) => typeof value === 'string' && /^[1-9][0-9]{0,18}$/.test(value);

const USER = {
  required: { username: text, nickname: text },
  optional: { follower: bool, subscriber: bool, moderator: bool, team_level: positive, top_gifter_rank: positive, user_id: decimalId },
};

const GIFT = { required: { id: whole, name: text, coins: (v) => whole(v) && v <= MAX_COUNT }, optional: {} };

const user = (value, where) => checkObject(value, USER, where);

export const FRAME_SHAPES = {
  like: { required: { user, count }, optional: {} },
  chat: { required: { user, text }, optional: {} },
  follow: { required: { user }, optional: {} },
  join: { required: { user }, optional: {} },
  share: { required: { user }, optional: {} },
  gift: { required: { user, gift: (v, where) => checkObject(v, GIFT, where), repeat: count }, optional: {} },
  viewers: { required: { count: (v) => whole(v) && v <= MAX_COUNT }, optional: {} },
  interaction: { required: { profile: text, index: whole, row: (v) => v !== null && typeof v === 'object' && !Array.isArray(v) }, optional: {} },
  // The live's own state: only a relay sends it.
  live: {
    required: {
      status: (v) => ['connecting', 'connected', 'reconnecting', 'offline', 'not_found', 'private', 'ended'].includes(v),
    },
    optional: {},
  },
};

function checkObject(value, shape, where) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return [`${where}: not an object`];
  const problems = [];
  for (const [key, test] of Object.entries(shape.required)) {
    if (!(key in value)) problems.push(`${where}.${key}: missing`);
  }
  for (const [key, member] of Object.entries(value)) {
    const test = shape.required[key] ?? shape.optional[key];
    if (!test) {
      problems.push(`${where}.${key}: unexpected`);
      continue;
    }
    const verdict = test(member, `${where}.${key}`);
    if (Array.isArray(verdict)) problems.push(...verdict);
    else if (verdict !== true) problems.push(`${where}.${key}: bad value ${JSON.stringify(member)}`);
  }
  return problems;
}

// Problems of one text frame (an empty list when it is a valid frame).
export function checkFeedFrame(frameText) {
  let frame;
  try {
    frame = JSON.parse(frameText);
  } catch {
    return ['not JSON'];
  }
  if (frame === null || typeof frame !== 'object' || Array.isArray(frame)) return ['not an object'];
  const shape = FRAME_SHAPES[frame.type];
  if (!shape) return [`unknown type ${JSON.stringify(frame.type)}`];
  const { type, ...rest } = frame;
  const problems = checkObject(rest, shape, type);
  // Members in byte order of their names, as both programs write them.
  if (!ordered(frame)) problems.push(`${type}: members out of order`);
  return problems;
}

function ordered(value) {
  if (value === null || typeof value !== 'object') return true;
  if (Array.isArray(value)) return value.every(ordered);
  const keys = Object.keys(value);
  return keys.join('\u0000') === [...keys].sort().join('\u0000') && Object.values(value).every(ordered);
}
