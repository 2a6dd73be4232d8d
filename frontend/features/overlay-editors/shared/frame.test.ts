import { describe, expect, it } from "vitest";
import { frameTargetOrigin, isFrameMessage, stageScale } from "./frame";

const frame = {} as Window;
const other = {} as Window;
const ORIGIN = "brindle://localhost";

describe("isFrameMessage", () => {
  it.each([
    ["the frame's own message", { source: frame, origin: ORIGIN }, frame, true],
    ["another frame", { source: other, origin: ORIGIN }, frame, false],
    ["another origin", { source: frame, origin: "https://evil.test" }, frame, false],
    ["no source", { source: null, origin: ORIGIN }, frame, false],
    ["no frame window yet", { source: null, origin: ORIGIN }, null, false],
    ["an opaque origin against a real one", { source: frame, origin: "null" }, frame, false],
  ])("%s", (_name, event, target, expected) => {
    expect(isFrameMessage(event as Pick<MessageEvent, "source" | "origin">, target, ORIGIN)).toBe(expected);
  });

  it("an opaque page origin is posted to as '/'", () => {
    expect(frameTargetOrigin("null")).toBe("/");
    expect(frameTargetOrigin(ORIGIN)).toBe(ORIGIN);
  });
});

describe("stageScale", () => {
  it.each([
    ["a wide stage never enlarges", 2000, 440, 620, 640, 1],
    ["the width limits", 452, 440, 620, 640, 420 / 440],
    ["the height limits", 2000, 440, 1200, 640, 640 / 1200],
    ["likes goals' smaller height", 2000, 720, 900, 560, 560 / 900],
    ["a stage narrower than its margins", 20, 440, 620, 640, 0],
  ])("%s", (_name, stage, width, height, maxHeight, expected) => {
    expect(stageScale(stage, width, height, maxHeight)).toBeCloseTo(expected, 10);
  });
});
