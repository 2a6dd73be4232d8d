// What the settings, localization and appearance scenarios share: the engine's
// snapshot, the element's box as the report writes it, the settings page's
// WebSocket address field and the journal window's reports.
import { engineRequest, invokeCommand, listenEvent, type JsonValue } from "../../../app/bridge";
import type { Snapshot } from "../../../app/studio/types";

export const readSnapshot = () => engineRequest<Snapshot>({ operation: "snapshot", data: {} });

export function bounds(element: Element | DOMRect): { [key: string]: JsonValue } {
  const box = element instanceof Element ? element.getBoundingClientRect() : element;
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

/** The settings page's first text field: the live's WebSocket address. */
export function wsAddressField(): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>(".settings-page input[type='text']");
}

export interface JournalReport {
  theme: string;
  locale: string;
  language_preference: string;
  color_scheme: string;
  heading: string;
  [member: string]: JsonValue;
}

/**
 * Listens to the journal window's reports and opens it; `latest` answers the
 * last report, `close` stops listening and closes the window.
 */
export async function watchJournal(): Promise<{ latest: () => JournalReport | null; close: () => Promise<void> }> {
  let latest: JournalReport | null = null;
  const stop = await listenEvent<JournalReport>("journal:smoke", ({ payload }) => {
    if (payload && typeof payload.heading === "string") latest = payload;
  });
  try {
    await invokeCommand("open_journal");
  } catch (failure) {
    await stop();
    throw failure;
  }
  return {
    latest: () => latest,
    close: async () => {
      await stop();
      await invokeCommand("smoke_journal", { action: "close" });
    },
  };
}
