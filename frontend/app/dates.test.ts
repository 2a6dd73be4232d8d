import { describe, expect, it } from "vitest";
import { formatClock, formatLocalDate } from "./dates";

describe("formatClock", () => {
  it.each([
    [0, "00:00:00"],
    [7, "00:00:07"],
    [7.9, "00:00:07"],
    [59.999, "00:00:59"],
    [3723, "01:02:03"],
    [360000, "100:00:00"],
    [-5, "00:00:00"],
    [Number.NaN, "00:00:00"],
  ])("%s s gives %s", (seconds, expected) => {
    expect(formatClock(seconds)).toBe(expected);
  });
});

describe("formatLocalDate", () => {
  it("writes the local calendar day", () => {
    expect(formatLocalDate(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
    expect(formatLocalDate(new Date(987, 11, 31))).toBe("0987-12-31");
  });
});
