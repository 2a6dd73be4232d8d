// The follow editors seen from the main window: each editor window opens once
// from the follows page, plays its own exercise (follow-editors.ts) and reports
// with its ":smoke" event; asking again brings no second window, and an editor
// closed and reopened comes back with what it had saved.
import { invokeCommand, listenEvent, type JsonValue } from "../../app/bridge";
import { byTestId, waitUntil } from "./helpers";
import { followEditorsBuilt } from "./follow-editors";

interface EditorKind {
  opener: string;
  event: string;
  id: "last-follow" | "follow-alerts";
  limitMs: number;
  notUnique: string;
  remountFailed: string;
}

const LAST_FOLLOW: EditorKind = {
  opener: "follow-open-last-follow",
  event: "follow:smoke",
  id: "last-follow",
  limitMs: 60_000,
  notUnique: "Follow window is not unique",
  remountFailed: "Follow remount failed: ",
};

const FOLLOW_ALERTS: EditorKind = {
  opener: "follow-open-follow-alerts",
  event: "follow-alert:smoke",
  id: "follow-alerts",
  limitMs: 45_000,
  notUnique: "Alert window not unique",
  remountFailed: "Alert remount failed: ",
};

const PAUSE_MS = 30;
const TIMEOUT = "Follow window timeout: ";

type Payload = { [member: string]: JsonValue };

const windowStatus = (kind: EditorKind, close: boolean) =>
  invokeCommand<{ window_count: number; main_alive: boolean }>("smoke_follow_window", { close, id: kind.id });

async function exerciseEditorWindows(kind: EditorKind): Promise<{ [member: string]: JsonValue }> {
  if (!followEditorsBuilt) throw new Error("Scenario not built: follow editors");
  const payloads: Payload[] = [];
  const stop = await listenEvent<Payload>(kind.event, ({ payload }) => {
    if (payload && typeof payload === "object") payloads.push(payload);
  });
  const nth = (count: number) => () => payloads[count - 1] ?? null;
  const close = async () => {
    await windowStatus(kind, true);
    await waitUntil(`${TIMEOUT}close`, kind.limitMs, PAUSE_MS, async () => (await windowStatus(kind, false)).window_count === 0);
  };
  try {
    (await waitUntil(`${TIMEOUT}${kind.opener}`, 20_000, PAUSE_MS, () => byTestId<HTMLButtonElement>(kind.opener))).click();
    const editor = await waitUntil(`${TIMEOUT}${kind.event}`, kind.limitMs, PAUSE_MS, nth(1));
    if (typeof editor.error === "string") throw new Error(editor.error);

    await invokeCommand("open_follow_overlay", { id: kind.id });
    const status = await windowStatus(kind, false);
    if (status.window_count !== 1 || !status.main_alive) throw new Error(kind.notUnique);

    await close();
    await invokeCommand("open_follow_overlay", { id: kind.id });
    const second = await waitUntil(`${TIMEOUT}${kind.event}`, kind.limitMs, PAUSE_MS, nth(2));
    if (typeof second.error === "string" || second.restored !== true) {
      throw new Error(`${kind.remountFailed}${JSON.stringify(second)}`);
    }
    await close();
    return { unique_window: true, remount_restored: true, editor };
  } finally {
    await stop();
  }
}

export async function exerciseFollowAlertWindows(): Promise<JsonValue> {
  return exerciseEditorWindows(FOLLOW_ALERTS);
}

export async function exerciseFollowWindows(): Promise<JsonValue> {
  const lastFollow = await exerciseEditorWindows(LAST_FOLLOW);
  return { ...lastFollow, alerts: await exerciseFollowAlertWindows() };
}
