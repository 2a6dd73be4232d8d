// Whether the hosted overlays hold what the editors saved. The engine saves
// every edit at once and hands it to the hosted overlay server on its own
// time: while that server is unreachable, refuses an update or is not set up
// for the account, a saved edit has not reached the broadcasting tool. Every
// snapshot says so; the main window and the editors show it, and why, until
// the hosted copy catches up.
import { useSyncExternalStore } from "react";

export interface OverlayPublication {
  published: boolean;
  error: string;
}

const UP_TO_DATE: OverlayPublication = { published: true, error: "" };

/** The snapshot's `overlays` member, read defensively (an older engine has none). */
export function overlayPublication(snapshot: unknown): OverlayPublication {
  const data = snapshot !== null && typeof snapshot === "object" ? (snapshot as Record<string, unknown>) : {};
  const member = data.overlays;
  if (member === null || typeof member !== "object") return UP_TO_DATE;
  const { published, error } = member as Record<string, unknown>;
  const text = typeof error === "string" ? error : "";
  if (published !== false) return UP_TO_DATE;
  return { published: false, error: text };
}

/** The line the editors and the main window show while the hosted copy is behind. */
export function publicationBehindText(publication: OverlayPublication): string {
  if (publication.published) return "";
  return publication.error
    ? `Overlays en ligne pas à jour : ${publication.error}`
    : "Overlays en ligne pas à jour : la publication est en attente.";
}

let current: OverlayPublication = UP_TO_DATE;
const listeners = new Set<() => void>();

/** Records the newest snapshot's word; each window keeps its own. */
export function takeOverlayPublication(snapshot: unknown): void {
  const next = overlayPublication(snapshot);
  if (next.published === current.published && next.error === current.error) return;
  current = next;
  for (const listener of Array.from(listeners)) listener();
}

export function useOverlayPublication(): OverlayPublication {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => current,
  );
}
