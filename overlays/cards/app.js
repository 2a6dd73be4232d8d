// Viewer cards page: one Phaser scene that slides a collectible card in for
// each viewer received on the card feed, and rests on a sample card between.
import { TYPES, appearance, assetKey, assetUrl, options, sample, shouldDisplay, showcaseSample, statsText } from "./card-model.js?v=1.14.0";
import { overlaySource, watchPreferences } from "./overlay-preferences.js?v=1.14.0";
import { createUniversePreview } from "./universe/preview.js?v=1.14.0";
import { addHolographic, animateHolographic, registerHolographic, updateHolographicLines, updateHolographicMotion, updateHolographicParticles, wearsFoil } from "./holographic.js?v=1.14.0";
import { registerClippedShine } from "./post-clip.js?v=1.14.0";
import { tintImage } from "./canvas-tint.js?v=1.14.0";
import { paceOf } from "./frame-pace.js?v=1.14.0";
import { addDiamondAura, addDiamondFrame, addDiamondParticles, animateDiamond, holdStill, ramp, registerDiamond, updateDiamondFrameIntensity, updateDiamondFrameSpeed, updateDiamondMotion } from "./diamond-effects.js?v=1.14.0";

const Phaser = window.Phaser;
const VERSION = "1.14.0";
const FEED_HOST = "overlays.korrin.fr";
const STAGE_WIDTH = 1080;
const STAGE_HEIGHT = 1920;
const MAX_QUEUE = 40;
const MAX_SEEN = 2000;
const MAX_AVATARS = 32;
const MAX_AGE_MS = 120000;
const PING_MS = 15000;
const AVATAR_WAIT_MS = 4000;
const PORTRAIT_SIDE = 1024;
const SHOWCASE_QUERY = "x=50&y=50&scale=2.1&particles=24&diamondFacetIntensity=150&diamondGlow=55";
const LEGACY_KEYS = ["x", "y", "scale", "duration", "universeVolume", "particles", "holoLines", "textScale", "textColor", "goldTextScale",
  "goldTextColor", "diamondTextScale", "diamondTextColor", "diamondGlow", "diamondFacetIntensity", "diamondFacetSpeed"];
const motionQuery = window.matchMedia?.("(prefers-reduced-motion: reduce)");
const STREAMER_NAME = /^[a-z0-9._]{1,64}$/;
const PROTECTED_TOKEN = /^ovl_[A-Za-z0-9_-]{43}$/;

const showcase = document.body.dataset.showcase === "true";
const params = new URLSearchParams(showcase ? SHOWCASE_QUERY : location.search);
const protectedLive = !showcase && location.pathname === "/overlay"
  && overlaySource(location.search, { legacyVisualKeys: LEGACY_KEYS }).cloud;

// The studio frames the page at its own address; the hosted live page
// ("/overlay") and the fusion demo copy stay transparent over the stream.
if (!showcase && location.pathname.endsWith("/cards/preview.html")) document.documentElement.classList.add("studio-preview");

const state = {
  settings: options(params),
  queue: [],
  seen: [],
  lastSequence: null,
  retry: 1000,
  configurationReady: !protectedLive,
  accessDenied: false,
  universeSelected: false,
  previewData: showcase ? showcaseSample() : sample(),
  socket: null,
  reconnectTimer: null,
  pingTimer: null,
};
let layout = null;
let scene = null;
let game = null;
let universe = null;

function post(event, members = {}) {
  if (window.parent === window) return;
  window.parent.postMessage({ type: `vey:cards:${event}`, ...members }, location.origin);
}

const flagSet = (value) => !(value === undefined || value === null || value === false || value === 0 || value === "");
const tintOf = (rgb) => ((Math.round(rgb[0] * 255) << 16) | (Math.round(rgb[1] * 255) << 8) | Math.round(rgb[2] * 255)) >>> 0;
const colourNumber = (text) => Number.parseInt(String(text).slice(1), 16);

function lightColour(text) {
  const value = colourNumber(text);
  return 0.299 * ((value >> 16) & 255) + 0.587 * ((value >> 8) & 255) + 0.114 * (value & 255) > 150;
}

class CardScene extends Phaser.Scene {
  constructor() {
    super("CardScene");
    this.card = null;
    this.busy = false;
    this.universeBusy = false;
    this.currentViewer = null;
    // The name as drawn before fitting: cut to its length bound, not to its box.
    this.nameText = "";
    this.requestId = 0;
    this.targetX = 0;
    this.layoutPending = false;
    this.avatarKeys = [];
    this.hold = null;
    // Read by the effects on every frame; follows the viewer's preference.
    this.reducedMotion = Boolean(motionQuery?.matches);
  }

  preload() {
    const files = new Set([layout.placeholder, layout.gold, layout.premium.asset, ...(layout.sparkle ? [layout.sparkle] : [])]);
    for (const layers of Object.values(layout.templates)) for (const entry of layers) files.add(entry.asset);
    files.add("/assets/Card_BGDiamond.png");
    files.add("/assets/gold-sparkle-v1.png");
    for (const file of files) this.load.image(assetKey(file), `${assetUrl(file)}?v=${VERSION}`);
    if (showcase) this.load.image("showcase-avatar", "/showcase/avatar.jpg");
  }

  create() {
    scene = this;
    registerHolographic(this);
    registerDiamond(this);
    if (this.game.config.renderType === Phaser.WEBGL) registerClippedShine(this);
    motionQuery?.addEventListener?.("change", () => this.setReducedMotion(motionQuery.matches));
    this.show(state.previewData, true);
    post("ready");
    connect();
  }

  update(time, delta) {
    paceOf(this).record(delta);
    animateHolographic(this, time);
    animateDiamond(this, time);
    if (this.layoutPending && this.card && !this.tweens.isTweening(this.card)) {
      this.card.x = this.targetX;
      this.layoutPending = false;
    }
  }

  // With reduced motion the card stops sliding, and its effects hold one
  // still frame: frozen foil and glass, resting sparks, no moving shine.
  setReducedMotion(reduced) {
    if (this.reducedMotion === reduced) return;
    this.reducedMotion = reduced;
    updateHolographicMotion(this);
    updateDiamondMotion(this);
    for (const child of this.card?.list ?? []) if (child.name === "gold-particles") holdStill(this, child);
    const badge = this.card?.getByName("premium");
    if (badge) this.shine(badge);
  }

  // The premium star's sweeping shine exists with WebGL only.
  shine(badge) {
    const wanted = this.game.config.renderType === Phaser.WEBGL && !this.reducedMotion && Boolean(badge.postFX);
    if (wanted && !badge.getData("shine")) {
      badge.postFX.addShine(0.5, 0.3, 3);
      badge.setData("shine", true);
    } else if (!wanted && badge.getData("shine")) {
      badge.postFX.clear();
      badge.setData("shine", false);
    }
  }

  avatar(viewer) {
    if (showcase) return Promise.resolve("showcase-avatar");
    const url = viewer.avatar_url;
    if (typeof url !== "string" || !url.startsWith("https://")) return Promise.resolve("PlaceHolderTexture.jpg");
    const key = `avatar-${viewer.viewer_username}-${url}`;
    if (this.textures.exists(key)) return Promise.resolve(key);
    return new Promise((resolve) => {
      let waiting = true;
      // The card goes on with the placeholder after the wait; a picture that
      // comes later still joins the cache like any other, under its bound.
      const timer = setTimeout(() => {
        waiting = false;
        resolve("PlaceHolderTexture.jpg");
      }, AVATAR_WAIT_MS);
      this.loadPortrait(key, url).then((loaded) => {
        if (loaded) this.keepPortrait(key);
        if (!waiting) return;
        waiting = false;
        clearTimeout(timer);
        resolve(loaded && this.textures.exists(key) ? key : "PlaceHolderTexture.jpg");
      });
    });
  }

  keepPortrait(key) {
    if (!this.textures.exists(key) || this.avatarKeys.includes(key)) return;
    this.avatarKeys.push(key);
    while (this.avatarKeys.length > MAX_AVATARS) this.textures.remove(this.avatarKeys.shift());
  }

  // Fetches a portrait and draws it into a texture of at most PORTRAIT_SIDE
  // pixels a side. A picture declares its own size: a vector picture of
  // 20,000 × 20,000 would otherwise be drawn (and sent to the graphics
  // processor) at that size, which freezes the page for seconds. Resolves
  // whether the texture exists; one load runs per key at a time.
  loadPortrait(key, url) {
    this.portraitLoads ??= new Map();
    const running = this.portraitLoads.get(key);
    if (running) return running;
    const load = (async () => {
      let address = null;
      try {
        const response = await fetch(url, { credentials: "omit" });
        if (!response.ok) return false;
        address = URL.createObjectURL(await response.blob());
        const picture = new Image();
        await new Promise((done, failed) => {
          picture.onload = done;
          picture.onerror = failed;
          picture.src = address;
        });
        const width = picture.naturalWidth;
        const height = picture.naturalHeight;
        if (!width || !height || !this.sys.isActive()) return false;
        const scale = Math.min(1, PORTRAIT_SIDE / Math.max(width, height));
        const canvas = document.createElement("canvas");
        canvas.width = Math.max(1, Math.round(width * scale));
        canvas.height = Math.max(1, Math.round(height * scale));
        const g = canvas.getContext("2d");
        g.imageSmoothingQuality = "high";
        g.drawImage(picture, 0, 0, canvas.width, canvas.height);
        if (!this.textures.exists(key)) this.textures.addCanvas(key, canvas);
        return this.textures.exists(key);
      } catch {
        return false;
      } finally {
        if (address) URL.revokeObjectURL(address);
        this.portraitLoads.delete(key);
      }
    })();
    this.portraitLoads.set(key, load);
    return load;
  }

  removeCard() {
    if (this.hold) {
      this.hold.remove(false);
      this.hold = null;
    }
    if (!this.card) return;
    this.tweens.killTweensOf(this.card);
    for (const child of this.card.list) this.tweens.killTweensOf(child);
    this.card.destroy(true);
    this.card = null;
  }

  clearStage() {
    this.cancelUniverse();
    this.requestId += 1;
    this.tweens.killAll();
    this.removeCard();
    this.currentViewer = null;
    this.busy = false;
  }

  // Ends a universe card this scene started; a new show always ends it first.
  cancelUniverse() {
    if (!this.universeBusy) return;
    this.universeBusy = false;
    this.busy = false;
    this.currentViewer = null;
    universe?.activate(false);
    this.sys.game.loop.wake();
  }

  // A record the page cannot make a card of (a counter or a name no text can
  // be made of, for one) is dropped whole: whatever of it reached the stage is
  // removed and the queue goes on, instead of the scene staying busy for good.
  async show(viewer, still) {
    this.cancelUniverse();
    const request = ++this.requestId;
    const before = new Set(this.children.list);
    try {
      await this.build(viewer, still, request);
    } catch (error) {
      if (request !== this.requestId) return;
      console.warn("viewer card dropped:", error);
      this.cancelUniverse();
      for (const child of [...this.children.list]) {
        if (before.has(child)) continue;
        this.tweens.killTweensOf(child);
        if (child === this.card) this.removeCard();
        else child.destroy(true);
      }
      this.busy = false;
      this.currentViewer = null;
      // The resting card is the end of the line: a failing one leaves the stage empty.
      if (!still) processQueue();
    }
  }

  async build(viewer, still, request) {
    if (universe && viewer?.card_settings && typeof viewer.card_settings === "object" && flagSet(viewer.card_settings.is_universe)) {
      this.tweens.killAll();
      this.removeCard();
      this.currentViewer = viewer;
      this.busy = true;
      this.universeBusy = true;
      universe.activate(true);
      universe.configure(state.settings, viewer);
      this.sys.game.loop.sleep();
      universe.play();
      return;
    }
    if (!still) this.busy = true;
    const portrait = await this.avatar(viewer);
    if (request !== this.requestId || !this.sys.isActive()) return;
    this.removeCard();
    const card = this.add.container(0, 0);
    this.card = card;
    const look = appearance(viewer, layout);
    for (const entry of layout.templates[look.type] ?? layout.templates.normal) {
      if (showcase && entry.name === "PP") continue;
      let key = assetKey(entry.asset);
      if (entry.name === "background" && look.diamond) key = "Card_BGDiamond.png";
      else if (entry.name === "background" && look.gold) key = assetKey(layout.gold);
      const image = this.add.image(entry.x, entry.y, key).setDisplaySize(entry.width, entry.height).setAlpha(entry.alpha);
      image.name = entry.name;
      if (entry.name === "BorderExt" && look.border) tintImage(this, image, colourNumber(look.border));
      else if (entry.name === "BorderExt" && look.diamond) tintImage(this, image, 0xbfefff);
      else if (entry.name === "background" && (look.gold || look.diamond)) image.clearTint();
      else tintImage(this, image, tintOf(entry.tint));
      card.add(image);
      if (entry.name === "background" && look.holo && !look.diamond) {
        addHolographic(this, image, { gold: look.gold, particles: state.settings.particles, lines: state.settings.holoLines });
      }
    }
    if (look.diamond) {
      addDiamondAura(this, state.settings.diamondGlow, layout);
      addDiamondFrame(this, layout, state.settings.diamondFacetIntensity, state.settings.diamondFacetSpeed, portrait);
    }
    const box = layout.avatar;
    const face = this.add.image(box.x, box.y, portrait).setDisplaySize(box.width, box.height);
    face.name = "viewer-avatar";
    card.add(face);
    if (look.holo && !look.diamond) addHolographic(this, face, { portrait: true, gold: look.gold, particles: state.settings.particles, lines: state.settings.holoLines });
    const frame = this.add.graphics();
    frame.lineStyle(7, look.border ? colourNumber(look.border) : look.diamond ? 0xc6eeff : 0xffe066, 1);
    frame.strokeRoundedRect(box.x - box.width / 2, box.y - box.height / 2, box.width, box.height, 12);
    frame.name = "viewer-frame";
    card.add(frame);
    const textStyle = { fontFamily: "Barlow", fontStyle: "bold", align: "center", color: look.text, resolution: 2 };
    this.nameText = boundedText(viewer.viewer_username ?? "");
    const name = this.add.text(layout.name.x, layout.name.y, this.nameText, { ...textStyle, fontSize: `${TEXT_MIN_SIZE}px` }).setOrigin(0.5);
    name.name = "viewer-name";
    const stats = this.add.text(layout.message.x, layout.message.y, boundedText(statsText(viewer)), { ...textStyle, fontSize: `${TEXT_MIN_SIZE}px` }).setOrigin(0.5);
    stats.name = "viewer-stats";
    card.add([name, stats]);
    if (look.premium) {
      const star = layout.premium;
      const badge = this.add.image(star.x, star.y, assetKey(star.asset)).setDisplaySize(star.width, star.height).setAlpha(star.alpha);
      badge.name = "premium";
      card.add(badge);
      this.shine(badge);
    }
    this.look = look;
    this.updateText();
    this.updateParticles();
    this.position();
    card.x = still ? this.targetX : STAGE_WIDTH + layout.displayWidth * state.settings.scale;
    this.currentViewer = viewer;
    if (still) return;
    const done = () => {
      card.destroy(true);
      if (this.card === card) this.card = null;
      this.busy = false;
      this.currentViewer = null;
      processQueue();
    };
    const hold = Math.max(0, state.settings.duration * 1000 - layout.enterDuration);
    if (this.reducedMotion) {
      // No slide: the card stands at its place for as long as a sliding card
      // takes from its first to its last frame, so the queue keeps its pace.
      card.x = this.targetX;
      this.hold = this.time.delayedCall(layout.enterDuration + hold + layout.exitDuration, () => {
        this.hold = null;
        done();
      });
      return;
    }
    this.tweens.add({
      targets: card, x: this.targetX, duration: layout.enterDuration, ease: "Sine.easeInOut",
      onComplete: () => {
        this.hold = this.time.delayedCall(hold, () => {
          this.hold = null;
          this.tweens.add({
            targets: card, x: STAGE_WIDTH + layout.displayWidth * state.settings.scale, duration: layout.exitDuration, ease: "Sine.easeInOut",
            onComplete: done,
          });
        });
      },
    });
  }

  updateParticles() {
    const card = this.card;
    if (!card || !this.look) return;
    for (const child of [...card.list]) {
      if (["gold-particles", "diamond-particles", "diamond-glint"].includes(child.name)) {
        this.tweens.killTweensOf(child);
        child.destroy();
      }
    }
    const count = state.settings.particles;
    updateHolographicParticles(this, count);
    if (count === 0) return;
    if (this.look.diamond) addDiamondParticles(this, count);
    else if (this.look.gold) this.addGoldParticles(count);
  }

  // Gold sparks rise from the card's edges and stay clear of the portrait.
  addGoldParticles(count) {
    const whole = (min, max) => Math.floor(min + Math.random() * (max - min + 1));
    const sign = () => (Math.random() < 0.5 ? -1 : 1);
    const edge = {
      getRandomPoint(point) {
        if (Math.random() < 0.7) {
          point.x = sign() * whole(350, 375);
          point.y = whole(-475, 475);
        } else {
          point.x = whole(-340, 340);
          point.y = sign() * whole(485, 505);
        }
        return point;
      },
    };
    const emitter = this.add.particles(0, 0, "gold-sparkle-v1.png", {
      frequency: 1700 / count, maxAliveParticles: count, lifespan: { min: 1200, max: 2200 },
      speedX: { min: -12, max: 12 }, speedY: { min: -85, max: -35 },
      scale: { start: 0.085, end: 0.01, random: true, ease: "Linear" },
      alpha: { onEmit: () => 0, onUpdate: (_, __, t) => ramp([0, 0.9, 0.65, 0], t) },
      rotate: { min: -25, max: 25 }, blendMode: "ADD", emitZone: { type: "random", source: edge },
    });
    emitter.name = "gold-particles";
    emitter.fastForward(1100, 50);
    holdStill(this, emitter);
    this.card.add(emitter);
  }

  position() {
    if (this.universeBusy) {
      universe?.configure(state.settings, this.currentViewer);
      return;
    }
    if (!this.card) return;
    const factor = (layout.displayWidth / layout.width) * state.settings.scale;
    const hw = (layout.width / 2) * factor;
    const hh = (layout.height / 2) * factor;
    this.targetX = Math.min(STAGE_WIDTH - hw, Math.max(hw, (STAGE_WIDTH * state.settings.x) / 100));
    this.card.setScale(factor);
    this.card.y = Math.min(STAGE_HEIGHT - hh, Math.max(hh, (STAGE_HEIGHT * state.settings.y) / 100));
    if (!this.busy) this.card.x = this.targetX;
  }

  updateText() {
    if (!this.card || !this.look) return;
    const look = this.look;
    const s = state.settings;
    const factor = look.diamond ? s.diamondTextScale : look.gold ? s.goldTextScale : s.textScale;
    const chosen = look.diamond ? s.diamondTextColor : look.gold ? s.goldTextColor : s.textColor;
    const colour = chosen === "auto" ? look.text : chosen;
    const outline = (look.gold || look.diamond) && lightColour(colour) ? 2 : 0;
    const stroke = look.diamond ? "#203656" : "#362400";
    for (const [child, base, boxRect, full] of [[this.card.getByName("viewer-name"), 50, layout.name, this.nameText], [this.card.getByName("viewer-stats"), 52, layout.message, null]]) {
      if (!child) continue;
      child.setStroke(stroke, outline);
      child.setColor(colour);
      // A name cut for one size is fitted again from its whole (bounded) text.
      if (full !== null && child.text !== full) child.setText(full);
      fitText(child, Math.round(base * factor), boxRect, { ellipsis: full !== null });
    }
  }
}

// Text on a card: lines are cut before any layout (a name may be as long as
// the feed allows, 64 KB, and laying that out blocks the page and makes a text
// canvas wider than any texture), then the size is found from one measure at
// the smallest size, scaled to the box, with a few single steps to correct.
const TEXT_MIN_SIZE = 14;
const TEXT_LINE_LIMIT = 128;
const FIT_STEPS = 4;

function boundedText(text) {
  return String(text).split("\n").map((line) => (line.length <= TEXT_LINE_LIMIT ? line : Array.from(line.slice(0, TEXT_LINE_LIMIT * 2)).slice(0, TEXT_LINE_LIMIT).join(""))).join("\n");
}

function fitText(child, wanted, box, { ellipsis = false } = {}) {
  const overflows = () => child.width > box.width || child.height > box.height;
  child.setFontSize(TEXT_MIN_SIZE);
  const room = Math.min(box.width / Math.max(1, child.width), box.height / Math.max(1, child.height));
  let size = Math.max(TEXT_MIN_SIZE, Math.min(wanted, Math.floor(TEXT_MIN_SIZE * room)));
  if (size > TEXT_MIN_SIZE) {
    child.setFontSize(size);
    for (let step = 0; step < FIT_STEPS && overflows() && size > TEXT_MIN_SIZE; step += 1) {
      size -= 1;
      child.setFontSize(size);
    }
  }
  // A one-line text still too wide at the smallest size keeps what fits, then "…".
  if (!ellipsis || child.width <= box.width || child.text.includes("\n")) return;
  const chars = Array.from(child.text);
  let keep = Math.max(1, Math.floor((chars.length * box.width) / child.width) - 1);
  child.setText(`${chars.slice(0, keep).join("")}…`);
  for (let step = 0; step < FIT_STEPS && child.width > box.width && keep > 1; step += 1) {
    keep = Math.max(1, keep - Math.max(1, Math.ceil(keep * 0.05)));
    child.setText(`${chars.slice(0, keep).join("")}…`);
  }
}

function applySettings(pending) {
  if (!scene) return;
  scene.position();
  if (pending) scene.layoutPending = true;
  scene.updateText();
  scene.updateParticles();
  updateHolographicLines(scene, state.settings.holoLines);
  updateDiamondFrameIntensity(scene, state.settings.diamondFacetIntensity);
  updateDiamondFrameSpeed(scene, state.settings.diamondFacetSpeed);
  scene.card?.getByName("diamond-aura")?.setAlpha(state.settings.diamondGlow / 100);
}

function processQueue() {
  if (!scene || scene.busy) return;
  const now = Date.now();
  while (state.queue.length && now - Date.parse(state.queue[0].requested_at) > MAX_AGE_MS) state.queue.shift();
  const next = state.queue.shift();
  if (next) scene.show(next.viewer, false);
  else scene.show(state.previewData, true);
}

function receive(message) {
  if (!message || typeof message !== "object") return;
  if (message.type === "status") {
    post("status", { connected: message.connected === true });
    return;
  }
  if (message.type !== "card" || message.streamer_username !== state.settings.streamer) return;
  if (!message.viewer || typeof message.viewer !== "object" || state.seen.includes(message.event_id)) return;
  state.lastSequence = message.sequence;
  state.seen.push(message.event_id);
  if (state.seen.length > MAX_SEEN) state.seen.shift();
  if (!shouldDisplay(message)) return;
  if (Date.now() - Date.parse(message.requested_at) > MAX_AGE_MS) return;
  if (state.queue.length >= MAX_QUEUE) state.queue.shift();
  state.queue.push(message);
  processQueue();
}

function dropSocket() {
  if (!state.socket) return;
  const socket = state.socket;
  state.socket = null;
  socket.onclose = null;
  socket.onmessage = null;
  socket.close();
}

function connect() {
  const token = params.get("token");
  if (params.get("test") === "1" || !token || !state.configurationReady || state.accessDenied || showcase) return;
  clearTimeout(state.reconnectTimer);
  state.reconnectTimer = null;
  const query = new URLSearchParams({ token, streamer: state.settings.streamer });
  if (state.lastSequence !== null && state.lastSequence !== undefined) query.set("after", String(state.lastSequence));
  let socket;
  try {
    socket = new WebSocket(`wss://${FEED_HOST}/ws?${query}`);
  } catch {
    return;
  }
  state.socket = socket;
  socket.onopen = () => { state.retry = 1000; };
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    receive(message);
  };
  socket.onclose = (event) => {
    if (state.socket === socket) state.socket = null;
    post("status", { connected: false });
    if (event.code === 1008) {
      state.queue = [];
      scene?.clearStage();
      return;
    }
    if (state.accessDenied) return;
    state.reconnectTimer = setTimeout(connect, state.retry);
    state.retry = Math.min(30000, state.retry * 2);
  };
}

function configure(data) {
  if (!data || typeof data !== "object") return;
  const given = data.settings && typeof data.settings === "object" ? data.settings : {};
  const values = {};
  for (const key of Object.keys(state.settings)) {
    if (typeof given[key] === "string" || typeof given[key] === "number") values[key] = given[key];
  }
  const next = options(values);
  if (!STREAMER_NAME.test(next.streamer)) return;
  const streamerChanged = next.streamer !== state.settings.streamer;
  const tokenBefore = params.get("token");
  const universeChosen = data.variant === "universe";
  const access = data.access && typeof data.access === "object" ? data.access : {};
  if (!universeChosen && access.streamer === next.streamer && typeof access.token === "string" && PROTECTED_TOKEN.test(access.token)) params.set("token", access.token);
  else params.delete("token");
  const variantChanged = universeChosen !== state.universeSelected;
  if (variantChanged) scene?.cancelUniverse();
  state.universeSelected = universeChosen;
  universe?.activate(universeChosen);
  state.settings = next;
  const preview = data.preview && typeof data.preview === "object" ? data.preview : {};
  const diamond = preview.diamond === true;
  state.previewData = sample(TYPES.includes(preview.type) ? preview.type : "normal", {
    viewer_username: next.streamer,
    is_holographic: preview.holo === true,
    is_premium: preview.premium === true,
    card_settings: {
      border_color: typeof preview.border === "string" && Object.hasOwn(layout.colors, preview.border) ? preview.border : "",
      is_diamond: diamond,
      is_gold: preview.gold === true && !diamond,
    },
  });
  if (streamerChanged || tokenBefore !== params.get("token") || !state.socket) {
    state.lastSequence = null;
    state.queue = [];
    state.seen = [];
    dropSocket();
    post("status", { connected: false });
    connect();
  }
  if (universeChosen) {
    if (variantChanged && scene) {
      scene.clearStage();
      scene.sys.game.loop.sleep();
    }
    const avatarUrl = typeof data.avatarUrl === "string" ? data.avatarUrl : "";
    universe?.configure(state.settings, { ...state.previewData, avatar_url: avatarUrl });
    if (variantChanged) universe?.play();
  } else if (scene && !scene.busy) {
    if (variantChanged) scene.sys.game.loop.wake();
    scene.show(state.previewData, true);
  } else applySettings(false);
  post("configured", { settings: { ...state.settings }, preview: data.preview && typeof data.preview === "object" ? { ...data.preview } : {} });
}

function onMessage(event) {
  if (event.source !== window.parent || window.parent === window || event.origin !== location.origin) return;
  const data = event.data;
  if (!data || typeof data !== "object") return;
  if (data.type === "vey:cards:hello") {
    if (scene) post("ready");
  } else if (data.type === "vey:cards:configure") configure(data);
  else if (data.type === "vey:cards:universe-volume") {
    const volume = Number(data.volume);
    if (Number.isFinite(volume)) universe?.setVolume(Math.min(100, Math.max(0, volume)));
  } else if (data.type === "vey:cards:test") {
    if (state.universeSelected) universe?.play();
    else if (scene && !scene.busy) scene.show(state.previewData, false);
  }
}

function onDenied() {
  state.accessDenied = true;
  clearTimeout(state.reconnectTimer);
  dropSocket();
  state.queue = [];
  scene?.clearStage();
}

// The renderer reports its phases; a universe card the scene started ends on
// "ended" or "error", and the queue goes on.
function onUniverseState({ phase }) {
  if (!scene?.universeBusy || (phase !== "ended" && phase !== "error")) return;
  scene.cancelUniverse();
  processQueue();
}

async function start() {
  try {
    const response = await fetch(`./assets/unity-layout.json?v=${VERSION}`);
    layout = await response.json();
    await document.fonts.load("700 52px Barlow");
  } catch {
    return; // Without its layout or font the page stays blank.
  }
  try {
    universe = createUniversePreview({ onState: onUniverseState });
  } catch {
    universe = null; // Universe cards then show as plain cards.
  }
  game = new Phaser.Game({
    type: params.get("renderer") === "canvas" ? Phaser.CANVAS : Phaser.AUTO,
    parent: "overlay-game",
    width: STAGE_WIDTH,
    height: STAGE_HEIGHT,
    transparent: true,
    antialias: true,
    banner: false,
    // Focusing its window at boot lets WebKit play the Univers clip in a
    // broadcasting tool, where the page is the whole window. Inside the
    // editor's preview frame the editor's window already has the focus, and
    // taking it into the frame would pull it from the field the streamer
    // types in beside the preview.
    autoFocus: window.top === window,
    audio: { noAudio: true },
    // Phaser readies a pool of about a hundred render targets for per-sprite
    // effects at boot; the cards use post effects only (the foil pass and
    // the premium shine), and on a software renderer that pool alone costs
    // seconds before the first picture and the feed, and some 180 MB.
    disablePreFX: true,
    // One texture unit per draw: the batch shader otherwise tests and samples
    // up to sixteen units for every pixel, which a software renderer pays in
    // full on every layer of the card. A few more draw calls cost far less.
    maxTextures: 1,
    // Smooth texture sampling stays on (antialias); the drawing buffer itself
    // is not multisampled: the card is made of upright pictures with soft
    // edges, and a software renderer would write and resolve four samples of
    // every pixel of the stage on every frame.
    antialiasGL: false,
    scale: { mode: Phaser.Scale.FIT, autoCenter: Phaser.Scale.CENTER_BOTH },
    scene: [CardScene],
  });
  state.pingTimer = setInterval(() => {
    if (state.socket?.readyState === WebSocket.OPEN) state.socket.send("ping");
  }, PING_MS);
  if (protectedLive) {
    watchPreferences("/overlays/cards/config", (settings) => {
      const values = {};
      if (settings && typeof settings === "object") for (const [key, value] of Object.entries(settings)) {
        if (typeof value === "string" || typeof value === "number") values[key] = String(value);
      }
      const next = options(values);
      if (next.streamer !== params.get("streamer")) throw new Error("Invalid preferences scope");
      state.settings = next;
      applySettings(true);
      state.configurationReady = true;
      if (scene && !state.socket) connect();
    }, onDenied);
  }
  window.addEventListener("pagehide", () => {
    state.accessDenied = true;
    clearInterval(state.pingTimer);
    scene?.cancelUniverse();
    clearTimeout(state.reconnectTimer);
    dropSocket();
  }, { once: true });
  window.cardsOverlay = {
    game,
    universe,
    get scene() { return scene; },
    get settings() { return { ...state.settings }; },
    get queueLength() { return state.queue.length; },
    preview(viewer) { scene?.show(viewer, true); },
    // Which renderer and which effects the card on stage wears.
    get effects() {
      const list = scene?.card?.list ?? [];
      const count = (name) => list.filter((child) => child.name === name).length;
      return {
        renderer: game.config.renderType === Phaser.WEBGL ? "webgl" : "canvas",
        reducedMotion: Boolean(scene?.reducedMotion),
        foil: list.some(wearsFoil) ? "webgl" : count("foil-canvas") ? "canvas" : "none",
        shine: scene?.card?.getByName("premium")?.getData("shine") === true,
        goldParticles: count("gold-particles"),
        diamondAura: count("diamond-aura") > 0,
        diamondFrame: count("diamond-frame") > 0,
        diamondParticles: count("diamond-particles"),
        diamondGlints: count("diamond-glint"),
      };
    },
  };
  window.cardsUniversePreview = universe;
  universe?.subscribe(({ phase, error }) => post("universe", { phase, error }));
  window.addEventListener("message", onMessage);
}

start();
