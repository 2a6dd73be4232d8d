// The month's statistics for the live page, polled while the window is visible.
import { useEffect, useState, useSyncExternalStore } from "react";
import { engineRequest } from "../../app/bridge";
import { monthWindows } from "./monthly-model";
import { MonthlyPoller, emptyPoll, type MonthlyPollState } from "./monthly-poll";

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

/** Whether the window is hidden (minimised or covered), followed live. */
export function useDocumentHidden(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => document.hidden, () => false);
}

export function useMonthlyStatistics(desktop: boolean): MonthlyPollState {
  const [poller] = useState(
    () =>
      new MonthlyPoller({
        request: (data) => engineRequest({ operation: "statistics", data }),
        now: () => new Date(),
        hidden: () => document.hidden,
      }),
  );
  useEffect(() => {
    if (!desktop) return undefined;
    const onVisibility = () => poller.visibilityChanged();
    document.addEventListener("visibilitychange", onVisibility);
    poller.start();
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      poller.stop();
    };
  }, [desktop, poller]);
  const state = useSyncExternalStore(poller.subscribe, poller.getState, poller.getState);
  // Figures of a month that is over are never shown, even before the next poll.
  return state.key === monthWindows(new Date()).key ? state : emptyPoll;
}
