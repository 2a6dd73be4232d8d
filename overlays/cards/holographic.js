// Holographic foil: a metallic rainbow with travelling light bands, engraving
// and glitter, laid over the card's background and portrait. With WebGL it is a
// per-pixel post-processing pass ("CardFoil") on the decorated image itself;
// with the Canvas renderer a soft rainbow sheen is drawn on two canvas
// textures shared by the page and laid over the image instead.

import { clippedToObject } from "./post-clip.js?v=1.14.0";
import { paceOf } from "./frame-pace.js?v=1.14.0";

const RAINBOW = ["#ff91b7", "#d6a9ff", "#86eaff", "#a6ffcf", "#fff1a0", "#ffb2b2"];
const SIZES = { portrait: [570, 570], background: [720, 1000] };
const PIPELINE = "CardFoil";
// Loop time at which a still foil is shown when the viewer asks for reduced
// motion: the bands then lie across the card's middle.
export const STILL_TIME_MS = 1200;
let lastDrawing = -100;

export const FOIL_SHADER = `
#define SHADER_NAME CARD_FOIL_FS
precision highp float;
uniform sampler2D uMainSampler;
uniform vec2 uResolution;
uniform vec4 uBounds;
uniform float uTime;
uniform float uPortrait;
uniform float uGold;
uniform float uParticles;
uniform float uLines;
varying vec2 outTexCoord;
const float TAU = 6.283185;

float hash(vec2 q) { return fract(sin(q.x * 127.1 + q.y * 311.7) * 43758.5453); }
vec3 spectrum(float v) { return 0.55 + 0.45 * cos(TAU * (v + vec3(0.0, 0.333, 0.667))); }

void main() {
  vec4 colour = texture2D(uMainSampler, outTexCoord);
  float a = colour.a;
  if (a < 0.001) {
    gl_FragColor = colour;
    return;
  }
  vec2 p = (vec2(gl_FragCoord.x, uResolution.y - gl_FragCoord.y) - uBounds.xy) / uBounds.zw;
  float tiltX = sin(0.75 * uTime);
  float tiltY = cos(0.57 * uTime);
  float diagonal = 0.72 * p.x + 0.56 * p.y;

  float widthFactor = 1.0 + max(0.0, uLines - 1.0) * 0.32;
  float sheen = 0.0;
  float bright = 0.0;
  for (int i = 0; i < 10; i++) {
    float fi = float(i);
    if (fi >= uLines) break;
    float position = uLines < 1.5
      ? 0.64 + 0.73 * sin(0.8 * uTime)
      : mod(fi * 1.28 / uLines + uTime * (0.13 + 0.01 * sin(1.9 * fi)), 1.28);
    float d = (diagonal - position) * widthFactor;
    sheen = max(sheen, exp(-36.0 * d * d));
    bright = max(bright, exp(-520.0 * d * d));
  }

  float waves = 0.08 * sin(TAU * (1.9 * p.x - 1.2 * p.y + 0.23 * tiltX));
  vec3 rainbow = spectrum(1.8 * diagonal + waves + 0.23 * tiltX + 0.12 * tiltY);
  rainbow = mix(rainbow, vec3(1.0, 0.78, 0.28) * 0.65 + rainbow * 0.35, 0.62 * uGold);

  float engraving = 0.5 + 0.5 * sin((1.2 * p.x + p.y) * 220.0 + 1.6 * sin(30.0 * p.y));
  float grain = hash(floor(p * vec2(720.0, 1000.0)));

  vec2 grid = p * vec2(24.0, 32.0);
  vec2 cell = floor(grid);
  vec2 centre = vec2(hash(cell + 11.0), hash(cell + 37.0)) * 0.7 + 0.15;
  vec2 d = (fract(grid) - centre) * vec2(1.0, 1.33);
  float r2 = dot(d, d);
  float r = sqrt(r2);
  float star = exp(-120.0 * r2) + 0.16 * exp(-16.0 * r2) + 0.23 * exp(-2200.0 * (r - 0.17) * (r - 0.17))
    + 0.32 * exp(-85.0 * abs(d.x) - 15.0 * abs(d.y)) + 0.32 * exp(-85.0 * abs(d.y) - 15.0 * abs(d.x));
  float lit = (uParticles >= 0.5 && hash(cell + 73.0) >= 1.0 - uParticles / 768.0) ? 1.0 : 0.0;
  float twinkle = 0.3 + 0.7 * pow(0.5 + 0.5 * sin(1.6 * uTime + TAU * hash(cell)), 4.0);
  float glitter = star * lit * (0.2 + sheen) * twinkle;

  vec3 base = colour.rgb / max(a, 0.001);
  float portraitProtect = 0.55 + 0.45 * smoothstep(0.08, 0.45, distance(p, vec2(0.5)));
  float strength = mix(0.78, 0.40 * portraitProtect, uPortrait);
  float paper = mix(1.0, 1.0 - smoothstep(0.70, 0.86, p.y) * 0.62, 1.0 - uPortrait);
  float foil = (0.38 + 0.55 * sheen) * strength * paper;
  vec3 metallic = base * (0.60 + 0.04 * engraving + 0.025 * grain) + rainbow * (0.55 + 0.28 * sheen);
  vec3 result = mix(base, metallic, foil) + rainbow * sheen * strength * 0.10 * paper
    + vec3(1.0, 0.98, 0.94) * (0.16 * bright + 0.70 * glitter) * strength * paper;
  gl_FragColor = vec4(clamp(result, 0.0, 1.0) * a, a);
}
`;

const webgl = (scene) => scene.sys.game.config.renderType === Phaser.WEBGL && Boolean(scene.renderer?.pipelines);

// One instance per foiled image; it reads the image's foil data at each drawing
// and works on the image's own pixels only.
function foilPipelineClass() {
  return class CardFoilPipeline extends clippedToObject(Phaser.Renderer.WebGL.Pipelines.PostFXPipeline) {
    constructor(game) {
      super({ game, name: PIPELINE, fragShader: FOIL_SHADER });
      this.bounds = new Phaser.Geom.Rectangle();
    }

    onPreRender() {
      const image = this.gameObject;
      const data = image?.postPipelineData ?? {};
      const scene = image?.scene;
      const loopTime = scene?.reducedMotion ? STILL_TIME_MS : this.game.loop.time;
      if (image) image.getBounds(this.bounds);
      this.set2f("uResolution", this.renderer.width, this.renderer.height);
      this.set4f("uBounds", this.bounds.x, this.bounds.y, Math.max(1, this.bounds.width), Math.max(1, this.bounds.height));
      this.set1f("uTime", (loopTime / 1000) % 1000);
      this.set1f("uPortrait", data.foilPortrait ? 1 : 0);
      this.set1f("uGold", data.foilGold ? 1 : 0);
      this.set1f("uParticles", Number.isFinite(data.foilParticles) ? data.foilParticles : 36);
      this.set1f("uLines", Number.isFinite(data.foilLines) ? data.foilLines : 3);
    }
  };
}

export function registerHolographic(scene) {
  lastDrawing = -100;
  if (!webgl(scene)) return;
  const pipelines = scene.renderer.pipelines;
  if (!pipelines.getPostPipeline || pipelines.postPipelineClasses?.has(PIPELINE)) return;
  pipelines.addPostPipeline(PIPELINE, foilPipelineClass());
}

// True for an image that wears the WebGL foil.
export const wearsFoil = (child) => Boolean(child?.hasPostPipeline && child.postPipelineData && "foilLines" in child.postPipelineData);

function rainbow(g, width, height) {
  const gradient = g.createLinearGradient(0, 0, width, height);
  RAINBOW.forEach((colour, i) => gradient.addColorStop(i * 0.2, colour));
  g.fillStyle = gradient;
  g.fillRect(0, 0, width, height);
}

// Band positions along the diagonal: one band swings, several travel.
export function bandPositions(lines, t) {
  if (lines <= 0) return [];
  if (lines < 1.5) return [0.64 + 0.73 * Math.sin(0.8 * t)];
  const positions = [];
  for (let i = 0; i < Math.min(lines, 10); i += 1) {
    const raw = (i * 1.28) / lines + t * (0.13 + 0.01 * Math.sin(1.9 * i));
    positions.push(((raw % 1.28) + 1.28) % 1.28);
  }
  return positions;
}

// Gradient stops of the white shimmer, sorted by offset.
export function shimmerStops(lines, t) {
  const h = 0.16 / (1 + Math.max(0, lines - 1) * 0.32);
  const clamp = (v) => Math.min(1, Math.max(0, v));
  const stops = [[0, 0], [1, 0]];
  for (const position of bandPositions(lines, t)) {
    stops.push([clamp((position - h) / 1.28), 0], [clamp(position / 1.28), 0.85], [clamp((position + h) / 1.28), 0]);
  }
  return stops.map((stop, index) => [...stop, index]).sort((a, b) => a[0] - b[0] || a[2] - b[2]).map(([offset, opacity]) => [offset, opacity]);
}

function texture(scene, kind) {
  const key = `foil-canvas-${kind}`;
  if (!scene.textures.exists(key)) {
    const [width, height] = SIZES[kind];
    const canvas = scene.textures.createCanvas(key, width, height);
    rainbow(canvas.getContext(), width, height);
    canvas.refresh();
  }
  return key;
}

export function addHolographic(scene, image, { portrait = false, gold = false, particles = 36, lines = 3 } = {}) {
  const card = scene.card;
  if (!card || !image) return;
  if (webgl(scene) && scene.renderer.pipelines.postPipelineClasses?.has(PIPELINE)) {
    image.setPostPipeline(PIPELINE, { foilPortrait: portrait, foilGold: gold, foilParticles: particles, foilLines: lines });
    return;
  }
  const kind = portrait ? "portrait" : "background";
  lastDrawing = -100;
  const foil = scene.add.image(image.x, image.y, texture(scene, kind)).setDisplaySize(image.displayWidth, image.displayHeight);
  foil.name = "foil-canvas";
  foil.setData({ foilLines: lines, foilPortrait: portrait });
  foil.setAlpha(portrait ? 0.06 : 0.13);
  card.addAt(foil, card.getIndex(image) + 1);
  const pulse = scene.tweens.add({ targets: foil, alpha: portrait ? 0.12 : 0.22, duration: 2100, ease: "Sine.easeInOut", yoyo: true, repeat: -1 });
  foil.setData("pulse", pulse);
  holdStill(scene, foil);
}

// Under reduced motion the Canvas foil keeps a steady opacity halfway
// through its pulse; the bands themselves are frozen by the drawing.
function holdStill(scene, foil) {
  const pulse = foil.getData("pulse");
  const portrait = foil.getData("foilPortrait");
  if (scene.reducedMotion) {
    pulse?.pause();
    foil.setAlpha(portrait ? 0.09 : 0.175);
  } else pulse?.resume();
}

export function updateHolographicMotion(scene) {
  lastDrawing = -100;
  for (const child of scene.card?.list ?? []) if (child.name === "foil-canvas") holdStill(scene, child);
}

export function updateHolographicLines(scene, lines) {
  for (const child of scene.card?.list ?? []) {
    if (child.name === "foil-canvas") child.setData("foilLines", lines);
    else if (wearsFoil(child)) child.postPipelineData.foilLines = lines;
  }
  lastDrawing = -100;
}

export function updateHolographicParticles(scene, particles) {
  for (const child of scene.card?.list ?? []) if (wearsFoil(child)) child.postPipelineData.foilParticles = particles;
}

export function animateHolographic(scene, time) {
  const foils = (scene.card?.list ?? []).filter((child) => child.name === "foil-canvas");
  if (!foils.length) return;
  // A still foil is drawn once; a moving one at most 12.5 times a second.
  if (scene.reducedMotion ? lastDrawing !== -100 : time - lastDrawing < paceOf(scene).foilMs) return;
  lastDrawing = time;
  const t = (scene.reducedMotion ? STILL_TIME_MS : time) / 1000;
  for (const foil of foils) {
    const kind = foil.getData("foilPortrait") ? "portrait" : "background";
    const canvas = scene.textures.get(`foil-canvas-${kind}`);
    const g = canvas.getContext();
    const [width, height] = SIZES[kind];
    g.clearRect(0, 0, width, height);
    g.save();
    g.beginPath();
    g.roundRect(0, 0, width, height, kind === "portrait" ? 12 : 40);
    g.clip();
    rainbow(g, width, height);
    // The shimmer runs along the direction in which 0.72 x/w + 0.56 y/h grows.
    const scale = 1.28 / (0.72 * 0.72 + 0.56 * 0.56);
    const shimmer = g.createLinearGradient(0, 0, 0.72 * scale * width, 0.56 * scale * height);
    for (const [offset, opacity] of shimmerStops(foil.getData("foilLines"), t)) shimmer.addColorStop(offset, `rgba(255,255,255,${opacity})`);
    g.fillStyle = shimmer;
    g.fillRect(0, 0, width, height);
    g.restore();
    canvas.refresh();
  }
}
