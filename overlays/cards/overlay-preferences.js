// How an overlay page reads its own link and keeps its settings current on
// the hosted overlay server. Used by pages that need no options.
const REQUEST_TIMEOUT_MS = 5000;
const MAX_LENGTH = 65536;
const INTERVAL_MS = 1000;

// Reads a page query: which pairs are credentials, whether the page is a
// preview, and whether its settings come from the server ("cloud") or from
// visual keys written into an older link.
export function overlaySource(query, options = {}) {
  const params = query instanceof URLSearchParams ? new URLSearchParams(query) : new URLSearchParams(String(query ?? ""));
  const credentials = new URLSearchParams();
  // Every value goes on, duplicates included: refusing ambiguous credentials
  // is the server's decision, not the page's.
  for (const value of params.getAll("streamer")) credentials.append("streamer", value);
  for (const value of params.getAll("token")) credentials.append("token", value);
  const legacyVisualKeys = Array.isArray(options.legacyVisualKeys) ? options.legacyVisualKeys : [];
  const anonymousPreview = options.allowAnonymousPreview === true && !params.get("token") && params.has("preview");
  const preview = options.preview === true || options.showcase === true || anonymousPreview;
  const cloud = !preview && !legacyVisualKeys.some((key) => params.has(key));
  return {
    params,
    credentials,
    preview,
    cloud,
    url(path, base) {
      const origin = new URL(base);
      const target = new URL(path, origin);
      if (target.origin !== origin.origin || target.username || target.password) {
        throw new Error("Invalid overlay resource origin");
      }
      target.search = credentials.toString();
      return target.href;
    },
  };
}

// Polls one JSON resource with conditional requests. `apply` gets the body's
// settings and the body; `denied` runs once when access is refused, and the
// loop then stops for good. Any other failure keeps the last settings.
export function watchPreferences(path, apply, denied) {
  const address = overlaySource(location.search).url(path, location.href);
  let stopped = false;
  let timer = null;
  let etag = "";
  let controller = null;

  async function poll() {
    timer = null;
    const current = new AbortController();
    controller = current;
    const deadline = setTimeout(() => current.abort(), REQUEST_TIMEOUT_MS);
    try {
      const headers = etag ? { "If-None-Match": etag } : {};
      const response = await fetch(address, { cache: "no-store", redirect: "error", signal: current.signal, headers });
      if (stopped) return;
      if (response.status === 401 || response.status === 403) {
        stopped = true;
        denied();
        return;
      }
      if (response.status !== 304) {
        if (response.status < 200 || response.status > 299) throw new Error("Preferences unavailable");
        const text = await response.text();
        if (text.length > MAX_LENGTH) throw new Error("Invalid preferences");
        const body = JSON.parse(text);
        if (stopped) return;
        apply(body.settings, body);
        // Taken only after apply succeeded, so a refused body is fetched whole again.
        etag = response.headers.get("ETag") ?? "";
      }
    } catch {
      // Transient: keep the last settings and the last ETag, retry after the pause.
    } finally {
      clearTimeout(deadline);
      if (controller === current) controller = null;
    }
    if (!stopped) timer = setTimeout(poll, INTERVAL_MS);
  }

  function stop() {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    controller?.abort();
  }

  addEventListener("pagehide", stop, { once: true });
  poll();
  return stop;
}
