// The month's figures on the live page: which windows of time to ask the
// engine for, the nine figures read from its reply, and how each compares with
// the same stretch of the previous month, in total and per hour of live.

import { queryWindow, type QueryWindow, type StatisticsReply as FullStatisticsReply } from "../statistics/model";

export interface MonthWindows {
  /** The month's first local midnight, as ISO text: the figures belong to it. */
  key: string;
  current: QueryWindow;
  previous: QueryWindow | null;
  /** The minute the comparison stops at, or null without a comparison. */
  asOf: Date | null;
  previousMonth: Date;
  /** Today's day does not exist in the shorter previous month: its whole month is the reference. */
  clamped: boolean;
}

/** A window without a selected live, cut into buckets as the statistics page cuts them. */
function windowOf(start: Date, end: Date): QueryWindow {
  return queryWindow({ start: start.toISOString(), end: end.toISOString() }, null, end);
}

export function monthWindows(now: Date): MonthWindows {
  const r = new Date(now.getTime());
  r.setSeconds(0, 0);
  const monthStart = new Date(r.getFullYear(), r.getMonth(), 1);
  const previousMonth = new Date(r.getFullYear(), r.getMonth() - 1, 1);
  const previousLength = new Date(r.getFullYear(), r.getMonth(), 0).getDate();
  const clamped = r.getDate() > previousLength;
  const referenceEnd = clamped
    ? monthStart
    : new Date(previousMonth.getFullYear(), previousMonth.getMonth(), r.getDate(), r.getHours(), r.getMinutes());
  const comparison = r > monthStart && referenceEnd > previousMonth;
  const tomorrow = new Date(r.getFullYear(), r.getMonth(), r.getDate() + 1);
  return {
    key: monthStart.toISOString(),
    current: comparison ? windowOf(monthStart, r) : windowOf(monthStart, tomorrow),
    previous: comparison ? windowOf(previousMonth, referenceEnd) : null,
    asOf: comparison ? r : null,
    previousMonth,
    clamped,
  };
}

/** What the carousel reads of the engine's "statistics" reply: its totals. */
export type StatisticsTotals = FullStatisticsReply["totals"];
export type StatisticsReply = Pick<FullStatisticsReply, "totals"> &
  Partial<Pick<FullStatisticsReply, "source" | "recording" | "recording_error">>;

export type MetricId = "coins" | "peak" | "average" | "follows" | "likes" | "messages" | "duration" | "lives" | "shares";
export type MetricUnit = "coins" | "count" | "duration";
export type MetricColour = "warning" | "cyan" | "violet" | "green" | "pink";

export interface MonthlyMetric {
  id: MetricId;
  label: string;
  unit: MetricUnit;
  colour: MetricColour;
  /** The card's value; `exact` keeps the average unrounded for comparisons. */
  value: (totals: StatisticsTotals, exact?: boolean) => number | null;
  hourly: boolean;
}

function numberOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

const field =
  (key: keyof StatisticsTotals) =>
  (totals: StatisticsTotals): number | null =>
    numberOrNull(totals[key]);

function averageLive(totals: StatisticsTotals, exact = false): number | null {
  const lives = numberOrNull(totals.lives);
  const seconds = numberOrNull(totals.seconds);
  if (lives === null || seconds === null || lives <= 0) return null;
  return exact ? seconds / lives : Math.round(seconds / lives);
}

export const monthlyMetrics: readonly MonthlyMetric[] = [
  { id: "coins", label: "Valeur des cadeaux", unit: "coins", colour: "warning", value: field("coins"), hourly: true },
  { id: "peak", label: "Meilleur pic de spectateurs", unit: "count", colour: "cyan", value: field("viewers"), hourly: false },
  { id: "average", label: "Durée moyenne d’un live", unit: "duration", colour: "violet", value: averageLive, hourly: false },
  { id: "follows", label: "Nouveaux follows", unit: "count", colour: "green", value: field("follows"), hourly: true },
  { id: "likes", label: "Likes reçus", unit: "count", colour: "pink", value: field("likes"), hourly: true },
  { id: "messages", label: "Messages reçus", unit: "count", colour: "violet", value: field("messages"), hourly: true },
  { id: "duration", label: "Temps total en live", unit: "duration", colour: "cyan", value: field("seconds"), hourly: false },
  { id: "lives", label: "Lives enregistrés", unit: "count", colour: "violet", value: field("lives"), hourly: false },
  { id: "shares", label: "Partages reçus", unit: "count", colour: "green", value: field("shares"), hourly: true },
];

export const carouselPages: readonly { name: string; metrics: readonly MonthlyMetric[] }[] = [
  { name: "Cadeaux et audience", metrics: monthlyMetrics.slice(0, 3) },
  { name: "Engagement", metrics: monthlyMetrics.slice(3, 6) },
  { name: "Temps de live", metrics: monthlyMetrics.slice(6, 9) },
];

export interface Change {
  kind: "percent" | "new" | "missing";
  ratio: number | null;
}

const MISSING: Change = { kind: "missing", ratio: null };

export function compareValues(current: number | null, reference: number | null): Change {
  const usable = (value: number | null): value is number => value !== null && Number.isFinite(value) && value >= 0;
  if (!usable(current) || !usable(reference)) return MISSING;
  if (reference === 0) return current === 0 ? { kind: "percent", ratio: 0 } : { kind: "new", ratio: null };
  const ratio = (current - reference) / reference;
  return Number.isFinite(ratio) ? { kind: "percent", ratio } : MISSING;
}

export interface MetricComparison {
  total: Change;
  /** Per hour of live; null for the figures that have none. */
  hourly: Change | null;
  currentRate: number | null;
  referenceRate: number | null;
}

function hourlyRate(value: number | null, seconds: unknown): number | null {
  const time = numberOrNull(seconds);
  if (value === null || time === null || time === 0) return null;
  return (value * 3600) / time;
}

export function comparable(current: StatisticsReply | null, reference: StatisticsReply | null): boolean {
  return (
    current !== null &&
    reference !== null &&
    (numberOrNull(reference.totals.lives) ?? 0) > 0 &&
    !current.recording_error &&
    !reference.recording_error
  );
}

export function monthlyComparisons(
  current: StatisticsReply | null,
  reference: StatisticsReply | null,
): Record<MetricId, MetricComparison> {
  const both = comparable(current, reference);
  const result = {} as Record<MetricId, MetricComparison>;
  for (const metric of monthlyMetrics) {
    const c = current ? metric.value(current.totals, true) : null;
    const p = reference ? metric.value(reference.totals, true) : null;
    const currentRate = metric.hourly && current ? hourlyRate(c, current.totals.seconds) : null;
    const referenceRate = metric.hourly && reference ? hourlyRate(p, reference.totals.seconds) : null;
    result[metric.id] = {
      total: both ? compareValues(c, p) : MISSING,
      hourly: metric.hourly ? (both ? compareValues(currentRate, referenceRate) : MISSING) : null,
      currentRate,
      referenceRate,
    };
  }
  return result;
}
