// The overlay road of the self-test, played with the real engine, rehearsal
// server and a local overlay server: the likes-goals editor and the
// follow-alerts window are styled through their own controls, their protected
// links issued and then revoked, while a browser outside the studio (the
// harness's, standing in for the broadcasting tool) opens those links.
//
// The studio and the harness take turns: at each stage the page writes one
// console line "ROAD {json}" (the harness runs the studio with its console on
// standard output) and, where the harness must act first, waits for the key
// its key (F5 to F8) on its window. The values to set come from local storage (key
// "brindle.smoke-overlay-road").
import { engineRequest, emitEvent, listenEvent, simulationRequest, windowLabel, type JsonValue } from "../../app/bridge";
import { translate } from "../../app/i18n/language";
import type { SimulationState, Snapshot } from "../../app/studio/types";
import type { PageId } from "../../pages/navigation";
import { asJson, byTestId, nextFrame, waitFor as waitUntil } from "../../app/smoke-helpers";
import { overlayLinkUrl } from "./shared/link";

const SCENARIO_KEY = "brindle.smoke-overlay-road";
// Generous: the harness opens a browser and waits on the overlay server at
// each turn, on a machine that may be busy.
const DEADLINE_MS = 240_000;
const POLL_MS = 50;
const STATE_POLL_MS = 150;
export const FOLLOWS_DONE_EVENT = "follow-alert:smoke";

export interface RoadScenario {
  goal: number;
  next_goal: number;
  color: string;
  end_color: string;
  after: string;
  text_color: string;
  // Rehearsal rates per minute: likes while the gauge is watched, follows
  // while the alerts are.
  likes_rate: number;
  follows_rate: number;
}

function readScenario(): RoadScenario {
  const raw = localStorage.getItem(SCENARIO_KEY);
  const parsed = (raw ? JSON.parse(raw) : null) as Partial<RoadScenario> | null;
  const numbers = ["goal", "next_goal", "likes_rate", "follows_rate"] as const;
  const texts = ["color", "end_color", "after", "text_color"] as const;
  if (!parsed || numbers.some((key) => typeof parsed[key] !== "number") || texts.some((key) => typeof parsed[key] !== "string")) {
    throw new Error(`No scenario in local storage (${SCENARIO_KEY})`);
  }
  return parsed as RoadScenario;
}

const waitFor = <T>(what: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>, pauseMs = POLL_MS) =>
  waitUntil(what, DEADLINE_MS, pauseMs, probe);

/** One line for the harness; `at` is the wall clock it compares with the browser's. */
function say(step: string, members: Record<string, JsonValue> = {}): void {
  console.log(`ROAD ${JSON.stringify({ window: windowLabel(), step, at: Date.now(), ...members })}`);
}

// Each turn of a window has its own key, so that a press the harness repeats
// while the page already moved on cannot end the next turn too.
const TURN_KEYS = ["F5", "F6", "F7", "F8"];
let turns = 0;

/** Tells the harness what it may do now and waits until it says it is done. */
export async function turn(step: string, members: Record<string, JsonValue> = {}): Promise<void> {
  const key = TURN_KEYS[turns++ % TURN_KEYS.length];
  let done: () => void = () => undefined;
  const pressed = new Promise<void>((resolve) => (done = resolve));
  const onKey = (event: KeyboardEvent) => {
    if (event.key === key) done();
  };
  window.addEventListener("keydown", onKey, true);
  let timer = 0;
  try {
    say(step, { ...members, key });
    const late = new Promise<never>((_, reject) => {
      timer = window.setTimeout(() => reject(new Error(`The harness never finished “${step}”`)), DEADLINE_MS);
    });
    await Promise.race([pressed, late]);
    say(step, { taken: true });
  } finally {
    window.clearTimeout(timer);
    window.removeEventListener("keydown", onKey, true);
  }
}

function usable<E extends HTMLButtonElement | HTMLInputElement | HTMLTextAreaElement>(element: E | null): E | null {
  return element && !element.disabled && !element.closest("fieldset:disabled") ? element : null;
}

async function click(id: string): Promise<void> {
  (await waitFor(`the control ${id}`, () => usable(byTestId<HTMLButtonElement>(id)))).click();
  await nextFrame();
}

/** Types into an input through its own setter, so that the view sees a user's edit. */
async function type(id: string, value: string): Promise<void> {
  const input = await waitFor(`the field ${id}`, () => usable(byTestId<HTMLInputElement>(id)));
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await waitFor(`${id} to read ${value}`, () => byTestId<HTMLInputElement>(id)?.value === value);
}

async function confirmDialog(): Promise<void> {
  await click("confirmation-confirm");
  await waitFor("the confirmation to close", () => !byTestId("confirmation-dialog"));
}

const snapshot = () => engineRequest<Snapshot>({ operation: "snapshot", data: {} });
const simulationState = () => simulationRequest<SimulationState>({ action: "state" });

// ---- main window: the likes goals, the rehearsal, then the follow-alerts window

function goalsSaved(): boolean {
  const status = byTestId("goals-save-status");
  return status?.classList.contains("saved") === true;
}

async function goalsLink(streamer: string): Promise<string> {
  const reply = await engineRequest<unknown>({ operation: "likes_goals", data: { action: "link_context", streamer } });
  return overlayLinkUrl(reply, "likes-goals");
}

async function goalsRoad(scenario: RoadScenario, setPage: (page: PageId) => void): Promise<Record<string, JsonValue>> {
  setPage("likes");
  await click("goals-open");
  await waitFor("the likes-goals editor to load", () => usable(byTestId<HTMLInputElement>("goals-goal")) && goalsSaved());
  const context = await engineRequest<{ streamer?: unknown }>({ operation: "likes_goals", data: { action: "context" } });
  const streamer = typeof context.streamer === "string" ? context.streamer : "";

  // The goal and the gauge's two colours, as a user sets them.
  await type("goals-goal", String(scenario.goal));
  await type("goals-color", scenario.color);
  await type("goals-endColor", scenario.end_color);
  await waitFor("the new settings to be saved", goalsSaved);

  await click("goals-renew");
  await confirmDialog();
  await waitFor("the protected link", () => byTestId("goals-link-panel")?.dataset.link === "active");
  // The copy goes through the shell's link check, as the user's would.
  await click("goals-copy");
  await waitFor("the copy notice", () => document.body.textContent?.includes(translate("Lien copié.")));
  const link = await goalsLink(streamer);
  await turn("goals-link", { link });

  // The publish-to-page latency: from the edit to the page showing it.
  const edited = Date.now();
  await type("goals-goal", String(scenario.next_goal));
  await waitFor("the new goal to be saved", goalsSaved, 5);
  await turn("goals-edited", { edited_at: edited, saved_at: Date.now(), goal: scenario.next_goal });

  // The rehearsal's likes move the gauge.
  if ((await simulationState()).reserved) throw new Error("A rehearsal was already running");
  await simulationRequest({ action: "start", rates: { likes: scenario.likes_rate, messages: 0, follows: 0 } });
  await waitFor("the rehearsal feed to connect", async () => (await snapshot()).states.websocket.status === "connected", STATE_POLL_MS);
  await turn("goals-rehearsal");

  await click("goals-revoke");
  await confirmDialog();
  await waitFor("the link to go", () => byTestId("goals-link-panel")?.dataset.link === "none");
  await turn("goals-revoked");
  return { streamer, link_issued: true };
}

export async function runOverlayRoad(setPage: (page: PageId) => void): Promise<JsonValue> {
  const scenario = readScenario();
  const goals = await goalsRoad(scenario, setPage);

  // The follows come while the follow-alerts window plays its part.
  await simulationRequest({ action: "rates", rates: { likes: 0, messages: 0, follows: scenario.follows_rate } });
  let follows: Record<string, JsonValue> | null = null;
  const stop = await listenEvent<Record<string, JsonValue>>(FOLLOWS_DONE_EVENT, ({ payload }) => {
    if (payload && typeof payload === "object") follows = payload;
  });
  try {
    setPage("follows");
    await click("follow-open-follow-alerts");
    const done = await waitFor("the follow-alerts window's part", () => follows);
    if (typeof done.error === "string") throw new Error(done.error);
  } finally {
    await stop();
  }

  await simulationRequest({ action: "stop" });
  await waitFor("the rehearsal to stop", async () => {
    const state = await simulationState();
    return !state.active && !state.reserved;
  }, STATE_POLL_MS);
  return asJson({ goals, follows });
}

// ---- the follow-alerts window

function alertsSaved(): boolean {
  return byTestId("alert-editor")?.dataset.saved === "true";
}

function alertLink(): string {
  return byTestId<HTMLTextAreaElement>("alert-link")?.value ?? "";
}

async function followsRoad(): Promise<Record<string, JsonValue>> {
  const scenario = readScenario();
  await waitFor("the follow-alerts editor to load", () => byTestId("alert-editor")?.dataset.ready === "true" && usable(byTestId<HTMLInputElement>("alert-after")));
  await type("alert-after", scenario.after);
  await type("alert-textColor", scenario.text_color);
  await waitFor("the new settings to be saved", alertsSaved);

  // No link yet: the button issues one without asking.
  await click("alert-renew");
  const link = await waitFor("the protected link", () => alertLink() || null);
  await click("alert-copy");
  await waitFor("the copy notice", () => document.body.textContent?.includes(translate("Lien copié.")));
  await turn("follows-link", { link });

  await click("alert-revoke");
  await confirmDialog();
  await waitFor("the link to go", () => alertLink() === "");
  await turn("follows-revoked");
  return { link_issued: true };
}

/** Played in the follow-alerts window; the main window waits for its result. */
export async function runFollowAlertsRoad(): Promise<void> {
  let result: JsonValue;
  try {
    result = asJson(await followsRoad());
  } catch (failure) {
    result = { error: failure instanceof Error ? failure.message : String(failure) };
  }
  await emitEvent(FOLLOWS_DONE_EVENT, result);
}
