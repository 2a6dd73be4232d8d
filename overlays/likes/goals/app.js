// Likes goals page: progress of the live's likes towards the goal, as the
// studio's preview or live on the hosted overlay server.
import { fontFamily, formatCount, normalizeSettings, progress } from "./model.js?v=0.25.1";
import { overlaySource, watchPreferences } from "./overlay-preferences.js?v=0.25.1";

const MIN_COUNTER_SIZE = 7;
const $ = (id) => document.getElementById(id);
const goal = $("goal");
const title = $("title");
const milestone = $("milestone");
const numbers = $("numbers");
const current = $("current");
const target = $("target");
const percent = $("percent");
const barGauge = $("bar-gauge");
const ringGauge = $("ring-gauge");
const start = $("start");
const end = $("end");

const source = overlaySource(location.search, { preview: document.body.dataset.preview === "true" });

let previous = null;
let room = null;
let generation = 0;

function rgba(hex, alpha) {
  const [red, green, blue] = [1, 3, 5].map((index) => parseInt(hex.slice(index, index + 2), 16));
  return `rgba(${red},${green},${blue},${alpha})`;
}

function shrinkCounter() {
  numbers.style.fontSize = "";
  if (numbers.scrollWidth > numbers.clientWidth) {
    const size = parseFloat(getComputedStyle(numbers).fontSize);
    numbers.style.fontSize = `${Math.max(MIN_COUNTER_SIZE, (size * numbers.clientWidth) / numbers.scrollWidth)}px`;
  }
}

// The counter keeps every digit and shrinks instead; fitted again once the
// face has loaded, unless a later paint came in meanwhile.
function fitCounter(settings) {
  shrinkCounter();
  generation += 1;
  const paint = generation;
  const first = fontFamily(settings.font).split(",")[0].trim();
  document.fonts.load(`700 24px "${first}"`).then(
    () => {
      if (paint === generation) shrinkCounter();
    },
    () => {},
  );
}

function syncVisibility() {
  document.body.classList.toggle("inactive", document.hidden);
}

function paint(settingsValue, total, roomValue) {
  if (settingsValue === null) return;
  const settings = normalizeSettings(settingsValue);
  const state = progress(total, settings);

  goal.style.width = `${settings.width}px`;
  goal.style.height = `${settings.height}px`;
  goal.style.fontFamily = fontFamily(settings.font);
  goal.dataset.style = settings.style;
  goal.dataset.font = settings.font;
  goal.dataset.animate = String(settings.animate);
  const properties = {
    "--accent": settings.color,
    "--end": settings.endColor,
    "--text": settings.textColor,
    "--track": settings.trackColor,
    "--background": rgba(settings.backgroundColor, settings.backgroundOpacity),
    "--background-solid": settings.backgroundColor,
    "--radius": `${settings.radius}px`,
    "--thickness": `${settings.thickness}px`,
    "--ring-thickness": String(settings.thickness),
    "--progress": `${state.percent}%`,
    "--progress-number": String(state.percent),
    "--height": `${settings.height}px`,
    "--title-x": `${settings.titleOffsetX}px`,
    "--title-y": `${settings.titleOffsetY}px`,
    "--count-x": `${settings.countOffsetX}px`,
    "--count-y": `${settings.countOffsetY}px`,
    "--percent-size": `${settings.percentSize}px`,
    "--percent-color": settings.percentColor,
  };
  for (const [name, value] of Object.entries(properties)) goal.style.setProperty(name, value);

  title.textContent = settings.title;
  current.textContent = formatCount(state.current);
  target.textContent = formatCount(state.target);
  percent.textContent = `${Math.floor(state.percent)}%`;
  percent.hidden = !settings.showPercent;
  milestone.textContent = `#${formatCount((BigInt(state.completed) + 1n).toString())}`;
  milestone.hidden = settings.mode === "cumulative" || !settings.showMilestone;

  const home = settings.style === "ring" ? ringGauge : barGauge;
  if (percent.parentElement !== home) home.append(percent);
  start.setAttribute("stop-color", settings.color);
  end.setAttribute("stop-color", settings.endColor);

  goal.setAttribute("aria-label", settings.title);
  goal.setAttribute("aria-valuenow", String(state.percent));
  goal.setAttribute("aria-valuetext", `${state.current} / ${state.target}`);

  goal.dataset.current = state.current;
  goal.dataset.target = state.target;
  goal.dataset.completed = state.completed;
  goal.hidden = false;
  syncVisibility();

  const sameRoom = roomValue === room;
  if (previous !== null && sameRoom && BigInt(state.completed) > BigInt(previous) && settings.animate) {
    // Take the class away and flush layout so a running celebration restarts.
    goal.classList.remove("celebrate");
    void goal.offsetWidth;
    goal.classList.add("celebrate");
  }
  previous = state.completed;
  room = roomValue;

  fitCounter(settings);
}

function deny() {
  goal.hidden = true;
  previous = null;
  document.body.classList.add("inactive");
}

document.addEventListener("visibilitychange", syncVisibility);

if (source.preview) {
  paint({}, "6400", null);
  addEventListener("message", (event) => {
    if (event.source !== parent || event.origin !== location.origin) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== "likes-goals:render") return;
    paint(data.settings, data.total === undefined ? "0" : data.total, data.room === undefined ? null : data.room);
  });
  parent.postMessage({ type: "likes-goals:ready" }, location.origin === "null" ? "/" : location.origin);
} else {
  watchPreferences(
    "./config",
    (settings, reply) => paint(settings, reply.total === undefined ? "0" : reply.total, reply.room === undefined ? null : reply.room),
    deny,
    { interval: 1200 },
  );
}
