// Self-test scenario of the updates panel against the local test feed of an
// update run: "check" finds the feed's release, the panel's button downloads it
// with a moving progress bar, and the installation goes ahead. The studio ends
// during the installation, so the report is written at the last moment the
// page still runs: while the panel waits for pending saves before "install".
import { invokeCommand, listenEvent, type JsonValue } from "./bridge";
import { registerPendingSave } from "./pending-saves";
import { asJson, byTestId, enabledButton, waitFor } from "./smoke-helpers";
import type { PageId } from "../pages/navigation";

const DEADLINE_MS = 120_000;
const POLL_MS = 30;
// The progress bar is read this often while the package arrives, to see it move.
const PROGRESS_SAMPLE_MS = 20;

/**
 * Whether the shell plays the update scenario: only then does it know the
 * self-test's update actions ("Commande de mise à jour inconnue." otherwise).
 * Switching the engine's simulation mode off changes nothing at this point.
 */
export async function updateScenarioOn(): Promise<boolean> {
  try {
    await invokeCommand("app_update", { action: "smoke_simulation_off" });
    return true;
  } catch {
    return false;
  }
}

interface ProgressSample {
  value: number;
  max: number;
}

function panelTitle(): string {
  return byTestId("app-updates")?.querySelector(".updates-title")?.textContent ?? "";
}

/**
 * Plays the update road and hands `finish` its result right before the shell
 * is asked to install, when the panel flushes pending saves; a failure before
 * that point is handed over at once. The promise ends when the road has ended
 * one way or the other (the studio then closes itself on a successful install).
 */
export async function updatesRoad(
  setPage: (page: PageId) => void,
  finish: (result: JsonValue) => Promise<void>,
): Promise<void> {
  const events: Array<{ received: number; total: number | null }> = [];
  const samples: ProgressSample[] = [];
  const stopListening = await listenEvent<{ received: number; total: number | null }>(
    "app:update-progress",
    (record) => {
      if (record.payload) events.push(record.payload);
    },
  );
  let sampler = 0;
  let unregister: (() => void) | null = null;
  try {
    setPage("settings");
    (await waitFor("the update check button", DEADLINE_MS, POLL_MS, () => enabledButton("update-check"))).click();
    const install = await waitFor("the update to be available", DEADLINE_MS, POLL_MS, () => {
      const error = byTestId("app-updates")?.querySelector(".updates-error")?.textContent;
      if (error) throw new Error(`The check failed: ${error}`);
      return enabledButton("update-install");
    });
    const available = { title: panelTitle(), button: install.textContent ?? "" };
    let downloadingText = "";

    let reported = false;
    // Runs when the panel, its download done, waits for every pending save.
    unregister = registerPendingSave(async () => {
      window.clearInterval(sampler);
      // The panel leaves its download view on its next render.
      const panel = byTestId("app-updates");
      const waiting = await waitFor("the panel to leave the download", DEADLINE_MS, POLL_MS, () =>
        panel && !panel.querySelector(".update-progress") ? panel.querySelector('[role="status"]')?.textContent : null,
      ).catch(() => "");
      const distinct = samples.filter(
        (sample, index) => index === 0 || sample.value !== samples[index - 1].value,
      );
      await finish(
        asJson({
          available,
          downloading_text: downloadingText,
          progress_events: events,
          progress_bar: distinct,
          phase_after_download: waiting,
        }),
      );
      reported = true;
    });

    sampler = window.setInterval(() => {
      const bar = byTestId("app-updates")?.querySelector<HTMLProgressElement>(".update-progress progress");
      if (!bar) return;
      downloadingText ||= byTestId("app-updates")?.querySelector(".update-progress [role='status']")?.textContent ?? "";
      if (bar.hasAttribute("max")) samples.push({ value: bar.value, max: bar.max });
    }, PROGRESS_SAMPLE_MS);
    install.click();
    await waitFor("the download to end", DEADLINE_MS * 3, POLL_MS, () => {
      const error = byTestId("app-updates")?.querySelector(".updates-error")?.textContent;
      if (error) throw new Error(`The update failed: ${error}`);
      return reported;
    });
  } catch (failure) {
    window.clearInterval(sampler);
    await finish({ error: failure instanceof Error ? failure.message : String(failure) });
  } finally {
    unregister?.();
    await stopListening();
  }
}
