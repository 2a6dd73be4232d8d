// The live session against a fake TikTok client (an event emitter with the
// client's connect/disconnect and events): joining, reconnecting with
// back-off, and the final states.
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { test } from 'node:test';
import { LiveSession, classifyJoinError } from '../lib/session.mjs';
import { frameText } from '../lib/feed.mjs';
import { events } from './events.mjs';

class UserOfflineError extends Error {}

// One scripted answer per join: 'ok', or an error to throw.
function harness(answers) {
  const frames = [];
  const delays = [];
  const connections = [];
  let pending = null;
  const session = new LiveSession({
    username: 'streamer',
    publish: (frame) => frames.push(frameText(frame)),
    backoff: { firstMs: 100, maxMs: 1_000 },
    setTimer: (fn, ms) => {
      delays.push(ms);
      pending = fn;
      return {};
    },
    clearTimer: () => {
      pending = null;
    },
    createConnection: () => {
      const connection = new EventEmitter();
      const answer = answers.shift() ?? 'ok';
      connection.connect = async () => {
        if (answer !== 'ok') throw answer;
      };
      connection.disconnect = async () => {
        connection.disconnected = true;
      };
      connections.push(connection);
      return connection;
    },
  });
  const flush = () => new Promise((resolve) => setImmediate(resolve));
  const fire = async () => {
    const fn = pending;
    pending = null;
    fn();
    await flush();
  };
  const statuses = () => frames.filter((f) => f.includes('"live"')).map((f) => JSON.parse(f).status);
  return { session, frames, delays, connections, flush, fire, statuses, hasTimer: () => pending !== null };
}

test('a dropped join is tried again after 100, 200, 400… ms, bounded, and the delay starts over once joined', async () => {
  const h = harness([new Error('socket hang up'), new Error('ETIMEDOUT'), new Error('502'), new Error('502'), new Error('502'), 'ok']);
  h.session.start();
  await h.flush();
  for (let i = 0; i < 5; i += 1) await h.fire();
  assert.deepEqual(h.delays, [100, 200, 400, 800, 1_000]);
  assert.deepEqual(h.statuses(), ['connecting', 'reconnecting', 'connected']);
  // Connected, then the link drops: the next delay is the first one again.
  h.connections.at(-1).emit('disconnected', { code: 1006 });
  await h.flush();
  assert.deepEqual(h.delays.at(-1), 100);
  assert.deepEqual(h.statuses().at(-1), 'reconnecting');
  await h.fire();
  assert.deepEqual(h.statuses().at(-1), 'connected');
  // An old connection that speaks after being replaced is not heard.
  h.connections[0].emit('chat', events.chat);
  assert.equal(h.frames.filter((f) => f.includes('"chat"')).length, 0);
  h.connections.at(-1).emit('chat', events.chat);
  assert.equal(h.frames.filter((f) => f.includes('"chat"')).length, 1);
  h.session.stop();
  assert.equal(h.hasTimer(), false);
});

test('a live that is not on, does not exist or is private is a final state: no retry', async () => {
  const cases = [
    [new UserOfflineError("The requested user isn't online :("), 'offline'],
    [new Error('API Error 19881007 (user_not_found)'), 'not_found'],
    [new Error('This account is private'), 'private'],
  ];
  for (const [error, status] of cases) {
    const h = harness([error]);
    h.session.start();
    await h.flush();
    assert.deepEqual(h.statuses(), ['connecting', status]);
    assert.equal(h.hasTimer(), false, status);
    assert.equal(classifyJoinError(error), status);
  }
});

test('the live’s end closes open gift streaks, says "ended" and does not reconnect', async () => {
  const h = harness(['ok']);
  h.session.start();
  await h.flush();
  const connection = h.connections[0];
  connection.emit('gift', events.giftStreak[0]);
  connection.emit('gift', events.giftStreak[1]);
  connection.emit('streamEnd', { action: 3 });
  connection.emit('disconnected', { code: 1000 });
  await h.flush();
  assert.deepEqual(h.statuses(), ['connecting', 'connected', 'ended']);
  assert.equal(h.frames.filter((f) => f.includes('"gift"')).length, 1);
  assert.equal(JSON.parse(h.frames.find((f) => f.includes('"gift"'))).repeat, 4);
  assert.equal(h.hasTimer(), false);
  assert.equal(connection.disconnected, true);
});

test('an event whose reading throws is dropped and the live goes on', async () => {
  const h = harness(['ok']);
  h.session.start();
  await h.flush();
  const hostile = { get user() { throw new Error('getter'); } };
  assert.doesNotThrow(() => h.connections[0].emit('chat', hostile));
  h.connections[0].emit('like', events.like);
  assert.equal(h.frames.filter((f) => f.includes('"like"')).length, 1);
});
