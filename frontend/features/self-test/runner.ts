// The self-test runner of the main window, loaded only when the shell says
// self-test mode is on: it asks which page to play, shows it, plays its
// scenarios (dispatch table in model.ts, scenarios in scenario-table.ts),
// measures the main window and hands the report to the shell, which writes it
// and closes the studio.
import { invokeCommand, windowLabel, type JsonValue } from "../../app/bridge";
import type { Snapshot } from "../../app/studio/types";
import type { DesktopSmokeHooks, ScenarioContext } from "./context";
import { byTestId, failureMessage, frames } from "./helpers";
import { assembleReport, clippedControls, planFor, playPlan, type ControlBox } from "./model";
import { projectRoad } from "./roads";
import { scenarioTable } from "./scenario-table";

export type { DesktopSmokeHooks } from "./context";

function bounds(element: Element): JsonValue {
  const box = element.getBoundingClientRect();
  return {
    x: box.x,
    y: box.y,
    width: box.width,
    height: box.height,
    top: box.top,
    right: box.right,
    bottom: box.bottom,
    left: box.left,
  };
}

const text = (element: Element | null | undefined): string => element?.textContent ?? "";

function accessibleName(element: Element): string {
  const label = element.getAttribute("aria-label");
  if (label) return label;
  const labelledBy = element.getAttribute("aria-labelledby");
  const byId = labelledBy
    ?.split(/\s+/)
    .map((id) => document.getElementById(id)?.textContent ?? "")
    .join(" ")
    .trim();
  return byId || (element.getAttribute("title") ?? "") || (element.textContent ?? "").trim();
}

function controlBoxes(): ControlBox[] {
  const main = document.querySelector("main");
  const controls = [
    ...(main ? Array.from(main.querySelectorAll("button")) : []),
    ...Array.from(document.querySelectorAll(".username-field")),
  ];
  return controls.map((control) => {
    const box = control.getBoundingClientRect();
    return { name: accessibleName(control), left: box.left, top: box.top, right: box.right, bottom: box.bottom };
  });
}

function imageEntry(image: HTMLImageElement): JsonValue {
  return {
    class_name: image.className,
    loaded: image.complete && image.naturalWidth > 0,
    visible: getComputedStyle(image).display !== "none",
    natural_width: image.naturalWidth,
    natural_height: image.naturalHeight,
    bounds: bounds(image),
  };
}

/** The members every report has, read from the main window and its snapshot. */
function generalMembers(page: string, snapshot: Partial<Snapshot>): { [member: string]: JsonValue } {
  const connect = byTestId<HTMLButtonElement>("connect");
  const username = document.querySelector<HTMLInputElement>(".username-field input");
  const brand = document.querySelector(".brand");
  const firstNavLabel = document.querySelector(".nav-label");
  const apiUrl = snapshot.settings?.api_url;
  const json = (value: unknown): JsonValue => (value === undefined ? null : (JSON.parse(JSON.stringify(value)) as JsonValue));
  return {
    title: document.title,
    auth_login_button: text(byTestId("tiktok-login")),
    auth_state: json(snapshot.auth?.status),
    heading: text(document.querySelector("h1")),
    connect_button: text(connect),
    connect_enabled: connect !== null && !connect.disabled,
    username_value: username ? username.value : null,
    username_disabled: username ? username.disabled : null,
    username_readonly: username ? username.readOnly : null,
    session_started: json(snapshot.session_active),
    auto_connect: json(snapshot.auto_connect),
    auto_enabled: json(snapshot.settings?.auto_connect),
    live_status: text(byTestId("live-status")),
    api_address_controls:
      typeof apiUrl === "string"
        ? Array.from(document.querySelectorAll("input")).filter((input) => input.value === apiUrl).length
        : 0,
    account_indicators: Array.from(document.querySelectorAll(".account-indicator"), (indicator) => ({
      text: text(indicator),
      success: indicator.classList.contains("online"),
      bounds: bounds(indicator),
    })),
    interactions: json(snapshot.interactions),
    interaction_panel: byTestId("interactions-panel") !== null,
    interaction_rows: document.querySelectorAll(".interaction-row").length,
    interaction_connection_buttons: Array.from(document.querySelectorAll(".interactions-panel button")).filter(
      (button) => /connexion|connecter/i.test(button.textContent ?? ""),
    ).length,
    states: json(snapshot.states),
    log_rows: document.querySelectorAll(".log-line").length,
    body_scroll_width: document.body.scrollWidth,
    viewport_width: window.innerWidth,
    viewport_height: window.innerHeight,
    brand_images: brand ? Array.from(brand.querySelectorAll("img"), imageEntry) : [],
    brand_overlaps_navigation:
      brand !== null && firstNavLabel !== null &&
      brand.getBoundingClientRect().bottom > firstNavLabel.getBoundingClientRect().top,
    clipped_controls: clippedControls(page, controlBoxes(), { width: window.innerWidth, height: window.innerHeight }),
    log_height: (() => {
      const log = document.querySelector(".log-content");
      return log ? log.getBoundingClientRect().height : null;
    })(),
    user_agent: navigator.userAgent,
  };
}

/** The report of a run: the general members, every scenario member, the played results. */
export function reportFor(page: string, snapshot: Partial<Snapshot>, played: { [member: string]: JsonValue }): JsonValue {
  return assembleReport(generalMembers(page, snapshot), played);
}

async function send(report: JsonValue, hooks: DesktopSmokeHooks): Promise<void> {
  await invokeCommand("complete_smoke", { report }).catch((failure: unknown) => hooks.setError(failureMessage(failure)));
}

/**
 * Plays the page the shell asks for. Resolves once the scenario has ended; the
 * report is built and sent two animation frames later, without waiting for
 * the shell's answer.
 */
export async function runDesktopSmoke(snapshot: Snapshot, hooks: DesktopSmokeHooks): Promise<void> {
  const page = await invokeCommand<string>("smoke_page");
  // The roads of the end-to-end drivers, asked for by the run's stored
  // preferences or a page of their own, take the place of the page's
  // scenarios and report their own way.
  const road = await projectRoad(page);
  if (road) {
    const outcome = await road(hooks);
    if (outcome === null) return;
    void frames(2).then(() =>
      send({ label: windowLabel(), page, language: document.documentElement.lang, ...outcome }, hooks),
    );
    return;
  }
  const plan = planFor(page);
  if (plan.cardsFlag) hooks.setSmokeCards(true);
  if (plan.giftsFlag) hooks.setSmokeGifts(true);
  if (plan.show) hooks.setPage(plan.show);

  let reportSnapshot = snapshot;
  const context: ScenarioContext = {
    ...hooks,
    page,
    snapshot,
    setReportSnapshot: (replacement) => {
      reportSnapshot = replacement;
    },
  };
  const played = await playPlan(plan, async (name) => (await scenarioTable[name]())(context));

  void frames(2).then(() => send(reportFor(page, reportSnapshot, played), hooks));
}
