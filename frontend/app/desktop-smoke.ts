// Entry points of the studio's self-test scenarios, loaded only in self-test
// mode. The shell's own road (scenario "live") is played at start-up by
// foundation-smoke.ts, so that it runs even when no engine answers; the other
// scenarios and the secondary windows' exercises are not part of this build yet
// and end with a failure their caller reports.
import { invokeCommand, windowLabel, type JsonValue } from "./bridge";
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
  if (page !== "tts-chat") return;
  // The voice chat's road, or one of the states its screenshots show, on the
  // studio its end-to-end test prepared.
  const { voiceRoad, voiceScreen } = await import("../features/voice/voice-road");
  const screen = localStorage.getItem("brindle.voice-screen");
  let road: JsonValue;
  try {
    road = screen
      ? await voiceScreen(screen as Parameters<typeof voiceScreen>[0], "fr_FR-loop", hooks.setPage)
      : await voiceRoad("fr_FR-loop", hooks.setPage);
  } catch (failure) {
    road = { error: failure instanceof Error ? failure.message : String(failure) };
  }
  const report = { label: windowLabel(), page, language: document.documentElement.lang, voice_road: road };
  await invokeCommand("complete_smoke", { report });
}

export async function exerciseSimulationWindow(): Promise<never> {
  throw new Error("Simulation window exercise unavailable in this build.");
}
