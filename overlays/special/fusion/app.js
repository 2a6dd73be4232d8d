// Fusion page: a carousel of the streamer's other overlays, each running
// whole in its own frame. Live on the hosted overlay server, as the studio's
// preview, or as a fixed demonstration.
import { defaults, demoSources, fit, frames, layerFrames, normalizeSettings, sourceUrl } from "./model.js?v=0.25.1";
import { watchPreferences } from "./overlay-preferences.js?v=0.25.1";

const FIRST_RELOAD_MS = 10000;
const LONGEST_RELOAD_MS = 30000;
const CONFIG_MAX_LENGTH = 131072;
const DEMO_INTERVAL_S = 5;

const sameList = (a, b) => a.length === b.length && a.every((item, index) => item === b[index]);

export function startFusion(win = window) {
  const doc = win.document;
  const body = doc.body;
  const stage = doc.getElementById("stage");
  const demo = body.dataset.demo === "true";
  const preview = !demo && body.dataset.preview === "true";
  const origin = win.location.origin;

  let settings = normalizeSettings();
  let ids = [];
  let current = null;
  let timer = null;
  let animations = [];
  let generation = 0;
  let paused = false;
  let stopped = false;
  const nodes = new Map();

  const reducedMotion = () => win.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
  const post = (message) => win.parent.postMessage(message, origin);

  function notify() {
    stage.dataset.active = current ?? "";
    stage.dataset.paused = String(paused);
    if (preview) post({ type: "fusion:active", id: current, paused, count: ids.length });
  }

  function cancel() {
    generation += 1;
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    for (const animation of animations) animation.cancel();
    animations = [];
  }

  function settle() {
    for (const [id, node] of nodes) {
      node.slide.style.visibility = id === current && node.ready ? "visible" : "hidden";
      node.slide.style.transformOrigin = "";
      node.slide.style.zIndex = "";
    }
    notify();
  }

  function schedule() {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    if (stopped || paused || doc.hidden || ids.length < 2) return;
    if (current === null || !nodes.get(current)?.ready) return;
    timer = win.setTimeout(() => {
      timer = null;
      advance(1);
    }, settings.interval * 1000);
  }

  async function advance(direction) {
    if (ids.length === 0) return;
    cancel();
    settle();
    const started = generation;
    const readyIds = ids.filter((id) => nodes.get(id)?.ready);
    const count = readyIds.length;
    if (count === 0) {
      settle();
      return;
    }
    const next = readyIds[(readyIds.indexOf(current) + direction + count) % count];
    if (next === current) {
      settle();
      schedule();
      return;
    }
    const leaving = nodes.get(current);
    if (leaving?.ready && settings.transition !== "none" && !reducedMotion()) {
      const entering = nodes.get(next);
      const plan = frames(settings.transition, settings.width, settings.height);
      leaving.slide.style.transformOrigin = plan.exitOrigin ?? "center";
      entering.slide.style.transformOrigin = plan.enterOrigin ?? "center";
      if (plan.threeD) {
        leaving.slide.style.zIndex = plan.exitOnTop ? "2" : "1";
        entering.slide.style.zIndex = plan.exitOnTop ? "1" : "2";
      }
      entering.slide.style.visibility = "visible";
      const timing = { duration: settings.transitionDuration, easing: plan.easing, fill: "both" };
      animations = [...start(leaving, plan.exit, timing), ...start(entering, plan.enter, timing)];
      await Promise.all(animations.map((animation) => animation.finished.catch(() => {})));
      if (started !== generation || stopped) return;
    }
    current = next;
    for (const animation of animations) animation.cancel();
    animations = [];
    settle();
    schedule();
  }

  // One step of a transition for one slide: the turn on the slide, the
  // clip beside it, the filter on its content (see layerFrames).
  function start(node, keyframes, timing) {
    const layers = layerFrames(keyframes, node.scale);
    const started = [node.slide.animate(layers.slide, timing)];
    if (layers.clip) started.push(node.slide.animate(layers.clip, timing));
    if (layers.content) started.push(node.content.animate(layers.content, timing));
    return started;
  }

  function ready(node) {
    if (nodes.get(node.id) !== node) return;
    const first = !node.ready;
    node.ready = true;
    node.slide.dataset.ready = "true";
    if (node.retry !== null) win.clearTimeout(node.retry);
    node.retry = null;
    if (animations.length === 0) settle();
    if (first && node.id === current) schedule();
  }

  // A frame that never announces itself is reloaded, ever less often; while
  // it is the one on show, the first ready slide takes its place.
  function armReload(node, delay) {
    node.retry = win.setTimeout(() => {
      node.retry = null;
      if (node.ready || stopped || nodes.get(node.id) !== node) return;
      if (current === node.id) {
        const replacement = ids.find((id) => nodes.get(id)?.ready);
        if (replacement !== undefined) {
          cancel();
          current = replacement;
          settle();
          schedule();
        }
      }
      node.frame.src = node.url;
      node.retries += 1;
      armReload(node, Math.min(LONGEST_RELOAD_MS, FIRST_RELOAD_MS * node.retries));
    }, delay);
  }

  function removeNode(id) {
    const node = nodes.get(id);
    if (!node) return;
    if (node.retry !== null) win.clearTimeout(node.retry);
    node.slide.remove();
    nodes.delete(id);
  }

  function createNode(id, descriptor, url) {
    const slide = doc.createElement("section");
    slide.className = "slide";
    slide.dataset.source = id;
    const content = doc.createElement("div");
    content.className = "content";
    const frame = doc.createElement("iframe");
    frame.title = typeof descriptor.label === "string" && descriptor.label !== "" ? descriptor.label : id;
    frame.allow = "autoplay";
    frame.tabIndex = -1;
    frame.referrerPolicy = "no-referrer";
    frame.width = String(descriptor.width);
    frame.height = String(descriptor.height);
    const node = { id, slide, content, frame, url, scale: 1, ready: false, retries: 0, retry: null };
    nodes.set(id, node);
    const ownOrigin = new URL(url).origin === origin;
    frame.addEventListener("load", () => {
      if ((preview || demo) && ownOrigin) ready(node);
    });
    armReload(node, FIRST_RELOAD_MS);
    frame.src = url;
    content.append(frame);
    slide.append(content);
    stage.append(slide);
    return node;
  }

  function place(node, descriptor) {
    const placement = fit(settings.width, settings.height, descriptor.width, descriptor.height);
    node.scale = placement.scale;
    Object.assign(node.content.style, {
      left: `${placement.left}px`,
      top: `${placement.top}px`,
      width: `${descriptor.width}px`,
      height: `${descriptor.height}px`,
      transform: `scale(${placement.scale})`,
    });
    node.frame.width = String(descriptor.width);
    node.frame.height = String(descriptor.height);
  }

  // The one way settings and slides enter the page. Throws, changing
  // nothing, on a null settings object or a null slide, so that a live poll
  // carrying one counts as failed.
  function apply(settingsValue, sources) {
    const list = Array.isArray(sources) ? sources : [];
    if (settingsValue === null || list.includes(null)) throw new Error("Invalid fusion state");
    const next = normalizeSettings(settingsValue);
    const previous = settings;
    settings = next;
    const descriptors = new Map();
    for (const descriptor of list) {
      if (descriptor && typeof descriptor === "object") descriptors.set(descriptor.id, descriptor);
    }
    const usable = [];
    for (const id of next.overlays) {
      const descriptor = descriptors.get(id);
      const url = sourceUrl(descriptor, { origin, preview, demo });
      if (url === undefined) continue;
      usable.push(id);
      if (nodes.has(id) && nodes.get(id).url !== url) removeNode(id);
      const node = nodes.get(id) ?? createNode(id, descriptor, url);
      place(node, descriptor);
    }
    const changed = !sameList(next.overlays, previous.overlays) || next.interval !== previous.interval ||
      next.transition !== previous.transition || next.transitionDuration !== previous.transitionDuration ||
      !sameList(usable, ids);
    for (const id of [...nodes.keys()]) {
      if (!usable.includes(id)) removeNode(id);
    }
    ids = usable;
    stage.style.width = `${next.width}px`;
    stage.style.height = `${next.height}px`;
    stage.dataset.transition = next.transition;
    if (changed) {
      cancel();
      if (!ids.includes(current)) current = ids[0] ?? null;
      settle();
      schedule();
    }
    body.classList.remove("denied");
  }

  function denied() {
    cancel();
    for (const id of [...nodes.keys()]) removeNode(id);
    ids = [];
    current = null;
    body.classList.add("denied");
  }

  function control(action) {
    if (action === "pause") {
      paused = true;
      cancel();
      settle();
    } else if (action === "resume") {
      paused = false;
      schedule();
      notify();
    } else if (action === "next") {
      advance(1);
    } else if (action === "previous") {
      advance(-1);
    }
  }

  win.addEventListener("message", (event) => {
    const data = event.data;
    if (data === null || typeof data !== "object") return;
    if (data.type === "fusion:child-ready") {
      for (const node of nodes.values()) {
        if (event.source !== null && event.source === node.frame.contentWindow && event.origin === new URL(node.url).origin) {
          ready(node);
          return;
        }
      }
      return;
    }
    if (!preview || event.source !== win.parent || event.origin !== origin) return;
    if (data.type === "fusion:render") {
      try {
        apply(data.settings, data.sources);
      } catch {
        // A render with a null settings object or slide changes nothing.
      }
    } else if (data.type === "fusion:control") {
      control(data.action);
    }
  });

  doc.addEventListener("visibilitychange", () => {
    cancel();
    settle();
    schedule();
  });

  win.addEventListener("pagehide", () => {
    stopped = true;
    cancel();
    for (const node of nodes.values()) {
      if (node.retry !== null) win.clearTimeout(node.retry);
      node.retry = null;
    }
  });

  stage.dataset.active = "";
  stage.dataset.paused = "false";
  if (demo) {
    apply({ ...defaults, interval: DEMO_INTERVAL_S }, demoSources(defaults.overlays, true));
  } else if (preview) {
    stage.style.width = `${defaults.width}px`;
    stage.style.height = `${defaults.height}px`;
    post({ type: "fusion:ready" });
  } else {
    watchPreferences("./config", (value, reply) => apply(value, reply?.sources), denied, { maxLength: CONFIG_MAX_LENGTH });
  }
}

if (typeof document !== "undefined" && document.getElementById("stage")) startFusion(window);
