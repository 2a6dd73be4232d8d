// The runner's pure parts: which scenarios a page plays and where their
// results go, how a failure is written, how the report and the layout result
// are assembled, and which controls leave the window. No DOM here: the runner
// measures, these functions decide.
import type { JsonValue } from "../../app/bridge";
import type { PageId } from "../../pages/navigation";
import type { ScenarioName } from "./scenario-table";

export interface PlanStep {
  scenario: ScenarioName;
  /** The report member the result goes to. */
  member: string;
  /** The result goes inside `member` under this name instead of replacing it. */
  under?: string;
}

export interface PagePlan {
  /** The main window's page shown before the scenario starts. */
  show?: PageId;
  cardsFlag?: boolean;
  giftsFlag?: boolean;
  steps: readonly PlanStep[];
  /** Where a failure of any step goes; by default the failing step's own place. */
  failureMember?: string;
  /** A failure also carries its stack trace. */
  stack?: boolean;
}

const step = (scenario: ScenarioName, member: string, under?: string): PlanStep =>
  under ? { scenario, member, under } : { scenario, member };

export const dispatchTable: Readonly<Record<string, PagePlan>> = {
  live: { steps: [] },
  account: { show: "account", steps: [] },
  interactions: { show: "interactions", steps: [] },
  settings: {
    show: "settings",
    steps: [step("autoConnect", "auto_controls"), step("appearance", "appearance")],
    failureMember: "auto_controls",
  },
  localization: { show: "settings", steps: [step("localization", "localization")] },
  statistics: { show: "statistics", steps: [step("statistics", "statistics")], stack: true },
  resume: { show: "account", steps: [step("sessionResume", "session_resume")] },
  gifts: { show: "interactions", steps: [step("giftPicker", "gift_picker")] },
  "game-profiles": { show: "interactions", steps: [step("gameProfile", "game_profiles")], stack: true },
  "native-rules": {
    show: "interactions",
    steps: [step("gameProfile", "game_profiles"), step("nativeRules", "native_rules")],
    failureMember: "native_rules",
  },
  confirmations: { show: "interactions", steps: [step("confirmations", "confirmations")] },
  "profile-import": { show: "interactions", steps: [step("profileImport", "profile_import")] },
  tikfinity: { show: "interactions", steps: [step("tikfinityImport", "profile_import")] },
  "interaction-autosave": {
    show: "interactions",
    steps: [step("interactionAutosave", "interaction_autosave")],
    stack: true,
  },
  "tts-chat": { steps: [step("ttsChat", "tts_chat")], stack: true },
  "local-voices": { steps: [step("ttsChat", "tts_chat"), step("localVoices", "tts_chat", "local")], stack: true },
  simulation: { show: "live", steps: [step("simulation", "simulation")], stack: true },
  journal: { steps: [step("journal", "journal_window")] },
  viewers: { show: "viewers", steps: [step("viewerWindows", "viewer_windows")] },
  follows: { show: "follows", steps: [step("followWindows", "follows_overlay")] },
  "top-gift": { steps: [step("topGift", "top_gift")] },
  goals: { steps: [step("likesGoals", "likes_goals")] },
  likes: { steps: [step("likesLeaderBoard", "likes_overlay")] },
  gifters: { steps: [step("giftersLeaderBoard", "gifters_overlay")] },
  fusion: { steps: [step("fusion", "fusion_overlay")] },
  "fusion-remote": { steps: [step("fusionRemote", "fusion_overlay")] },
  cards: { show: "special", cardsFlag: true, steps: [step("viewerCards", "cards_overlay")], stack: true },
  "interactions-overlay": { steps: [step("interactionsOverlay", "gifts_overlay")], stack: true },
  "linked-gifts": { giftsFlag: true, steps: [step("linkedGifts", "linked_gifts")], stack: true },
};

/** The plan of a page; a page the table does not know plays nothing, as "live". */
export function planFor(page: string): PagePlan {
  return Object.hasOwn(dispatchTable, page) ? dispatchTable[page] : dispatchTable.live;
}

/** Every report member a scenario can fill, null while its page is not played. */
export const scenarioMembers: readonly string[] = [
  ...new Set(Object.values(dispatchTable).flatMap((plan) => plan.steps.map((entry) => entry.member))),
].sort();

export function failureObject(failure: unknown, withStack: boolean): { [key: string]: JsonValue } {
  const error = failure instanceof Error ? failure.message : String(failure);
  if (!withStack) return { error };
  const stack = failure instanceof Error && typeof failure.stack === "string" ? failure.stack : "";
  return { error, stack };
}

function isObject(value: JsonValue | undefined): value is { [key: string]: JsonValue } {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Plays a page's steps in order; the first failure ends the page and is
 * written where the plan says. Returns the scenario members it filled.
 */
export async function playPlan(
  plan: PagePlan,
  run: (scenario: ScenarioName) => Promise<JsonValue>,
): Promise<{ [member: string]: JsonValue }> {
  const results: { [member: string]: JsonValue } = {};
  const place = (target: PlanStep, value: JsonValue) => {
    if (!target.under) {
      results[target.member] = value;
      return;
    }
    const holder = results[target.member];
    results[target.member] = { ...(isObject(holder) ? holder : {}), [target.under]: value };
  };
  for (const current of plan.steps) {
    try {
      place(current, await run(current.scenario));
    } catch (failure) {
      const failed = failureObject(failure, plan.stack === true);
      if (plan.failureMember) results[plan.failureMember] = failed;
      else place(current, failed);
      break;
    }
  }
  return results;
}

/** The report: the general members, every scenario member (null when not played), then the played results. */
export function assembleReport(
  general: { [member: string]: JsonValue },
  played: { [member: string]: JsonValue },
): { [member: string]: JsonValue } {
  const report: { [member: string]: JsonValue } = { ...general };
  for (const member of scenarioMembers) report[member] = null;
  return Object.assign(report, played);
}

// ---- Layout check ----------------------------------------------------------

export type LayoutTheme = "light" | "dark";
export type LayoutLanguage = "fr" | "en";

export const layoutCombinations: readonly (readonly [LayoutTheme, LayoutLanguage])[] = [
  ["light", "fr"],
  ["light", "en"],
  ["dark", "fr"],
  ["dark", "en"],
];

export interface FieldState {
  value: string;
  checked: boolean;
}

/** What one combination of the layout check saw. */
export interface CombinationSeen {
  theme: string;
  language: string;
  bodyWidth: number;
  viewportWidth: number;
  /** The remembered fields, in the same order, as they are now (null: no longer in the page). */
  fields: readonly (FieldState | null)[];
  /** Whether the field that had the focus still has it (true when none had it). */
  focusKept: boolean;
}

/**
 * Judges one combination against the remembered fields; throws the check's
 * text on the first failure, else answers the combination's name.
 */
export function judgeCombination(
  selector: string,
  wanted: readonly [LayoutTheme, LayoutLanguage],
  remembered: readonly FieldState[],
  seen: CombinationSeen,
): string {
  const [theme, language] = wanted;
  if (seen.theme !== theme || seen.language !== language) throw new Error("View did not apply locale/theme");
  if (seen.bodyWidth > seen.viewportWidth) throw new Error(`${selector} overflows in ${theme}/${language}`);
  const lost = remembered.some((field, index) => {
    const now = seen.fields[index];
    return !now || now.value !== field.value || now.checked !== field.checked;
  });
  if (lost || seen.fields.length !== remembered.length) throw new Error(`${selector} remounted or lost a field value`);
  if (!seen.focusKept) throw new Error(`${selector} lost input focus`);
  return `${theme}/${language}`;
}

export function layoutResult(layouts: readonly string[]): { [key: string]: JsonValue } {
  return { layouts: [...layouts], controls_preserved: true, focus_preserved: true };
}

// ---- Clipped controls --------------------------------------------------------

/** Pages whose content scrolls: only a control leaving the window sideways counts. */
export const scrollingPages: ReadonlySet<string> = new Set([
  "interactions",
  "gifts",
  "game-profiles",
  "native-rules",
  "profile-import",
  "confirmations",
  "tikfinity",
  "settings",
  "cards",
  "localization",
  "statistics",
  "interaction-autosave",
  "simulation",
  "tts-chat",
  "local-voices",
  "interactions-overlay",
  "linked-gifts",
  "likes",
  "goals",
  "gifters",
  "fusion",
  "fusion-remote",
  "top-gift",
]);

export interface ControlBox {
  name: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function clippedControls(
  page: string,
  controls: readonly ControlBox[],
  viewport: { width: number; height: number },
): string[] {
  const vertical = !scrollingPages.has(page);
  return controls
    .filter(
      (box) =>
        box.left < 0 ||
        box.right > viewport.width ||
        (vertical && (box.top < 0 || box.bottom > viewport.height)),
    )
    .map((box) => box.name);
}
