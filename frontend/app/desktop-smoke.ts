// Entry points of the studio's self-test scenarios, loaded only in self-test
// mode. The shell's own road (scenario "live") is played at start-up by
// foundation-smoke.ts, so that it runs even when no engine answers. Scenario
// "interactions" plays its road on that page (interactions-smoke.ts) and writes
// the report. The other scenarios and the secondary windows' exercises are not
// part of this build yet and end with a failure their caller reports.
import { invokeCommand, type JsonValue } from "./bridge";
import type { Snapshot } from "./studio/types";
import type { StudioSetters } from "./studio/useStudioModel";
import type { PageId } from "../pages/navigation";

export interface DesktopSmokeHooks extends StudioSetters {
  setPage: (page: PageId) => void;
  setSmokeCards: (on: boolean) => void;
  setSmokeGifts: (on: boolean) => void;
}

export async function runDesktopSmoke(_snapshot: Snapshot, hooks: DesktopSmokeHooks): Promise<void> {
  // Scenario "live" has nothing to drive in the main window.
  const page = await invokeCommand<string>("smoke_page");
  // The screenshot tour imports its files through the self-test import switch.
  const shots = page === "profile-import" && localStorage.getItem("brindle.smoke-shots") === "interactions";
  if (page !== "interactions" && !shots) return;
  hooks.setPage("interactions");
  let road: JsonValue;
  try {
    road = shots ? await (await import("./interactions-shots")).runInteractionsShots() : await (await import("./interactions-smoke")).runInteractionsRoad();
  } catch (failure) {
    road = { error: failure instanceof Error ? failure.message : String(failure) };
  }
  const report: Record<string, JsonValue> = { page, language: document.documentElement.lang, studio_interactions: road };
  await invokeCommand("complete_smoke", { report });
}

export async function exerciseSimulationWindow(): Promise<never> {
  throw new Error("Simulation window exercise unavailable in this build.");
}
