// The likes-goals overlay: a gauge that fills with the live's likes towards a
// goal, restarting at each goal or climbing through cumulative steps.
import { fontIds } from "../shared/fonts";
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

export const goalsDefaults: Readonly<GoalsSettings> = Object.freeze({
  goal: 10000,
  mode: "cumulative",
  style: "glow",
  title: "LIKES GOALS",
  color: "#ff4fa3",
  endColor: "#9d7aff",
  textColor: "#ffffff",
  trackColor: "#30304a",
  backgroundColor: "#151522",
  backgroundOpacity: 0.9,
  width: 720,
  height: 260,
  thickness: 24,
  radius: 28,
  font: "barlow",
  showPercent: true,
  showMilestone: true,
  animate: true,
  titleOffsetX: 0,
  titleOffsetY: 0,
  countOffsetX: 0,
  countOffsetY: 0,
  percentSize: 20,
  percentColor: "#ffffff",
});

export const GOAL_MAX = 1_000_000_000;
export const TITLE_MAX = 60;

export const goalsRanges = Object.freeze({
  goal: [1, GOAL_MAX],
  width: [320, 1600],
  height: [200, 900],
  thickness: [8, 40],
  radius: [0, 60],
  titleOffsetX: [-500, 500],
  titleOffsetY: [-500, 500],
  countOffsetX: [-500, 500],
  countOffsetY: [-500, 500],
  percentSize: [8, 160],
} as const);

type IntegerKey = keyof typeof goalsRanges;
const COLOUR_KEYS = ["color", "endColor", "textColor", "trackColor", "backgroundColor", "percentColor"] as const;
/** The two families older settings may name besides the bank's ids. */
export const LEGACY_GOAL_FONTS = ["system", "rounded"] as const;

/** The title without control characters, cut to 60 characters as the page and the text field count them. */
export function cleanTitle(value: string): string {
  return value.replace(CONTROL_CHARACTERS, "").slice(0, TITLE_MAX);
}

export function normaliseGoals(value: unknown): GoalsSettings {
  const input = record(value);
  const d = goalsDefaults;
  const result = { ...d } as GoalsSettings;
  for (const key of Object.keys(goalsRanges) as IntegerKey[]) {
    result[key] = integerIn(input[key], d[key], goalsRanges[key][0], goalsRanges[key][1]);
  }
  for (const key of COLOUR_KEYS) result[key] = colour(input[key], d[key]);
  result.backgroundOpacity = decimalIn(input.backgroundOpacity, d.backgroundOpacity, 0, 1);
  result.mode = oneOf(input.mode, ["reset", "cumulative"], d.mode);
  result.style = oneOf(input.style, ["glow", "segments", "ring"], d.style);
  result.font =
    typeof input.font === "string" && (fontIds.has(input.font) || (LEGACY_GOAL_FONTS as readonly string[]).includes(input.font))
      ? input.font
      : d.font;
  result.showPercent = flag(input.showPercent, d.showPercent);
  result.showMilestone = flag(input.showMilestone, d.showMilestone);
  result.animate = flag(input.animate, d.animate);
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
