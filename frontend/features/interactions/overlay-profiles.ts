// The list of interaction profiles that have an overlay, asked of the engine by
// the interactions page (to open a linked action) and the overlay editor. Calls
// that arrive while a request runs share one follow-up request, so a burst of
// callers costs at most two round trips and the last of them sees fresh data.
import { engineRequest } from "../../app/bridge";

export interface OverlayProfileItem {
  id: string;
  [member: string]: unknown;
}

export interface OverlayProfile {
  id: string;
  name: string;
  error?: string;
  items: OverlayProfileItem[];
  [member: string]: unknown;
}

type Fetch = () => Promise<OverlayProfile[]>;

const fetchProfiles: Fetch = async () => {
  const reply = await engineRequest<{ profiles?: OverlayProfile[] }>({ operation: "gift_overlay", data: { action: "profiles" } });
  return Array.isArray(reply?.profiles) ? reply.profiles : [];
};

/** A single-flight request with one queued refresh. */
export function singleFlight<T>(run: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  let queued: Promise<T> | null = null;
  const start = (): Promise<T> => {
    const current = Promise.resolve().then(run);
    running = current;
    const clear = () => {
      if (running === current) running = null;
    };
    current.then(clear, clear);
    return current;
  };
  return () => {
    if (!running) return start();
    if (!queued) {
      const after = running.then(
        () => undefined,
        () => undefined,
      );
      queued = after.then(() => {
        queued = null;
        return start();
      });
    }
    return queued;
  };
}

export const requestOverlayProfiles: () => Promise<OverlayProfile[]> = singleFlight(fetchProfiles);
