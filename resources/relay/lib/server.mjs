// The feed's WebSocket server, on the address of the engine's `ws_url`
// setting. Like the simulation server, it only ever listens on this
// computer, ignores what clients send, and drops a client that cannot keep
// up rather than queueing without bound.
import { WebSocketServer } from 'ws';
import { frameText } from './feed.mjs';

const MAX_QUEUED_BYTES = 8 * 1024 * 1024;
const MAX_INCOMING_BYTES = 64 * 1024;
export const MAX_CLIENTS = 32;
// The engine names itself with this User-Agent: a place is always kept for it.
export const ENGINE_USER_AGENT = 'vey-engine';

// "ws://host[:port][/path]" → { host, port } on a loopback address, or an
// error text. "localhost" is listened on as 127.0.0.1, as the simulation
// server does.
export function parseListenAddress(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return { error: 'adresse illisible' };
  }
  if (url.protocol !== 'ws:') return { error: 'seul ws:// est accepté' };
  let host = url.hostname;
  if (host === 'localhost') host = '127.0.0.1';
  if (host === '[::1]') host = '::1';
  const loopback = host === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
  if (!loopback) return { error: 'adresse hors de cet ordinateur' };
  const port = url.port === '' ? 80 : Number(url.port);
  return { host, port };
}

function isEngine(req) {
  return req.headers['user-agent'] === ENGINE_USER_AGENT;
}

export class FeedServer {
  constructor() {
    this.server = null;
    this.last = new Map(); // frames every newcomer gets first, by type
  }

  // Resolves once listening; rejects with the listen error (EADDRINUSE…).
  listen({ host, port }) {
    return new Promise((resolve, reject) => {
      const server = new WebSocketServer({
        host,
        port,
        maxPayload: MAX_INCOMING_BYTES,
        perMessageDeflate: false,
        verifyClient: ({ req }, done) => this.admit(server, req, done),
      });
      const onError = (error) => {
        server.close();
        reject(error);
      };
      server.once('error', onError);
      server.once('listening', () => {
        server.off('error', onError);
        server.on('error', () => {});
        this.server = server;
        resolve(server.address());
      });
      server.on('connection', (socket, req) => {
        socket.engine = isEngine(req);
        socket.on('error', () => socket.terminate());
        socket.on('message', () => {}); // the feed has no requests
        for (const text of this.last.values()) socket.send(text);
      });
    });
  }

  // A web page open in the streamer's browser can reach this computer's
  // ports too: browsers always say where a page comes from, the engine never
  // does. Beyond MAX_CLIENTS, only the engine gets in, in the place of the
  // oldest other client.
  admit(server, req, done) {
    if (req.headers.origin !== undefined) return done(false, 403);
    const open = [...server.clients].filter((socket) => socket.readyState === socket.OPEN);
    if (open.length < MAX_CLIENTS) return done(true);
    if (!isEngine(req)) return done(false, 503);
    open.find((socket) => !socket.engine)?.terminate();
    return done(true);
  }

  // `sticky` frames (the live's state) are also replayed to clients that
  // connect later, so an engine that reconnects learns where the live is.
  publish(frame, { sticky = false } = {}) {
    const text = frameText(frame);
    if (sticky) this.last.set(frame.type, text);
    if (!this.server) return;
    for (const socket of this.server.clients) {
      if (socket.readyState !== socket.OPEN) continue;
      if (socket.bufferedAmount + text.length > MAX_QUEUED_BYTES) {
        socket.terminate();
        continue;
      }
      socket.send(text);
    }
  }

  close() {
    if (!this.server) return Promise.resolve();
    const server = this.server;
    this.server = null;
    for (const socket of server.clients) socket.terminate();
    return new Promise((resolve) => server.close(() => resolve()));
  }
}
