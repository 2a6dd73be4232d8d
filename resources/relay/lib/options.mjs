// The relay's command line and environment. Every outside endpoint is a
// setting, so tests (and a packager) can point the relay elsewhere.
//
//   relay --username NAME [--listen ws://127.0.0.1:8080]
//   VEY_RELAY_SIGN_URL       signing service base address (the client's default otherwise)
//   VEY_RELAY_SIGN_KEY       signing service key, if any (never logged)
//   VEY_RELAY_TIKTOK_WEB     TikTok web host     (default www.tiktok.com)
//   VEY_RELAY_TIKTOK_WEBCAST TikTok webcast host (default webcast.tiktok.com)
//   VEY_RELAY_BACKOFF_MS     first and largest reconnection delays, "first,max"
//   VEY_RELAY_JOIN_TIMEOUT_MS how long a join may take before it is tried again

export const DEFAULT_LISTEN = 'ws://127.0.0.1:8080';
const USERNAME = /^[a-z0-9._]{1,64}$/;

export function parseOptions(argv, env) {
  const options = { listen: DEFAULT_LISTEN, username: '' };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = argv[i + 1];
    if ((arg === '--username' || arg === '--listen') && value !== undefined) {
      options[arg.slice(2)] = value;
      i += 1;
    } else {
      return { error: `argument inconnu : ${arg}` };
    }
  }
  options.username = options.username.trim().replace(/^@/, '').toLowerCase();
  if (!USERNAME.test(options.username)) return { error: 'pseudo TikTok invalide' };

  options.signUrl = env.VEY_RELAY_SIGN_URL || '';
  options.signKey = env.VEY_RELAY_SIGN_KEY || '';
  options.webHost = env.VEY_RELAY_TIKTOK_WEB || '';
  options.webcastHost = env.VEY_RELAY_TIKTOK_WEBCAST || '';
  for (const [name, host] of [['VEY_RELAY_TIKTOK_WEB', options.webHost], ['VEY_RELAY_TIKTOK_WEBCAST', options.webcastHost]]) {
    if (host && !/^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/.test(host)) return { error: `${name} invalide` };
  }
  if (options.signUrl) {
    let url;
    try {
      url = new URL(options.signUrl);
    } catch {
      return { error: 'VEY_RELAY_SIGN_URL invalide' };
    }
    // The key travels to this service: never in clear over the network.
    const local = ['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname);
    if (url.protocol !== 'https:' && !(url.protocol === 'http:' && local)) return { error: 'VEY_RELAY_SIGN_URL doit être en https://' };
  }
  if (env.VEY_RELAY_BACKOFF_MS) {
    const match = /^([0-9]{1,7}),([0-9]{1,7})$/.exec(env.VEY_RELAY_BACKOFF_MS);
    if (!match || Number(match[1]) < 1 || Number(match[2]) < Number(match[1])) return { error: 'VEY_RELAY_BACKOFF_MS invalide' };
    options.backoff = { firstMs: Number(match[1]), maxMs: Number(match[2]) };
  }
  if (env.VEY_RELAY_JOIN_TIMEOUT_MS) {
    if (!/^[0-9]{1,7}$/.test(env.VEY_RELAY_JOIN_TIMEOUT_MS) || Number(env.VEY_RELAY_JOIN_TIMEOUT_MS) < 1) {
      return { error: 'VEY_RELAY_JOIN_TIMEOUT_MS invalide' };
    }
    options.joinTimeoutMs = Number(env.VEY_RELAY_JOIN_TIMEOUT_MS);
  }
  return options;
}
