// The local relay: follows the streamer's TikTok LIVE and serves it to the
// engine on `ws_url`, in the feed the simulation server speaks.
//
// Exit status: 0 when stopped, 2 for a bad command line, 3 when the port is
// taken, 4 when listening fails otherwise. Standard output stays silent;
// standard error gets short diagnostics (never the signing key).
import http from 'node:http';
import https from 'node:https';
import { TikTokLiveConnection, SignConfig } from 'tiktok-live-connector';
import { parseOptions } from './lib/options.mjs';
import { FeedServer, parseListenAddress } from './lib/server.mjs';
import { LiveSession } from './lib/session.mjs';

function say(text) {
  process.stderr.write(`relay: ${text}\n`);
}

function fail(status, text) {
  say(text);
  process.exit(status);
}

// The largest answer read from TikTok or the signing service, and the largest
// message of the live's WebSocket: anything bigger is refused while it comes,
// never held whole in memory.
const MAX_ANSWER_BYTES = 16 * 1024 * 1024;
// A request to the signing service that has not been answered by then fails.
const SIGN_TIMEOUT_MS = 20_000;

// The HTTP agents of the client's requests to TikTok: one connection per
// request, cut off once it has brought more than MAX_ANSWER_BYTES.
function boundedAgent(Agent) {
  return new (class extends Agent {
    createConnection(...args) {
      const socket = super.createConnection(...args);
      let received = 0;
      socket?.on('data', (chunk) => {
        received += chunk.length;
        if (received > MAX_ANSWER_BYTES) socket.destroy(new Error('réponse trop volumineuse'));
      });
      return socket;
    }
  })({ keepAlive: false });
}

function connectionFactory(options) {
  if (options.signUrl) SignConfig.basePath = options.signUrl;
  // Read by the client when it makes its signing client, at its first join.
  SignConfig.baseOptions = {
    ...SignConfig.baseOptions,
    timeout: SIGN_TIMEOUT_MS,
    maxContentLength: MAX_ANSWER_BYTES,
    maxBodyLength: MAX_ANSWER_BYTES,
  };
  const agent = { http: boundedAgent(http.Agent), https: boundedAgent(https.Agent) };
  const webConfigOverrides = {};
  if (options.webHost) {
    webConfigOverrides.TIKTOK_HOST_WEB = options.webHost;
    webConfigOverrides.TIKTOK_HTTP_ORIGIN = `https://${options.webHost}`;
  }
  if (options.webcastHost) webConfigOverrides.TIKTOK_HOST_WEBCAST = options.webcastHost;
  return (username) =>
    new TikTokLiveConnection(username, {
      // Messages from before the join would come again at every reconnection.
      processInitialData: false,
      signApiKey: options.signKey || undefined,
      webConfigOverrides,
      webClientOptions: { agent },
      wsClientOptions: { maxPayload: MAX_ANSWER_BYTES },
    });
}

async function main() {
  const options = parseOptions(process.argv.slice(2), process.env);
  if (options.error) fail(2, options.error);
  const address = parseListenAddress(options.listen);
  if (address.error) fail(2, `--listen : ${address.error}`);

  const server = new FeedServer();
  try {
    await server.listen(address);
  } catch (error) {
    fail(error?.code === 'EADDRINUSE' ? 3 : 4, `écoute impossible sur ${options.listen} (${error?.code ?? error?.message})`);
  }

  const session = new LiveSession({
    username: options.username,
    createConnection: connectionFactory(options),
    publish: (frame) => server.publish(frame, { sticky: frame.type === 'live' }),
    backoff: options.backoff,
    joinTimeoutMs: options.joinTimeoutMs,
    log: say,
  });

  // Whatever the client throws from inside its own callbacks must not end
  // the live: the odd message is dropped and the relay goes on.
  process.on('uncaughtException', (error) => say(`ignored: ${error?.message ?? error}`));
  process.on('unhandledRejection', (error) => say(`ignored: ${error?.message ?? error}`));

  const stop = () => {
    session.stop();
    server.close().finally(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  session.start();
}

// Not a top-level await: the packaged executable runs this as CommonJS.
main();
