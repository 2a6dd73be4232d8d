// The whole road of a live's events through the relay: webcast messages made
// with the TikTok client's own protobuf definitions, in the push frames its
// WebSocket receives, decoded by the client itself, followed by the relay's
// session and served by its feed server to a WebSocket client (the engine's
// place). Nothing here is a hand-written event shape.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import WebSocket from 'ws';
import { checkFeedFrame } from '../../../tests/feed/feed_shape.mjs';
import { FeedServer } from '../lib/server.mjs';
import { LiveSession } from '../lib/session.mjs';
import { deliver, levelBadge, make, message, offlineClient, pictureBadge, proto, pushFrame, viewer } from './webcast.mjs';

const DEADLINE_MS = 60_000;

function withDeadline(promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${DEADLINE_MS} ms`)), DEADLINE_MS);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// A relay whose TikTok client is real but never goes online: the test hands
// its WebSocket's frames to it.
async function relayWithClient() {
  const server = new FeedServer();
  const { port } = await server.listen({ host: '127.0.0.1', port: 0 });
  let client;
  const session = new LiveSession({
    username: 'streamer',
    createConnection: () => {
      client = offlineClient();
      client.connect = async () => {}; // joined at once
      return client;
    },
    publish: (frame) => server.publish(frame, { sticky: frame.type === 'live' }),
  });
  session.start();
  const frames = [];
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
  socket.on('message', (data) => frames.push(String(data)));
  await withDeadline(new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  }), 'connection');
  const until = (done, what) =>
    withDeadline(new Promise((resolve) => {
      const look = () => (done(frames) ? resolve(frames) : setTimeout(look, 10));
      look();
    }), what);
  await until((got) => got.includes('{"status":"connected","type":"live"}'), 'joined live');
  return {
    frames,
    until,
    push: (messages, options) => deliver(client, pushFrame(messages, options)),
    close: async () => {
      session.stop();
      socket.close();
      await server.close();
    },
  };
}

test('a live decoded by the TikTok client comes out of the relay as the feed’s frames', async () => {
  const scene = proto.BadgeSceneType;
  const lea = viewer({
    id: '6812345001', handle: 'lea.martin', nickname: 'Léa', followStatus: 2,
    badges: [[scene.SUBSCRIBER], [scene.FANS, levelBadge(5)],
      [scene.BADGE_SCENE_TYPE_RANK_LIST, pictureBadge('https://p16-webcast.tiktokcdn.com/webcast-va/ranklist_top_gifter_1.png~tplv-obj.image')]],
  });
  const hugo = viewer({ id: '6812345002', handle: 'hugo_dub', nickname: 'Hugo' });
  const mod = viewer({ id: '6812345003', handle: 'modo.zoe', nickname: 'Zoé', admin: true });
  const rose = make(proto.Gift, { id: '5655', name: 'Rose', diamondCount: 1, type: 1, combo: true });
  const lion = make(proto.Gift, { id: '6369', name: 'Lion', diamondCount: 29999, type: 2 });
  const gift = (user, gift, repeatCount, repeatEnd, groupId) =>
    message('WebcastGiftMessage', { user, giftId: gift.id, repeatCount, repeatEnd, groupId, gift });
  const member = (user, action) => message('WebcastMemberMessage', { user, action, memberCount: 12 });
  const social = (user, displayKey) => message('WebcastSocialMessage', { user, displayKey });

  const relay = await relayWithClient();
  try {
    const from = relay.frames.length;
    await relay.push([
      message('WebcastChatMessage', {
        user: lea, content: 'Bonsoir 👋', userIdentity: make(proto.UserIdentity, { isSubscriberOfAnchor: true }),
      }),
      message('WebcastChatMessage', { user: mod, content: '  Restez cool  ' }),
      message('WebcastLikeMessage', { user: hugo, count: 12, total: '340' }),
      gift(hugo, rose, 1, 0, '100'),
      gift(lea, rose, 2, 0, '200'),
      gift(hugo, rose, 3, 0, '100'),
      gift(hugo, rose, 5, 1, '100'),
      gift(lea, lion, 1, 0, '300'),
    ]);
    // A second frame, not compressed, with what a live sends besides.
    await relay.push([
      social(hugo, 'pm_mt_msg_viewer_follow'),
      social(mod, 'pm_main_follow_message_viewer_2'),
      social(lea, 'pm_mt_guidance_share'),
      member(hugo, proto.MemberMessageAction.MEMBER_MESSAGE_ACTION_JOINED),
      // Subscribing is told by a member message too: it is not an arrival.
      member(lea, proto.MemberMessageAction.MEMBER_MESSAGE_ACTION_SUBSCRIBED),
      message('WebcastRoomUserSeqMessage', { total: '1234', totalUser: '56789' }),
      message('WebcastBarrageMessage', {}),
      message('WebcastControlMessage', { action: proto.ControlAction.CONTROL_ACTION_STREAM_ENDED }),
    ], { compress: false });
    const frames = await relay.until((got) => got.at(-1) === '{"status":"ended","type":"live"}', 'live’s end');
    const leaUser = '{"follower":true,"nickname":"Léa","subscriber":true,"team_level":5,"top_gifter_rank":1,"user_id":"6812345001","username":"lea.martin"}';
    const hugoUser = '{"nickname":"Hugo","user_id":"6812345002","username":"hugo_dub"}';
    const modUser = '{"moderator":true,"nickname":"Zoé","user_id":"6812345003","username":"modo.zoe"}';
    assert.deepEqual(frames.slice(from), [
      `{"text":"Bonsoir 👋","type":"chat","user":${leaUser}}`,
      `{"text":"Restez cool","type":"chat","user":${modUser}}`,
      `{"count":12,"type":"like","user":${hugoUser}}`,
      `{"gift":{"coins":1,"id":5655,"name":"Rose"},"repeat":5,"type":"gift","user":${hugoUser}}`,
      `{"gift":{"coins":29999,"id":6369,"name":"Lion"},"repeat":1,"type":"gift","user":${leaUser}}`,
      `{"type":"follow","user":${hugoUser}}`,
      `{"type":"follow","user":${modUser}}`,
      `{"type":"share","user":${leaUser}}`,
      `{"type":"join","user":${hugoUser}}`,
      '{"count":1234,"type":"viewers"}',
      // Lea's streak was still open when the live ended: it counts then.
      `{"gift":{"coins":1,"id":5655,"name":"Rose"},"repeat":2,"type":"gift","user":${leaUser}}`,
      '{"status":"ended","type":"live"}',
    ]);
    for (const frame of frames) assert.deepEqual(checkFeedFrame(frame), [], frame);
  } finally {
    await relay.close();
  }
});
