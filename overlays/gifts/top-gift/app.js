// Top gift page: the most valuable gift of the live, its sender and a
// celebration when a new winner takes the place.
import { demoTop, displayName, fontCatalog, normalizeSettings, normalizeTop } from "./model.js?v=1.8.0";
import { fitComposition } from "./layout.js?v=1.8.0";
import { createBurstLayer } from "./particles.js?v=1.8.0";
import { overlaySource, watchPreferences } from "../../shared/overlay-preferences.js?v=1.8.0";

const DECODE_TIMEOUT_MS = 5000;
const RETRY_MS = 5000;
const TEST_DISPLAY_MS = 15000;
const GENERIC_FAMILIES = new Set(["monospace", "serif", "sans-serif", "cursive", "fantasy", "system-ui"]);
const ENTRANCES = {
  fade: [{ opacity: 0 }, { opacity: 1 }],
  pop: [
    { transform: "scale(.35)", opacity: 0 },
    { transform: "scale(1.13)", opacity: 1, offset: 0.72 },
    { transform: "scale(1)", opacity: 1 },
  ],
  slide: [
    { transform: "translateY(-80px)", opacity: 0 },
    { transform: "translateY(0)", opacity: 1 },
  ],
  spin: [
    { transform: "rotate(-150deg) scale(.2)", opacity: 0 },
    { transform: "rotate(0deg) scale(1)", opacity: 1 },
  ],
  bounce: [
    { transform: "translateY(-70px)", opacity: 0 },
    { transform: "translateY(10px) scale(1.12,.85)", opacity: 1, offset: 0.65 },
    { transform: "translateY(0) scale(1)", opacity: 1 },
  ],
};

const preview = document.body.dataset.preview === "true";
const source = overlaySource(location.search, { preview });

const $ = (id) => document.getElementById(id);
const widget = $("widget");
const titlePosition = $("title-position");
const title = $("title");
const giftEntry = $("gift-entry");
const giftMotion = $("gift-motion");
const gift = $("gift");
const fallback = $("gift-fallback");
const avatarPosition = $("avatar-position");
const avatarMotion = $("avatar-motion");
const initials = avatarMotion.querySelector(".initials");
const avatar = $("avatar");
const username = $("username");

const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
const burst = createBurstLayer($("burst"));

let settings = normalizeSettings({});
let lastId = null;
let seen = false;
let entrance = null;
let stopped = false;
let generation = 0;
let expiryTimer = null;
let retryTimer = null;

const cssFamily = (family) => (GENERIC_FAMILIES.has(family) ? family : `"${family}"`);
const familyOf = (id) => fontCatalog.find((entry) => entry.id === id)?.family ?? "Barlow";

function cancelEntrance() {
  entrance?.cancel();
  entrance = null;
}

function animateEntrance() {
  cancelEntrance();
  if (reducedMotion.matches || settings.entrance === "none") return;
  entrance = giftEntry.animate(ENTRANCES[settings.entrance] ?? ENTRANCES.pop, {
    duration: settings.entranceDuration,
    easing: "ease-out",
  });
}

function decoded(address) {
  const image = new Image();
  image.src = address;
  const timeout = new Promise((resolve) => setTimeout(() => resolve(false), DECODE_TIMEOUT_MS));
  return Promise.race([image.decode().then(() => true, () => false), timeout]);
}

function setProperties(current) {
  const padX = (size, border) => `${Math.ceil(0.3 * size + border)}px`;
  const padY = (size, border) => `${Math.ceil(0.2 * size + border)}px`;
  const properties = {
    "--gift-size": `${current.giftSize}px`,
    "--text-x": `${current.textOffsetX}px`,
    "--text-y": `${current.textOffsetY}px`,
    "--font-size": `${current.fontSize}px`,
    "--font": cssFamily(familyOf(current.font)),
    "--text-color": current.textColor,
    "--text-border": `${current.textBorderWidth}px`,
    "--text-border-color": current.textBorderColor,
    "--avatar-size": `${current.avatarSize}px`,
    "--avatar-x": `${current.avatarOffsetX}px`,
    "--avatar-y": `${current.avatarOffsetY}px`,
    "--avatar-border": `${current.avatarBorderWidth}px`,
    "--avatar-color": current.avatarBorderColor,
    "--title-size": `${current.titleFontSize}px`,
    "--title-font": cssFamily(familyOf(current.titleFont)),
    "--title-color": current.titleColor,
    "--title-border": `${current.titleBorderWidth}px`,
    "--title-border-color": current.titleBorderColor,
    "--title-x": `${current.titleOffsetX}px`,
    "--title-y": `${current.titleOffsetY}px`,
    "--text-pad-x": padX(current.fontSize, current.textBorderWidth),
    "--text-pad-y": padY(current.fontSize, current.textBorderWidth),
    "--title-pad-x": padX(current.titleFontSize, current.titleBorderWidth),
    "--title-pad-y": padY(current.titleFontSize, current.titleBorderWidth),
  };
  for (const [name, value] of Object.entries(properties)) widget.style.setProperty(name, value);
}

// A picture whose address did not change keeps its load result; a broken
// one stays hidden until another address arrives.
function showPicture(element, address) {
  if (!address) {
    element.hidden = true;
    element.removeAttribute("src");
    return false;
  }
  if (element.getAttribute("src") !== address) {
    element.setAttribute("src", address);
    element.hidden = false;
    return true;
  }
  const broken = element.complete && element.naturalWidth === 0;
  element.hidden = broken;
  return !broken;
}

function setMotion(element, motion, duration) {
  element.dataset.motion = motion;
  element.style.setProperty("--duration", `${duration}s`);
}

function commit(raw, value, celebrate) {
  if (stopped) return;
  settings = normalizeSettings(raw);
  const record = normalizeTop(value, preview);
  if (!record) {
    widget.hidden = true;
    burst.clear();
    cancelEntrance();
    lastId = null;
    seen = true;
    return;
  }
  const fresh = celebrate && seen && record.id !== lastId;
  lastId = record.id;
  seen = true;
  widget.hidden = false;
  widget.dataset.topId = record.id;

  setProperties(settings);

  title.textContent = settings.titleText;
  title.title = settings.titleText;
  titlePosition.hidden = settings.titleText === "";
  const name = displayName(record, settings);
  username.textContent = name;
  username.title = name;
  gift.alt = record.giftName;
  fallback.textContent = `🎁 ${record.giftName}`;

  const giftShown = showPicture(gift, record.image);
  fallback.hidden = giftShown;
  showPicture(avatar, record.avatar);
  initials.textContent = [...record.username].slice(0, 2).join("").toUpperCase();
  avatarPosition.hidden = !settings.showAvatar;

  setMotion(giftMotion, settings.giftMotion, settings.giftDuration);
  setMotion(username, settings.textMotion, settings.textDuration);
  setMotion(title, settings.titleMotion, settings.titleDuration);
  setMotion(avatarMotion, settings.avatarMotion, settings.avatarDuration);

  fitComposition(widget, settings);
  const serial = generation;
  document.fonts.ready.then(() => {
    if (!stopped && !widget.hidden && serial === generation) fitComposition(widget, settings);
  });

  if (fresh) {
    animateEntrance();
    if (!reducedMotion.matches) {
      const origin = widget.getBoundingClientRect();
      burst.start(settings, { x: origin.left + window.scrollX, y: origin.top + window.scrollY });
    }
  }
}

async function paint(raw, value, celebrate = true) {
  clearTimeout(retryTimer);
  retryTimer = null;
  generation += 1;
  const serial = generation;
  const record = normalizeTop(value, preview);
  let shown = value;
  let failed = false;
  if (record && record.image && record.image !== gift.getAttribute("src")) {
    if (!(await decoded(record.image))) {
      shown = { ...value, image: "" };
      failed = true;
    }
  }
  if (serial !== generation || stopped) return;
  commit(raw, shown, celebrate);
  if (failed) {
    retryTimer = setTimeout(() => {
      if (serial === generation && !stopped) paint(raw, value, false);
    }, RETRY_MS);
  }
}

function renderState(raw, reply) {
  clearTimeout(expiryTimer);
  expiryTimer = null;
  const remaining = (typeof reply.testExpiresAt === "string" ? Date.parse(reply.testExpiresAt) : NaN) - Date.now();
  if (reply.top && reply.top.isTest === true && Number.isFinite(remaining)) {
    if (remaining <= 0) {
      paint(raw, reply.liveTop, false);
      return;
    }
    paint(raw, reply.top);
    expiryTimer = setTimeout(() => {
      burst.clear();
      paint(raw, reply.liveTop, false);
    }, Math.min(remaining, TEST_DISPLAY_MS));
    return;
  }
  paint(raw, reply.top);
}

function deny() {
  stopped = true;
  generation += 1;
  clearTimeout(expiryTimer);
  clearTimeout(retryTimer);
  widget.hidden = true;
  burst.clear();
  cancelEntrance();
  gift.removeAttribute("src");
  avatar.removeAttribute("src");
}

gift.addEventListener("error", () => {
  if (!gift.getAttribute("src")) return;
  gift.hidden = true;
  fallback.hidden = false;
});
avatar.addEventListener("error", () => {
  avatar.hidden = true;
});

if (source.preview) {
  paint({}, demoTop());
  addEventListener("message", (event) => {
    if (event.source !== parent || event.origin !== location.origin) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== "top-gift:render") return;
    paint(data.settings, data.top);
  });
  parent.postMessage({ type: "top-gift:ready" }, location.origin === "null" ? "/" : location.origin);
} else {
  watchPreferences("./config", renderState, deny);
}

addEventListener(
  "pagehide",
  () => {
    stopped = true;
    generation += 1;
    clearTimeout(expiryTimer);
    clearTimeout(retryTimer);
    burst.clear();
    cancelEntrance();
  },
  { once: true },
);
