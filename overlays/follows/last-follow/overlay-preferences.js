// Keeps the last-follow page's settings current on the hosted overlay server.
// Both credentials always travel, once each (empty when the link lacks one),
// so the server answers every malformed link the same way.
const REQUEST_TIMEOUT_MS = 5000;
const MAX_LENGTH = 65536;
const INTERVAL_MS = 1000;

function resourceAddress(path) {
  const page = new URLSearchParams(location.search);
  const address = new URL(path, location.href);
  address.search = "";
  address.searchParams.set("streamer", page.get("streamer") ?? "");
  address.searchParams.set("token", page.get("token") ?? "");
  return address.href;
}

// `apply` gets the body's settings member; `denied` runs once on 401 or 403
// and the loop then stops for good. Other failures keep the last settings.
export function watchPreferences(path, apply, denied) {
  const address = resourceAddress(path);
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
        apply(body.settings);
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
