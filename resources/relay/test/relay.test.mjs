// The relay program itself: its command line, its port, and the feed it
// serves. Its upstream (TikTok and the signing service) points at a closed
// loopback port, so it never reaches the network: the live stays
// "reconnecting", which is all the feed can show without TikTok.
// RELAY_COMMAND runs the packaged executable instead of the script.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { checkFeedFrame } from '../../../tests/feed/feed_shape.mjs';

const DEADLINE_MS = 120_000;
const command = process.env.RELAY_COMMAND
  ? [process.env.RELAY_COMMAND]
  : [process.execPath, fileURLToPath(new URL('../main.mjs', import.meta.url))];

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A loopback port with nothing behind it.
const closed = '127.0.0.1:9';

function startRelay(args, env = {}) {
  const child = spawn(command[0], [...command.slice(1), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      VEY_RELAY_SIGN_URL: `http://${closed}`,
      VEY_RELAY_TIKTOK_WEB: closed,
      VEY_RELAY_TIKTOK_WEBCAST: closed,
      VEY_RELAY_BACKOFF_MS: '50,200',
      ...env,
    },
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr })));
  return { child, exited };
}

function withDeadline(promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${DEADLINE_MS} ms`)), DEADLINE_MS);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// Connects (retrying while the relay starts) and collects frames until one
// satisfies `until`.
async function collectFrames(port, until) {
  for (;;) {
    try {
      return await new Promise((resolve, reject) => {
        const frames = [];
        const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
        socket.on('error', reject);
        socket.on('message', (data) => {
          frames.push(String(data));
          if (until(frames)) {
            socket.close();
            resolve(frames);
          }
        });
      });
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

test('serves the live’s state on the listen address in the feed’s shape, and stops on SIGTERM', async () => {
  const port = await freePort();
  const relay = startRelay(['--username', '@Streamer', '--listen', `ws://localhost:${port}/feed`]);
  try {
    const frames = await withDeadline(
      collectFrames(port, (got) => got.some((f) => f.includes('"reconnecting"'))),
      'reconnecting state',
    );
    for (const frame of frames) assert.deepEqual(checkFeedFrame(frame), [], frame);
    // A client that joins later learns the current state at once.
    const late = await withDeadline(collectFrames(port, (got) => got.length >= 1), 'first frame');
    assert.deepEqual(late, ['{"status":"reconnecting","type":"live"}']);
  } finally {
    relay.child.kill('SIGTERM');
  }
  const end = await withDeadline(relay.exited, 'exit');
  assert.equal(end.code, 0);
  assert.equal(end.stdout, '', 'standard output stays silent');
});

test('refuses what it cannot serve, with its exit status', async () => {
  const taken = createServer();
  await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
  const takenPort = taken.address().port;
  try {
    const cases = [
      [['--username', 'streamer', '--listen', `ws://127.0.0.1:${takenPort}`], 3],
      [['--username', 'streamer', '--listen', 'ws://192.0.2.10:8080'], 2],
      [['--username', 'streamer', '--listen', 'wss://127.0.0.1:8080'], 2],
      [['--username', 'not a name', '--listen', 'ws://127.0.0.1:8080'], 2],
      [['--username', 'streamer', '--verbose'], 2],
      [[], 2],
    ];
    for (const [args, status] of cases) {
      const end = await withDeadline(startRelay(args).exited, 'exit');
      assert.equal(end.code, status, `${args.join(' ')}: ${end.stderr}`);
    }
  } finally {
    taken.close();
  }
});

// Opens a feed connection with these headers: the socket once open, or the
// refusal's HTTP status.
function attempt(port, headers = {}) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { headers });
    socket.on('open', () => resolve({ socket }));
    socket.on('unexpected-response', (_, response) => resolve({ status: response.statusCode }));
    socket.on('error', (error) => resolve({ error }));
  });
}

test('refuses web pages, and keeps a place for the engine when idle clients hold the others', async () => {
  const port = await freePort();
  const relay = startRelay(['--username', 'streamer', '--listen', `ws://127.0.0.1:${port}`]);
  const held = [];
  try {
    await withDeadline(collectFrames(port, (got) => got.length >= 1), 'first frame');
    for (const origin of ['https://evil.example', 'null', `http://127.0.0.1:${port}`]) {
      for (const headers of [{ Origin: origin }, { Origin: origin, 'User-Agent': 'vey-engine' }]) {
        assert.equal((await withDeadline(attempt(port, headers), 'refusal')).status, 403, JSON.stringify(headers));
      }
    }
    for (;;) {
      const got = await withDeadline(attempt(port), 'connection');
      if (!got.socket) {
        assert.equal(got.status, 503, 'a client beyond the places is refused');
        break;
      }
      held.push(got.socket);
      assert.ok(held.length <= 64, 'the places are bounded');
    }
    const closed = new Promise((resolve) => held[0].once('close', resolve));
    const engine = await withDeadline(attempt(port, { 'User-Agent': 'vey-engine' }), 'engine connection');
    assert.ok(engine.socket, 'the engine gets in');
    const first = await withDeadline(new Promise((resolve) => engine.socket.once('message', (data) => resolve(String(data)))), 'state');
    assert.match(first, /"type":"live"/);
    await withDeadline(closed, 'the oldest other client let go');
    engine.socket.close();
  } finally {
    for (const socket of held) socket.terminate();
    relay.child.kill('SIGTERM');
  }
  assert.equal((await withDeadline(relay.exited, 'exit')).code, 0);
});

// A signing service on loopback that takes every request and answers it
// with `answer(request, response)`; it counts what it managed to send.
async function upstream(answer) {
  const state = { requests: 0, sent: 0, server: null, port: 0 };
  state.server = createHttpServer((request, response) => {
    state.requests += 1;
    answer(request, response, state);
  });
  await new Promise((resolve) => state.server.listen(0, '127.0.0.1', resolve));
  state.port = state.server.address().port;
  return state;
}

// Answers `total` bytes as fast as the relay takes them; `state.sent` is the
// most any one answer got through.
function endless(total) {
  return (request, response, state) => {
    response.writeHead(200, { 'Content-Type': 'application/json' });
    const chunk = Buffer.alloc(1024 * 1024, 0x20);
    let sent = 0;
    const more = () => {
      while (sent < total && !response.destroyed) {
        sent += chunk.length;
        state.sent = Math.max(state.sent, sent);
        if (!response.write(chunk)) return response.once('drain', more);
      }
      response.end();
    };
    more();
  };
}

test('an upstream that stays silent or answers without end leaves the live neither connecting nor swelling', async () => {
  const cases = [
    ['silent', () => {}],
    ['huge', endless(300 * 1024 * 1024)],
  ];
  for (const [name, answer] of cases) {
    const sign = await upstream(answer);
    const port = await freePort();
    const relay = startRelay(['--username', 'streamer', '--listen', `ws://127.0.0.1:${port}`], {
      VEY_RELAY_SIGN_URL: `http://127.0.0.1:${sign.port}`,
      // Long enough for the client to try TikTok's own hosts (closed) first.
      VEY_RELAY_JOIN_TIMEOUT_MS: '20000',
    });
    try {
      const frames = await withDeadline(
        collectFrames(port, (got) => got.some((f) => f.includes('"reconnecting"'))),
        `reconnecting state (${name})`,
      );
      assert.ok(frames.includes('{"status":"connecting","type":"live"}'), name);
      assert.ok(sign.requests >= 1, `${name}: the join reached the signing service`);
      // What the relay read of the huge answer: a bounded part of it (plus
      // what the sockets' buffers held).
      assert.ok(sign.sent < 64 * 1024 * 1024, `${name}: ${sign.sent} bytes taken`);
    } finally {
      relay.child.kill('SIGTERM');
      sign.server.closeAllConnections();
      sign.server.close();
    }
    assert.equal((await withDeadline(relay.exited, 'exit')).code, 0, name);
  }
});
