// What both follow editor windows do when they start and when they go away:
// set the document title, learn whether the self-test drives the follows page,
// follow the engine's events, then load the window's context; on unmount, late
// results are dropped by the window's own generation counter.
import { useEffect, useRef, useState, type RefObject } from "react";
import { emitEvent, invokeCommand, isDesktop, listenEvent, type JsonValue } from "../../../app/bridge";
import { failureText } from "../shared/settings-model";

/** The account both windows work for while the self-test runs the follows page. */
export const SMOKE_STREAMER = "follows_smoke";

export interface FollowWindowHandlers {
  /** Each "engine:event" payload, once the window follows them. */
  onEngineEvent(payload: Record<string, unknown> | null): void;
  /** Loads the window's context, after the subscription is in place. */
  load(): Promise<void>;
  /** A failure of the start itself, as the text to show. */
  onError(text: string): void;
  /** The window goes away: results still on their way must change nothing. */
  onUnmount(): void;
  /** The self-test page of this run, once known (only in a self-test run). */
  onSmokePage?(page: string): void;
}

/**
 * Runs the start at mount and again whenever `reloads` changes ("Recharger les
 * réglages"). Returns whether the self-test drives the window, as state for the
 * view and as a ref for event handlers.
 */
export function useFollowWindowStart(
  title: string,
  reloads: number,
  handlers: FollowWindowHandlers,
): [boolean, RefObject<boolean>] {
  const [smoke, setSmoke] = useState(false);
  const smokeRef = useRef(false);
  // The handlers close over the window's latest render; the start reads them through a ref.
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    document.title = title;
    if (!isDesktop()) return;
    let stop: (() => Promise<void>) | null = null;
    let cancelled = false;
    (async () => {
      try {
        const smokeMode = (await invokeCommand<boolean>("smoke_mode")) === true;
        const smokePage = smokeMode ? await invokeCommand<string>("smoke_page") : "";
        if (cancelled) return;
        smokeRef.current = smokeMode && smokePage === "follows";
        setSmoke(smokeRef.current);
        if (smokeMode) latest.current.onSmokePage?.(smokePage);
        stop = await listenEvent<Record<string, unknown>>("engine:event", ({ payload }) => latest.current.onEngineEvent(payload));
        if (cancelled) {
          void stop();
          return;
        }
        await latest.current.load();
      } catch (failure) {
        if (!cancelled) latest.current.onError(failureText(failure));
      }
    })();
    return () => {
      cancelled = true;
      void stop?.();
    };
    // The title is set at each start, like the rest of it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reloads]);

  useEffect(() => () => latest.current.onUnmount(), []);

  return [smoke, smokeRef];
}

/**
 * Plays a self-test exercise of this window and reports its result, or its
 * failure's text, to the main window with `event`.
 */
export async function playFollowExercise(event: string, exercise: () => Promise<JsonValue>): Promise<void> {
  let result: JsonValue;
  try {
    result = await exercise();
  } catch (failure) {
    result = { error: failureText(failure) };
  }
  await emitEvent(event, result).catch(() => undefined);
}
