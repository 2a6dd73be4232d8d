// Diamond card effects: a soft aura of light behind the card, a cut-glass
// frame of rhombus facets whose bevels catch a slowly turning light, star and
// prism sparks and four twinkling corner glints. All textures are drawn on
// canvases, so both renderers show the same thing.

import { multiplyPixels, tintImage } from "./canvas-tint.js?v=1.14.0";
import { paceOf } from "./frame-pace.js?v=1.14.0";
import { glassClip, glassFacets, glassHole, paintGlassPicture } from "./glass-paint.js?v=1.14.0";

export { FACE_BOX, edgeStamp, glassFacets, gradientAlphas, gradientStamp, linearLimit, reflection } from "./glass-paint.js?v=1.14.0";

// Seconds into the glass's 10-second period shown when the viewer asks for
// reduced motion: the light then crosses the card's middle diagonally.
export const STILL_GLASS_TIME = 6.1;
const GLASS_KEY = "diamond-glass-frame";

function canvasTexture(scene, key, side, paint) {
  if (scene.textures.exists(key)) return;
  const texture = scene.textures.createCanvas(key, side, side);
  paint(texture.getContext(), side);
  texture.refresh();
}

function glow(g, side, stops) {
  const c = side / 2;
  const gradient = g.createRadialGradient(c, c, 0, c, c, c);
  for (const [offset, colour] of stops) gradient.addColorStop(offset, colour);
  g.fillStyle = gradient;
  g.fillRect(0, 0, side, side);
}

// A fan of rays: a thin white blade inside a wider, softer beam per angle.
function rayFan(g, side, angles) {
  const c = side / 2;
  angles.forEach((angle, i) => {
    const length = side * (0.34 + 0.12 * (0.5 + 0.5 * Math.sin(2.7 * i)));
    g.save();
    g.translate(c, c);
    g.rotate(angle);
    const gradient = g.createLinearGradient(0, 0, length, 0);
    gradient.addColorStop(0, "rgba(255,255,255,0.95)");
    gradient.addColorStop(0.25, "rgba(230,246,255,0.72)");
    gradient.addColorStop(0.62, "rgba(210,236,255,0.48)");
    gradient.addColorStop(1, "rgba(190,228,255,0)");
    g.fillStyle = gradient;
    for (const [w, opacity] of [[24, 0.18], [9, 0.34], [2, 1]]) {
      g.globalAlpha = opacity;
      g.beginPath();
      g.moveTo(0, -2);
      g.lineTo(length, -w);
      g.lineTo(length, w);
      g.lineTo(0, 2);
      g.closePath();
      g.fill();
    }
    g.restore();
  });
}

export function registerDiamond(scene) {
  canvasTexture(scene, "diamond-halo", 512, (g, side) => glow(g, side, [
    [0, "rgba(255,255,255,0.85)"], [0.25, "rgba(221,241,255,0.55)"], [0.58, "rgba(125,195,255,0.19)"], [0.82, "rgba(166,144,255,0.055)"], [1, "rgba(140,210,255,0)"],
  ]));
  canvasTexture(scene, "diamond-rays", 1024, (g, side) => {
    rayFan(g, side, [-1.25, -0.81, -0.32, 0.09, 0.48, 1.04, 1.6, 2.07, 2.53, 2.94, 3.63, 4.05]);
    glow(g, side, [[0, "rgba(255,255,255,0.6)"], [0.12, "rgba(240,250,255,0.2)"], [0.32, "rgba(205,235,255,0)"], [1, "rgba(205,235,255,0)"]]);
  });
  canvasTexture(scene, "diamond-star", 256, (g, side) => {
    glow(g, side, [[0, "rgba(255,255,255,1)"], [0.08, "rgba(255,255,255,0.96)"], [0.2, "rgba(206,240,255,0.5)"], [0.6, "rgba(164,224,255,0.07)"], [1, "rgba(164,224,255,0)"]]);
    rayFan(g, side, [0, Math.PI / 2, Math.PI, (3 * Math.PI) / 2, Math.PI / 4, (5 * Math.PI) / 4]);
    g.fillStyle = "#ffffff";
    g.beginPath();
    g.arc(side / 2, side / 2, 4, 0, Math.PI * 2);
    g.fill();
  });
  canvasTexture(scene, "diamond-prism", 128, (g, side) => {
    glow(g, side, [[0, "rgba(214,245,255,0.3)"], [0.5, "rgba(184,225,255,0.12)"], [1, "rgba(180,220,255,0)"]]);
    const c = side / 2;
    const faces = [[[c, c - 35], [c - 23, c], "#f9ffff"], [[c, c - 35], [c + 23, c], "#b4e6ff"], [[c - 23, c], [c, c + 35], "#9bcaff"], [[c + 23, c], [c, c + 35], "#e7dfff"]];
    for (const [a, b, colour] of faces) {
      g.fillStyle = colour;
      g.beginPath();
      g.moveTo(...a);
      g.lineTo(...b);
      g.lineTo(c, c);
      g.closePath();
      g.fill();
    }
    g.strokeStyle = "rgba(255,255,255,0.9)";
    g.lineWidth = 1.4;
    g.beginPath();
    g.moveTo(c, c - 35);
    g.lineTo(c + 23, c);
    g.lineTo(c, c + 35);
    g.lineTo(c - 23, c);
    g.closePath();
    g.stroke();
  });
}

// The aura's three pictures (halo and two fans of rays) cover more than the
// whole stage on a large card, and two of them turn: drawn as they are, they
// cost a software renderer more than the rest of the card. They are laid
// instead, a few times a second, onto one small picture of the whole aura,
// which the card shows stretched: soft light loses nothing at that size,
// and the rays turn slowly enough that a refresh every few frames hides no
// motion. The three keep their place, turn and opacity as the aura's parts.
// The picture is a dynamic texture: with WebGL it is drawn where it is shown,
// by the graphics processor, so nothing is painted on the page's thread nor
// uploaded on each refresh.
const AURA_LIGHT = "diamond-aura-light";
const AURA_PARTS = ["diamond-halo", "diamond-rays-a", "diamond-rays-b"];
// The aura's extent in card units around its centre: the halo's height and
// the longest ray with its beam.
export const AURA_WIDTH = 1580;
export const AURA_HEIGHT = 1720;
// Texture pixels per card unit: the rays' own texture has 0.62; the
// aura's soft light looks the same at about half that, and each refresh
// paints a third fewer pixels than at 0.4.
const AURA_RESOLUTION = 0.32;
const AURA_Y = -35;
// The card's picture is opaque inside its rounded corners, so the aura is
// never seen there: it is shown as four bands around that part of the card
// instead of one picture under all of it, which spares a card's worth of
// pixels on every frame. The inset keeps the corners and the border's
// edge over the aura.
const AURA_HIDDEN_INSET = 48;

// The part of the aura's picture (left, top, right, bottom, in texture
// pixels) that lies under the card's opaque middle.
export function auraHidden(layout, textureWidth, textureHeight) {
  const sx = textureWidth / AURA_WIDTH;
  const sy = textureHeight / AURA_HEIGHT;
  const halfW = layout.width / 2 - AURA_HIDDEN_INSET;
  const halfH = layout.height / 2 - AURA_HIDDEN_INSET;
  return [
    Math.ceil((AURA_WIDTH / 2 - halfW) * sx),
    Math.ceil((AURA_HEIGHT / 2 - halfH - AURA_Y) * sy),
    Math.floor((AURA_WIDTH / 2 + halfW) * sx),
    Math.floor((AURA_HEIGHT / 2 + halfH - AURA_Y) * sy),
  ];
}

// The four bands around the hidden part, as crops (x, y, width, height) of
// the texture; empty bands are left out.
export function auraBands(hidden, width, height) {
  const [left, top, right, bottom] = hidden;
  return [[0, 0, width, top], [0, bottom, width, height - bottom], [0, top, left, bottom - top], [right, top, width - right, bottom - top]]
    .filter(([, , w, h]) => w > 0 && h > 0);
}

function auraTexture(scene) {
  if (scene.textures.exists(AURA_LIGHT)) return scene.textures.get(AURA_LIGHT);
  const texture = scene.textures.addDynamicTexture(AURA_LIGHT, Math.ceil(AURA_WIDTH * AURA_RESOLUTION), Math.ceil(AURA_HEIGHT * AURA_RESOLUTION));
  // Shown by images: stored the way up an image reads it.
  texture.setIsSpriteTexture?.(true);
  return texture;
}

export function addDiamondAura(scene, intensity, layout = { width: 720, height: 1000 }) {
  const card = scene.card;
  if (!card) return;
  const halo = scene.add.image(0, 0, "diamond-halo").setDisplaySize(1370, 1720).setVisible(false);
  halo.name = "diamond-halo";
  const raysA = scene.add.image(0, -45, "diamond-rays").setDisplaySize(1660, 1660).setVisible(false);
  raysA.name = "diamond-rays-a";
  const raysB = tintImage(scene, scene.add.image(0, -45, "diamond-rays").setDisplaySize(1420, 1420), 0xd7d6ff).setVisible(false);
  raysB.name = "diamond-rays-b";
  const texture = auraTexture(scene);
  const { width, height } = texture;
  const bands = auraBands(auraHidden(layout, width, height), width, height).map(([x, y, w, h]) => {
    const band = scene.add.image(0, 0, AURA_LIGHT).setScale(AURA_WIDTH / width, AURA_HEIGHT / height).setCrop(x, y, w, h);
    band.name = AURA_LIGHT;
    return band;
  });
  const aura = scene.add.container(0, AURA_Y, [...bands, halo, raysA, raysB]).setAlpha(intensity / 100);
  aura.name = "diamond-aura";
  card.addAt(aura, 0);
  scene.auraDrawnAt = -Infinity;
}

// Lays the aura's parts, as they stand, onto its picture.
export function drawAura(scene, aura, now) {
  scene.auraDrawnAt = now;
  const texture = auraTexture(scene);
  const { width, height } = texture;
  const sx = width / AURA_WIDTH;
  const sy = height / AURA_HEIGHT;
  texture.clear();
  texture.beginDraw();
  for (const name of AURA_PARTS) {
    const part = aura.getByName(name);
    if (!part || part.alpha <= 0) continue;
    const frame = part.frame;
    texture.stamp(part.texture.key, frame.name, width / 2 + part.x * sx, height / 2 + part.y * sy, {
      alpha: part.alpha, tint: part.tintTopLeft, rotation: part.rotation,
      scaleX: (part.displayWidth * sx) / frame.realWidth, scaleY: (part.displayHeight * sy) / frame.realHeight, skipBatch: true,
    });
  }
  texture.endDraw();
}

// A card lays in at most five tinted layers; a few cards' worth are kept.
const MAX_EFFECT_TINTS = 12;

// The pixels an image shows, its tint laid in: under the Canvas renderer a
// tinted image already shows a tinted copy (canvas-tint); otherwise a copy
// is made here once per picture and colour.
function tintedSource(scene, image) {
  const source = image.texture.getSourceImage();
  if (!image.isTinted || image.texture.key.includes("#tint-")) return source;
  const key = `${image.texture.key}#${image.tintTopLeft}`;
  scene.effectTints ??= new Map();
  let copy = scene.effectTints.get(key);
  if (copy) {
    // Most recently used last: the oldest copies go first.
    scene.effectTints.delete(key);
    scene.effectTints.set(key, copy);
  } else {
    // A copy is a full-size picture: one per border colour ever shown would
    // grow without end over a long live.
    while (scene.effectTints.size >= MAX_EFFECT_TINTS) scene.effectTints.delete(scene.effectTints.keys().next().value);
    copy = document.createElement("canvas");
    copy.width = source.width;
    copy.height = source.height;
    const g = copy.getContext("2d", { willReadFrequently: true });
    g.drawImage(source, 0, 0);
    const pixels = g.getImageData(0, 0, copy.width, copy.height);
    multiplyPixels(pixels.data, image.tintTopLeft);
    g.putImageData(pixels, 0, 0);
    scene.effectTints.set(key, copy);
  }
  return copy;
}

// The glass is painted again about thirty times a second, a thousand-odd
// small stamps each time: on a software canvas that is most of a frame of
// the page's thread. A worker paints it instead, when the engine can paint
// off the page, and the page only lays the finished picture into the
// glass's texture. The picture also carries the card's layers right below
// the glass (background, border) and the icons right above it, which are
// then hidden as images of their own: the card shows as one picture where
// it showed as five. An empty glass (strength 0) leaves them be.
// A still card, a change of settings and a new card are painted on the page
// at once, so they show on the very next frame.
let glassWorker = null;
let glassSerial = 0;

function worker(scene) {
  if (glassWorker) return glassWorker.failed ? null : glassWorker;
  glassWorker = { failed: true };
  if (typeof Worker !== "function" || typeof OffscreenCanvas !== "function" || typeof createImageBitmap !== "function") return null;
  try {
    const thread = new Worker(new URL("./glass-worker.js?v=1.14.0", import.meta.url), { type: "module" });
    glassWorker = { thread, failed: false, scene };
    thread.onmessage = ({ data }) => {
      if (data?.type === "failed") glassWorker.failed = true;
      else if (data?.type === "painted") showPainted(glassWorker.scene, data);
    };
    thread.onerror = () => {
      glassWorker.failed = true;
    };
  } catch {
    return null;
  }
  return glassWorker;
}

// The card's template layers on either side of the glass, laid onto one
// picture of the glass's size each.
function layerPicture(scene, layers, width, height) {
  if (!layers.length) return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  g.imageSmoothingQuality = "high";
  for (const layer of layers) {
    g.globalAlpha = layer.alpha;
    g.drawImage(tintedSource(scene, layer), width / 2 + layer.x - layer.displayWidth / 2, height / 2 + layer.y - layer.displayHeight / 2, layer.displayWidth, layer.displayHeight);
  }
  return canvas;
}

const TEMPLATE_LAYERS = new Set(["background", "BorderExt", "PP", "Type", "Badge_Metal"]);

// Whether a picture is opaque all over (looked at in small), once per key.
function opaque(scene, key) {
  scene.opaquePictures ??= new Map();
  if (scene.opaquePictures.has(key)) return scene.opaquePictures.get(key);
  let result = false;
  try {
    const source = scene.textures.get(key).getSourceImage();
    const side = 96;
    const canvas = document.createElement("canvas");
    canvas.width = side;
    canvas.height = side;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    g.drawImage(source, 0, 0, side, side);
    const pixels = g.getImageData(0, 0, side, side).data;
    result = true;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] < 255) {
      result = false;
      break;
    }
  } catch {
    result = false;
  }
  if (scene.opaquePictures.size > 64) scene.opaquePictures.clear();
  scene.opaquePictures.set(key, result);
  return result;
}

// The glass's picture is shown whole, or, under an opaque portrait, as four
// bands around it (texture frames): the part the portrait covers is never
// seen, and on a large card it is a good share of the card's pixels.
export function glassBands(layout) {
  const { width, height, avatar } = layout;
  // A little inside the portrait's box, so its soft edge lies on glass.
  const inset = 2;
  const left = Math.ceil(width / 2 + avatar.x - avatar.width / 2 + inset);
  const top = Math.ceil(height / 2 + avatar.y - avatar.height / 2 + inset);
  const right = Math.floor(width / 2 + avatar.x + avatar.width / 2 - inset);
  const bottom = Math.floor(height / 2 + avatar.y + avatar.height / 2 - inset);
  return [[0, 0, width, top], [0, bottom, width, height - bottom], [0, top, left, bottom - top], [right, top, width - right, bottom - top]]
    .filter(([, , w, h]) => w > 0 && h > 0);
}

export function addDiamondFrame(scene, layout, intensity = 150, speed = 100, portrait = null) {
  const card = scene.card;
  if (!card) return;
  const { width, height } = layout;
  if (!scene.textures.exists(GLASS_KEY)) {
    const created = scene.textures.createCanvas(GLASS_KEY, width, height);
    glassBands(layout).forEach(([x, y, w, h], i) => created.add(`band-${i}`, 0, x, y, w, h));
  }
  const hole = glassHole(layout);
  const frame = scene.add.blitter(-width / 2, -height / 2, GLASS_KEY);
  if (portrait && scene.textures.exists(portrait) && opaque(scene, portrait)) {
    glassBands(layout).forEach(([x, y], i) => frame.create(x, y, `band-${i}`));
  } else frame.create(0, 0);
  frame.name = "diamond-frame";
  const border = card.getByName("BorderExt");
  card.addAt(frame, border ? card.getIndex(border) + 1 : card.list.length);
  // The template's layers stand together around the glass, the background
  // and border below it, the icons above it.
  const at = card.getIndex(frame);
  const below = [];
  for (let i = at - 1; i >= 0 && TEMPLATE_LAYERS.has(card.list[i].name); i -= 1) below.unshift(card.list[i]);
  const above = [];
  for (let i = at + 1; i < card.list.length && TEMPLATE_LAYERS.has(card.list[i].name); i += 1) above.push(card.list[i]);
  const under = layerPicture(scene, below, width, height);
  const over = layerPicture(scene, above, width, height);
  const id = ++glassSerial;
  frame.setData({ id, clip: glassClip(width, height, hole), facets: glassFacets(width, height, hole), hole, under, over, layers: [...below, ...above], intensity, speed, animationTime: 0, lastAnimationTime: scene.game.loop.time, inFlight: 0, latest: 0 });
  drawGlass(scene, frame, scene.game.loop.time, true);
  const helper = worker(scene);
  if (!helper) return;
  Promise.all([under, over].map((picture) => (picture ? createImageBitmap(picture) : null))).then(([underBitmap, overBitmap]) => {
    if (!frame.active || glassWorker.failed) return;
    helper.thread.postMessage({ type: "setup", card: id, width, height, hole, under: underBitmap, over: overBitmap }, [underBitmap, overBitmap].filter(Boolean));
    frame.setData("threaded", true);
  }, () => {});
}

function drawGlass(scene, frame, now, atOnce = false) {
  const helper = atOnce || scene.reducedMotion || !frame.getData("threaded") ? null : worker(scene);
  // One picture at a time is asked of the worker; the light moves on when
  // it comes back.
  if (helper && frame.getData("inFlight") && now - frame.getData("askedAt") < 1000) return;
  const elapsed = Math.max(0, now - frame.getData("lastAnimationTime")) / 1000;
  let animationTime = (frame.getData("animationTime") + (elapsed * frame.getData("speed")) / 100) % 10;
  frame.setData({ animationTime, lastAnimationTime: now });
  scene.glassDrawnAt = now;
  if (scene.reducedMotion) animationTime = STILL_GLASS_TIME;
  const strength = frame.getData("intensity") / 100;
  for (const layer of frame.getData("layers")) if (layer.active) layer.setVisible(strength <= 0);
  const angle = (2 * Math.PI * animationTime) / 10;
  const serial = ++glassSerial;
  frame.setData("latest", serial);
  if (helper) {
    frame.setData({ inFlight: serial, askedAt: now });
    helper.thread.postMessage({ type: "paint", card: frame.getData("id"), serial, angle, strength });
    return;
  }
  // Painted here: a picture still on its way from the worker is dropped.
  frame.setData("inFlight", 0);
  const texture = scene.textures.get(GLASS_KEY);
  const { width, height } = texture;
  paintGlassPicture(texture.getContext(), { width, height, under: frame.getData("under"), over: frame.getData("over"), facets: frame.getData("facets"), clip: frame.getData("clip"), angle, strength });
  texture.refresh();
}

function showPainted(scene, { serial, bitmap }) {
  const frame = scene?.card?.getByName("diamond-frame");
  if (frame?.getData("inFlight") === serial) frame.setData("inFlight", 0);
  if (bitmap && frame?.active && frame.getData("latest") === serial && scene.textures.exists(GLASS_KEY)) {
    const texture = scene.textures.get(GLASS_KEY);
    const g = texture.getContext();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = 1;
    g.clearRect(0, 0, texture.width, texture.height);
    g.drawImage(bitmap, 0, 0);
    texture.refresh();
  }
  bitmap?.close();
}

export function updateDiamondFrameIntensity(scene, intensity) {
  const frame = scene.card?.getByName("diamond-frame");
  if (!frame) return;
  frame.setData("intensity", intensity);
  drawGlass(scene, frame, scene.game.loop.time, true);
}

// Advances the reflections to now at the old speed before taking the new
// one, so the light does not jump when the speed changes.
export function updateDiamondFrameSpeed(scene, speed) {
  const frame = scene.card?.getByName("diamond-frame");
  if (!frame) return;
  drawGlass(scene, frame, scene.game.loop.time, true);
  frame.setData("speed", speed);
}

const random = (min, max) => min + Math.random() * (max - min);

// Birth points along the card's edge, so the portrait and texts stay clear.
const edgePoint = {
  getRandomPoint(point) {
    const s = random(0, 3440);
    if (s < 1000) point.x = -366, point.y = s - 500;
    else if (s < 2000) point.x = 366, point.y = s - 1500;
    else if (s < 2720) point.x = s - 2360, point.y = -505;
    else point.x = s - 3080, point.y = 505;
    point.x += random(-22, 22);
    point.y += random(-14, 14);
    return point;
  },
};

const STAR_TINTS = [0xffffff, 0xc9f5ff, 0xdcd5ff];
const STAR_SHEET = "diamond-star-tints";
const PRISM_SHEET = "diamond-prism-turns";
// Turns of the sparks, in degrees, every 3 degrees across their range.
const turns = (limit) => Array.from({ length: (2 * limit) / 3 + 1 }, (_, i) => i * 3 - limit);
export const STAR_TURNS = turns(15);
export const PRISM_TURNS = turns(30);

// A frame's name: the tint's number, and the turn when it is not upright.
export const turnedFrame = (colour, degrees) => (degrees === 0 ? String(colour) : `${colour}@${degrees}`);

// Phaser's Canvas renderer draws particles without their tint, and a
// software canvas draws a turned picture several times slower than an
// upright one. There the sparks show instead upright frames of one sheet,
// painted once per tint and turn; each spark takes one at random, so tints
// and turns are spread as evenly as the emitter's own would be.
export function turnedSheet(scene, key, source, tints, degrees) {
  if (scene.textures.exists(key)) return key;
  const image = scene.textures.get(source).getSourceImage();
  const side = image.width;
  const columns = degrees.length;
  const sheet = scene.textures.createCanvas(key, side * columns, side * tints.length);
  const g = sheet.getContext();
  g.imageSmoothingQuality = "high";
  tints.forEach((colour, row) => degrees.forEach((turn, column) => {
    const [x, y] = [column * side, row * side];
    g.save();
    g.beginPath();
    g.rect(x, y, side, side);
    g.clip();
    g.translate(x + side / 2, y + side / 2);
    g.rotate((turn * Math.PI) / 180);
    g.drawImage(image, -side / 2, -side / 2);
    g.restore();
    if (colour !== 0xffffff) {
      const pixels = g.getImageData(x, y, side, side);
      multiplyPixels(pixels.data, colour);
      g.putImageData(pixels, x, y);
    }
    sheet.add(turnedFrame(colour, turn), 0, x, y, side, side);
  }));
  sheet.refresh();
  return key;
}

export const starSheet = (scene) => turnedSheet(scene, STAR_SHEET, "diamond-star", STAR_TINTS, STAR_TURNS);

function behindPortrait(card, child) {
  const portrait = card.getByName("viewer-avatar");
  card.addAt(child, portrait ? card.getIndex(portrait) : card.list.length);
}

export function addDiamondParticles(scene, count) {
  const card = scene.card;
  if (!card || count <= 0) return;
  card.stillPose = false;
  const stars = Math.ceil(0.75 * count);
  const prisms = count - stars;
  // Under the Canvas renderer tints and turns come from sheets (turnedSheet).
  const canvas = scene.sys.game.config.renderType === Phaser.CANVAS;
  const sheetFrames = (tints, degrees) => tints.flatMap((colour) => degrees.map((turn) => turnedFrame(colour, turn)));
  const starEmitter = scene.add.particles(0, 0, canvas ? starSheet(scene) : "diamond-star", {
    ...(canvas ? { frame: sheetFrames(STAR_TINTS, STAR_TURNS) } : { tint: STAR_TINTS, rotate: { min: -15, max: 15 } }),
    frequency: 1500 / stars, maxAliveParticles: stars, lifespan: { min: 900, max: 1800 },
    speedX: { min: -28, max: 28 }, speedY: { min: -48, max: 15 }, scale: { start: 0.12, end: 0.30 },
    alpha: { onEmit: () => 0, onUpdate: (_, __, t) => ramp([0, 1, 0.3, 0.95, 0], t) },
    emitZone: { type: "random", source: edgePoint },
  });
  starEmitter.name = "diamond-particles";
  starEmitter.fastForward(1100, 40);
  holdStill(scene, starEmitter);
  behindPortrait(card, starEmitter);
  if (prisms > 0) {
    const prismEmitter = scene.add.particles(0, 0, canvas ? turnedSheet(scene, PRISM_SHEET, "diamond-prism", [0xffffff], PRISM_TURNS) : "diamond-prism", {
      ...(canvas ? { frame: sheetFrames([0xffffff], PRISM_TURNS) } : { rotate: { min: -30, max: 30 } }),
      frequency: 2100 / prisms, maxAliveParticles: prisms, lifespan: { min: 1800, max: 2600 },
      speedX: { min: -12, max: 12 }, speedY: { min: -65, max: -25 }, scale: { start: 0.45, end: 0.12 },
      alpha: { onEmit: () => 0, onUpdate: (_, __, t) => ramp([0, 0.9, 0.8, 0], t) },
      emitZone: { type: "random", source: edgePoint },
    });
    prismEmitter.name = "diamond-particles";
    prismEmitter.fastForward(1400, 40);
    holdStill(scene, prismEmitter);
    behindPortrait(card, prismEmitter);
  }
  [[-335, -475], [335, -475], [-335, 475], [335, 475]].forEach(([x, y], i) => {
    const glint = scene.add.image(x, y, "diamond-star").setDisplaySize(125, 125);
    glint.name = "diamond-glint";
    glint.setData("phase", i * 1.8);
    behindPortrait(card, glint);
  });
}

// Piecewise-linear value through evenly spaced points, t from 0 to 1.
export function ramp(points, t) {
  const span = points.length - 1;
  const at = Math.min(span, Math.max(0, t * span));
  const index = Math.min(span - 1, Math.floor(at));
  return points[index] + (points[index + 1] - points[index]) * (at - index);
}

// Under reduced motion the sparks stay where their run-ahead left them.
export function holdStill(scene, emitter) {
  if (scene.reducedMotion) emitter.pause();
  else emitter.resume();
}

// Follows a change of the reduced-motion preference on the card on stage.
export function updateDiamondMotion(scene) {
  const card = scene.card;
  if (!card) return;
  for (const child of card.list) if (child.name === "diamond-particles") holdStill(scene, child);
  card.stillPose = false;
}

export function animateDiamond(scene, time) {
  const card = scene.card;
  if (!card) return;
  const frame = card.getByName("diamond-frame");
  const aura = card.getByName("diamond-aura");
  // A still card is drawn once: its glass, aura and glints keep one pose.
  if (scene.reducedMotion) {
    if (card.stillPose) return;
    card.stillPose = true;
    if (frame) drawGlass(scene, frame, time);
    pose(card, 0);
    if (aura) drawAura(scene, aura, time);
    return;
  }
  card.stillPose = false;
  const pace = paceOf(scene);
  if (frame && time - (scene.glassDrawnAt ?? -100) >= pace.glassMs) drawGlass(scene, frame, time);
  pose(card, time / 1000);
  // An aura turned fully down is not drawn at all; its picture catches up
  // within a refresh once it shows again.
  if (aura && aura.alpha > 0 && time - scene.auraDrawnAt >= pace.auraMs) drawAura(scene, aura, time);
}

function pose(card, t) {
  const aura = card.getByName("diamond-aura");
  if (aura) {
    aura.getByName("diamond-halo").setAlpha(0.60 + 0.08 * Math.sin(1.2 * t));
    aura.getByName("diamond-rays-a").setRotation(0.042 * t).setAlpha(0.72 + 0.15 * Math.sin(0.9 * t));
    aura.getByName("diamond-rays-b").setRotation(-0.028 * t + 0.5).setAlpha(0.46 + 0.14 * Math.cos(1.1 * t));
  }
  for (const glint of card.list) {
    if (glint.name !== "diamond-glint") continue;
    const pulse = (0.5 + 0.5 * Math.sin(2.5 * t + glint.getData("phase"))) ** 5;
    glint.setAlpha(0.12 + 0.86 * pulse).setRotation(0.10 * t).setScale(0.35 + 0.28 * pulse);
  }
}
