// Self-test scenario of the statistics page and the live page's monthly
// carousel, played on the lives the engine has recorded in its folder: the
// page lists them and draws their points, one live opens in minute detail, a
// rehearsal then plays through the real simulation server, and afterwards the
// page shows the same figures and the carousel, once its window covers the
// rehearsal's minutes, still only the recorded ones. The harness compares
// these readings with what the engine stored.
import { engineRequest, simulationRequest, type JsonValue } from "./bridge";
import type { PageId } from "../pages/navigation";
import type { SimulationRates, SimulationState, Snapshot } from "./studio/types";
import { asJson, byTestId, chooseOption, nextFrame, waitFor } from "./smoke-helpers";

// Generous: the engine answers on a loaded machine, and the carousel polls
// every 15 s and counts only whole minutes, so it may need more than a minute
// to take in what just happened.
const PAGE_DEADLINE_MS = 120_000;
const CAROUSEL_DEADLINE_MS = 240_000;
const REHEARSAL_DEADLINE_MS = 120_000;
const POLL_MS = 30;
const STATE_POLL_MS = 150;

const REHEARSAL_RATES: SimulationRates = { likes: 20, messages: 5, follows: 2 };

function statisticsLoaded(): HTMLElement | null {
  const panel = byTestId("statistics-panel");
  const refresh = document.querySelector<HTMLButtonElement>(".statistics-refresh");
  return panel?.dataset.loaded === "true" && refresh && !refresh.disabled ? panel : null;
}

function historyIds(): string[] {
  return Array.from(document.querySelectorAll<HTMLElement>("[data-live-id]"), (button) => button.dataset.liveId ?? "");
}

// What the page shows of the period: the totals under each metric button, the
// summary line, the history and the chart's points and drawn curves.
function pageFigures(): Record<string, JsonValue> {
  const totals: Record<string, string> = {};
  for (const button of document.querySelectorAll<HTMLElement>('[data-testid^="statistics-toggle-"]')) {
    totals[(button.dataset.testid ?? "").replace("statistics-toggle-", "")] = button.querySelector("strong")?.textContent ?? "";
  }
  const chart = byTestId("statistics-chart");
  const drawn = Array.from(document.querySelectorAll(".statistics-series")).filter((series) =>
    Array.from(series.querySelectorAll("path, circle")).some(
      (shape) => shape.tagName === "circle" || (shape.getAttribute("d") ?? "").includes("L"),
    ),
  ).length;
  return {
    totals,
    summary: document.querySelector(".statistics-summary")?.textContent ?? "",
    history: historyIds(),
    empty_history: document.querySelector(".stats-empty") !== null,
    point_count: chart ? Number(chart.dataset.pointCount) : null,
    drawn_series: drawn,
  };
}

async function showStatistics(setPage: (page: PageId) => void): Promise<void> {
  setPage("live");
  await nextFrame();
  setPage("statistics");
  // A fresh page asks the engine again; wait for its own answer.
  await waitFor("the statistics page to load", PAGE_DEADLINE_MS, POLL_MS, statisticsLoaded);
  await nextFrame();
}

// One live opened from its history row: the chart switches to its minutes.
async function liveDetail(id: string): Promise<Record<string, JsonValue>> {
  const button = document.querySelector<HTMLButtonElement>(`[data-live-id="${CSS.escape(id)}"]`);
  if (!button) throw new Error(`No history entry for ${id}`);
  button.click();
  // The page's content is rebuilt once the new selection's answer is in: the
  // select is looked up afresh each time.
  const liveSelect = () => byTestId<HTMLSelectElement>("statistics-live");
  await waitFor("the live's detail", PAGE_DEADLINE_MS, POLL_MS, () => {
    const banner = document.querySelector('.statistics-page [role="alert"]')?.textContent;
    if (banner) throw new Error(`The live's detail failed: ${banner}`);
    return liveSelect()?.value === id && statisticsLoaded();
  });
  await nextFrame();
  const chart = byTestId("statistics-chart");
  const detail = {
    id,
    point_count: chart ? Number(chart.dataset.pointCount) : null,
    cumulative: byTestId<HTMLInputElement>("statistics-cumulative")?.checked ?? null,
    heading: document.querySelector(".statistics-heading h2")?.textContent ?? "",
  };
  // Back to the whole period.
  const select = liveSelect();
  if (select) chooseOption(select, "");
  await waitFor("the whole period again", PAGE_DEADLINE_MS, POLL_MS, () => liveSelect()?.value === "" && statisticsLoaded());
  return detail;
}

const simulationState = () => simulationRequest<SimulationState>({ action: "state" });

// A rehearsal through the real simulation server, long enough that the engine
// counts its likes, messages and follows, then stopped.
async function rehearse(): Promise<Record<string, JsonValue>> {
  const before = await simulationState();
  if (before.reserved) throw new Error("A rehearsal was already running");
  await simulationRequest({ action: "start", rates: REHEARSAL_RATES });
  const played = await waitFor("the rehearsal's counters to move", REHEARSAL_DEADLINE_MS, STATE_POLL_MS, async () => {
    const state = await simulationState();
    return state.counts.likes >= 10 && state.counts.messages >= 2 && state.counts.follows >= 1 ? state : null;
  });
  const heard = await waitFor("the engine to count the rehearsal", REHEARSAL_DEADLINE_MS, STATE_POLL_MS, async () => {
    const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
    const { metrics } = snapshot;
    return snapshot.simulation_mode === true && metrics.likes > 0 && metrics.comments > 0 && metrics.follows > 0
      ? metrics
      : null;
  });
  await simulationRequest({ action: "stop" });
  await waitFor("the rehearsal to stop", REHEARSAL_DEADLINE_MS, STATE_POLL_MS, async () => {
    const state = await simulationState();
    return !state.active && !state.reserved;
  });
  return asJson({ counts: played.counts, engine_metrics: heard, stopped_at: new Date().toISOString() }) as Record<
    string,
    JsonValue
  >;
}

// The nine figures of the carousel, read page by page with the rotation
// paused, once its current window ends at or after `notBefore` (the carousel
// counts whole minutes up to the present one).
async function monthlyFigures(notBefore: Date): Promise<Record<string, JsonValue>> {
  const carousel = await waitFor("the monthly carousel", PAGE_DEADLINE_MS, POLL_MS, () => byTestId("monthly-carousel"));
  const pauseButton = byTestId<HTMLButtonElement>("monthly-pause");
  if (pauseButton && pauseButton.getAttribute("aria-pressed") !== "true" && !pauseButton.disabled) pauseButton.click();
  return waitFor("the carousel to cover the recorded minutes", CAROUSEL_DEADLINE_MS, 250, async () => {
    if (carousel.dataset.loaded !== "true") return null;
    const end = carousel.dataset.currentEnd ?? "";
    if (!(Date.parse(end) >= notBefore.getTime())) return null;
    const values: Record<string, number | null> = {};
    const shown: Record<string, string> = {};
    for (const index of [0, 1, 2]) {
      byTestId(`monthly-page-${index}`)?.click();
      await waitFor("a carousel page", PAGE_DEADLINE_MS, POLL_MS, () => carousel.dataset.page === String(index));
      await nextFrame();
      for (const card of carousel.querySelectorAll<HTMLElement>(".monthly-card")) {
        const id = (card.dataset.testid ?? "").replace("monthly-stat-", "");
        values[id] = card.dataset.value ? Number(card.dataset.value) : null;
        shown[id] = card.querySelector(".monthly-card-value")?.textContent ?? "";
      }
    }
    // A poll that landed while the pages turned may have moved the window: read again.
    if (carousel.dataset.currentEnd !== end) return null;
    return asJson({
      current_end: carousel.dataset.currentEnd,
      values,
      shown,
      status: carousel.querySelector('[role="status"]')?.textContent ?? "",
    }) as Record<string, JsonValue>;
  });
}

export async function statisticsRoad(setPage: (page: PageId) => void): Promise<JsonValue> {
  await showStatistics(setPage);
  const before = pageFigures();
  const history = historyIds();
  const live = history.length > 0 ? await liveDetail(history[history.length - 1]) : null;

  setPage("live");
  const rehearsal = await rehearse();

  await showStatistics(setPage);
  const after = pageFigures();

  setPage("live");
  const monthly = await monthlyFigures(new Date(String(rehearsal.stopped_at)));

  // The page the studio is left on.
  await showStatistics(setPage);
  return asJson({ before, live, rehearsal, after, monthly });
}
