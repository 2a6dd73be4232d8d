// The likes-goals overlay: a gauge that fills with the live's likes towards a
// goal, restarting at each goal or climbing through cumulative steps.
import pageSchema from "../../../../overlays/likes/goals/schema.js";
import { colour, CONTROL_CHARACTERS, decimalIn, flag, integerIn, oneOf, record } from "../shared/normalise";
import type { OverlayKind } from "../shared/settings-model";

export interface GoalsSettings {
  goal: number;
  mode: "reset" | "cumulative";
  style: "glow" | "segments" | "ring";
  title: string;
  color: string;
  endColor: string;
  textColor: string;
  trackColor: string;
  backgroundColor: string;
  backgroundOpacity: number;
  width: number;
  height: number;
  thickness: number;
  radius: number;
  font: string;
  showPercent: boolean;
  showMilestone: boolean;
  animate: boolean;
  titleOffsetX: number;
  titleOffsetY: number;
  countOffsetX: number;
  countOffsetY: number;
  percentSize: number;
  percentColor: string;
}

export const goalsDefaults = pageSchema.defaults as Readonly<GoalsSettings>;

type IntegerKey =
  | "goal" | "width" | "height" | "thickness" | "radius" | "titleOffsetX" | "titleOffsetY" | "countOffsetX" | "countOffsetY" | "percentSize";
type ColourKey = "color" | "endColor" | "textColor" | "trackColor" | "backgroundColor" | "percentColor";

/** Ranged settings; all but backgroundOpacity are made integers. */
export const goalsRanges = pageSchema.ranges as Readonly<Record<IntegerKey | "backgroundOpacity", readonly [number, number]>>;
const INTEGER_KEYS = (Object.keys(goalsRanges) as (IntegerKey | "backgroundOpacity")[]).filter(
  (key): key is IntegerKey => key !== "backgroundOpacity",
);
const COLOUR_KEYS = pageSchema.colors as readonly ColourKey[];
const BOOLEAN_KEYS = pageSchema.booleans as readonly ("showPercent" | "showMilestone" | "animate")[];

export const GOAL_MAX = goalsRanges.goal[1];
export const TITLE_MAX = 60;

/** The title without control characters, cut to 60 characters as the page and the text field count them. */
export function cleanTitle(value: string): string {
  return value.replace(CONTROL_CHARACTERS, "").slice(0, TITLE_MAX);
}

export function normaliseGoals(value: unknown): GoalsSettings {
  const input = record(value);
  const d = goalsDefaults;
  const result = { ...d } as GoalsSettings;
  for (const key of INTEGER_KEYS) result[key] = integerIn(input[key], d[key], goalsRanges[key][0], goalsRanges[key][1]);
  for (const key of COLOUR_KEYS) result[key] = colour(input[key], d[key]);
  for (const key of BOOLEAN_KEYS) result[key] = flag(input[key], d[key]);
  result.backgroundOpacity = decimalIn(input.backgroundOpacity, d.backgroundOpacity, ...goalsRanges.backgroundOpacity);
  result.mode = oneOf(input.mode, pageSchema.choices.mode as readonly GoalsSettings["mode"][], d.mode);
  result.style = oneOf(input.style, pageSchema.choices.style as readonly GoalsSettings["style"][], d.style);
  // The page's font list is the bank's ids and two older families, "system" and "rounded".
  result.font = oneOf(input.font, pageSchema.choices.font, d.font);
  result.title = typeof input.title === "string" ? cleanTitle(input.title) : d.title;
  return result;
}

/** A typed goal, or null when it is not a whole number from 1 to 1,000,000,000. */
export function parseGoal(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const value = Number(text);
  return Number.isSafeInteger(value) && value >= 1 && value <= GOAL_MAX ? value : null;
}

/** The demonstration total after "+25 %": whole numbers of any size, at least one like more. */
export function addQuarter(total: string, goal: number): string {
  const base = /^\d+$/.test(total) ? BigInt(total) : 0n;
  return (base + BigInt(Math.max(1, Math.round(goal / 4)))).toString();
}

export const DEMO_START_TOTAL = "6400";

export const colourPresets: readonly { label: string; color: string; endColor: string }[] = Object.freeze([
  { label: "Rose cosmique", color: "#ff4fa3", endColor: "#9d7aff" },
  { label: "Lagon", color: "#24e3bf", endColor: "#55aaff" },
  { label: "Coucher de soleil", color: "#ffbd59", endColor: "#ff655b" },
]);

export interface GoalsLive {
  total: string;
  room: string | null;
}

export function readGoalsLive(reply: unknown): GoalsLive {
  const input = record(reply);
  const total =
    typeof input.total === "string" && /^\d{1,30}$/.test(input.total)
      ? input.total
      : typeof input.total === "number" && Number.isSafeInteger(input.total) && input.total >= 0
        ? String(input.total)
        : "0";
  const room = typeof input.room === "string" && input.room !== "" ? input.room : typeof input.room === "number" ? String(input.room) : null;
  return { total, room };
}

export const goalsOverlay: OverlayKind<GoalsSettings, GoalsLive> = {
  operation: "likes_goals",
  scope: "likes-goals",
  normalise: normaliseGoals,
  emptyLive: () => ({ total: "0", room: null }),
  readLive: readGoalsLive,
};
