// Follow alerts page: one alert per new follower, shown one at a time.
// Live on the hosted overlay server; preview, gallery and showcase in the studio.
import { AlertQueue, SeenTests, alertText, fontCatalog, normalizeSettings, sequenceValue } from "./model.js?v=1.14.0";
import { createBurstLayer } from "./particles.js?v=1.14.0";

// The studio's follow alerts editor pre-fills its test field with this handle.
const SAMPLE_USERNAME = "brindle_fan";
const DEFAULT_PICTURE = "./default.png";
const STREAMER = /^[a-z0-9._]{1,64}$/;
const TOKEN = /^ovl_[A-Za-z0-9_-]{43}$/;
const PICTURE_ID = /^[0-9a-f]{32}$/;
const PNG_DATA = "data:image/png;base64,";
const MAX_FIT_HEIGHT = 416;
const MIN_FONT_SIZE = 10;
const CONFIG_TIMEOUT_MS = 6000;
const POLL_PAUSE_MS = 1000;
const RECONNECT_MS = 3000;
const GALLERY_MS = 7000;
const TEST_MAX_AGE_MS = 120000;
const FOLLOW_MAX_AGE_MS = 120000;
const FOLLOW_MAX_AHEAD_MS = 30000;
const EASING = "cubic-bezier(.2,.7,.3,1)";
const START_TRANSFORMS = {
  fade: "none",
  pop: "scale(.6)",
  "slide-up": "translateY(70px)",
  "slide-down": "translateY(-70px)",
  "slide-left": "translateX(100px)",
  "slide-right": "translateX(-100px)",
};
const GENERIC_FAMILIES = new Set(["monospace", "serif", "sans-serif", "cursive", "fantasy", "system-ui"]);

const body = document.body;
const preview = body.dataset.preview === "true";
const showcase = body.dataset.showcase === "true";
const live = !preview && !showcase;
const query = new URLSearchParams(location.search);
const gallery = preview && query.has("gallery");

const canvas = document.getElementById("particles");
const widget = document.getElementById("widget");
const photo = document.getElementById("photo");
const text = document.getElementById("text");

const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
const burst = createBurstLayer(canvas);

let settings = normalizeSettings(showcase ? { before: "Bienvenue", particlePreset: "confetti" } : {});
let assets = new Map();
let visual = 0;
let active = null;
let stopped = false;
let animation = null;

let streamer = "";
let token = "";
let lastClear = "";
let etag = null;
let first = true;
let ready = false;
let denied = false;
let sequence = -1n;
const seenTests = new SeenTests();
let socket = null;
let pollTimer = null;
let reconnectTimer = null;
let galleryTimer = null;

const cssFamily = (family) => (GENERIC_FAMILIES.has(family) ? family : `"${family}"`);
const familyOf = (id) => fontCatalog.find((entry) => entry.id === id)?.family ?? "Arial";

function liveUrl(path) {
  const address = new URL(path, location.href);
  address.search = "";
  address.searchParams.set("streamer", streamer);
  address.searchParams.set("token", token);
  return address;
}

function pictureAddress(picture) {
  if (!live) return assets.get(picture) ?? DEFAULT_PICTURE;
  return picture === "default" ? DEFAULT_PICTURE : liveUrl(`images/${picture}`).href;
}

function fit() {
  let size = parseFloat(text.style.fontSize) || settings.fontSize;
  while (widget.scrollHeight > MAX_FIT_HEIGHT && size > MIN_FONT_SIZE) {
    size -= 1;
    text.style.fontSize = `${size}px`;
  }
}

// Resolves true when the paint is still the latest visual operation.
async function paint(alertSettings, event, picture, operation) {
  text.textContent = alertText(alertSettings, event.username);
  const family = familyOf(alertSettings.font);
  text.style.fontFamily = cssFamily(family);
  text.style.color = alertSettings.textColor;
  text.style.webkitTextStroke = `${alertSettings.borderWidth}px ${alertSettings.borderColor}`;
  widget.style.gap = `${alertSettings.gap}px`;
  photo.style.width = `${alertSettings.imageSize}px`;
  photo.style.height = `${alertSettings.imageSize}px`;
  const address = pictureAddress(picture);
  if (photo.getAttribute("src") !== address) photo.setAttribute("src", address);
  await Promise.allSettled([photo.decode(), document.fonts.load(`700 ${alertSettings.fontSize}px "${family}"`)]);
  if (visual !== operation || stopped) return false;
  text.style.fontSize = `${alertSettings.fontSize}px`;
  fit();
  return true;
}

function cancelMotion() {
  animation?.cancel();
  animation = null;
}

async function move(motion, seconds, entrance) {
  cancelMotion();
  if (motion === "none" || reducedMotion.matches) return;
  const start = { opacity: 0, transform: START_TRANSFORMS[motion] ?? "none" };
  const rest = { opacity: 1, transform: "none" };
  // An exit runs from rest to the start frame with the same curve, so it
  // retraces the entrance instead of playing it backwards.
  const current = widget.animate(entrance ? [start, rest] : [rest, start], {
    duration: seconds * 1000,
    easing: EASING,
    fill: "both",
  });
  animation = current;
  try {
    await current.finished;
  } catch {
    // Cancelled by a newer show or hide.
  }
}

async function show(event, alertSettings, picture) {
  visual += 1;
  const operation = visual;
  cancelMotion();
  active = { event, picture };
  if (!(await paint(alertSettings, event, picture, operation))) return;
  widget.hidden = false;
  fit();
  widget.dataset.username = event.username;
  widget.dataset.image = picture;
  widget.dataset.phase = "enter";
  // The burst is motion too: a viewer who asks for less motion gets none.
  if (!reducedMotion.matches) {
    const box = photo.getBoundingClientRect();
    burst.start(alertSettings, { x: box.left + window.scrollX + box.width / 2, y: box.top + window.scrollY + box.height / 2 });
  }
  await move(alertSettings.enter, alertSettings.motionDuration, true);
  if (visual === operation) widget.dataset.phase = "visible";
}

async function hide(alertSettings) {
  visual += 1;
  const operation = visual;
  if (alertSettings) {
    widget.dataset.phase = "exit";
    await move(alertSettings.exit, alertSettings.motionDuration, false);
  }
  if (visual !== operation) return;
  cancelMotion();
  burst.clear();
  active = null;
  widget.hidden = true;
  widget.dataset.phase = "hidden";
  text.textContent = "";
}

const queue = new AlertQueue({ show, hide });

function test(username = SAMPLE_USERNAME) {
  queue.push({ username }, settings);
}

photo.addEventListener("error", () => {
  // Fall back once; a failing default picture must not loop.
  if (photo.getAttribute("src") !== DEFAULT_PICTURE) photo.setAttribute("src", DEFAULT_PICTURE);
});

// ---- preview, gallery and showcase ----

function previewAssets(list) {
  const map = new Map();
  if (!Array.isArray(list)) return map;
  for (const asset of list) {
    if (!asset || typeof asset !== "object") continue;
    if (typeof asset.id === "string" && PICTURE_ID.test(asset.id) && typeof asset.src === "string" && asset.src.startsWith(PNG_DATA)) {
      map.set(asset.id, asset.src);
    }
  }
  return map;
}

function postToParent(message) {
  parent.postMessage(message, location.origin === "null" ? "/" : location.origin);
}

function onMessage(event) {
  if (showcase || event.source !== parent || event.origin !== location.origin) return;
  const data = event.data;
  if (!data || typeof data !== "object") return;
  if (data.type === "alert:settings") {
    settings = normalizeSettings(data.settings);
    assets = previewAssets(data.assets);
    queue.clear();
    test();
  } else if (data.type === "alert:test") {
    test(data.username === undefined ? SAMPLE_USERNAME : data.username);
  } else if (data.type === "alert:clear") {
    queue.clear();
  }
}

function startPreview() {
  addEventListener("message", onMessage);
  postToParent({ type: "alert:ready" });
  test();
  if (showcase || gallery) {
    galleryTimer = setInterval(() => {
      if (!stopped && !queue.running) test();
    }, GALLERY_MS);
  }
}

// ---- live ----

function closeSocket() {
  const current = socket;
  socket = null;
  current?.close();
}

function failPoll() {
  etag = null;
  first = true;
  ready = false;
  queue.clear();
  closeSocket();
}

function isRecentTest(at) {
  const time = typeof at === "string" ? Date.parse(at) : NaN;
  return Number.isFinite(time) && Date.now() - time <= TEST_MAX_AGE_MS;
}

function handleTests(tests) {
  for (const request of tests) {
    if (typeof request !== "object") continue;
    const known = seenTests.has(request.id);
    if (!known && !first && isRecentTest(request.at)) test(request.username);
    seenTests.remember(request.id);
  }
}

function repaintActive() {
  if (!active) return;
  const { images } = settings;
  const picture = images.includes(active.picture) ? active.picture : images[0] ?? "default";
  active.picture = picture;
  paint(settings, active.event, picture, visual).then((current) => {
    if (current) widget.dataset.image = picture;
  });
}

async function poll() {
  pollTimer = null;
  if (stopped || denied) return;
  const controller = new AbortController();
  const deadline = setTimeout(() => controller.abort(), CONFIG_TIMEOUT_MS);
  try {
    const headers = etag ? { "If-None-Match": etag } : {};
    const response = await fetch(liveUrl("./config"), { cache: "no-store", headers, signal: controller.signal });
    if (response.status === 403) {
      denied = true;
      queue.clear();
      closeSocket();
      return;
    }
    if (response.status === 304) {
      ready = true;
      connect();
    } else if (response.status >= 200 && response.status <= 299) {
      const reply = JSON.parse(await response.text());
      if (reply === null || typeof reply !== "object") throw new Error("config reply is not an object");
      const tests = Array.isArray(reply.tests) ? reply.tests : [];
      if (tests.includes(null)) throw new Error("config reply lists a null test");
      if (stopped) return;
      etag = response.headers.get("ETag");
      settings = normalizeSettings(reply.settings);
      if (reply.clear !== lastClear) {
        queue.clear();
        lastClear = reply.clear;
      }
      handleTests(tests);
      first = false;
      ready = true;
      repaintActive();
      connect();
    } else {
      throw new Error(`config answered ${response.status}`);
    }
  } catch {
    if (!stopped) failPoll();
  } finally {
    clearTimeout(deadline);
  }
  if (!stopped && !denied) pollTimer = setTimeout(poll, POLL_PAUSE_MS);
}

function acceptFollow(message) {
  if (message.overlay_id !== "follow-alerts" || message.streamer_username !== streamer) return;
  const value = sequenceValue(message.sequence);
  if (value === null || value <= sequence) return;
  const username = message.viewer?.viewer_username;
  if (typeof username !== "string" || !STREAMER.test(username)) return;
  const at = typeof message.requested_at === "string" ? Date.parse(message.requested_at) : NaN;
  const age = Date.now() - at;
  if (!Number.isFinite(at) || age > FOLLOW_MAX_AGE_MS || age < -FOLLOW_MAX_AHEAD_MS) return;
  sequence = value;
  queue.push({ username }, settings);
}

function connect() {
  if (socket || reconnectTimer !== null || !ready || stopped || denied) return;
  const address = liveUrl("./ws");
  address.protocol = location.protocol === "https:" ? "wss:" : "ws:";
  const current = new WebSocket(address.href);
  socket = current;
  sequence = -1n;
  current.addEventListener("message", (event) => {
    if (current !== socket || stopped || denied || !ready) return;
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (!message || typeof message !== "object") return;
    if (message.type === "access_denied") {
      denied = true;
      queue.clear();
      closeSocket();
    } else if (message.type === "follow") {
      acceptFollow(message);
    }
  });
  current.addEventListener("close", (event) => {
    if (current !== socket) return;
    socket = null;
    sequence = -1n;
    queue.clear();
    if (event.code === 1008) denied = true;
    if (!stopped && !denied) {
      reconnectTimer = setTimeout(() => {
        reconnectTimer = null;
        connect();
      }, RECONNECT_MS);
    }
  });
}

function startLive() {
  streamer = query.get("streamer") ?? "";
  token = query.get("token") ?? "";
  if (!STREAMER.test(streamer) || !TOKEN.test(token)) return;
  poll();
}

addEventListener("pagehide", () => {
  stopped = true;
  clearTimeout(pollTimer);
  clearInterval(galleryTimer);
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
  closeSocket();
  queue.clear();
});

if (live) startLive();
else startPreview();
