// Entry points of the studio's self-test scenarios, loaded only in self-test
// mode. The shell's own road (scenario "live") is played at start-up by
// foundation-smoke.ts, so that it runs even when no engine answers. Here: the
// statistics scenario, the interactions road (interactions-smoke.ts), the
// viewer tools, the voice chat, and on the settings
// page the updates panel when the shell plays the update scenario. The other
// scenarios and the secondary windows' exercises are not part of this build
// yet and end with a failure their caller reports.
import { invokeCommand, windowLabel, type JsonValue } from "./bridge";
import { nextFrame, part } from "./smoke-helpers";
import type { Snapshot } from "./studio/types";
import type { StudioSetters } from "./studio/useStudioModel";
import type { PageId } from "../pages/navigation";

export interface DesktopSmokeHooks extends StudioSetters {
  setPage: (page: PageId) => void;
  setSmokeCards: (on: boolean) => void;
  setSmokeGifts: (on: boolean) => void;
}

async function report(page: string, members: Record<string, JsonValue>, hooks: DesktopSmokeHooks): Promise<void> {
  await nextFrame();
  await nextFrame();
  await invokeCommand("complete_smoke", { report: { page, ...members } }).catch((failure: unknown) =>
    hooks.setError(failure instanceof Error ? failure.message : String(failure)),
  );
}

export async function runDesktopSmoke(_snapshot: Snapshot, hooks: DesktopSmokeHooks): Promise<void> {
  const page = await invokeCommand<string>("smoke_page");
  // The interactions screenshot tour imports its files through the self-test
  // import switch.
  const shots = page === "profile-import" && localStorage.getItem("brindle.smoke-shots") === "interactions";
  if (page === "interactions" || shots) {
    hooks.setPage("interactions");
    let road: JsonValue;
    try {
      road = shots
        ? await (await import("./interactions-shots")).runInteractionsShots()
        : await (await import("./interactions-smoke")).runInteractionsRoad();
    } catch (failure) {
      road = { error: failure instanceof Error ? failure.message : String(failure) };
    }
    const interactionsReport: Record<string, JsonValue> = { page, language: document.documentElement.lang, studio_interactions: road };
    await invokeCommand("complete_smoke", { report: interactionsReport });
  } else if (page === "statistics") {
    const { statisticsRoad } = await import("./statistics-smoke");
    const statistics = await part(() => statisticsRoad(hooks.setPage));
    await report(page, { statistics }, hooks);
  } else if (page === "settings") {
    hooks.setPage("settings");
    const { updateScenarioOn, updatesRoad } = await import("./updates-smoke");
    if (!(await updateScenarioOn())) return;
    await updatesRoad(hooks.setPage, (updates) => report(page, { updates }, hooks));
  } else if (page === "viewers") {
    const { runViewersPageSmoke } = await import("../features/viewers/viewer-smoke");
    const tools = await runViewersPageSmoke(hooks.setPage);
    const viewersReport = { label: windowLabel(), page, language: document.documentElement.lang, viewers_points: tools.points, viewers_merge: tools.merge };
    await invokeCommand("complete_smoke", { report: viewersReport });
  } else if (page === "overlay-road") {
    // The overlay road, taken in turns with its end-to-end harness.
    const { runOverlayRoad } = await import("../features/overlay-editors/overlay-road");
    const road = await part(() => runOverlayRoad(hooks.setPage));
    await report(page, { language: document.documentElement.lang, overlay_road: road }, hooks);
  } else if (page === "tts-chat") {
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
    const voiceReport = { label: windowLabel(), page, language: document.documentElement.lang, voice_road: road };
    await invokeCommand("complete_smoke", { report: voiceReport });
  }
}

export async function exerciseSimulationWindow(): Promise<never> {
  throw new Error("Simulation window exercise unavailable in this build.");
}
