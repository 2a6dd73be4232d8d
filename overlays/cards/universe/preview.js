// The universe card: an ornate frame around a ten-second clip with its
// soundtrack, the viewer's picture between orbit rings, the name on the
// nameplate and the counters in the lower window. It draws with the page's
// DOM only and lays its own card over the page while it is selected.
import { createUniversePortrait } from "./portrait.js";
import { createUniverseStats } from "./stats.js";
import { outsideOf, windowBox } from "./silhouette.js";
import { createStallWatch } from "./stall-watch.js";
import { createUniverseVfx } from "./vfx.js";
import { CARD_WIDTH, FRAME_HEIGHT, FRAME_WIDTH, cardTarget, slideDistance, stageFit, volumePercent } from "./layout.js";

// Addressed from this module's own location, so the page's version query on
// the module is not carried over to the media.
const FRAME_URL = new URL("./frame-v2.png", import.meta.url).href;
const CLIP_URL = new URL("./background-v1.mp4", import.meta.url).href;

const VIDEO_UNAVAILABLE = "Univers video unavailable";
const OPEN_BORDER = "Univers frame has an open border";
const LOAD_TIMEOUT_MS = 15000;
const SLIDE_MS = 1000;
const NAME_SIZE = 48;
const NAME_MIN = 8;
const NAME_LIMIT = 128;

class UniverseFailure extends Error {}

// The studio embeds this page under its own asset scheme, where WebKitGTK's
// media player refuses to load a source; over http(s) (the hosted page) the
// clip is addressed directly. Elsewhere the clip is read once into a blob,
// which every media player accepts; if that read fails the direct address
// is still tried, so the card reports its usual "unavailable" error.
let clipAddress = null;
function playableClip(doc) {
  const protocol = doc.location?.protocol ?? "";
  if (protocol === "http:" || protocol === "https:" || typeof fetch !== "function") return Promise.resolve(CLIP_URL);
  clipAddress ??= fetch(CLIP_URL)
    .then((response) => (response.ok ? response.blob() : Promise.reject(new Error(String(response.status)))))
    .then((blob) => URL.createObjectURL(blob))
    .catch(() => {
      clipAddress = null;
      return CLIP_URL;
    });
  return clipAddress;
}

// The clip shows under the whole border and in both windows; outside the rim
// only the frame's faint edge pixels let it through. An open window would let
// the clip spill over the page, so it is refused.
//
// Masking a playing video costs the compositor a pass of its own and a
// blend through the mask on every frame, across the whole card. Where the
// frame is opaque the mask hides nothing a viewer could see, so when the
// windows' box takes in none of the outside, a plain rectangular clip to
// that box looks the same and costs nothing; the mask is made only for a
// frame whose windows a rectangle cannot hold.
function cutFrame(frame, doc) {
  const canvas = doc.createElement("canvas");
  canvas.width = FRAME_WIDTH;
  canvas.height = FRAME_HEIGHT;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.drawImage(frame, 0, 0);
  const image = ctx.getImageData(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
  const px = image.data;
  const w = FRAME_WIDTH;
  const h = FRAME_HEIGHT;
  const alpha = (i) => px[i * 4 + 3];
  const outside = outsideOf(alpha, w, h);
  if (outside[400 * w + 561] || outside[1050 * w + 561]) throw new UniverseFailure(OPEN_BORDER);
  const box = windowBox(alpha, outside, w, h);
  if (box) return { clip: `inset(${box.top}px ${w - box.right}px ${h - box.bottom}px ${box.left}px)` };
  for (let i = 0; i < w * h; i += 1) {
    px[i * 4] = 255; px[i * 4 + 1] = 255; px[i * 4 + 2] = 255;
    if (!outside[i]) px[i * 4 + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
  return { mask: `url("${canvas.toDataURL("image/png")}")` };
}

export function createUniversePreview({ onState = () => {} } = {}) {
  const doc = document;
  const view = window;

  const root = doc.createElement("div");
  root.id = "universe-preview";
  Object.assign(root.style, { position: "fixed", inset: "0", overflow: "hidden", pointerEvents: "none", display: "none" });
  const stage = doc.createElement("div");
  Object.assign(stage.style, { position: "absolute", left: "50%", top: "50%", width: "1080px", height: "1920px", transformOrigin: "50% 50%" });
  const motion = doc.createElement("div");
  Object.assign(motion.style, { position: "absolute", left: "540px", top: "960px", width: "0", height: "0" });
  const card = doc.createElement("div");
  Object.assign(card.style, { position: "absolute", left: "0", top: "0", width: `${FRAME_WIDTH}px`, height: `${FRAME_HEIGHT}px`, transformOrigin: "50% 50%" });

  const video = doc.createElement("video");
  video.muted = true;
  video.defaultMuted = true;
  video.volume = 0;
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  video.loop = false;
  video.preload = "auto";
  Object.assign(video.style, {
    position: "absolute", left: "0", top: "0", width: `${FRAME_WIDTH}px`, height: `${FRAME_HEIGHT}px`,
    objectFit: "cover", objectPosition: "50% 0%", maskSize: "100% 100%", webkitMaskSize: "100% 100%",
    maskRepeat: "no-repeat", webkitMaskRepeat: "no-repeat",
    // Clipped to the windows and fully opaque, the clip would let the
    // compositor cut the halo beneath it into pieces, and their filtered
    // edges show as faint lines across the halo; a hair short of opaque,
    // the halo is drawn whole. Nothing of the 1 % shows through.
    opacity: "0.99",
  });

  const frame = doc.createElement("img");
  frame.dataset.role = "universe-frame";
  frame.alt = "";
  frame.draggable = false;
  Object.assign(frame.style, { position: "absolute", left: "0", top: "0", width: `${FRAME_WIDTH}px`, height: `${FRAME_HEIGHT}px` });

  const name = doc.createElement("div");
  name.dataset.role = "universe-name";
  Object.assign(name.style, {
    position: "absolute", left: "311px", top: "826px", width: "500px", height: "64px", display: "flex",
    alignItems: "center", justifyContent: "center", color: "#fff", fontFamily: "Barlow, sans-serif", fontWeight: "700",
    fontSize: `${NAME_SIZE}px`, lineHeight: "1", textAlign: "center", whiteSpace: "nowrap",
    textShadow: "0 2px 4px #190b34, 0 0 8px #190b34",
  });

  const vfx = createUniverseVfx(frame, video);
  const stallWatch = createStallWatch(video, { view, doc });
  const stats = createUniverseStats(video);
  const portrait = createUniversePortrait(video, { onVideoTime: (time, active) => stats.update(time, active) });

  card.append(vfx.back, video, portrait.element, frame, vfx.front, stats.insignia, stats.element, name);
  motion.append(card);
  stage.append(motion);
  root.append(stage);
  doc.body.append(root);

  frame.src = FRAME_URL;
  playableClip(doc).then((address) => {
    if (!closed) video.src = address;
  });

  let selected = false;
  let settings = {};
  let viewer = null;
  let generation = 0;
  let slideAnimation = null;
  let phase = "idle";
  let targetX = 540;
  let readiness = null;
  let lastError = "";
  let closed = false;
  const listeners = [onState];

  function notify(next, error = "") {
    if (closed) return;
    phase = next;
    lastError = next === "error" ? error : "";
    root.dataset.phase = next;
    for (const listener of [...listeners]) {
      try {
        listener({ phase: next, error: lastError });
      } catch {
        // One listener's fault must not stop the card or the others.
      }
    }
  }

  function gameElement() {
    return doc.getElementById("overlay-game") ?? doc.getElementById("game");
  }

  // One measure at the full size gives the scale; a few single steps
  // correct what rounding leaves. Shrinking a unit at a time laid the name
  // out again for every size, which a very long name makes a freeze.
  function fitName() {
    name.style.fontSize = `${NAME_SIZE}px`;
    const wide = name.scrollWidth;
    const room = name.clientWidth;
    if (wide <= room || room <= 0) return;
    let size = Math.max(NAME_MIN, Math.min(NAME_SIZE, Math.floor((NAME_SIZE * room) / wide)));
    name.style.fontSize = `${size}px`;
    for (let step = 0; step < 4 && name.scrollWidth > name.clientWidth && size > NAME_MIN; step += 1) {
      size -= 1;
      name.style.fontSize = `${size}px`;
    }
  }

  function scaleOf() {
    return typeof settings.scale === "number" && Number.isFinite(settings.scale) && settings.scale > 0 ? settings.scale : 1;
  }

  function layout() {
    const scale = scaleOf();
    const x = Number.isFinite(settings.x) ? settings.x : 50;
    const y = Number.isFinite(settings.y) ? settings.y : 50;
    const target = cardTarget({ x, y, scale });
    targetX = target.x;
    motion.style.left = `${target.x}px`;
    motion.style.top = `${target.y}px`;
    card.style.transform = `translate(-50%, -50%) scale(${target.k})`;
    const own = viewer && typeof viewer.viewer_username === "string" ? viewer.viewer_username : "";
    const fallback = typeof settings.streamer === "string" ? settings.streamer : "";
    // Longer than any name box holds, even at the smallest size: cut before layout.
    const shown = own !== "" ? own : fallback;
    name.textContent = shown.length <= NAME_LIMIT ? shown : Array.from(shown.slice(0, NAME_LIMIT * 2)).slice(0, NAME_LIMIT).join("");
    name.style.fontSize = `${NAME_SIZE}px`;
    const fit = stageFit(view.innerWidth, view.innerHeight);
    stage.style.transform = `translate(-50%, -50%) scale(${fit})`;
    vfx.resize(CARD_WIDTH * scale * fit);
    if (selected) fitName();
  }

  function setVolume(value) {
    const percent = volumePercent(value);
    video.volume = percent / 100;
    video.muted = percent === 0;
    video.defaultMuted = percent === 0;
  }

  function configure(next, record) {
    settings = next && typeof next === "object" ? next : {};
    if (Object.hasOwn(settings, "universeVolume")) setVolume(settings.universeVolume);
    if (record !== undefined) {
      viewer = record && typeof record === "object" ? record : {};
      portrait.setViewer(viewer);
      stats.setViewer(viewer);
    }
    layout();
  }

  function stop() {
    generation += 1;
    slideAnimation?.cancel();
    slideAnimation = null;
    stallWatch.stop();
    video.pause();
    vfx.stop();
    portrait.stop();
    root.style.display = "none";
    notify("idle");
  }

  function frameReady() {
    const decoded = typeof frame.decode === "function" ? frame.decode() : new Promise((resolve, reject) => {
      if (frame.complete && frame.naturalWidth) resolve();
      else { frame.onload = resolve; frame.onerror = reject; }
    });
    return decoded.then(() => {
      const cut = cutFrame(frame, doc);
      video.style.clipPath = cut.clip ?? "";
      video.style.maskImage = cut.mask ?? "";
      video.style.webkitMaskImage = cut.mask ?? "";
    }, (reason) => {
      if (reason instanceof UniverseFailure) throw reason;
      throw new UniverseFailure(VIDEO_UNAVAILABLE);
    });
  }

  function clipReady() {
    if (video.readyState >= 2) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const done = (ok) => {
        video.removeEventListener("loadeddata", onData);
        video.removeEventListener("error", onError);
        view.clearTimeout(timer);
        if (ok) resolve();
        else reject(new UniverseFailure(VIDEO_UNAVAILABLE));
      };
      const onData = () => done(true);
      const onError = () => done(false);
      const timer = view.setTimeout(() => done(false), LOAD_TIMEOUT_MS);
      video.addEventListener("loadeddata", onData);
      video.addEventListener("error", onError);
      if (video.error) video.load();
    });
  }

  function mediaReady() {
    if (readiness) return readiness;
    const font = doc.fonts?.load ? doc.fonts.load("700 48px Barlow").catch(() => {}) : Promise.resolve();
    const wait = Promise.all([frameReady(), clipReady(), font]).catch((reason) => {
      if (readiness === wait) readiness = null;
      throw reason;
    });
    readiness = wait;
    return wait;
  }

  function slide(into) {
    slideAnimation?.cancel();
    const d = slideDistance(scaleOf(), targetX);
    const frames = into
      ? [{ transform: `translateX(${d}px)` }, { transform: "translateX(0px)" }]
      : [{ transform: "translateX(0px)" }, { transform: `translateX(${d}px)` }];
    const animation = motion.animate(frames, { duration: SLIDE_MS, easing: "ease-in-out", fill: "forwards" });
    slideAnimation = animation;
    return animation.finished.then(() => {}, () => {});
  }

  const current = (run) => selected && generation === run;

  async function play() {
    if (!selected || closed) return;
    stop();
    const run = generation;
    notify("loading");
    try {
      await mediaReady();
      if (!current(run)) return;
      video.currentTime = 0;
      motion.style.transform = `translateX(${slideDistance(scaleOf(), targetX)}px)`;
      await video.play();
      if (!current(run)) return;
      root.style.display = "block";
      layout();
      notify("playing");
      vfx.start();
      portrait.start();
      stallWatch.start();
      slide(true);
    } catch (reason) {
      if (!current(run)) return;
      video.pause();
      root.style.display = "none";
      const text = reason instanceof UniverseFailure ? reason.message : String(reason?.message ?? reason);
      notify("error", `Error: ${text}`);
    }
  }

  async function onEnded() {
    if (!selected || phase !== "playing") return;
    const run = generation;
    stallWatch.stop();
    notify("exiting");
    await slide(false);
    if (!current(run)) return;
    root.style.display = "none";
    vfx.stop();
    portrait.stop();
    notify("ended");
  }

  function onVideoError() {
    if (!selected || phase !== "playing") return;
    stop();
    notify("error", VIDEO_UNAVAILABLE);
  }

  const onPause = () => vfx.suspend();
  const onPlaying = () => {
    if (selected && phase === "playing") vfx.start();
  };
  const onResize = () => layout();
  const onPageHide = () => {
    if (closed) return;
    stop();
    closed = true;
    view.removeEventListener("resize", onResize);
    vfx.dispose();
    portrait.dispose();
    listeners.length = 0;
  };
  video.addEventListener("ended", onEnded);
  video.addEventListener("error", onVideoError);
  video.addEventListener("pause", onPause);
  video.addEventListener("playing", onPlaying);
  view.addEventListener("resize", onResize);
  view.addEventListener("pagehide", onPageHide, { once: true });

  layout();

  return {
    configure,
    setVolume,
    activate(value) {
      const next = Boolean(value);
      if (next === selected) return;
      stop();
      selected = next;
      const game = gameElement();
      if (game) game.style.visibility = selected ? "hidden" : "";
    },
    play,
    subscribe(listener) {
      if (typeof listener !== "function") return () => {};
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
    get state() {
      return {
        phase,
        selected,
        currentTime: video.currentTime,
        duration: video.duration,
        videoWidth: video.videoWidth,
        videoHeight: video.videoHeight,
        ended: video.ended,
        paused: video.paused,
        muted: video.muted,
        volume: Math.round(video.volume * 100),
        frameWidth: FRAME_WIDTH,
        frameHeight: FRAME_HEIGHT,
        error: lastError,
        vfx: vfx.stats,
        portrait: portrait.state,
        stats: stats.state,
      };
    },
  };
}
