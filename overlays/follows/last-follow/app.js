// Last follow page: the streamer's most recent follower, live on the hosted
// overlay server or as the studio's preview.
import { fonts, normalizeSettings, safeAvatar, sequenceValue } from "./model.js?v=1.3.1";
import { avatarMotion, textMotion } from "./motion.js?v=1.3.1";
import { createParticleLayer } from "./particles.js?v=1.3.1";
import { watchPreferences } from "./overlay-preferences.js?v=1.3.1";

// The hosted overlay server: the preview opens its last-follow stream there.
const HOSTED_ORIGIN = "https://overlays.korrin.fr";
const HANDLE = /^[a-z0-9._]{1,64}$/;
const TOKEN = /^ovl_[A-Za-z0-9_-]{43}$/;
const RECONNECT_MS = 3000;
const DEMO_VIEWER = Object.freeze({ viewer_username: "ton_viewer", avatar_url: "" });
const SHOWCASE_SETTINGS = {
  title: "Last follow",
  scale: 1.65,
  titleMotion: "float",
  nameMotion: "glow",
  avatarMotion: "float",
  particlePreset: "sparkles",
  particleCount: 28,
  previewBackground: "#101627",
};
const GENERIC_FAMILIES = new Set(["monospace", "serif", "sans-serif", "cursive", "fantasy", "system-ui"]);

const body = document.body;
const preview = body.dataset.preview === "true";
const showcase = body.dataset.showcase === "true";
const params = new URLSearchParams(location.search);

const widget = document.getElementById("widget");
const title = document.getElementById("title");
const avatarBox = widget.querySelector(".avatar");
const photo = document.getElementById("photo");
const initial = document.getElementById("initial");
const username = document.getElementById("username");

const particles = createParticleLayer(document.getElementById("particles"));

let settings = showcase ? normalizeSettings(SHOWCASE_SETTINGS) : normalizeSettings(Object.fromEntries(params));
let viewer = preview ? DEMO_VIEWER : null;
let sequence = -1n;
let socket = null;
let reconnect = null;
let stopped = false;
let connection = 0;
let demo = preview;
let failedAvatar = "";

const cssFamily = (family) => (GENERIC_FAMILIES.has(family) ? family : `"${family}"`);

function notify(report) {
  if (!preview) return;
  parent.postMessage({ type: "follow:status", ...report }, location.origin === "null" ? "/" : location.origin);
}

function pictureAddress() {
  const address = viewer ? safeAvatar(viewer.avatar_url) : "";
  if (address) return address;
  if (demo) return new URL("./assets/demo-avatar.svg", document.baseURI).href;
  return "";
}

function render() {
  widget.hidden = !viewer;
  if (preview) {
    document.documentElement.style.backgroundColor = settings.previewBackground;
    body.style.backgroundColor = settings.previewBackground;
  }
  const handle = viewer ? viewer.viewer_username : "";
  textMotion(title, viewer ? settings.title : "", settings.titleMotion, settings.titleDuration);
  textMotion(username, viewer ? `@${handle}` : "", settings.nameMotion, settings.nameDuration);
  avatarMotion(avatarBox, settings.avatarMotion, settings.avatarDuration);
  title.style.fontFamily = cssFamily(fonts[settings.titleFont]);
  username.style.fontFamily = cssFamily(fonts[settings.nameFont]);

  widget.style.left = `${settings.x}%`;
  widget.style.top = `${settings.y}%`;
  widget.style.transform = `translate(-50%,-50%) scale(${settings.scale})`;

  title.style.fontSize = `${settings.titleSize}px`;
  title.style.color = settings.titleColor;
  title.style.setProperty("--text-color", settings.titleColor);
  title.style.webkitTextStroke = `${settings.titleBorderWidth}px ${settings.titleBorderColor}`;
  username.style.fontSize = `${settings.nameSize}px`;
  username.style.color = settings.nameColor;
  username.style.setProperty("--text-color", settings.nameColor);
  username.style.webkitTextStroke = `${settings.nameBorderWidth}px ${settings.nameBorderColor}`;

  avatarBox.style.width = `${settings.avatarSize}px`;
  avatarBox.style.height = `${settings.avatarSize}px`;
  avatarBox.style.borderColor = settings.ringColor;
  avatarBox.style.borderWidth = `${settings.ringWidth}px`;
  avatarBox.style.boxShadow = `0 0 26px ${settings.ringColor}50`;

  particles.configure(settings, Boolean(viewer));

  const address = pictureAddress();
  initial.textContent = handle ? [...handle][0].toUpperCase() : "★";
  const showPhoto = address !== "" && address !== failedAvatar;
  photo.hidden = !showPhoto;
  initial.hidden = showPhoto;
  if (address) {
    if (photo.getAttribute("src") !== address) photo.setAttribute("src", address);
  } else {
    photo.removeAttribute("src");
  }
}

photo.addEventListener("error", () => {
  if (!photo.getAttribute("src")) return;
  failedAvatar = photo.src;
  photo.hidden = true;
  initial.hidden = false;
});

function dropSocket() {
  if (!socket) return;
  socket.onclose = null;
  socket.close();
  socket = null;
}

function socketAddress(streamer, token) {
  const address = preview ? new URL("/overlays/last-follow/ws", HOSTED_ORIGIN) : new URL("./ws", location.href);
  address.protocol = address.protocol === "https:" ? "wss:" : "ws:";
  address.search = "";
  address.searchParams.set("streamer", streamer);
  address.searchParams.set("token", token);
  return address.href;
}

function acceptFollow(message, streamer) {
  if (message.overlay_id !== "last-follow" || message.streamer_username !== streamer) return;
  const value = sequenceValue(message.sequence);
  if (value === null) return;
  const follower = message.viewer;
  if (!follower || typeof follower !== "object" || typeof follower.viewer_username !== "string") return;
  if (!HANDLE.test(follower.viewer_username)) return;
  if (value <= sequence) return;
  sequence = value;
  viewer = follower;
  render();
  notify({ viewer: follower });
}

function open(generation, streamer, token) {
  if (generation !== connection || stopped) return;
  let current;
  try {
    current = new WebSocket(socketAddress(streamer, token));
  } catch {
    // Refused before opening (a blocked address): retry like after a close.
    reconnect = setTimeout(() => open(generation, streamer, token), RECONNECT_MS);
    return;
  }
  socket = current;
  current.onmessage = (event) => {
    if (generation !== connection || stopped) return;
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (!message || typeof message !== "object") return;
    if (message.type === "access_denied") {
      stopped = true;
      viewer = null;
      render();
      notify({ denied: true });
    } else if (message.type === "status") {
      notify({ connected: Boolean(message.connected) });
    } else if (message.type === "follow") {
      acceptFollow(message, streamer);
    }
  };
  current.onclose = (event) => {
    if (generation !== connection) return;
    if (socket === current) socket = null;
    viewer = null;
    sequence = -1n;
    render();
    notify({ connected: false, denied: event.code === 1008 });
    if (event.code === 1008) stopped = true;
    if (!stopped) reconnect = setTimeout(() => open(generation, streamer, token), RECONNECT_MS);
  };
}

function connect(streamer, token) {
  if (showcase) return;
  connection += 1;
  const generation = connection;
  stopped = false;
  clearTimeout(reconnect);
  reconnect = null;
  dropSocket();
  sequence = -1n;
  viewer = null;
  demo = false;
  render();
  open(generation, streamer, token);
}

// Ends any connection for good until a new connect: tests, clears, refusals.
function teardown() {
  connection += 1;
  stopped = true;
  clearTimeout(reconnect);
  reconnect = null;
  dropSocket();
  sequence = -1n;
}

function onMessage(event) {
  if (showcase || event.source !== parent || event.origin !== location.origin) return;
  const data = event.data;
  if (!data || typeof data !== "object") return;
  switch (data.type) {
    case "follow:settings":
      try {
        settings = normalizeSettings(data.settings);
      } catch {
        return;
      }
      render();
      break;
    case "follow:test":
      teardown();
      viewer = DEMO_VIEWER;
      demo = true;
      render();
      notify({ demo: true });
      break;
    case "follow:clear":
      teardown();
      viewer = null;
      demo = false;
      render();
      notify({ empty: true });
      break;
    case "follow:connect":
      if (typeof data.streamer === "string" && HANDLE.test(data.streamer) && typeof data.token === "string" && TOKEN.test(data.token)) {
        connect(data.streamer, data.token);
      }
      break;
    default:
      break;
  }
}

if (preview) {
  addEventListener("message", onMessage);
  parent.postMessage({ type: "follow:ready" }, location.origin === "null" ? "/" : location.origin);
} else {
  const streamer = params.get("streamer") ?? "";
  const token = params.get("token") ?? "";
  const cloud = [...params.keys()].every((key) => key === "streamer" || key === "token");
  if (cloud) {
    let connected = false;
    watchPreferences(
      "./config",
      (value) => {
        settings = normalizeSettings(value);
        render();
        if (!connected) {
          connected = true;
          connect(streamer, token);
        }
      },
      () => {
        teardown();
        viewer = null;
        render();
      },
    );
  } else {
    connect(streamer, token);
  }
}

render();

addEventListener("pagehide", () => {
  stopped = true;
  connection += 1;
  clearTimeout(reconnect);
  reconnect = null;
  dropSocket();
  particles.stop();
});
