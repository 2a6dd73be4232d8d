// The self-test of the shell road itself: the page reaches the bridge, sees its
// window label and language, receives an event, keeps local storage across runs,
// and a frame of another origin cannot reach any command.
//
// Then the studio road, in the same run, through the real engine and the real
// windows: the live page shows the engine's snapshot, the journal window shows
// the engine's log, closes and comes back with its history, and the simulation
// window plays a short rehearsal whose counters move before it stops. Each part
// ends in its own report member, a failure as {"error": text}, so a broken part
// never hides the others or the shell road.
import {
  emitEvent,
  emitEventTo,
  engineRequest,
  invokeCommand,
  listenEvent,
  listenEventOnce,
  simulationRequest,
  windowLabel,
  type JsonValue,
} from "./bridge";
import { asJson, byTestId, enabledButton, nextFrame, part, waitFor } from "./smoke-helpers";
import { translate } from "./i18n/language";
import type { ServiceState, SimulationRates, SimulationState, Snapshot } from "./studio/types";
import { serviceStatusLabels } from "../pages/LivePage";

const STORAGE_KEY = "brindle.smoke-runs";

function foreignFrameProbe(): Promise<string> {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    // Sandboxed without same-origin: the frame runs under an opaque origin.
    frame.setAttribute("sandbox", "allow-scripts");
    frame.style.display = "none";
    frame.src = "/self-test/foreign-frame.html";
    const timer = window.setTimeout(() => resolve("timeout"), 10000);
    window.addEventListener("message", function onMessage(event) {
      if (event.source !== frame.contentWindow || typeof event.data?.probe !== "string") return;
      window.removeEventListener("message", onMessage);
      window.clearTimeout(timer);
      frame.remove();
      resolve(event.data.probe);
    });
    document.body.appendChild(frame);
  });
}

// Deadlines are generous: the engine and the rehearsal server start on demand,
// and a loaded two-core machine can take many seconds for each.
const LIVE_DEADLINE_MS = 120_000;
const WINDOW_DEADLINE_MS = 60_000;
const SIMULATION_DEADLINE_MS = 120_000;
const POLL_MS = 50;
const STATE_POLL_MS = 150;

// Rates of the rehearsal: high enough that every counter moves within seconds.
const ROAD_RATES: SimulationRates = { likes: 20, messages: 5, follows: 2 };
const ROAD_MIN_COUNTS: SimulationRates = { likes: 10, messages: 2, follows: 1 };

const SERVICES = ["tiktok", "websocket", "api"] as const;

// ---- Live page ----------------------------------------------------------

interface ShownService {
  status: string;
  text: string;
}

function shownServices(): Record<string, ShownService> | null {
  const shown: Record<string, ShownService> = {};
  for (const id of SERVICES) {
    const card = document.querySelector(`.service-card[data-service="${id}"]`);
    if (!card) return null;
    shown[id] = {
      status: card.querySelector(".status-badge")?.textContent ?? "",
      text: card.querySelector(".service-text")?.textContent ?? "",
    };
  }
  return shown;
}

function showsState(shown: ShownService, state: ServiceState): boolean {
  return shown.status === translate(serviceStatusLabels[state.status] ?? "") && shown.text === translate(state.text);
}

// The page has left its loading state and its three service cards read what
// the engine's own snapshot says at that moment.
async function liveRoad(): Promise<JsonValue> {
  return waitFor("the live page to show the engine's snapshot", LIVE_DEADLINE_MS, 200, async () => {
    const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} }).catch(() => null);
    if (!snapshot) return null;
    const button = byTestId("connect") ?? byTestId("tiktok-login");
    const buttonText = button?.textContent ?? "";
    if (!button || buttonText === translate("Préparation…")) return null;
    const shown = shownServices();
    if (!shown || !SERVICES.every((id) => showsState(shown[id], snapshot.states[id]))) return null;
    return asJson({
      engine_states: snapshot.states,
      generation: snapshot.generation,
      main_button: buttonText,
      services: shown,
      status_line: byTestId("auto-live-status")?.textContent ?? "",
    });
  });
}

// ---- Journal window ------------------------------------------------------

interface JournalReport {
  heading: string;
  texts: string[];
  sidebar: boolean;
  native_rejections: number;
}

interface JournalStatus {
  engine_closing: boolean;
  engine_running: boolean;
  journal_count: number;
  main_alive: boolean;
}

const journalStatus = () => invokeCommand<JournalStatus>("smoke_journal", { action: "status" });

async function journalRoad(): Promise<JsonValue> {
  let latest: JournalReport | null = null;
  const stop = await listenEvent<JournalReport>("journal:smoke", (record) => {
    if (record.payload && Array.isArray(record.payload.texts)) latest = record.payload;
  });
  try {
    const opener = await waitFor("the journal button", WINDOW_DEADLINE_MS, POLL_MS, () => enabledButton("open-journal"));
    opener.click();
    // The journal also proves it is refused the seven commands it may not send.
    const first = await waitFor("the journal to show the engine's log", WINDOW_DEADLINE_MS, POLL_MS, () => {
      const report: JournalReport | null = latest;
      return report && report.texts.length > 0 && report.native_rejections === 7 ? report : null;
    });
    const open = await journalStatus();
    if (open.journal_count !== 1) throw new Error(`Expected one journal window, found ${open.journal_count}`);

    await invokeCommand("smoke_journal", { action: "close" });
    const closed = await waitFor("the journal to close", WINDOW_DEADLINE_MS, POLL_MS, async () => {
      const status = await journalStatus();
      return status.journal_count === 0 ? status : null;
    });
    if (!closed.main_alive || !closed.engine_running || closed.engine_closing) {
      throw new Error(`Closing the journal disturbed the studio: ${JSON.stringify(closed)}`);
    }

    // Opened again, it shows the engine's history, not only what comes next.
    const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
    const history = (snapshot.logs ?? []).map((entry) => translate(entry.text));
    latest = null;
    await invokeCommand("open_journal");
    const reopened = await waitFor("the reopened journal to show the history", WINDOW_DEADLINE_MS, POLL_MS, () => {
      const report: JournalReport | null = latest;
      return report && report.texts.length > 0 && history.every((text) => report.texts.includes(text)) ? report : null;
    });

    return asJson({
      after_close: closed,
      engine_started_shown: first.texts.includes(translate("Moteur démarré.")),
      heading: first.heading,
      history_lines: history.length,
      log_lines: first.texts.length,
      native_rejections: first.native_rejections,
      open_count: open.journal_count,
      reopened_lines: reopened.texts.length,
      sidebar: first.sidebar,
    });
  } finally {
    await stop();
  }
}

// ---- Simulation window ---------------------------------------------------

const COUNTED = ["likes", "messages", "follows"] as const;

function setFieldValue(input: HTMLInputElement, value: string): void {
  // Through the element's own setter, so that the view sees a user's edit.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function shownCounts(): number[] {
  return Array.from(document.querySelectorAll(".simulation-counts .count-card strong"), (cell) =>
    Number((cell.textContent ?? "").replace(/\D/g, "")),
  );
}

const simulationState = () => simulationRequest<SimulationState>({ action: "state" });

// Played inside the simulation window (its self-test hook): start a rehearsal
// at the road's rates, wait until every counter has moved, on the shell's state
// and on screen, then stop it with the same button.
// Marks the engine events this window tries to forge, for the main window to spot.
const FORGED_MARK = "forged-by-a-page";

export async function exerciseSimulationRoad(): Promise<Record<string, JsonValue>> {
  const root = await waitFor("the simulation window", WINDOW_DEADLINE_MS, POLL_MS, () => byTestId("simulation-window"));
  // A page cannot speak for the engine: a snapshot whose generation would make
  // the main window ignore the real ones, to every window or to "main" alone.
  const forged = { kind: "snapshot", generation: Number.MAX_SAFE_INTEGER, mark: FORGED_MARK };
  const forgeries = await Promise.all(
    [emitEvent("engine:event", forged), emitEventTo("main", "engine:event", forged)].map((sent) =>
      sent.then(
        () => "sent",
        () => "refused",
      ),
    ),
  );
  await waitFor("the start button", WINDOW_DEADLINE_MS, POLL_MS, () => enabledButton("simulation-toggle"));
  const before = await simulationState();
  if (before.reserved) throw new Error("A rehearsal was already running when the window opened");

  for (const id of COUNTED) {
    const input = byTestId<HTMLInputElement>(`simulation-${id}`);
    if (!input) throw new Error(`Missing rate field ${id}`);
    setFieldValue(input, String(ROAD_RATES[id]));
  }
  await nextFrame();
  (await waitFor("the start button", WINDOW_DEADLINE_MS, POLL_MS, () => enabledButton("simulation-toggle"))).click();
  await waitFor("the rehearsal to start", SIMULATION_DEADLINE_MS, POLL_MS, () => {
    if (root.dataset.active === "true") return true;
    // A refused start (its address taken, the server missing) ends the wait
    // at once with the shell's own text.
    const refusal = document.querySelector('[role="alert"] .banner-text')?.textContent ?? "";
    if (refusal && enabledButton("simulation-toggle")) throw new Error(`The rehearsal did not start: ${refusal}`);
    return false;
  });

  const running = await waitFor("the counters to move", SIMULATION_DEADLINE_MS, STATE_POLL_MS, async () => {
    const state = await simulationState();
    return COUNTED.every((id) => (state.counts[id] ?? 0) >= ROAD_MIN_COUNTS[id]) ? state : null;
  });
  const shown = await waitFor("the window to show the counts", WINDOW_DEADLINE_MS, POLL_MS, () => {
    const counts = shownCounts();
    return counts.length === COUNTED.length && counts.every((count) => count > 0) ? counts : null;
  });

  (await waitFor("the stop button", WINDOW_DEADLINE_MS, POLL_MS, () => enabledButton("simulation-toggle"))).click();
  await waitFor("the rehearsal to stop", SIMULATION_DEADLINE_MS, POLL_MS, () => {
    const toggle = enabledButton("simulation-toggle");
    return root.dataset.active === "false" && toggle?.textContent === translate("Démarrer la simulation");
  });
  const after = await simulationState();

  return asJson({
    counts: { likes: running.counts.likes, messages: running.counts.messages, follows: running.counts.follows },
    endpoint: running.endpoint,
    rates: running.rates,
    forged_engine_events: forgeries.join("/"),
    shown_counts: shown,
    stopped: !after.active && !after.reserved,
  }) as Record<string, JsonValue>;
}

interface SimulationSmoke {
  phase?: string;
  error?: string;
  [member: string]: JsonValue | undefined;
}

// Watches the main window for the simulation notice, which shows only while a
// rehearsal holds the live connection.
function watchNotice(): { seen: () => boolean; stop: () => void } {
  let seen = byTestId("simulation-notice") !== null;
  const observer = new MutationObserver(() => {
    if (byTestId("simulation-notice")) seen = true;
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return { seen: () => seen, stop: () => observer.disconnect() };
}

async function simulationRoad(): Promise<JsonValue> {
  const initial = await simulationState();
  if (initial.reserved) throw new Error("A rehearsal was already running");
  let outcome: SimulationSmoke | null = null;
  let failure = "";
  let reservedEvents = 0;
  let forgedArrived = 0;
  const notice = watchNotice();
  // Straight on the shell's bridge, past the front end's own sender check: what
  // this counts is what the shell delivered.
  const bridge = window.__BRINDLE_IPC__!;
  const forgedListener = await bridge.listen("engine:event", (record) => {
    const payload = record.payload as { mark?: JsonValue } | null;
    if (payload && typeof payload === "object" && payload.mark === FORGED_MARK) forgedArrived += 1;
  });
  const stops = [
    async () => {
      await bridge.unlisten(forgedListener);
    },
    await listenEvent<SimulationSmoke>("simulation:smoke", (record) => {
      const payload = record.payload;
      if (!payload || typeof payload !== "object") return;
      if (typeof payload.error === "string") failure = payload.error;
      else if (payload.phase === "road") outcome = payload;
    }),
    await listenEvent<SimulationState>("simulation:state", (record) => {
      if (record.payload?.reserved === true) reservedEvents += 1;
    }),
  ];
  try {
    (await waitFor("the simulation button", WINDOW_DEADLINE_MS, POLL_MS, () => enabledButton("open-simulation"))).click();
    const played = await waitFor("the simulation window's rehearsal", SIMULATION_DEADLINE_MS, POLL_MS, () => {
      if (failure) throw new Error(failure);
      return outcome;
    });
    // Stopped from the window, the rehearsal hands the live connection back.
    const released = await waitFor("the live connection to be released", WINDOW_DEADLINE_MS, STATE_POLL_MS, async () => {
      const state = await simulationState();
      return !state.active && !state.reserved && !byTestId("simulation-notice") ? state : null;
    });
    const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
    if (snapshot.simulation_mode === true) throw new Error("The engine stayed in simulation mode after the stop");

    const { phase: _phase, ...window } = played;
    return asJson({
      counts_after_stop: released.counts,
      forged_engine_events_in_main: forgedArrived,
      notice_shown: notice.seen(),
      reserved_events: reservedEvents,
      window,
    });
  } finally {
    notice.stop();
    for (const stop of stops) await stop();
  }
}

export async function runFoundationSmoke(): Promise<void> {
  const previousRuns = Number(localStorage.getItem(STORAGE_KEY) ?? "0") || 0;
  localStorage.setItem(STORAGE_KEY, String(previousRuns + 1));

  const eventArrived = new Promise<boolean>((resolve) => {
    const timer = window.setTimeout(() => resolve(false), 10000);
    void listenEventOnce("smoke:ping", () => {
      window.clearTimeout(timer);
      resolve(true);
    }).then(() => emitEvent("smoke:ping", { from: windowLabel() }));
  });

  const page = await invokeCommand<string>("smoke_page");
  let unknownCommand = "";
  await invokeCommand("Smoke_Mode").catch((error: unknown) => {
    unknownCommand = String(error);
  });
  const report: Record<string, JsonValue> = {
    event_received: await eventArrived,
    foreign_frame: await foreignFrameProbe(),
    label: windowLabel(),
    language: document.documentElement.lang,
    page,
    previous_runs: previousRuns,
    unknown_command_refused: unknownCommand !== "",
    user_agent_has_webkit: navigator.userAgent.includes("AppleWebKit"),
  };
  // One after the other: each part starts from the studio the previous one left.
  report.studio_live = await part(liveRoad);
  report.studio_journal = await part(journalRoad);
  report.studio_simulation = await part(simulationRoad);
  // The members every self-test report has, from the main window as it ends.
  const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} }).catch(() => ({}));
  const { reportFor } = await import("../features/self-test/runner");
  const general = reportFor(page, snapshot, {}) as Record<string, JsonValue>;
  await invokeCommand("complete_smoke", { report: { ...general, ...report } });
}
