import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStallWatch } from "./stall-watch.js";

function fakeVideo(state) {
  return {
    currentTime: 0,
    paused: false,
    ended: false,
    ...state,
    pause: vi.fn(function pause() { this.paused = true; }),
    play: vi.fn(function play() { this.paused = false; return Promise.resolve(); }),
  };
}

describe("stall watch", () => {
  const doc = { visibilityState: "visible" };
  // Built per test, after the fake clock is in place.
  const fakeView = () => ({ setInterval, clearInterval, performance: { now: () => Date.now() } });
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["a clip stuck while playing is paused and played again", {}, false, 1],
    ["a clip paused on purpose is left alone", { paused: true }, false, 0],
    ["an ended clip is left alone", { ended: true }, false, 0],
    ["a clip whose time moves is left alone", {}, true, 0],
  ])("%s", (_, state, moving, nudges) => {
    const video = fakeVideo(state);
    const watch = createStallWatch(video, { view: fakeView(), doc, stallMs: 3000, tickMs: 500 });
    watch.start();
    for (let step = 0; step < 8; step += 1) {
      if (moving) video.currentTime += 0.5;
      vi.advanceTimersByTime(500);
    }
    expect(video.play).toHaveBeenCalledTimes(nudges);
    watch.stop();
  });

  it("nudges a still stuck clip again only after another full wait, and never after stop", () => {
    const video = fakeVideo({});
    const watch = createStallWatch(video, { view: fakeView(), doc, stallMs: 3000, tickMs: 500 });
    watch.start();
    vi.advanceTimersByTime(4000);
    expect(video.play).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(video.play).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1500);
    expect(video.play).toHaveBeenCalledTimes(2);
    watch.stop();
    vi.advanceTimersByTime(10_000);
    expect(video.play).toHaveBeenCalledTimes(2);
  });

  it("leaves a clip in a hidden page alone", () => {
    const video = fakeVideo({});
    const watch = createStallWatch(video, { view: fakeView(), doc: { visibilityState: "hidden" }, stallMs: 3000, tickMs: 500 });
    watch.start();
    vi.advanceTimersByTime(10_000);
    expect(video.play).not.toHaveBeenCalled();
    watch.stop();
  });
});
