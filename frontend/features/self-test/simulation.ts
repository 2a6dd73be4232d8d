// The simulation scenario: the main window's side (simulationScenario) and the
// simulation window's own exercise (exerciseSimulationWindow), which reports
// to it with "simulation:smoke". The rehearsal holds the live connection while
// it runs, its rows each send one event, closing its window leaves it running
// and stopping it hands the live connection back.
import { emitEvent, engineRequest, listenEvent, simulationRequest, type JsonValue } from "../../app/bridge";
import { currentLanguage, setLanguagePreference } from "../../app/i18n/language";
import type { SimulationRates, SimulationState, Snapshot } from "../../app/studio/types";
import { chooseTheme } from "../../app/theme";
import type { ScenarioContext } from "./context";
import { asJson, byTestId, nextFrame, pause, typeInto, waitUntil, waiter } from "./helpers";

const snapshotNow = () => engineRequest<Snapshot>({ operation: "snapshot", data: {} });
const simulationState = () => simulationRequest<SimulationState>({ action: "state" });

interface SimulationSmoke {
  phase?: string;
  error?: string;
  [member: string]: JsonValue | undefined;
}

const ROWS = [0, 1, 2, 3, 4, 5];

export async function simulationScenario(ctx: ScenarioContext): Promise<JsonValue> {
  const wait = waiter("Simulation timeout: ", 20_000, 30);
  let ready: SimulationSmoke | null = null;
  let reopened = false;
  let failure = "";
  const stop = await listenEvent<SimulationSmoke>("simulation:smoke", ({ payload }) => {
    if (!payload || typeof payload !== "object") return;
    if (typeof payload.error === "string") failure = payload.error;
    else if (payload.phase === "ready") ready = payload;
    else if (payload.phase === "reopened") reopened = true;
  });
  const heard = (): SimulationSmoke | null => {
    if (failure) throw new Error(failure);
    return ready;
  };
  try {
    (await wait("open-simulation", () => byTestId<HTMLButtonElement>("open-simulation"))).click();
    // The scenario's own deadline: a window that hangs is reported in seconds
    // (the test driver's limit for the whole run is where a slow machine gets slack).
    const windowReport = await wait("simulation window", heard);
    await wait("simulation-notice", () => byTestId("simulation-notice"));

    const reserved = await snapshotNow();
    if (reserved.simulation_mode !== true || reserved.session_active !== false) {
      throw new Error("Simulation did not reserve live mode");
    }
    const realLive = await engineRequest({ operation: "connect", data: {} }).then(
      () => true,
      () => false,
    );
    if (realLive) throw new Error("Real connection was allowed during simulation");

    ctx.setPage("interactions");
    await wait("simulate-action rows", () => document.querySelectorAll(".simulate-action").length >= 6);
    for (const index of ROWS) {
      const before = await simulationState();
      const button = await wait(`simulate-action-${index}`, () => {
        const found = byTestId<HTMLButtonElement>(`simulate-action-${index}`);
        return found && !found.disabled ? found : null;
      });
      button.click();
      await wait(`simulate-action-${index}`, () => {
        const found = byTestId<HTMLButtonElement>(`simulate-action-${index}`);
        return found && !found.disabled;
      });
      let after = await simulationState();
      if (after.counts.events <= before.counts.events) {
        await pause(150);
        after = await simulationState();
      }
      if (after.counts.events !== before.counts.events + 1) throw new Error(`Row ${index} did not send one event`);
    }

    await simulationRequest({ action: "smoke_close" });
    if (!(await simulationState()).active) throw new Error("Closing the configuration stopped simulation");

    ctx.setPage("live");
    (await wait("open-simulation", () => byTestId<HTMLButtonElement>("open-simulation"))).click();
    await wait("reopened", () => {
      if (failure) throw new Error(failure);
      return reopened;
    });
    (await wait("stop-simulation", () => byTestId<HTMLButtonElement>("stop-simulation"))).click();
    await wait("simulation-notice removal", () => !byTestId("simulation-notice"));
    ctx.setPage("interactions");
    await wait("simulate-action removal", () => document.querySelectorAll(".simulate-action").length === 0);
    const released = await snapshotNow();
    if (released.simulation_mode !== false || released.session_active !== false) {
      throw new Error("Stopping failed to release live mode");
    }

    // Left running on purpose: the studio must shut down with a rehearsal on.
    await simulationRequest({ action: "smoke_close" });
    const quiet: SimulationRates = { likes: 0, messages: 0, follows: 0 };
    const started = await simulationRequest<SimulationState>({ action: "start", rates: quiet });

    return asJson({
      window: windowReport,
      rows_sent: ROWS,
      real_live_blocked: true,
      reopen_preserved: reopened,
      stopped: true,
      left_active_for_shutdown: started.active,
      endpoint: started.endpoint,
    });
  } finally {
    await stop();
  }
}

const RATE_FIELDS = ["likes", "messages", "follows"] as const;

function rateField(name: (typeof RATE_FIELDS)[number]): HTMLInputElement {
  const field = byTestId<HTMLInputElement>(`simulation-${name}`);
  if (!field) throw new Error("Simulation window timeout");
  return field;
}

/** Played inside the simulation window; resolves once its report is sent. */
export async function exerciseSimulationWindow(): Promise<void> {
  const wait = waiter("Simulation window timeout", 15_000, 30, false);
  await wait("", () => byTestId("simulation-toggle"));
  const initial = await simulationState();
  if (initial.active) {
    await emitEvent("simulation:smoke", { phase: "reopened", rates: asJson(initial.rates) });
    return;
  }

  for (const theme of ["dark", "light"] as const) {
    chooseTheme(theme);
    await pause(20);
    if (!getComputedStyle(document.documentElement).colorScheme.includes(theme)) {
      throw new Error("Simulation theme mismatch");
    }
  }
  const headings = { en: "Simulate a live", fr: "Simuler un live" } as const;
  for (const language of ["en", "fr"] as const) {
    setLanguagePreference(language);
    await pause(20);
    if (currentLanguage() !== language || document.querySelector("h1")?.textContent !== headings[language]) {
      throw new Error("Simulation language mismatch");
    }
  }

  const rates = { likes: 20, messages: 2, follows: 1 };
  for (const name of RATE_FIELDS) typeInto(rateField(name), rates[name]);
  await nextFrame();
  byTestId<HTMLButtonElement>("simulation-toggle")?.click();
  await wait("", () => byTestId("simulation-window")?.dataset.active === "true");

  let last: SimulationState | null = null;
  const running = await waitUntil("Simulation rates produced no events: ", 6000, 150, async () => {
    last = await simulationState();
    const { counts } = last;
    return counts.likes >= 15 && counts.messages >= 2 && counts.follows >= 1 ? last : null;
  }).catch((failure: unknown) => {
    if (last) throw new Error(`Simulation rates produced no events: ${JSON.stringify(last)}`);
    throw failure;
  });

  for (const name of RATE_FIELDS) typeInto(rateField(name), 0);
  await pause(350);
  const slowed = await simulationState();
  if (RATE_FIELDS.some((name) => slowed.rates[name] !== 0)) throw new Error("Live rate update failed");

  const overflow = Array.from(document.querySelectorAll("button, input")).some((control) => {
    const box = control.getBoundingClientRect();
    return box.width > 0 && (box.left < 0 || box.right > window.innerWidth);
  });
  if (overflow) throw new Error("Simulation window horizontal overflow");

  await emitEvent("simulation:smoke", {
    phase: "ready",
    counts: asJson(running.counts),
    bilingual: true,
    themes: true,
  });
}
