// The statistics page's rules as pure functions: which time window a period
// asks for, how it is cut into buckets, and how the chart turns the engine's
// points into curves. Dates are local calendar days, so days of 23 and 25 hours
// come out of the Date arithmetic rather than out of fixed lengths.
import { formatLocalDate } from "../../app/dates";

export type StatisticsPeriod = "1" | "7" | "30" | "90" | "month" | "custom";
export type SeriesId = "messages" | "follows" | "joins" | "coins" | "likes" | "gifts" | "shares" | "viewers";

export interface SeriesInfo {
  id: SeriesId;
  label: string;
  color: string;
}

/** Order of the metric buttons and of the chart's colours. */
export const statisticsSeries: readonly SeriesInfo[] = [
  { id: "messages", label: "Messages reçus", color: "var(--violet)" },
  { id: "follows", label: "Nouveaux follows", color: "var(--green)" },
  { id: "joins", label: "Arrivées de spectateurs", color: "var(--blue)" },
  { id: "coins", label: "Valeur des cadeaux", color: "var(--stats-coins)" },
  { id: "likes", label: "Likes reçus", color: "var(--pink)" },
  { id: "gifts", label: "Cadeaux reçus", color: "var(--stats-gifts)" },
  { id: "shares", label: "Partages", color: "var(--cyan)" },
  { id: "viewers", label: "Pic de spectateurs", color: "var(--stats-viewers)" },
];

export const seriesById = Object.fromEntries(statisticsSeries.map((info) => [info.id, info])) as Record<SeriesId, SeriesInfo>;

export const periodOptions: readonly { value: StatisticsPeriod; label: string }[] = [
  { value: "1", label: "Aujourd’hui" },
  { value: "month", label: "Ce mois" },
  { value: "7", label: "7 derniers jours" },
  { value: "30", label: "30 derniers jours" },
  { value: "90", label: "90 derniers jours" },
  { value: "custom", label: "Dates personnalisées" },
];

export const INVALID_PERIOD = "Choisis une période valide.";
export const START_AFTER_END = "La date de début doit précéder la date de fin.";
export const LIVE_OUTSIDE_PERIOD = "Ce live ne fait pas partie de la période choisie.";

/** A rule's refusal; its message is a French text shown through translate. */
export class StatisticsRuleError extends Error {}

export interface SessionRecord {
  id: string;
  streamer: string;
  started: string;
  ended: string;
  last_seen: string;
  status: string;
  seconds: number;
  totals: { messages: number | null; follows: number | null; gifts: number | null; coins: number | null };
}

export type SeriesValues = Record<SeriesId, number | null>;

export interface StatisticsPoint extends SeriesValues {
  at: string | number;
}

export interface StatisticsReply {
  source: string;
  recording: boolean;
  recording_error: boolean;
  totals: { lives: number; seconds: number } & SeriesValues;
  points: StatisticsPoint[];
  sessions: SessionRecord[];
}

export interface TimeRange {
  start: string;
  end: string;
}

export interface QueryWindow extends TimeRange {
  /** Bucket limits in seconds since 1970, from start to end inclusive. */
  boundaries: number[];
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;
const NUMBERED_PERIODS = [1, 7, 30, 90];

function localMidnight(year: number, month: number, day: number): Date {
  return new Date(year, month, day);
}

function parseLocalDate(text: string): Date | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  const [year, month, day] = text.split("-").map(Number);
  const date = new Date(0);
  // setFullYear keeps years below 100 as they are, unlike the Date constructor.
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  return formatLocalDate(date) === text ? date : null;
}

function dayAfter(date: Date, days: number): Date {
  const next = new Date(date.getTime());
  next.setDate(next.getDate() + days);
  // From a day whose midnight did not exist (it starts at 01:00), the next
  // day still starts at its own midnight.
  next.setHours(0, 0, 0, 0);
  return next;
}

export function periodRange(period: string, from: string, to: string, now: Date): TimeRange {
  let start: Date;
  let end: Date;
  const tomorrow = localMidnight(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (period === "custom") {
    const first = parseLocalDate(from);
    const last = parseLocalDate(to);
    if (!first || !last) throw new StatisticsRuleError(INVALID_PERIOD);
    start = first;
    end = dayAfter(last, 1);
  } else if (period === "month") {
    start = localMidnight(now.getFullYear(), now.getMonth(), 1);
    end = tomorrow;
  } else {
    const days = /^\d+$/.test(period) ? Number(period) : NaN;
    if (!NUMBERED_PERIODS.includes(days)) throw new StatisticsRuleError(INVALID_PERIOD);
    start = localMidnight(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1));
    end = tomorrow;
  }
  if (!(start.getTime() < end.getTime())) throw new StatisticsRuleError(START_AFTER_END);
  return { start: start.toISOString(), end: end.toISOString() };
}

/** A time the engine gives: ISO text, or seconds since 1970; NaN when absent. */
export function timeOf(value: unknown): number {
  if (typeof value === "number") return value * 1000;
  if (typeof value === "string" && value !== "") return Date.parse(value);
  return NaN;
}

export function liveEnd(live: SessionRecord, now: Date): number {
  if (live.status === "recording") return now.getTime();
  return timeOf(live.ended || live.last_seen);
}

export function queryWindow(range: TimeRange, live: SessionRecord | null, now: Date): QueryWindow {
  let start = Date.parse(range.start);
  let end = Date.parse(range.end);
  if (live) {
    const started = Math.floor(timeOf(live.started) / MINUTE) * MINUTE;
    const ended = (Math.floor(liveEnd(live, now) / MINUTE) + 1) * MINUTE;
    start = Math.max(start, started);
    end = Math.min(end, ended);
  }
  if (!(start < end)) throw new StatisticsRuleError(LIVE_OUTSIDE_PERIOD);

  const duration = end - start;
  let advance: (time: number) => number;
  if (live) {
    const step = Math.max(MINUTE, Math.ceil(duration / 240 / MINUTE) * MINUTE);
    advance = (time) => time + step;
  } else if (duration <= 2 * DAY) {
    advance = (time) => time + HOUR;
  } else {
    // Each limit is a local midnight of the calendar, counted from the first
    // day: stepping from the previous limit would carry a midnight that does
    // not exist (summer time starting at 00:00) into every later day.
    const days = Math.max(1, Math.ceil(duration / DAY / 180));
    const first = new Date(start);
    let offset = 0;
    advance = () => {
      offset += days;
      return localMidnight(first.getFullYear(), first.getMonth(), first.getDate() + offset).getTime();
    };
  }
  const limits = [start];
  for (let time = start; time < end; ) {
    time = Math.min(advance(time), end);
    limits.push(time);
  }
  return {
    start: new Date(start).toISOString(),
    end: new Date(end).toISOString(),
    boundaries: limits.map((time) => time / 1000),
  };
}

// ---- chart maths ----

export interface ChartSeries {
  id: SeriesId;
  /** Real values: per bucket, or running sums in cumulative mode. */
  values: (number | null)[];
  maximum: number;
  /** What is drawn: percent of the series' own maximum in comparison mode. */
  display: (number | null)[];
}

const asValue = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function buildSeries(
  points: readonly StatisticsPoint[],
  selected: readonly SeriesId[],
  cumulative: boolean,
  comparison: boolean,
): ChartSeries[] {
  return selected.map((id) => {
    let sum = 0;
    // The viewers' peak is a maximum: summing peaks would mean nothing.
    const values = points.map((point) => {
      const value = asValue(point[id]);
      if (!cumulative || id === "viewers" || value === null) return value;
      sum += value;
      return sum;
    });
    const present = values.filter((value): value is number => value !== null);
    const maximum = present.length ? Math.max(...present) : 0;
    const display = comparison
      ? values.map((value) => (value === null ? null : maximum === 0 ? 0 : (value / maximum) * 100))
      : values;
    return { id, values, maximum, display };
  });
}

export function chartCeiling(series: readonly ChartSeries[], comparison: boolean): number {
  if (comparison) return 100;
  let peak = 0;
  for (const entry of series) for (const value of entry.display) if (value !== null && value > peak) peak = value;
  const magnitude = 10 ** Math.floor(Math.log10(peak === 0 ? 1 : peak));
  const factor = [1, 2, 5, 10].find((k) => k * magnitude >= peak) ?? 10;
  return Math.max(1, factor * magnitude);
}

export const CHART_HEIGHT = 320;
export const PLOT_LEFT = 54;
export const PLOT_RIGHT_MARGIN = 20;
export const PLOT_TOP = 20;
export const PLOT_BOTTOM = 278;

export function pointX(index: number, count: number, width: number): number {
  const plotWidth = width - PLOT_RIGHT_MARGIN - PLOT_LEFT;
  return count <= 1 ? PLOT_LEFT : PLOT_LEFT + (index / (count - 1)) * plotWidth;
}

export function pointY(value: number, ceiling: number): number {
  return PLOT_TOP + (PLOT_BOTTOM - PLOT_TOP) * (1 - value / ceiling);
}

/** The point under a pointer at x. */
export function indexAt(x: number, count: number, width: number): number {
  const plotWidth = width - PLOT_RIGHT_MARGIN - PLOT_LEFT;
  const ratio = Math.min(1, Math.max(0, (x - PLOT_LEFT) / plotWidth));
  return Math.round(ratio * (count - 1));
}

export function timeLabelIndices(count: number): number[] {
  if (count === 0) return [];
  const last = count - 1;
  const indices = [0, Math.round(last / 4), Math.round(last / 2), Math.round((3 * last) / 4), last];
  return indices.filter((index, position) => indices.indexOf(index) === position);
}

/** Runs of consecutive non-null values: a null breaks the line. */
export function pieces(values: readonly (number | null)[]): { start: number; values: number[] }[] {
  const runs: { start: number; values: number[] }[] = [];
  let current: { start: number; values: number[] } | null = null;
  values.forEach((value, index) => {
    if (value === null) {
      current = null;
      return;
    }
    if (!current) {
      current = { start: index, values: [] };
      runs.push(current);
    }
    current.values.push(value);
  });
  return runs;
}

/** Recorded time as hours and minutes; the units are not translated. */
export function formatRecorded(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds / 60) : 0;
  return `${Math.floor(total / 60)} h ${total % 60} min`;
}
