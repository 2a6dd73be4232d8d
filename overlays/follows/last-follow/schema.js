// Settings of the last follow page. The enumeration labels are the editor's
// option texts; the page never shows them.
import { fontCatalog } from "./font-catalog.js?v=1.3.1";

export const textMotions = Object.freeze({
  none: "Aucune",
  float: "Flottement",
  pulse: "Pulsation",
  glow: "Halo lumineux",
  wave: "Vague",
});

export const avatarMotions = Object.freeze({
  none: "Aucune",
  float: "Flottement",
  pulse: "Pulsation",
  tilt: "Balancement",
  spin: "Rotation",
});

export const particlePresets = Object.freeze({
  none: "Aucune",
  sparkles: "Étoiles",
  confetti: "Confettis",
  bubbles: "Bulles",
  snow: "Neige",
  embers: "Braises",
});

export const defaults = Object.freeze({
  title: "Last follow",
  font: "barlow",
  titleFont: "barlow",
  nameFont: "barlow",
  titleSize: 36,
  nameSize: 30,
  avatarSize: 112,
  titleColor: "#ff5cdd",
  nameColor: "#ffffff",
  ringColor: "#a778ff",
  ringWidth: 3,
  titleBorderColor: "#000000",
  titleBorderWidth: 0,
  nameBorderColor: "#000000",
  nameBorderWidth: 0,
  titleMotion: "none",
  titleDuration: 3,
  nameMotion: "none",
  nameDuration: 3,
  avatarMotion: "none",
  avatarDuration: 4,
  particlePreset: "none",
  particleCount: 40,
  particleSize: 4,
  particleSpeed: 25,
  particleOpacity: 0.55,
  particleSpread: 100,
  particleColor: "#a778ff",
  x: 50,
  y: 50,
  scale: 1,
  previewBackground: "#000000",
});

export const ranges = Object.freeze({
  titleSize: Object.freeze([16, 90]),
  nameSize: Object.freeze([14, 80]),
  avatarSize: Object.freeze([40, 240]),
  ringWidth: Object.freeze([0, 12]),
  titleBorderWidth: Object.freeze([0, 5]),
  nameBorderWidth: Object.freeze([0, 5]),
  titleDuration: Object.freeze([0.5, 8]),
  nameDuration: Object.freeze([0.5, 8]),
  avatarDuration: Object.freeze([0.5, 12]),
  particleCount: Object.freeze([0, 150]),
  particleSize: Object.freeze([1, 12]),
  particleSpeed: Object.freeze([5, 80]),
  particleOpacity: Object.freeze([0, 1]),
  particleSpread: Object.freeze([20, 100]),
  x: Object.freeze([0, 100]),
  y: Object.freeze([0, 100]),
  scale: Object.freeze([0.4, 2]),
});

export const colors = Object.freeze([
  "titleColor",
  "nameColor",
  "ringColor",
  "titleBorderColor",
  "nameBorderColor",
  "particleColor",
  "previewBackground",
]);

const fontIds = Object.freeze(fontCatalog.map((entry) => entry.id));

export const choices = Object.freeze({
  font: fontIds,
  titleFont: fontIds,
  nameFont: fontIds,
  titleMotion: Object.freeze(Object.keys(textMotions)),
  nameMotion: Object.freeze(Object.keys(textMotions)),
  avatarMotion: Object.freeze(Object.keys(avatarMotions)),
  particlePreset: Object.freeze(Object.keys(particlePresets)),
});
