// The rehearsal feed held to the same shape table as the TikTok relay's
// (tests/feed/feed_shape.mjs): a fast simulation is played until every kind
// of frame it sends has been seen, and each frame is checked.
// SIMSERVER_BINARY is the built server (set by CTest).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { test } from 'node:test';
import WebSocket from 'ws';
import { checkFeedFrame } from '../../../tests/feed/feed_shape.mjs';

const DEADLINE_MS = 120_000;

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('every frame of the rehearsal feed passes the shared feed shape check', async () => {
  const port = await freePort();
  const server = spawn(process.env.SIMSERVER_BINARY, ['--simulation'], { stdio: ['pipe', 'pipe', 'ignore'] });
  server.stdout.resume();
  const send = (id, data) => server.stdin.write(`${JSON.stringify({ data, id })}\n`);
  send(1, { action: 'start', endpoint: `ws://127.0.0.1:${port}`, rates: { likes: 10000, messages: 200, follows: 200 } });
  const wanted = ['like', 'chat', 'follow', 'gift', 'join', 'share'];
  const seen = new Map();
  let timer;
  try {
    await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`missing kinds: ${wanted.filter((k) => !seen.has(k))}`)), DEADLINE_MS);
      const connect = () => {
        const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
        socket.on('error', () => setTimeout(connect, 50));
        socket.on('message', (data) => {
          const text = String(data);
          const kind = JSON.parse(text).type;
          if (!seen.has(kind)) seen.set(kind, []);
          if (seen.get(kind).length < 20) seen.get(kind).push(text);
          if (wanted.every((k) => seen.has(k))) {
            socket.close();
            resolve();
          }
        });
      };
      connect();
    });
  } finally {
    clearTimeout(timer);
    server.kill('SIGKILL');
  }
  for (const frames of seen.values()) {
    for (const frame of frames) assert.deepEqual(checkFeedFrame(frame), [], frame);
  }
});
