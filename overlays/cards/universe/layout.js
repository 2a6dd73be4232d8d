// Pure geometry and volume rules of the universe card, kept apart from the
// DOM so they can be checked in a table.

export const FRAME_WIDTH = 1122;
export const FRAME_HEIGHT = 1402;
export const STAGE_WIDTH = 1080;
export const STAGE_HEIGHT = 1920;
// The classic card's width on the stage at scale 1; the universe card matches it.
export const CARD_WIDTH = 355.129848;

export function cardScale(scale) {
  return (CARD_WIDTH * scale) / FRAME_WIDTH;
}

// Where the card's centre goes: the settings' percentages, held half a card
// inside the stage so the card always stays whole.
export function cardTarget(settings) {
  const k = cardScale(settings.scale);
  const hw = (FRAME_WIDTH * k) / 2;
  const hh = (FRAME_HEIGHT * k) / 2;
  const x = Math.max(hw, Math.min(STAGE_WIDTH - hw, (STAGE_WIDTH * settings.x) / 100));
  const y = Math.max(hh, Math.min(STAGE_HEIGHT - hh, (STAGE_HEIGHT * settings.y) / 100));
  return { k, x: STAGE_WIDTH - hw < hw ? hw : x, y: STAGE_HEIGHT - hh < hh ? hh : y };
}

export function stageFit(viewportWidth, viewportHeight) {
  return Math.min(viewportWidth / STAGE_WIDTH, viewportHeight / STAGE_HEIGHT);
}

// The slide distance: at d the card's centre lies one card width past the stage's right edge.
export function slideDistance(scale, targetX) {
  return STAGE_WIDTH + CARD_WIDTH * scale - targetX;
}

// Volume in percent; anything but a finite number (a numeric text too) mutes.
export function volumePercent(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}
