import { describe, expect, it } from "vitest";
import { LEVELS, createFramePace } from "./frame-pace.js";

// Feeds a pace frames of the given lengths, as the game loop reports them.
const run = (pace, ...blocks) => {
  for (const [count, delta] of blocks) for (let i = 0; i < count; i += 1) pace.record(delta);
  return pace;
};

describe("effect refresh pace", () => {
  it("keeps the full rates while frames come on time", () => {
    const pace = run(createFramePace(), [600, 16.7]);
    expect(pace.level).toBe(0);
    expect([pace.glassMs, pace.auraMs, pace.foilMs]).toEqual([33, 66, 80]);
  });

  it.each([
    ["nine slow frames in a block of thirty lower the rates a step", [[21, 16.7], [9, 34]], 1],
    ["eight slow frames in a block are tolerated", [[22, 16.7], [8, 34]], 0],
    ["a frame of exactly 20 ms is not slow", [[30, 20]], 0],
    ["two slow blocks lower the rates twice", [[60, 50]], 2],
    ["the lowest rates are the floor", [[600, 200]], LEVELS.length - 1],
    ["gaps of a second or more (a sleeping loop, a hidden page) are not counted", [[29, 1000], [29, 16.7], [30, 5000]], 0],
    ["nor are empty or broken lengths", [[30, 0], [30, Number.NaN], [30, -5]], 0],
  ])("%s", (_, blocks, level) => {
    expect(run(createFramePace(), ...blocks).level).toBe(level);
  });

  it("slow frames count by whole blocks, not across the block's edge", () => {
    // Five slow frames end one block and five begin the next: no block has more than eight.
    const pace = run(createFramePace(), [25, 16.7], [10, 40], [25, 16.7]);
    expect(pace.level).toBe(0);
  });

  it("comes back a step after four calm blocks in a row, and a slow frame starts the count again", () => {
    const pace = run(createFramePace(), [60, 50]);
    expect(pace.level).toBe(2);
    run(pace, [90, 16.7]);
    expect(pace.level).toBe(2);
    run(pace, [29, 16.7], [1, 25]); // one slow frame: not calm
    run(pace, [90, 16.7]);
    expect(pace.level).toBe(2);
    run(pace, [30, 16.7]);
    expect(pace.level).toBe(1);
    expect(pace.glassMs).toBe(66);
    run(pace, [120, 16.7]);
    expect(pace.level).toBe(0);
  });

  it("each step refreshes every effect less often", () => {
    for (let level = 1; level < LEVELS.length; level += 1) {
      for (const key of ["glassMs", "auraMs", "foilMs"]) expect(LEVELS[level][key]).toBeGreaterThan(LEVELS[level - 1][key]);
    }
  });
});
