// The statistics page on the lives the engine has stored: one chart of four
// curves for the last 90 days, a fifth revealed from the right without
// redrawing the others, a live in minute detail, periods that restrict the
// history, colours and texts that follow the theme and the language, an empty
// period that only explains itself, and the live page's monthly carousel.
import type { JsonValue } from "../../../app/bridge";
import { currentLanguage, languagePreference, setLanguagePreference } from "../../../app/i18n/language";
import { chooseTheme, currentTheme } from "../../../app/theme";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, chooseOption, nextFrame, pause, typeInto, waiter, type Waiter } from "../helpers";
import { checkViewLayouts } from "../layout";

const timedOut = waiter("Statistics timed out: ", 12_000, 30);
const carouselWait = waiter("Monthly carousel timed out: ", 12_000, 30);

/** The scenario's wait: each passed step is followed by one animation frame. */
async function wait<T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>, waiting: Waiter = timedOut): Promise<T> {
  const value = await waiting(step, probe);
  await nextFrame();
  return value;
}

const RETIRED_TEXT = /démonstration|demo|régénérer/i;

function panel(): HTMLElement | null {
  return byTestId("statistics-panel");
}

/** The page has its answer and nothing is on its way. */
function loaded(): boolean {
  const refresh = document.querySelector<HTMLButtonElement>(".statistics-refresh");
  return panel()?.dataset.loaded === "true" && !!refresh && !refresh.disabled && !document.querySelector(".statistics-loading");
}

function historyRows(): HTMLTableRowElement[] {
  return Array.from(document.querySelectorAll<HTMLTableRowElement>(".statistics-history tbody tr"));
}

function curves(): SVGGElement[] {
  return Array.from(document.querySelectorAll<SVGGElement>(".statistics-series"));
}

function curvePath(curve: Element | undefined): string {
  return curve?.querySelector("path")?.getAttribute("d") ?? "";
}

function retiredControls(): boolean {
  const root = panel();
  if (!root) return false;
  const ids = ["statistics-demo", "statistics-generate", "statistics-real"];
  return (
    ids.some((id) => byTestId(id) !== null) ||
    root.querySelector(".statistics-demo-notice, .statistics-source") !== null ||
    RETIRED_TEXT.test(root.textContent ?? "")
  );
}

async function choosePeriod(period: string): Promise<void> {
  const select = await wait(`period ${period}`, () => byTestId<HTMLSelectElement>("statistics-period"));
  chooseOption(select, period);
  await pause(60);
  await wait(`period ${period} loaded`, () => byTestId<HTMLSelectElement>("statistics-period")?.value === period && loaded());
}

async function chooseLive(id: string): Promise<void> {
  const select = await wait("live select", () => byTestId<HTMLSelectElement>("statistics-live"));
  chooseOption(select, id);
  await pause(60);
  await wait(`live ${id || "all"} loaded`, () => byTestId<HTMLSelectElement>("statistics-live")?.value === id && loaded());
}

const reducedMotion = () => window.matchMedia("(prefers-reduced-motion: reduce)").matches;

function scaleX(element: Element): number {
  const transform = getComputedStyle(element).transform;
  if (!transform || transform === "none") return 1;
  const numbers = transform.match(/-?[\d.]+(?:e-?\d+)?/g)?.map(Number) ?? [];
  return numbers[0] ?? 1;
}

/** The new curve's mask grows from nothing at the right edge to the whole width. */
function checkReveal(curve: Element): JsonValue {
  const mask = curve.ownerDocument.querySelector(`${curve.getAttribute("clip-path")?.match(/url\((.*)\)/)?.[1] ?? "#none"} rect`);
  const animation = mask?.getAnimations().find((entry) => entry instanceof CSSAnimation) ?? mask?.getAnimations()[0];
  if (!mask || !animation) throw new Error("Curve reveal animation is missing");
  const timing = animation.effect?.getComputedTiming();
  const end = Number(timing?.endTime ?? 0);
  animation.pause();
  const at = (time: number) => {
    animation.currentTime = time;
    return scaleX(mask);
  };
  const values = { start: at(0), middle: at(190), end: at(end) };
  animation.finish();
  const origin = parseFloat(getComputedStyle(mask).transformOrigin.split(" ")[0] ?? "");
  const width = (mask as SVGGraphicsElement).getBBox().width;
  const anchored = Number.isFinite(origin) && Math.abs(origin - width) <= 1;
  if (!(values.start === 0 && values.middle > 0 && values.middle < 1 && values.end === 1 && anchored)) {
    throw new Error(`Incorrect right-to-left reveal: ${JSON.stringify({ ...values, origin, width })}`);
  }
  return asJson({ ...values, origin });
}

function tooltipValues(): string[] | null {
  const tooltip = document.querySelector(".statistics-tooltip");
  if (!tooltip) return null;
  return Array.from(tooltip.querySelectorAll(".statistics-tooltip-row b"), (value) => value.textContent ?? "");
}

async function inLanguages<T>(run: (language: "fr" | "en") => Promise<T>): Promise<T[]> {
  const preference = languagePreference();
  const results: T[] = [];
  try {
    for (const language of ["fr", "en"] as const) {
      setLanguagePreference(language);
      await nextFrame();
      await nextFrame();
      results.push(await run(language));
    }
  } finally {
    setLanguagePreference(preference);
    await nextFrame();
  }
  return results;
}

// ---- Monthly carousel --------------------------------------------------------

const carousel = () => byTestId("monthly-carousel");

async function carouselStep<T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>): Promise<T> {
  return wait(step, probe, carouselWait);
}

interface CardReading {
  value: number | null;
  total: { kind: string; ratio: number | null; text: string };
  hourly: { kind: string; ratio: number | null; text: string };
}

function badge(element: Element | null): CardReading["total"] {
  const ratio = element?.getAttribute("data-ratio") ?? "";
  return {
    kind: element?.getAttribute("data-kind") ?? "",
    ratio: ratio === "" ? null : Number(ratio),
    text: (element?.textContent ?? "").trim(),
  };
}

async function showPage(root: HTMLElement, index: number): Promise<void> {
  byTestId<HTMLButtonElement>(`monthly-page-${index}`)?.click();
  await carouselStep(`page ${index}`, () => root.dataset.page === String(index));
}

async function monthlyCarousel(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("live");
  const root = await carouselStep("loaded", () => {
    const found = carousel();
    return found?.dataset.loaded === "true" ? found : null;
  });
  (document.activeElement as HTMLElement | null)?.blur();
  root.dispatchEvent(new PointerEvent("pointerout", { bubbles: true }));
  root.dispatchEvent(new PointerEvent("pointerleave", { bubbles: false }));

  const reduced = reducedMotion();
  let automatic = false;
  if (!reduced) {
    const first = root.dataset.page;
    await carouselStep("rotation", () => root.dataset.rotating === "true" && root.dataset.page !== first);
    automatic = true;
  }
  const pauseButton = await carouselStep("pause", () => byTestId<HTMLButtonElement>("monthly-pause"));
  if (pauseButton.getAttribute("aria-pressed") !== "true") pauseButton.click();
  await carouselStep("paused", () => pauseButton.getAttribute("aria-pressed") === "true" && root.dataset.rotating === "false");
  const pausedPage = root.dataset.page;
  await pause(6250);
  if (root.dataset.page !== pausedPage || root.dataset.rotating !== "false") {
    throw new Error("The carousel continued rotating while paused");
  }

  const periods = {
    current_end: root.dataset.currentEnd ?? "",
    previous_end: root.dataset.previousEnd ?? "",
    snapshot: root.dataset.snapshot ?? "",
    reference_clamped: root.dataset.referenceClamped === "true",
  };

  const values: { [id: string]: number | null } = {};
  const comparisons: { [id: string]: JsonValue } = {};
  for (const index of [0, 1, 2]) {
    await showPage(root, index);
    for (const card of Array.from(root.querySelectorAll<HTMLButtonElement>(".monthly-card"))) {
      const id = (card.dataset.testid ?? "").replace("monthly-stat-", "");
      const reading: CardReading = {
        value: card.dataset.value ? Number(card.dataset.value) : null,
        total: badge(byTestId(`monthly-change-${id}`, card)),
        hourly: badge(byTestId(`monthly-hourly-${id}`, card)),
      };
      for (const change of [reading.total, reading.hourly]) {
        if (change.kind === "percent" && !change.text.includes("%")) throw new Error("Percentage badge is missing its unit");
      }
      if (card.disabled || (card.textContent ?? "").trim() === "") throw new Error("Monthly statistic is not usable");
      values[id] = reading.value;
      comparisons[id] = asJson(reading);
    }
  }
  if (Object.keys(values).length !== 9) throw new Error("Missing monthly statistics");

  // The coins card keeps its real unit in both languages, and focus survives the layouts.
  await showPage(root, 0);
  const units = await inLanguages(async (language) => {
    const unit = byTestId("monthly-stat-coins", root)?.textContent ?? "";
    return language === "fr" ? unit.includes("pièces TikTok") : unit.includes("TikTok coins");
  });
  if (units.some((ok) => !ok)) throw new Error("Gift value must keep its real unit in both languages");
  const next = await carouselStep("next", () => byTestId<HTMLButtonElement>("monthly-next"));
  next.focus({ preventScroll: true });
  const appearance = await checkViewLayouts(".monthly-carousel");
  if (document.activeElement !== next) throw new Error("Language/theme changes lost carousel keyboard focus");
  await showPage(root, 0);
  byTestId<HTMLButtonElement>("monthly-previous")?.click();
  await carouselStep("previous", () => root.dataset.page === "2");
  byTestId<HTMLButtonElement>("monthly-next")?.click();
  await carouselStep("next page", () => root.dataset.page === "0");

  // Every card opens the month on the statistics page.
  let links = 0;
  for (const index of [0, 1, 2]) {
    for (let position = 0; ; position += 1) {
      const shown = await carouselStep(`carousel ${index}`, () => {
        const found = carousel();
        return found?.dataset.loaded === "true" ? found : null;
      });
      await showPage(shown, index);
      const cards = Array.from(shown.querySelectorAll<HTMLButtonElement>(".monthly-card"));
      const card = cards[position];
      if (!card) break;
      card.click();
      await wait(`card ${index}.${position}`, () => byTestId<HTMLSelectElement>("statistics-period")).then((select) => {
        if (select.value !== "month") throw new Error("The monthly card opened the wrong statistics period");
      });
      links += 1;
      ctx.setPage("live");
      const back = await carouselStep("back on live", () => {
        const found = carousel();
        return found?.dataset.loaded === "true" ? found : null;
      });
      const again = await carouselStep("pause again", () => byTestId<HTMLButtonElement>("monthly-pause"));
      if (again.getAttribute("aria-pressed") !== "true") again.click();
      await carouselStep("paused again", () => back.dataset.rotating === "false");
    }
  }
  ctx.setPage("statistics");
  await wait("statistics again", loaded);

  return asJson({
    values,
    appearance,
    links,
    automatic_rotation: automatic,
    reduced_motion: reduced,
    paused: true,
    manual_navigation: true,
    real_units: true,
    comparisons,
    periods,
  });
}

// ---- The scenario ------------------------------------------------------------

export async function statisticsScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("statistics");
  await wait("page", loaded);
  if (retiredControls()) throw new Error("Retired statistics controls are still present");

  await choosePeriod("90");
  const charts = document.querySelectorAll("[data-testid='statistics-chart']").length;
  const persisted = historyRows().length;
  if (persisted !== 4 || curves().length !== 4 || charts !== 1) {
    throw new Error(`Expected four persisted lives and one four-curve chart: ${JSON.stringify({ rows: persisted, curves: curves().length, charts })}`);
  }
  if (curves().some((curve) => !curvePath(curve).includes("L"))) throw new Error("Empty graph path");
  if (panel()?.querySelector("input[type='range']")) throw new Error("Redundant slider is still visible");

  // A fifth curve, revealed from the right; the four others stay as they are.
  const before = curves();
  byTestId<HTMLButtonElement>("statistics-toggle-likes")?.click();
  await wait("likes curve", () => curves().length === 5);
  if (before.some((curve) => !curve.isConnected) || !before.every((curve) => curves().includes(curve))) {
    throw new Error("Existing curves were remounted");
  }
  const reduced = reducedMotion();
  const added = curves().find((curve) => !before.includes(curve));
  const reveal = reduced || !added ? null : checkReveal(added);

  // Shared scale, then each curve on its own again.
  const compared = curvePath(curves()[0]);
  byTestId<HTMLInputElement>("statistics-comparison")?.click();
  await wait("shared scale", () => curvePath(curves()[0]) !== compared).catch(() => {
    throw new Error("Scale did not change");
  });
  byTestId<HTMLInputElement>("statistics-comparison")?.click();
  await wait("own scales", () => byTestId<HTMLInputElement>("statistics-comparison")?.checked && curvePath(curves()[0]) === compared);

  const chart = await wait("chart", () => document.querySelector<SVGSVGElement>("[data-testid='statistics-chart']"));
  const box = chart.getBoundingClientRect();
  chart.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: box.right - 4, clientY: box.top + box.height / 2 }));
  const hovered = await wait("tooltip", tooltipValues);
  chart.dispatchEvent(new PointerEvent("pointerleave", { bubbles: false }));
  chart.focus({ preventScroll: true });
  chart.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true, cancelable: true }));
  await wait("keyboard tooltip", tooltipValues);
  chart.blur();

  // The last live of the list in minute detail.
  const options = Array.from(byTestId<HTMLSelectElement>("statistics-live")?.options ?? []).filter((option) => option.value !== "");
  const last = options[options.length - 1]?.value;
  if (!last) throw new Error(`Expected four persisted lives and one four-curve chart: ${JSON.stringify({ lives: options.length })}`);
  await chooseLive(last);
  const livePoints = Number(byTestId("statistics-chart")?.dataset.pointCount ?? 0);
  if (historyRows().length !== 1 || !byTestId<HTMLInputElement>("statistics-cumulative")?.checked || livePoints < 60) {
    throw new Error("Live detail did not use minute samples");
  }
  await chooseLive("");

  await choosePeriod("7");
  const week = historyRows().length;
  if (!(week > 0 && week < persisted)) throw new Error("Period filter did not restrict history");

  // Dates of one's own: from yesterday, then from a day still to come.
  await choosePeriod("custom");
  const day = (offset: number) => {
    const date = new Date();
    date.setDate(date.getDate() + offset);
    const pad = (value: number) => String(value).padStart(2, "0");
    return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  };
  const from = await wait("from", () => byTestId<HTMLInputElement>("statistics-from"));
  typeInto(from, day(-1));
  await wait("from yesterday", () => byTestId<HTMLInputElement>("statistics-from")?.value === day(-1) && loaded() && historyRows().length <= 2);
  typeInto(byTestId<HTMLInputElement>("statistics-from") ?? from, day(2));
  await wait("date alert", () => panel()?.querySelector("[role='alert']"));
  await choosePeriod("30");
  const month = historyRows().length;

  // Colours and texts follow the theme and the language.
  const theme = currentTheme();
  const colors: { [theme: string]: string } = {};
  try {
    for (const wanted of ["dark", "light"] as const) {
      chooseTheme(wanted);
      await nextFrame();
      await nextFrame();
      if (getComputedStyle(document.documentElement).colorScheme !== wanted) throw new Error("Statistics theme mismatch");
      colors[wanted] = getComputedStyle(curves()[0]?.querySelector("path") ?? document.body).stroke;
    }
  } finally {
    chooseTheme(theme);
    await nextFrame();
  }
  if (colors.dark === colors.light) throw new Error("Chart colors did not adapt to light theme");
  await inLanguages(async (language) => {
    const heading = document.querySelector(".statistics-chart-head h2")?.textContent ?? "";
    if (!heading.includes(language === "fr" ? "Évolution" : "Activity over time") || currentLanguage() !== language) {
      throw new Error(`Graph heading not translated: ${language}`);
    }
  });

  // An empty period explains itself and offers nothing to generate.
  await choosePeriod("90");
  if (historyRows().length !== persisted) throw new Error(`Expected four persisted lives and one four-curve chart: ${JSON.stringify({ rows: historyRows().length })}`);
  await choosePeriod("1");
  const empty = await wait("empty history", () => document.querySelector(".stats-empty"));
  if (historyRows().length !== 0 || empty.querySelector("button")) throw new Error("Empty history must not offer test-data generation");
  await inLanguages(async (language) => {
    const text = document.querySelector(".stats-empty")?.textContent ?? "";
    if (retiredControls() || !text.includes(language === "fr" ? "automatiquement" : "automatically")) {
      throw new Error(`Empty history guidance missing: ${language}`);
    }
  });
  await choosePeriod("90");
  document.querySelector(".page-body")?.scrollTo({ top: 0 });
  window.scrollTo({ top: 0 });

  const monthly = await monthlyCarousel(ctx);

  return asJson({
    month_lives: month,
    week_lives: week,
    live_points: livePoints,
    visible_curves: 5,
    monthly,
    tooltip_values: hovered,
    single_graph: true,
    dates_validated: true,
    demo_removed: true,
    empty_history: true,
    persisted_history: persisted,
    colors,
    bilingual: true,
    slider_removed: true,
    right_to_left_reveal: reveal ?? false,
    reduced_motion: reduced,
  });
}
