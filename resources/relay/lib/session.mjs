// One streamer's live, followed through the TikTok client: joins it, turns
// its events into feed frames, and joins again with a growing delay when the
// link drops. A live that is not on, does not exist, is private or has ended
// is a final state: the relay says so and waits to be stopped.
import { EVENT_KINDS, GiftStreaks, framesFor, liveFrame } from './feed.mjs';

export const DEFAULT_BACKOFF = { firstMs: 1_000, maxMs: 60_000 };
// A join that has not come through by then (an upstream that accepted the
// request and stays silent) is given up and tried again.
export const DEFAULT_JOIN_TIMEOUT_MS = 30_000;

class JoinTimeoutError extends Error {}

// What a failed join means for the streamer. The client has no error codes
// for these cases, only error classes and TikTok's own messages.
export function classifyJoinError(error) {
  const name = error?.constructor?.name ?? error?.name ?? '';
  const message = String(error?.message ?? '');
  if (name === 'UserOfflineError') return 'offline';
  if (/user_not_found|19881007|user not found|doesn.t exist/i.test(message)) return 'not_found';
  if (/private/i.test(message)) return 'private';
  return 'retry';
}

export class LiveSession {
  // createConnection(username) → an event emitter with connect() and
  // disconnect() (the TikTok client, or a fake in tests).
  // publish(frame) sends one frame object to every feed client.
  constructor({
    username, createConnection, publish, backoff = DEFAULT_BACKOFF, joinTimeoutMs = DEFAULT_JOIN_TIMEOUT_MS,
    log = () => {}, setTimer = setTimeout, clearTimer = clearTimeout,
  }) {
    this.joinTimeoutMs = joinTimeoutMs;
    this.username = username;
    this.createConnection = createConnection;
    this.publish = publish;
    this.backoff = backoff;
    this.log = log;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.status = null;
    this.attempt = 0;
    this.connection = null;
    this.timer = null;
    this.stopped = false;
    this.streaks = new GiftStreaks();
  }

  start() {
    this.setStatus('connecting');
    this.join();
  }

  stop() {
    this.stopped = true;
    if (this.timer) this.clearTimer(this.timer);
    this.timer = null;
    this.drop();
  }

  setStatus(status) {
    if (status === this.status) return;
    this.status = status;
    this.publish(liveFrame(status));
  }

  // The delay before the next attempt: doubled after each failure, bounded.
  nextDelay() {
    const delay = Math.min(this.backoff.firstMs * 2 ** Math.min(this.attempt, 30), this.backoff.maxMs);
    this.attempt += 1;
    return delay;
  }

  drop() {
    const connection = this.connection;
    this.connection = null;
    if (!connection) return;
    connection.removeAllListeners?.();
    // Errors after we let go belong to nobody.
    connection.on?.('error', () => {});
    Promise.resolve()
      .then(() => connection.disconnect?.())
      .catch(() => {});
  }

  async join() {
    if (this.stopped) return;
    this.drop();
    let connection;
    try {
      connection = this.createConnection(this.username);
    } catch (error) {
      this.failed(error);
      return;
    }
    this.connection = connection;
    const mine = () => this.connection === connection && !this.stopped;
    for (const kind of EVENT_KINDS) {
      connection.on(kind, (data) => {
        if (!mine()) return;
        try {
          for (const frame of framesFor(kind, data, this.streaks)) this.publish(frame);
        } catch (error) {
          this.log(`event ${kind} ignored: ${error?.message ?? error}`);
        }
      });
    }
    connection.on('streamEnd', () => {
      if (!mine()) return;
      for (const frame of this.streaks.flush()) this.publish(frame);
      this.setStatus('ended');
      this.drop();
    });
    connection.on('disconnected', () => {
      if (!mine() || this.status !== 'connected') return;
      this.lost();
    });
    // A failed join is reported once, below; the client's own error events
    // only say something new once the live is joined.
    connection.on('error', (problem) => {
      if (mine() && this.status === 'connected') this.log(`client error: ${problem?.info ?? ''} ${problem?.exception?.message ?? ''}`);
    });
    let deadline;
    try {
      await Promise.race([
        connection.connect(),
        new Promise((_, reject) => {
          deadline = setTimeout(() => reject(new JoinTimeoutError(`no answer within ${this.joinTimeoutMs} ms`)), this.joinTimeoutMs);
        }),
      ]);
    } catch (error) {
      if (mine()) this.failed(error);
      return;
    } finally {
      clearTimeout(deadline);
    }
    if (!mine()) return;
    this.attempt = 0;
    this.setStatus('connected');
  }

  failed(error) {
    const verdict = classifyJoinError(error);
    this.log(`join failed (${verdict}): ${error?.message ?? error}`);
    if (verdict !== 'retry') {
      this.setStatus(verdict);
      this.drop();
      return;
    }
    this.lost();
  }

  lost() {
    this.drop();
    this.setStatus('reconnecting');
    const delay = this.nextDelay();
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.join();
    }, delay);
  }
}
