// The interactions page hands the main window every model the engine answers
// with. Such a reply tells the game link's state as it was when the engine
// handled the request, but replies and events reach the window by different
// roads: the snapshot event that says the game has applied the configuration
// can arrive before the reply of the save that sent it, and the reply would
// then leave "Configuration envoyée au jeu…" on screen for good. So after a
// reply of a game profile, the link's state is read again, and taken only
// under the snapshots' own rule: not when an event of a later generation has
// already come.
import { newerSnapshot } from "../../app/studio/rules";
import type { Snapshot } from "../../app/studio/types";
import type { InteractionsModel } from "./types";

type SnapshotUpdate = (update: (current: Snapshot) => Snapshot) => void;

/** The current snapshot with the game link's state of `fresh`, when `fresh` is not older and names the same profile. */
export function withFreshGameSync(current: Snapshot, fresh: Snapshot): Snapshot {
  if (newerSnapshot(current, fresh) !== fresh) return current;
  const now = current.interactions;
  const later = fresh.interactions;
  if (!now || !later || now.selected !== later.selected) return current;
  if (JSON.stringify(now.gameSync) === JSON.stringify(later.gameSync)) return current;
  const interactions: InteractionsModel = { ...now };
  if (later.gameSync === undefined) delete interactions.gameSync;
  else interactions.gameSync = later.gameSync;
  return { ...current, interactions };
}

/**
 * What the main window does with a model from the interactions page: it
 * replaces the snapshot's interactions; for a game profile the game link's
 * state is then read again from the engine.
 */
export function interactionsReplyTaker(setSnapshot: SnapshotUpdate, readSnapshot: () => Promise<Snapshot>) {
  return (interactions: InteractionsModel): void => {
    setSnapshot((current) => ({ ...current, interactions }));
    if (interactions.gameSync === undefined) return;
    readSnapshot().then(
      (fresh) => setSnapshot((current) => withFreshGameSync(current, fresh)),
      // A failed read leaves the reply's state until the next event.
      () => undefined,
    );
  };
}
