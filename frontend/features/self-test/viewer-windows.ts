// The viewer tools seen from the main window: each tool opens once from the
// viewers page, plays its form's road in its own window (viewer-smoke.ts,
// started by the tool window itself) and reports with "viewer:smoke"; asking
// for it again brings no second window, and closing it leaves the main window
// and the engine running.
import { invokeCommand, listenEvent, type JsonValue } from "../../app/bridge";
import type { ViewerToolKind } from "../viewers/model";
import { byTestId, pause, waitUntil } from "./helpers";

const TIMEOUT = "Gestion viewers : délai de test dépassé.";
const LIMIT_MS = 15_000;
const PAUSE_MS = 30;

interface ToolStatus {
  engine_closing: boolean;
  engine_running: boolean;
  main_alive: boolean;
  window_count: number;
  [member: string]: JsonValue;
}

const toolStatus = (kind: string, close: boolean) => invokeCommand<ToolStatus>("smoke_viewer", { kind, close });

/** The self-test's order: the merge tool first, then the points tool. */
export const exerciseViewerWindows = (): Promise<JsonValue> => playViewerWindows(["merge", "points"]);

/**
 * Opens, checks and closes each tool in the order given. The order shows in
 * the balances each tool finds: a merge adds the second account's points to
 * the viewer that a later credit starts from.
 */
export async function playViewerWindows(kinds: readonly ViewerToolKind[]): Promise<{ [kind: string]: JsonValue }> {
  const payloads = new Map<string, { [member: string]: JsonValue }>();
  const stop = await listenEvent<{ [member: string]: JsonValue }>("viewer:smoke", ({ payload }) => {
    if (payload && typeof payload === "object" && typeof payload.kind === "string") payloads.set(payload.kind, payload);
  });
  const result: { [kind: string]: JsonValue } = {};
  try {
    await waitUntil(TIMEOUT, LIMIT_MS, PAUSE_MS, () => byTestId("viewer-management"));
    for (const kind of kinds) {
      const opener = await waitUntil(TIMEOUT, LIMIT_MS, PAUSE_MS, () => {
        const button = byTestId<HTMLButtonElement>(`open-viewer-${kind}`);
        return button && !button.disabled ? button : null;
      });
      opener.click();
      // The scenario's own deadline: a tool window that hangs is reported in
      // seconds (the test driver's limit for the whole run gives a slow machine slack).
      const payload = await waitUntil(TIMEOUT, LIMIT_MS, PAUSE_MS, () => payloads.get(kind));
      if (typeof payload.error === "string") throw new Error(payload.error);

      await invokeCommand("open_viewer_tool", { kind });
      if ((await toolStatus(kind, false)).window_count !== 1) throw new Error("L’outil a ouvert plusieurs fenêtres.");
      await toolStatus(kind, true);
      let after = await toolStatus(kind, false);
      const deadline = performance.now() + LIMIT_MS;
      while (after.window_count !== 0) {
        if (performance.now() > deadline) throw new Error("La fenêtre outil ne se ferme pas.");
        await pause(PAUSE_MS);
        after = await toolStatus(kind, false);
      }
      if (!after.main_alive || !after.engine_running || after.engine_closing) {
        throw new Error("Fermer l’outil a arrêté le moteur.");
      }
      result[kind] = { ...payload, single_window: true, after_close: after };
    }
  } finally {
    await stop();
  }
  return result;
}
