// Likes leader board page: viewers ranked by the likes they sent, as the
// studio's preview (query key "preview") or live on the hosted overlay server.
import {
  LeaderboardScroll,
  countSize,
  demoRows,
  displayName,
  fontCatalog,
  formatCount,
  isUsableAvatar,
  layout,
  metric,
  normalizeSettings,
  rankedRows,
} from "./model.js?v=0.19.2";

const EMOJI_FAMILIES = '"Segoe UI Emoji", "Apple Color Emoji", "Noto Color Emoji", "Segoe UI Symbol", sans-serif';
const GENERIC_FAMILIES = new Set(["monospace", "serif", "sans-serif", "cursive", "fantasy", "system-ui"]);

const frame = document.getElementById("frame");
const viewport = document.getElementById("viewport");
const list = document.getElementById("rows");
const empty = document.getElementById("empty");

const scroll = new LeaderboardScroll();
const nodes = new Map();
let settings = normalizeSettings({});
let rows = [];
let revision = null;
let stopped = false;

const cssFamily = (family) => (GENERIC_FAMILIES.has(family) ? family : `"${family}"`);

function createRow(row) {
  const element = document.createElement("div");
  element.dataset.user = row.username;
  const rank = document.createElement("span");
  rank.className = "rank";
  const avatar = document.createElement("span");
  avatar.className = "avatar";
  const initials = document.createElement("span");
  initials.className = "initials";
  initials.textContent = row.username.slice(0, 2).toUpperCase();
  avatar.append(initials);
  const name = document.createElement("span");
  name.className = "name";
  name.dir = "auto";
  const count = document.createElement("span");
  count.className = metric;
  element.append(rank, avatar, name, count);
  return element;
}

function updatePicture(avatar, address) {
  const current = avatar.querySelector("img");
  if (!isUsableAvatar(address)) {
    current?.remove();
    return;
  }
  if (current && current.getAttribute("src") === address) return;
  current?.remove();
  const image = document.createElement("img");
  image.referrerPolicy = "no-referrer";
  image.alt = "";
  image.addEventListener("error", () => image.remove());
  image.src = address;
  avatar.append(image);
}

function paint(settingsValue, received) {
  if (settingsValue === null) return;
  settings = normalizeSettings(settingsValue);
  rows = rankedRows(received, settings.maxViewers);
  const geometry = layout(settings, rows.length);

  const family = fontCatalog.find((entry) => entry.id === settings.font)?.family ?? "Arial";
  frame.style.width = `${settings.width}px`;
  frame.style.height = `${settings.height}px`;
  frame.dataset.infoSide = settings.infoSide;
  frame.style.fontFamily = `${cssFamily(family)}, ${EMOJI_FAMILIES}`;
  frame.style.fontSize = `${settings.fontSize}px`;
  frame.style.color = settings.textColor;
  frame.style.setProperty("--frame-bg", settings.frameColor);
  frame.style.setProperty("--frame-opacity", String(settings.frameOpacity));

  viewport.style.height = `${geometry.viewport}px`;
  list.style.height = `${Math.max(0, rows.length * geometry.stride - settings.rowGap)}px`;

  const ranked = new Set(rows.map((row) => row.username));
  for (const [username, element] of nodes) {
    if (!ranked.has(username)) {
      element.remove();
      nodes.delete(username);
    }
  }

  const effects = [settings.top1Effect, settings.top2Effect, settings.top3Effect];
  const colours = [settings.top1Color, settings.top2Color, settings.top3Color];
  rows.forEach((row, index) => {
    let element = nodes.get(row.username);
    if (!element) {
      element = createRow(row);
      element.style.opacity = "0";
      list.append(element);
      nodes.set(row.username, element);
      const created = element;
      requestAnimationFrame(() => {
        created.style.opacity = "1";
      });
    }
    element.className = index < 3 ? `row podium effect-${effects[index]}` : "row";
    element.style.setProperty("--shine", index < 3 ? colours[index] : "transparent");
    element.style.height = `${geometry.rowHeight}px`;
    element.style.transform = `translateY(${index * geometry.stride}px)`;
    const [rank, avatar, name, count] = element.children;
    const shown = displayName(row, settings);
    name.textContent = shown;
    name.title = shown;
    rank.textContent = String(index + 1).padStart(2, "0");
    avatar.style.width = `${settings.avatarSize}px`;
    avatar.style.height = `${settings.avatarSize}px`;
    updatePicture(avatar, row.avatar);
    const formatted = formatCount(row[metric]);
    count.textContent = formatted;
    count.style.fontSize = `${countSize(settings, formatted)}px`;
  });

  empty.hidden = rows.length > 0;
  scroll.configure(settings, geometry.bottom, performance.now());
  list.style.transform = `translate3d(0, ${-scroll.position}px, 0)`;
}

function forgetRows() {
  document.body.classList.add("denied");
  for (const element of nodes.values()) element.remove();
  nodes.clear();
  list.replaceChildren();
  rows = [];
}

function applyReply(settingsValue, reply) {
  document.body.classList.remove("denied");
  const text = JSON.stringify(reply);
  if (text === revision) return;
  revision = text;
  paint(settingsValue, reply?.rows);
}

function animate(time) {
  if (stopped) return;
  if (!document.hidden) {
    const position = scroll.step(time);
    list.style.transform = `translate3d(0, ${-position}px, 0)`;
  }
  requestAnimationFrame(animate);
}

// Coming back from hidden waits a full pause before moving on.
document.addEventListener("visibilitychange", () => scroll.pause(performance.now()));
addEventListener("pagehide", () => {
  stopped = true;
});

function onMessage(event) {
  if (event.origin !== location.origin || event.source !== parent) return;
  const data = event.data;
  if (!data || typeof data !== "object" || data.type !== "likes:render") return;
  paint(data.settings, data.rows);
}

const POLL_PAUSE_MS = 1200;
// The studio's preview adds the "preview" query key; the fusion demo copy of
// this page, hosted without a query (and so without credentials to poll
// with), marks its body instead.
const preview = new URLSearchParams(location.search).has("preview") || document.body?.dataset.preview === "true";

// Unlike the other pages this board polls with the page's whole query and
// keeps polling after a refusal, so a restored link shows the board again.
async function poll() {
  try {
    const address = new URL("./config", location.href);
    address.search = location.search;
    const response = await fetch(address, { cache: "no-store", referrerPolicy: "no-referrer" });
    if (response.status === 401 || response.status === 403) {
      forgetRows();
      revision = null;
    } else if (response.ok) {
      const reply = JSON.parse(await response.text());
      applyReply(reply?.settings, reply);
    }
  } catch {
    // Network failure or a body that is not JSON: the board stays as it is.
  }
  if (!stopped) setTimeout(poll, POLL_PAUSE_MS);
}

if (preview) {
  paint({}, demoRows);
  addEventListener("message", onMessage);
  parent.postMessage({ type: "likes:ready" }, location.origin === "null" ? "/" : location.origin);
} else {
  paint({}, []);
  poll();
}
requestAnimationFrame(animate);
