import { beforeAll, describe, expect, it } from "vitest";
import { en, fr } from "../../app/i18n/dictionaries";
import {
  carouselPages,
  compareValues,
  monthWindows,
  monthlyComparisons,
  monthlyMetrics,
  type StatisticsReply,
  type StatisticsTotals,
} from "./monthly-model";

// Month lengths and daylight-saving changes depend on the zone: pin one.
beforeAll(() => {
  process.env.TZ = "Europe/Paris";
});

const iso = (date: Date | null) => (date ? date.toISOString() : null);

describe("monthWindows", () => {
  it.each([
    {
      name: "the 31st of March compares with all of February",
      now: "2026-03-31T10:15:30+02:00",
      clamped: true,
      current: ["2026-02-28T23:00:00.000Z", "2026-03-31T08:15:00.000Z"],
      previous: ["2026-01-31T23:00:00.000Z", "2026-02-28T23:00:00.000Z"],
      asOf: "2026-03-31T08:15:00.000Z",
      previousMonth: "2026-01-31T23:00:00.000Z",
    },
    {
      name: "the 30th of March too (February of 28 days)",
      now: "2026-03-30T00:00:00+02:00",
      clamped: true,
      current: ["2026-02-28T23:00:00.000Z", "2026-03-29T22:00:00.000Z"],
      previous: ["2026-01-31T23:00:00.000Z", "2026-02-28T23:00:00.000Z"],
      asOf: "2026-03-29T22:00:00.000Z",
      previousMonth: "2026-01-31T23:00:00.000Z",
    },
    {
      name: "the 15th at 14:07 compares with the 1st to the 15th at 14:07",
      now: "2026-05-15T14:07:59+02:00",
      clamped: false,
      current: ["2026-04-30T22:00:00.000Z", "2026-05-15T12:07:00.000Z"],
      previous: ["2026-03-31T22:00:00.000Z", "2026-04-15T12:07:00.000Z"],
      asOf: "2026-05-15T12:07:00.000Z",
      previousMonth: "2026-03-31T22:00:00.000Z",
    },
    {
      name: "the first minute of a month has no comparison and asks up to tomorrow",
      now: "2026-06-01T00:00:45+02:00",
      clamped: false,
      current: ["2026-05-31T22:00:00.000Z", "2026-06-01T22:00:00.000Z"],
      previous: null,
      asOf: null,
      previousMonth: "2026-04-30T22:00:00.000Z",
    },
    {
      name: "the second minute of a month compares one minute",
      now: "2026-06-01T00:01:00+02:00",
      clamped: false,
      current: ["2026-05-31T22:00:00.000Z", "2026-05-31T22:01:00.000Z"],
      previous: ["2026-04-30T22:00:00.000Z", "2026-04-30T22:01:00.000Z"],
      asOf: "2026-05-31T22:01:00.000Z",
      previousMonth: "2026-04-30T22:00:00.000Z",
    },
    {
      name: "January compares with December of the year before",
      now: "2027-01-10T09:00:00+01:00",
      clamped: false,
      current: ["2026-12-31T23:00:00.000Z", "2027-01-10T08:00:00.000Z"],
      previous: ["2026-11-30T23:00:00.000Z", "2026-12-10T08:00:00.000Z"],
      asOf: "2027-01-10T08:00:00.000Z",
      previousMonth: "2026-11-30T23:00:00.000Z",
    },
    {
      name: "a reference time lost to the spring change moves to the next valid minute",
      now: "2026-04-29T02:30:00+02:00",
      clamped: false,
      current: ["2026-03-31T22:00:00.000Z", "2026-04-29T00:30:00.000Z"],
      previous: ["2026-02-28T23:00:00.000Z", "2026-03-29T01:30:00.000Z"],
      asOf: "2026-04-29T00:30:00.000Z",
      previousMonth: "2026-02-28T23:00:00.000Z",
    },
  ])("$name", ({ now, clamped, current, previous, asOf, previousMonth }) => {
    const windows = monthWindows(new Date(now));
    expect(windows.clamped).toBe(clamped);
    expect(windows.key).toBe(current[0]);
    expect([windows.current.start, windows.current.end]).toEqual(current);
    expect(windows.previous && [windows.previous.start, windows.previous.end]).toEqual(previous);
    expect(iso(windows.asOf)).toBe(asOf);
    expect(iso(windows.previousMonth)).toBe(previousMonth);
  });

  it("cuts whole local days across the change to summer time, clipped at the end", () => {
    const { current } = monthWindows(new Date("2026-03-31T12:00:00+02:00"));
    const steps = current.boundaries.slice(1).map((limit, i) => limit - current.boundaries[i]);
    expect(current.boundaries[0]).toBe(Date.parse(current.start) / 1000);
    expect(current.boundaries.at(-1)).toBe(Date.parse(current.end) / 1000);
    // 1st to 31st at midnight: 30 days, the 29th lasting 23 hours, then the last 12 hours.
    expect(steps).toHaveLength(31);
    expect(steps.filter((step) => step === 86_400)).toHaveLength(29);
    expect(steps[28]).toBe(82_800);
    expect(steps[30]).toBe(43_200);
  });

  it("asks hourly buckets for a window of two days or less", () => {
    const { current, previous } = monthWindows(new Date("2026-06-02T10:30:00+02:00"));
    expect(current.boundaries).toHaveLength(36); // 34.5 hours: 35 buckets
    expect(current.boundaries.at(-1)! - current.boundaries.at(-2)!).toBe(1800);
    expect(previous?.boundaries).toHaveLength(36);
    // The first minute: 24 hourly buckets up to tomorrow's midnight.
    expect(monthWindows(new Date("2026-06-01T00:00:10+02:00")).current.boundaries).toHaveLength(25);
  });
});

describe("compareValues", () => {
  it.each([
    [150, 100, { kind: "percent", ratio: 0.5 }],
    [50, 100, { kind: "percent", ratio: -0.5 }],
    [0, 0, { kind: "percent", ratio: 0 }],
    [5, 0, { kind: "new", ratio: null }],
    [null, 100, { kind: "missing", ratio: null }],
    [100, null, { kind: "missing", ratio: null }],
    [-1, 100, { kind: "missing", ratio: null }],
    [Number.NaN, 100, { kind: "missing", ratio: null }],
    [Number.POSITIVE_INFINITY, 100, { kind: "missing", ratio: null }],
  ])("%s against %s", (current, reference, expected) => {
    expect(compareValues(current, reference)).toEqual(expected);
  });
});

const totals = (over: Partial<StatisticsTotals> = {}): StatisticsTotals => ({
  lives: 2,
  seconds: 7200,
  messages: 10,
  follows: 4,
  joins: 3,
  coins: 100,
  likes: 50,
  gifts: 1,
  shares: 0,
  viewers: 20,
  ...over,
});
const reply = (over: Partial<StatisticsTotals> = {}, extra: Partial<StatisticsReply> = {}): StatisticsReply => ({
  source: "real",
  totals: totals(over),
  ...extra,
});

describe("monthlyComparisons", () => {
  it("compares totals and hourly rates, the average unrounded", () => {
    const result = monthlyComparisons(
      reply({ seconds: 3600, coins: 100, lives: 3, shares: 5 }),
      reply({ seconds: 7200, coins: 100, lives: 3, shares: 0 }),
    );
    expect(result.coins.total).toEqual({ kind: "percent", ratio: 0 });
    expect(result.coins.hourly).toEqual({ kind: "percent", ratio: 1 });
    expect([result.coins.currentRate, result.coins.referenceRate]).toEqual([100, 50]);
    expect(result.shares.total).toEqual({ kind: "new", ratio: null });
    // 1200 s vs 2400 s a live: exactly half, no rounding on the way.
    expect(result.average.total).toEqual({ kind: "percent", ratio: -0.5 });
    expect(result.average.hourly).toBeNull();
    expect(result.peak.hourly).toBeNull();
  });

  it.each([
    ["a reference without lives", reply(), reply({ lives: 0 })],
    ["a current recording error", reply({}, { recording_error: true }), reply()],
    ["a reference recording error", reply(), reply({}, { recording_error: true })],
    ["no reference", reply(), null],
    ["no current data", null, reply()],
  ])("%s makes every change missing", (_name, current, reference) => {
    for (const comparison of Object.values(monthlyComparisons(current, reference))) {
      expect(comparison.total.kind).toBe("missing");
      if (comparison.hourly) expect(comparison.hourly.kind).toBe("missing");
    }
  });

  it("has no hourly rate without live time", () => {
    const result = monthlyComparisons(reply({ seconds: 0, lives: 1 }), reply());
    expect(result.likes.currentRate).toBeNull();
    expect(result.likes.hourly).toEqual({ kind: "missing", ratio: null });
  });
});

it("has an English text for every figure and page name", () => {
  const texts = [...monthlyMetrics.map((metric) => metric.label), ...carouselPages.map((page) => page.name)];
  expect(texts.filter((text) => !Object.hasOwn(fr, text) || en[text] === undefined)).toEqual([]);
});
