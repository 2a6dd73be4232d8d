// Client events → feed frames, from events the TikTok client decoded itself
// (events.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { GiftStreaks, framesFor, frameText } from '../lib/feed.mjs';
import { checkFeedFrame } from '../../../tests/feed/feed_shape.mjs';
import { events } from './events.mjs';
import { clientEvents, levelBadge, make, message, pictureBadge, proto, viewer } from './webcast.mjs';

function texts(kind, data, streaks = new GiftStreaks()) {
  return framesFor(kind, data, streaks).map(frameText);
}

test('each kind of client event becomes the feed frame the simulation server would send', () => {
  const cases = [
    ['chat', events.chat,
      '{"text":"Salut tout le monde !","type":"chat","user":{"follower":true,"moderator":true,"nickname":"Léa ✨","team_level":3,"user_id":"6812345001","username":"lea.martin"}}'],
    ['like', events.like, '{"count":15,"type":"like","user":{"nickname":"Hugo","user_id":"7000000000000000001","username":"hugo_dub"}}'],
    ['follow', events.follow, '{"type":"follow","user":{"nickname":"chloe.bernard","user_id":"7000000000000000001","username":"chloe.bernard"}}'],
    ['share', events.share, '{"type":"share","user":{"nickname":"Manon","user_id":"7000000000000000001","username":"manon.durand"}}'],
    ['member', events.member, '{"type":"join","user":{"nickname":"Nathan","user_id":"7000000000000000001","username":"nathan_leroy"}}'],
    ['roomUser', events.roomUser, '{"count":421,"type":"viewers"}'],
    ['gift', events.giftSingle, '{"gift":{"coins":29999,"id":6369,"name":"Lion"},"repeat":1,"type":"gift","user":{"nickname":"Inès","user_id":"7000000000000000001","username":"ines.moreau"}}'],
  ];
  for (const [kind, data, expected] of cases) {
    const frames = texts(kind, data);
    assert.deepEqual(frames, [expected], kind);
    assert.deepEqual(checkFeedFrame(frames[0]), [], kind);
  }
});

test('a gift streak is counted once, at its end, with its final count', () => {
  const streaks = new GiftStreaks();
  const sent = events.giftStreak.flatMap((data) => texts('gift', data, streaks));
  assert.deepEqual(sent, ['{"gift":{"coins":1,"id":5655,"name":"Rose"},"repeat":7,"type":"gift","user":{"nickname":"Théo","user_id":"6812345007","username":"theo_simon"}}']);
  // Two viewers' streaks of the same gift are two gifts, not one.
  const other = structuredClone(events.giftStreak);
  for (const data of other) data.user.displayId = 'jade.laurent';
  const interleaved = [];
  for (let i = 0; i < 3; i += 1) {
    interleaved.push(...texts('gift', events.giftStreak[i], streaks), ...texts('gift', other[i], streaks));
  }
  assert.equal(interleaved.length, 2);
  // A streak still open when the live ends is counted with the live's end.
  texts('gift', events.giftStreak[1], streaks);
  assert.deepEqual(streaks.flush().map((f) => f.repeat), [4]);
  assert.deepEqual(streaks.flush(), []);
});

test('events of a wrong or unknown shape are dropped without an exception', () => {
  const without = (data, path) => {
    const copy = structuredClone(data);
    const keys = path.split('.');
    let at = copy;
    for (const key of keys.slice(0, -1)) at = at[key];
    delete at[keys.at(-1)];
    return copy;
  };
  const cases = [
    ['chat', null],
    ['chat', 'text'],
    ['chat', []],
    ['chat', without(events.chat, 'user')],
    ['chat', without(events.chat, 'user.displayId')],
    ['chat', { ...events.chat, content: '   ' }],
    ['chat', { ...events.chat, user: { ...events.chat.user, displayId: 42 } }],
    ['like', { ...events.like, count: 0 }],
    ['like', { ...events.like, count: -3 }],
    ['like', { ...events.like, count: 'beaucoup' }],
    ['gift', without(events.giftSingle, 'gift')],
    ['gift', { ...events.giftSingle, giftId: 'x', gift: { ...events.giftSingle.gift, id: 'x' } }],
    ['gift', { ...events.giftSingle, gift: { ...events.giftSingle.gift, name: '' } }],
    ['gift', { ...events.giftSingle, gift: { ...events.giftSingle.gift, diamondCount: 5_000_000 } }],
    ['roomUser', { total: 'n/a' }],
    ['member', { user: {} }],
    ['streamEnd', { action: 3 }],
    ['superFan', events.chat],
  ];
  for (const [kind, data] of cases) assert.deepEqual(texts(kind, data), [], `${kind} ${JSON.stringify(data)?.slice(0, 60)}`);
});

test('counts beyond what the feed carries are bounded, never passed through', () => {
  assert.deepEqual(JSON.parse(texts('like', { ...events.like, count: 9_000_000 })[0]).count, 1_000_000);
  assert.deepEqual(JSON.parse(texts('roomUser', { total: '123456789' })[0]).count, 1_000_000);
  assert.deepEqual(JSON.parse(texts('gift', { ...events.giftSingle, repeatCount: 0 })[0]).repeat, 1);
});

test('who a viewer is to the streamer reaches the frame, as the client decodes it', async () => {
  const scene = proto.BadgeSceneType;
  const identity = (fields) => make(proto.UserIdentity, fields);
  const rankPicture = 'https://p16-webcast.tiktokcdn.com/webcast-va/ranklist_top_gifter_2.png~tplv-obj.image';
  const cases = [
    [{ badges: [[scene.SUBSCRIBER]] }, undefined, { subscriber: true }],
    [{ badges: [[scene.NEW_SUBSCRIBER]] }, undefined, { subscriber: true }],
    [{}, identity({ isSubscriberOfAnchor: true }), { subscriber: true }],
    [{ badges: [[scene.FANS, levelBadge(12)]] }, undefined, { team_level: 12 }],
    [{ badges: [[scene.BADGE_SCENE_TYPE_RANK_LIST, pictureBadge(rankPicture)]] }, undefined, { top_gifter_rank: 2 }],
    [{ admin: true }, undefined, { moderator: true }],
    [{ badges: [[scene.ADMIN]] }, undefined, { moderator: true }],
    [{}, identity({ isModeratorOfAnchor: true }), { moderator: true }],
    [{ followStatus: 1 }, undefined, { follower: true }],
    [{ followStatus: 2 }, undefined, { follower: true }],
    [{}, identity({ isFollowerOfAnchor: true }), { follower: true }],
    // Other badges, a team badge without a level, and "not following".
    [{ followStatus: 0, admin: false, badges: [[scene.FANS], [scene.USER_GRADE, levelBadge(30)], [scene.FIRST_RECHARGE]] }, identity({}), {}],
  ];
  for (const [who, userIdentity, expected] of cases) {
    const user = viewer({ handle: 'lea.martin', nickname: 'Léa', ...who });
    const events = await clientEvents([
      message('WebcastChatMessage', { user, content: 'Bonjour', userIdentity }),
      message('WebcastGiftMessage', {
        user, userIdentity, giftId: '6369', repeatCount: 1, repeatEnd: 1,
        gift: make(proto.Gift, { id: '6369', name: 'Lion', diamondCount: 29999, type: 2 }),
      }),
    ]);
    assert.deepEqual(events.map(([kind]) => kind), ['chat', 'gift']);
    const streaks = new GiftStreaks();
    for (const [kind, data] of events) {
      const [frame] = framesFor(kind, data, streaks).map(frameText);
      assert.deepEqual(checkFeedFrame(frame), [], frame);
      assert.deepEqual(JSON.parse(frame).user, { nickname: 'Léa', user_id: '7000000000000000001', username: 'lea.martin', ...expected }, `${kind} ${JSON.stringify(who)}`);
    }
  }
});

test('open gift streaks are bounded: beyond the bound the oldest counts as it stands, none is lost', () => {
  const streaks = new GiftStreaks();
  const viewers = 5_000;
  let sent = [];
  for (let i = 0; i < viewers; i += 1) {
    const tap = structuredClone(events.giftStreak[1]); // 4 roses, streak still open
    tap.user.displayId = `viewer${i}`;
    sent.push(...framesFor('gift', tap, streaks));
  }
  const atEnd = streaks.flush();
  assert.ok(atEnd.length <= 1_000, `${atEnd.length} streaks held open`);
  sent = [...sent, ...atEnd];
  assert.equal(sent.length, viewers, 'every streak counts once');
  assert.equal(new Set(sent.map((frame) => frame.user.username)).size, viewers);
  assert.ok(sent.every((frame) => frame.repeat === 4));
  assert.equal(sent[0].user.username, 'viewer0', 'the oldest goes first');
});
