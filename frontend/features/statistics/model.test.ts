// Local calendar days depend on the time zone: pin one with summer time so the
// 23- and 25-hour days are real. Node reads TZ again when it is assigned.
process.env.TZ = "Europe/Paris";

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { en } from "../../app/i18n/dictionaries";
import {
  buildSeries,
  chartCeiling,
  indexAt,
  periodOptions,
  periodRange,
  pieces,
  queryWindow,
  statisticsSeries,
  timeLabelIndices,
  type SessionRecord,
  type StatisticsPoint,
} from "./model";
import { seriesCaption } from "./StatisticsPage";

const at = (text: string) => new Date(text);
const iso = (text: string) => new Date(text).toISOString();

describe("periodRange", () => {
  it.each([
    // period, from, to, now, start, end (local times of Paris)
    ["1", "", "", "2026-03-29T15:00:00+02:00", "2026-03-29T00:00:00+01:00", "2026-03-30T00:00:00+02:00"],
    ["1", "", "", "2026-10-25T23:59:00+01:00", "2026-10-25T00:00:00+02:00", "2026-10-26T00:00:00+01:00"],
    ["7", "", "", "2026-04-02T08:00:00+02:00", "2026-03-27T00:00:00+01:00", "2026-04-03T00:00:00+02:00"],
    ["30", "", "", "2026-03-01T00:30:00+01:00", "2026-01-31T00:00:00+01:00", "2026-03-02T00:00:00+01:00"],
    ["90", "", "", "2026-12-17T10:00:00+01:00", "2026-09-19T00:00:00+02:00", "2026-12-18T00:00:00+01:00"],
    ["month", "", "", "2026-12-31T22:00:00+01:00", "2026-12-01T00:00:00+01:00", "2027-01-01T00:00:00+01:00"],
    ["month", "", "", "2026-02-01T00:05:00+01:00", "2026-02-01T00:00:00+01:00", "2026-02-02T00:00:00+01:00"],
    ["custom", "2026-03-29", "2026-03-29", "2026-12-17T10:00:00+01:00", "2026-03-29T00:00:00+01:00", "2026-03-30T00:00:00+02:00"],
    ["custom", "2024-02-28", "2024-02-29", "2026-12-17T10:00:00+01:00", "2024-02-28T00:00:00+01:00", "2024-03-01T00:00:00+01:00"],
    ["custom", "2025-01-01", "2025-12-31", "2026-12-17T10:00:00+01:00", "2025-01-01T00:00:00+01:00", "2026-01-01T00:00:00+01:00"],
  ])("%s %s %s at %s", (period, from, to, now, start, end) => {
    expect(periodRange(period, from, to, at(now))).toEqual({ start: iso(start), end: iso(end) });
  });

  it.each([
    ["custom", "2026-02-30", "2026-03-02", "Choisis une période valide."],
    ["custom", "2026-2-03", "2026-03-02", "Choisis une période valide."],
    ["custom", "2026-03-01", "2026-13-01", "Choisis une période valide."],
    ["custom", "2026-03-01", "", "Choisis une période valide."],
    ["custom", "2026-03-02", "2026-03-01", "La date de début doit précéder la date de fin."],
    ["14", "", "", "Choisis une période valide."],
    ["0", "", "", "Choisis une période valide."],
    ["year", "", "", "Choisis une période valide."],
  ])("refuses %s %s %s", (period, from, to, message) => {
    expect(() => periodRange(period, from, to, at("2026-12-17T10:00:00+01:00"))).toThrow(message);
  });
});

const live = (overrides: Partial<SessionRecord>): SessionRecord => ({
  id: "a",
  streamer: "lea",
  started: "",
  ended: "",
  last_seen: "",
  status: "ended",
  seconds: 0,
  totals: { messages: 0, follows: 0, gifts: 0, coins: 0 },
  ...overrides,
});

const seconds = (text: string) => new Date(text).getTime() / 1000;

describe("queryWindow", () => {
  const now = at("2026-12-17T10:00:00+01:00");

  it.each([
    // period, now, number of boundaries: hourly over a day of 24, 23 and 25 hours
    ["1", "2026-12-17T10:00:00+01:00", 25],
    ["1", "2026-03-29T10:00:00+02:00", 24],
    ["1", "2026-10-25T10:00:00+01:00", 26],
  ])("period %s on %s asks for hourly buckets", (period, when, count) => {
    const window = queryWindow(periodRange(period, "", "", at(when)), null, at(when));
    expect(window.boundaries).toHaveLength(count);
    const steps = window.boundaries.slice(1).map((limit, index) => limit - window.boundaries[index]);
    expect(new Set(steps)).toEqual(new Set([3600]));
  });

  it("cuts ninety days at local midnights, across the autumn change", () => {
    const window = queryWindow(periodRange("90", "", "", now), null, now);
    expect(window.boundaries).toHaveLength(91);
    expect(window.boundaries[0]).toBe(seconds("2026-09-19T00:00:00+02:00"));
    expect(window.boundaries).toContain(seconds("2026-10-25T00:00:00+02:00"));
    expect(window.boundaries).toContain(seconds("2026-10-26T00:00:00+01:00"));
    expect(window.boundaries.at(-1)).toBe(seconds("2026-12-18T00:00:00+01:00"));
    for (const limit of window.boundaries) expect(new Date(limit * 1000).getHours()).toBe(0);
  });

  describe("where summer time starts at midnight (Chile)", () => {
    beforeAll(() => {
      process.env.TZ = "America/Santiago";
    });
    afterAll(() => {
      process.env.TZ = "Europe/Paris";
    });

    it.each([
      // from, to, days per bucket, limits as local times of Santiago
      ["2026-09-01", "2026-09-10", 1, ["2026-09-05T00:00:00-04:00", "2026-09-06T01:00:00-03:00", "2026-09-07T00:00:00-03:00", "2026-09-11T00:00:00-03:00"]],
      ["2026-01-03", "2026-12-31", 3, ["2026-09-03T00:00:00-04:00", "2026-09-06T01:00:00-03:00", "2026-09-09T00:00:00-03:00", "2026-12-29T00:00:00-03:00"]],
    ])("cuts %s to %s at each day's first instant", (from, to, days, limits) => {
      const clock = at("2026-12-31T12:00:00-03:00");
      const window = queryWindow(periodRange("custom", from, to, clock), null, clock);
      for (const limit of limits) expect(window.boundaries).toContain(seconds(limit));
      // Every limit but the last (clipped to the end) starts a bucket of whole calendar days.
      for (const limit of window.boundaries.slice(0, -1)) {
        const local = new Date(limit * 1000);
        const dayStart = new Date(local.getFullYear(), local.getMonth(), local.getDate()).getTime();
        expect(limit * 1000).toBe(dayStart);
      }
      expect(window.boundaries.slice(1).every((limit, index) => limit > window.boundaries[index])).toBe(true);
      expect(days).toBe(Math.max(1, Math.ceil((window.boundaries.at(-1)! - window.boundaries[0]) / 86400 / 180)));
    });

    it("takes the day summer time starts on as one whole day", () => {
      const clock = at("2026-12-31T12:00:00-03:00");
      const range = periodRange("custom", "2026-09-06", "2026-09-06", clock);
      expect(range).toEqual({ start: iso("2026-09-06T01:00:00-03:00"), end: iso("2026-09-07T00:00:00-03:00") });
    });
  });

  it("cuts a custom year into three-day buckets, the last one clipped", () => {
    const window = queryWindow(periodRange("custom", "2025-01-01", "2025-12-31", now), null, now);
    expect(window.boundaries.slice(0, 3)).toEqual([
      seconds("2025-01-01T00:00:00+01:00"),
      seconds("2025-01-04T00:00:00+01:00"),
      seconds("2025-01-07T00:00:00+01:00"),
    ]);
    // 365 days: 121 whole buckets of three days and one of two.
    expect(window.boundaries).toHaveLength(123);
    expect(window.boundaries.at(-1)! - window.boundaries.at(-2)!).toBe(2 * 86400);
    expect(window.boundaries).toContain(seconds("2025-04-01T00:00:00+02:00"));
  });

  it.each([
    {
      name: "a live that started before the period is clipped to its start",
      range: ["7", "2026-12-17T10:00:00+01:00"],
      live: { started: "2026-12-10T22:30:10Z", ended: "2026-12-11T01:00:00Z" },
      start: "2026-12-11T00:00:00+01:00",
      end: "2026-12-11T01:01:00Z",
    },
    {
      name: "a live being recorded ends at the minute after now",
      range: ["1", "2026-12-17T10:00:30+01:00"],
      live: { started: "2026-12-17T08:12:45Z", status: "recording", ended: "" },
      start: "2026-12-17T08:12:00Z",
      end: "2026-12-17T09:01:00Z",
    },
    {
      name: "a live without an end ends with its last sign of life",
      range: ["30", "2026-12-17T10:00:00+01:00"],
      live: { started: "2026-12-01T18:00:00Z", ended: "", last_seen: "2026-12-01T19:00:00Z", status: "interrupted" },
      start: "2026-12-01T18:00:00Z",
      end: "2026-12-01T19:01:00Z",
    },
  ])("$name", ({ range, live: fields, start, end }) => {
    const clock = at(range[1]);
    const window = queryWindow(periodRange(range[0], "", "", clock), live(fields), clock);
    expect(window.start).toBe(iso(start));
    expect(window.end).toBe(iso(end));
    expect(window.boundaries[0]).toBe(seconds(start));
    expect(window.boundaries.at(-1)).toBe(seconds(end));
  });

  it("steps a live by whole minutes, at most about 240 buckets", () => {
    const short = queryWindow(periodRange("30", "", "", now), live({ started: "2026-12-16T20:00:00Z", ended: "2026-12-16T20:09:30Z" }), now);
    expect(short.boundaries).toHaveLength(11);
    expect(short.boundaries[1] - short.boundaries[0]).toBe(60);
    // 10 h 01 min: 601 min / 240 → steps of 3 min, the last one clipped.
    const long = queryWindow(periodRange("30", "", "", now), live({ started: "2026-12-16T08:00:00Z", ended: "2026-12-16T18:00:00Z" }), now);
    expect(long.boundaries[1] - long.boundaries[0]).toBe(180);
    expect(long.boundaries).toHaveLength(202);
    expect(long.boundaries.at(-1)! - long.boundaries.at(-2)!).toBe(60);
  });

  it("refuses a live outside the period", () => {
    const old = live({ started: "2026-10-01T18:00:00Z", ended: "2026-10-01T19:00:00Z" });
    expect(() => queryWindow(periodRange("7", "", "", now), old, now)).toThrow("Ce live ne fait pas partie de la période choisie.");
  });
});

const point = (values: Partial<StatisticsPoint>): StatisticsPoint => ({
  at: 0,
  messages: null,
  follows: null,
  joins: null,
  coins: null,
  likes: null,
  gifts: null,
  shares: null,
  viewers: null,
  ...values,
});

describe("chart series", () => {
  const points = [
    point({ messages: 2, viewers: 10, coins: 0 }),
    point({ messages: null, viewers: 40, coins: 0 }),
    point({ messages: 3, viewers: 20, coins: 0 }),
    point({ messages: 5, viewers: null, coins: 0 }),
  ];

  it("sums in cumulative mode, except the viewers' peak; nulls stay null and add nothing", () => {
    const [messages, viewers] = buildSeries(points, ["messages", "viewers"], true, false);
    expect(messages.values).toEqual([2, null, 5, 10]);
    expect(messages.maximum).toBe(10);
    expect(viewers.values).toEqual([10, 40, 20, null]);
    expect(viewers.display).toEqual(viewers.values);
  });

  it("scales each series to its own maximum in comparison mode", () => {
    const [viewers, messages, coins] = buildSeries(points, ["viewers", "messages", "coins"], false, true);
    expect(viewers.display).toEqual([25, 100, 50, null]);
    expect(messages.display).toEqual([40, null, 60, 100]);
    expect(coins).toMatchObject({ maximum: 0, display: [0, 0, 0, 0] });
    expect(buildSeries([point({})], ["likes"], true, true)[0]).toMatchObject({ maximum: 0, values: [null], display: [null] });
  });

  it.each([
    [[0], 1],
    [[0.4], 1],
    [[1], 1],
    [[3], 5],
    [[12], 20],
    [[50], 50],
    [[51], 100],
    [[601, 7], 1000],
    [[2400], 5000],
  ])("rounds the ceiling of %j up to %d", (values, ceiling) => {
    const series = buildSeries(values.map((value) => point({ likes: value })), ["likes"], false, false);
    expect(chartCeiling(series, false)).toBe(ceiling);
    expect(chartCeiling(series, true)).toBe(100);
  });

  it("breaks lines at nulls and keeps lone values", () => {
    expect(pieces([1, 2, null, 3, null, null, 4, 5, 6])).toEqual([
      { start: 0, values: [1, 2] },
      { start: 3, values: [3] },
      { start: 6, values: [4, 5, 6] },
    ]);
  });

  it.each([
    [0, []],
    [1, [0]],
    [2, [0, 1]],
    [5, [0, 1, 2, 3, 4]],
    [90, [0, 22, 45, 67, 89]],
  ])("labels %d points at %j", (count, indices) => {
    expect(timeLabelIndices(count)).toEqual(indices);
  });

  it("picks the point nearest the pointer, clamped to the plot", () => {
    // 300 px wide: the plot runs from 54 to 280.
    expect([0, 54, 110, 167, 280, 400].map((x) => indexAt(x, 5, 300))).toEqual([0, 0, 1, 2, 4, 4]);
  });
});

it("has an English text for every label of the page's tables", () => {
  const texts = [...statisticsSeries.map((info) => info.label), ...periodOptions.map((option) => option.label), ...statisticsSeries.map((info) => seriesCaption(info.id))];
  expect(texts.filter((text) => !Object.hasOwn(en, text))).toEqual([]);
});
