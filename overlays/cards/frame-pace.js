// How often the cards' animated textures are painted again, following the
// frame rate the page really gets. A software renderer on a busy computer
// can miss frame after frame; the glass, the aura and the canvas foil then
// refresh less often (their motion is slow and smooth, so this shows as a
// little less fluid light), which frees the frames for the card itself.
// Once frames come on time again, the full rates come back step by step.

// Refresh intervals in milliseconds of loop time, from the full rates down.
export const LEVELS = [
  { glassMs: 33, auraMs: 66, foilMs: 80 },
  { glassMs: 66, auraMs: 100, foilMs: 120 },
  { glassMs: 100, auraMs: 166, foilMs: 160 },
];

// Frames are judged by blocks: a block with more than `slowLimit` frames
// longer than `slowMs` lowers the rates a step; `calmBlocks` blocks in a row
// without a single slow frame raise them a step.
export function createFramePace({ slowMs = 20, block = 30, slowLimit = 8, calmBlocks = 4 } = {}) {
  let level = 0;
  let frames = 0;
  let slow = 0;
  let calm = 0;
  return {
    get level() { return level; },
    get glassMs() { return LEVELS[level].glassMs; },
    get auraMs() { return LEVELS[level].auraMs; },
    get foilMs() { return LEVELS[level].foilMs; },
    // One frame's length. A gap of a second or more (a sleeping game loop, a
    // hidden page) says nothing about drawing and is not counted.
    record(delta) {
      if (!(delta > 0) || delta >= 1000) return;
      frames += 1;
      if (delta > slowMs) slow += 1;
      if (frames < block) return;
      if (slow > slowLimit) {
        level = Math.min(LEVELS.length - 1, level + 1);
        calm = 0;
      } else if (slow === 0 && level > 0) {
        calm += 1;
        if (calm >= calmBlocks) {
          level -= 1;
          calm = 0;
        }
      } else calm = 0;
      frames = 0;
      slow = 0;
    },
  };
}

// The scene's pace, made on first use.
export const paceOf = (scene) => (scene.pace ??= createFramePace());
