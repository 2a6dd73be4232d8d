// Roads of the end-to-end drivers and screenshot tours: longer runs through a
// page, against the studio their driver prepared, each asked for by a value
// the driver stores before the run. They replace the page's scenarios and
// report in their own members, beside "label", "page" and "language".
import { invokeCommand, type JsonValue } from "../../app/bridge";
import type { DesktopSmokeHooks } from "./context";
import { failureMessage, part } from "./helpers";

/** Its report members, or null when the road sends its report itself. */
type Road = (hooks: DesktopSmokeHooks) => Promise<{ [member: string]: JsonValue } | null>;

const ROAD_KEY = "brindle.smoke-road";

const stored = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

export async function projectRoad(page: string): Promise<Road | null> {
  const asked = stored(ROAD_KEY);
  if (page === "interactions" && stored("brindle.smoke-interactions") !== null) {
    return async (hooks) => {
      hooks.setPage("interactions");
      const { runInteractionsRoad } = await import("../../app/interactions-smoke");
      return { studio_interactions: await part(runInteractionsRoad) };
    };
  }
  if (page === "profile-import" && stored("brindle.smoke-shots") === "interactions") {
    return async (hooks) => {
      hooks.setPage("interactions");
      const { runInteractionsShots } = await import("../../app/interactions-shots");
      return { studio_interactions: await part(runInteractionsShots) };
    };
  }
  if (page === "tts-chat" && (asked === "voice" || stored("brindle.voice-screen") !== null)) {
    return async (hooks) => {
      const { voiceRoad, voiceScreen } = await import("../voice/voice-road");
      const screen = stored("brindle.voice-screen");
      return {
        voice_road: await part(() =>
          screen
            ? voiceScreen(screen as Parameters<typeof voiceScreen>[0], "fr_FR-loop", hooks.setPage)
            : voiceRoad("fr_FR-loop", hooks.setPage),
        ),
      };
    };
  }
  if (page === "tts-chat" && asked === "voice-live") {
    return async (hooks) => {
      const { voiceLiveRoad } = await import("../voice/voice-road");
      const seconds = Number(stored("brindle.voice-live-seconds") ?? "60");
      return { voice_live: await part(() => voiceLiveRoad(Number.isFinite(seconds) && seconds > 0 ? seconds : 60, hooks.setPage)) };
    };
  }
  if (page === "statistics" && asked === "statistics") {
    return async (hooks) => {
      const { statisticsRoad } = await import("../../app/statistics-smoke");
      return { statistics: await part(() => statisticsRoad(hooks.setPage)) };
    };
  }
  if (page === "live" && asked === "shell") {
    // The shell road and the studio road through the real engine and windows
    // (foundation-smoke.ts): they send their own report, the run's only one.
    return async (hooks) => {
      const { runFoundationSmoke } = await import("../../app/foundation-smoke");
      await runFoundationSmoke().catch((failure: unknown) => hooks.setError(failureMessage(failure)));
      return null;
    };
  }
  if (page === "live" && asked === "live") {
    return async (hooks) => {
      const { runLiveRoad } = await import("./live-road");
      return { live_road: await part(() => runLiveRoad(hooks.setPage)) };
    };
  }
  if (page === "viewers" && asked === "viewers") {
    return async (hooks) => {
      hooks.setPage("viewers");
      const { playViewerWindows } = await import("./viewer-windows");
      // The road credits the viewer's own balance before merging the second
      // account into it, so that each step's balance is the seeded one.
      const tools = await part(() => playViewerWindows(["points", "merge"]));
      const failed = typeof tools === "object" && tools !== null && !Array.isArray(tools) && "error" in tools;
      const pick = (kind: string): JsonValue =>
        failed ? tools : ((tools as { [kind: string]: JsonValue })[kind] ?? null);
      return { viewers_points: pick("points"), viewers_merge: pick("merge") };
    };
  }
  if (page === "overlay-road") {
    // The overlay road, taken in turns with its end-to-end harness.
    return async (hooks) => {
      const { runOverlayRoad } = await import("../overlay-editors/overlay-road");
      return { overlay_road: await part(() => runOverlayRoad(hooks.setPage)) };
    };
  }
  if (page === "gifts-road") {
    // The interactions overlay to a browser source, in turns with its harness.
    return async (hooks) => {
      const { runGiftsRoad } = await import("../interactions-overlay/gifts-road");
      return { gifts_road: await part(() => runGiftsRoad(hooks)) };
    };
  }
  if (page === "settings") {
    // The update scenario of an update run; any other settings run plays the page's scenarios.
    const { updateScenarioOn, updatesRoad } = await import("../../app/updates-smoke");
    if (!(await updateScenarioOn())) return null;
    return async (hooks) => {
      hooks.setPage("settings");
      await updatesRoad(hooks.setPage, (updates) =>
        invokeCommand("complete_smoke", { report: { page, updates } }).then(
          () => undefined,
          (failure: unknown) => hooks.setError(failureMessage(failure)),
        ),
      );
      return null;
    };
  }
  return null;
}
