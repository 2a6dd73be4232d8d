import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as shared from "./overlay-preferences.js";
import * as perFolder from "../likes/goals/overlay-preferences.js";
import * as lastFollow from "../follows/last-follow/overlay-preferences.js";

const TOKEN = `ovl_${"a".repeat(43)}`;

describe("overlaySource", () => {
  it.each([
    ["credentials in query order, streamers first", "token=t1&streamer=a&x=1&streamer=b&token=t2", {}, "streamer=a&streamer=b&token=t1&token=t2", false, true],
    ["no credentials", "titleSize=40", {}, "", false, true],
    ["legacy visual key makes settings local", "streamer=a&token=t&titleSize=40", { legacyVisualKeys: ["titleSize"] }, "streamer=a&token=t", false, false],
    ["preview option", "streamer=a", { preview: true }, "streamer=a", true, false],
    ["showcase option", "", { showcase: true }, "", true, false],
    ["anonymous preview without token", "preview=0", { allowAnonymousPreview: true }, "", true, false],
    ["anonymous preview refused with a token", "preview=1&token=t", { allowAnonymousPreview: true }, "token=t", false, true],
    ["anonymous preview with an empty first token", "preview&token=&token=t", { allowAnonymousPreview: true }, "token=&token=t", true, false],
    ["preview key alone selects nothing", "preview=1", {}, "", false, true],
  ])("%s", (_, query, options, credentials, preview, cloud) => {
    const source = overlaySourceOf(query, options);
    expect(source.credentials.toString()).toBe(credentials);
    expect(source.preview).toBe(preview);
    expect(source.cloud).toBe(cloud);
  });

  it("accepts an already parsed query", () => {
    expect(shared.overlaySource(new URLSearchParams("streamer=a&token=t")).credentials.toString()).toBe("streamer=a&token=t");
  });

  it.each([
    ["./config", "https://overlays.example/overlays/top-gift/overlay?streamer=a&token=t&x=1", "https://overlays.example/overlays/top-gift/config?streamer=a&token=t"],
    ["/overlays/cards/config", "https://overlays.example/overlay?streamer=a&token=t", "https://overlays.example/overlays/cards/config?streamer=a&token=t"],
    ["./config#part", "https://overlays.example/o/overlay?streamer=a&token=t", "https://overlays.example/o/config?streamer=a&token=t#part"],
  ])("url(%s) keeps the page origin and only the credentials", (path, base, expected) => {
    expect(shared.overlaySource(new URL(base).search).url(path, base)).toBe(expected);
  });

  it("url without credentials has no query at all", () => {
    expect(shared.overlaySource("?a=1").url("./config?x=1", "https://h.example/p/overlay")).toBe("https://h.example/p/config");
  });

  it.each(["https://other.example/config", "//other.example/config", "https://user:pw@h.example/config", "http://h.example/config"])(
    "url refuses %s",
    (path) => {
      expect(() => shared.overlaySource("").url(path, "https://h.example/p/overlay")).toThrow("Invalid overlay resource origin");
    },
  );
});

function overlaySourceOf(query, options) {
  return shared.overlaySource(query, options);
}

// A scripted server: each poll takes the next answer.
function fakeServer(answers) {
  const requests = [];
  const fetch = vi.fn((address, init) => {
    requests.push({ address, init });
    const answer = answers.shift() ?? { status: 304 };
    if (answer.error) return Promise.reject(new TypeError(answer.error));
    if (answer.hang) {
      return new Promise((_, reject) => init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    }
    const headers = answer.etag ? { ETag: answer.etag } : {};
    const body = answer.status === 304 ? null : answer.body ?? JSON.stringify({ settings: answer.settings ?? {} });
    return Promise.resolve(new Response(body, { status: answer.status ?? 200, headers }));
  });
  return { fetch, requests };
}

function pageAt(href) {
  const url = new URL(href);
  const listeners = {};
  vi.stubGlobal("location", { href: url.href, search: url.search });
  vi.stubGlobal("addEventListener", (type, listener) => {
    listeners[type] = listener;
  });
  return listeners;
}

const variants = [
  { name: "shared", watch: (path, apply, denied) => shared.watchPreferences(path, apply, denied), maxLength: 65536, interval: 1000 },
  { name: "per-folder with options", watch: (path, apply, denied) => perFolder.watchPreferences(path, apply, denied, { maxLength: 300, interval: 1200 }), maxLength: 300, interval: 1200 },
];

describe.each(variants)("watchPreferences ($name)", ({ watch, maxLength, interval }) => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  async function poll(times = 1) {
    for (let index = 0; index < times; index += 1) await vi.advanceTimersByTimeAsync(interval);
  }

  it("sends the credentials, no-store, redirect error and the last ETag only after apply succeeded", async () => {
    pageAt(`https://h.example/overlays/top-gift/overlay?streamer=a&token=${TOKEN}&font=x`);
    const server = fakeServer([
      { settings: { n: 1 }, etag: '"v1"' },
      { status: 304 },
      { settings: { n: 2 } },
      { settings: { n: 3 }, etag: '"v3"' },
    ]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn();
    watch("./config", apply, vi.fn());
    await vi.advanceTimersByTimeAsync(0);
    await poll(3);
    expect(server.requests[0].address).toBe(`https://h.example/overlays/top-gift/config?streamer=a&token=${TOKEN}`);
    expect(server.requests[0].init).toMatchObject({ cache: "no-store", redirect: "error", headers: {} });
    expect(server.requests[1].init.headers).toEqual({ "If-None-Match": '"v1"' });
    expect(server.requests[2].init.headers).toEqual({ "If-None-Match": '"v1"' });
    // A 200 without an ETag makes the next request unconditional.
    expect(server.requests[3].init.headers).toEqual({});
    expect(apply.mock.calls.map(([settings]) => settings)).toEqual([{ n: 1 }, { n: 2 }, { n: 3 }]);
    expect(apply.mock.calls[0][1]).toEqual({ settings: { n: 1 } });
  });

  it("keeps the old ETag when apply throws, so the body is fetched again", async () => {
    pageAt("https://h.example/p/overlay?streamer=a&token=t");
    const server = fakeServer([{ settings: { n: 1 }, etag: '"a"' }, { settings: { bad: true }, etag: '"b"' }, { settings: { n: 2 }, etag: '"c"' }]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn((settings) => {
      if (settings.bad) throw new Error("Invalid preferences scope");
    });
    watch("./config", apply, vi.fn());
    await vi.advanceTimersByTimeAsync(0);
    await poll(2);
    expect(server.requests.map((request) => request.init.headers["If-None-Match"])).toEqual([undefined, '"a"', '"a"']);
  });

  it("applies a body of exactly the cap and skips one character more", async () => {
    pageAt("https://h.example/p/overlay");
    const exact = JSON.stringify({ settings: { pad: "x".repeat(maxLength - 25) } });
    const padded = `${exact}${" ".repeat(maxLength - exact.length)}`;
    expect(padded.length).toBe(maxLength);
    const server = fakeServer([{ body: `${padded} ` }, { body: padded }]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn();
    watch("./config", apply, vi.fn());
    await vi.advanceTimersByTimeAsync(0);
    expect(apply).not.toHaveBeenCalled();
    await poll();
    expect(apply).toHaveBeenCalledTimes(1);
    expect(server.requests[1].address).toBe("https://h.example/p/config");
  });

  it.each([401, 403])("stops for good on %i and calls denied once", async (status) => {
    pageAt("https://h.example/p/overlay?streamer=a&token=t");
    const server = fakeServer([{ status }, { settings: {} }]);
    vi.stubGlobal("fetch", server.fetch);
    const denied = vi.fn();
    watch("./config", vi.fn(), denied);
    await vi.advanceTimersByTimeAsync(0);
    await poll(5);
    expect(denied).toHaveBeenCalledTimes(1);
    expect(server.requests).toHaveLength(1);
  });

  it.each([
    ["a server error", { status: 500 }],
    ["a network failure or redirect", { error: "redirect" }],
    ["invalid JSON", { body: "{" }],
    ["a body without readable settings", { body: "null" }],
  ])("retries after %s and keeps the last settings", async (_, failure) => {
    pageAt("https://h.example/p/overlay");
    const server = fakeServer([failure, { settings: { n: 1 } }]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn();
    const denied = vi.fn();
    watch("./config", apply, denied);
    await vi.advanceTimersByTimeAsync(0);
    expect(apply).not.toHaveBeenCalled();
    await poll();
    expect(apply).toHaveBeenCalledTimes(1);
    expect(denied).not.toHaveBeenCalled();
  });

  it("aborts a request after 5000 ms and polls again after the pause", async () => {
    pageAt("https://h.example/p/overlay");
    const server = fakeServer([{ hang: true }, { settings: { n: 1 } }]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn();
    watch("./config", apply, vi.fn());
    await vi.advanceTimersByTimeAsync(4999);
    expect(server.requests[0].init.signal.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.requests[0].init.signal.aborted).toBe(true);
    expect(server.requests).toHaveLength(1);
    await poll();
    expect(server.requests).toHaveLength(2);
    expect(apply).toHaveBeenCalledTimes(1);
  });

  it("stops on the stop operation and on pagehide, aborting the request in flight", async () => {
    const listeners = pageAt("https://h.example/p/overlay");
    const server = fakeServer([{ hang: true }]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn();
    watch("./config", apply, vi.fn());
    await vi.advanceTimersByTimeAsync(0);
    listeners.pagehide();
    expect(server.requests[0].init.signal.aborted).toBe(true);
    await poll(10);
    expect(server.requests).toHaveLength(1);
  });

  it("raises a bad resource origin before any request", () => {
    pageAt("https://h.example/p/overlay");
    const server = fakeServer([]);
    vi.stubGlobal("fetch", server.fetch);
    expect(() => watch("https://elsewhere.example/config", vi.fn(), vi.fn())).toThrow("Invalid overlay resource origin");
    expect(server.fetch).not.toHaveBeenCalled();
  });
});

describe("watchPreferences (last follow)", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each([
    ["the first value of each credential", "?token=t1&streamer=a&streamer=b&token=t2&title=x", "streamer=a&token=t1"],
    ["empty values when the link lacks them", "", "streamer=&token="],
  ])("sends %s", async (_, query, expected) => {
    pageAt(`https://h.example/overlays/last-follow/overlay${query}`);
    const server = fakeServer([{ settings: { title: "x" }, etag: '"e"' }, { status: 304 }]);
    vi.stubGlobal("fetch", server.fetch);
    const apply = vi.fn();
    lastFollow.watchPreferences("./config", apply, vi.fn());
    await vi.advanceTimersByTimeAsync(1000);
    expect(server.requests[0].address).toBe(`https://h.example/overlays/last-follow/config?${expected}`);
    expect(server.requests[1].init.headers).toEqual({ "If-None-Match": '"e"' });
    expect(apply.mock.calls).toEqual([[{ title: "x" }]]);
  });

  it("stops for good on 403", async () => {
    pageAt("https://h.example/overlays/last-follow/overlay");
    const server = fakeServer([{ status: 403 }]);
    vi.stubGlobal("fetch", server.fetch);
    const denied = vi.fn();
    lastFollow.watchPreferences("./config", vi.fn(), denied);
    await vi.advanceTimersByTimeAsync(10000);
    expect(denied).toHaveBeenCalledTimes(1);
    expect(server.requests).toHaveLength(1);
  });
});
