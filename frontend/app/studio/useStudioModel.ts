// The main window's model of the studio: the engine's last snapshot, corrected
// by the events the shell relays, plus the window's own loading, closing and
// error state.
import { useEffect, useRef, useState } from "react";
import { engineRequest, listenEvent, type EventRecord } from "../bridge";
import { translate } from "../i18n/language";
import { defaultSnapshot } from "./defaults";
import { firstSnapshot, reduceEngineEvent } from "./rules";
import type { EngineEvent, Snapshot } from "./types";

export interface StudioSetters {
  setSnapshot: (snapshot: Snapshot | ((current: Snapshot) => Snapshot)) => void;
  setError: (error: string) => void;
}

export type FirstSnapshotHandler = (snapshot: Snapshot, setters: StudioSetters) => void | Promise<void>;
export type EngineEventHandler = (event: EngineEvent) => void;

export interface StudioModel extends StudioSetters {
  snapshot: Snapshot;
  loading: boolean;
  closing: boolean;
  error: string;
}

export function failureText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

export interface EngineEventTargets extends StudioSetters {
  onEngineEvent?: EngineEventHandler;
  setClosing: () => void;
}

/**
 * One "engine:event" in the main window: the window's own reader sees it first,
 * then the model takes its part. A reader that fails must not cost the model
 * its step: a lost "closing" would leave the window open to edits while the
 * studio shuts down.
 */
export function applyEngineEvent(event: EngineEvent, targets: EngineEventTargets): void {
  try {
    targets.onEngineEvent?.(event);
  } catch (failure) {
    console.error("engine event reader failed", failure);
  }
  if (event.kind === "snapshot" || event.kind === "metrics" || event.kind === "engine_error") {
    const unavailable = translate("Moteur indisponible");
    targets.setSnapshot((current) => reduceEngineEvent(current, event, unavailable));
  }
  if (event.kind === "engine_error" || event.kind === "engine_diagnostic") targets.setError(failureText(event.error ?? ""));
  if (event.kind === "closing") targets.setClosing();
}

export function useStudioModel(
  desktop: boolean,
  onFirstSnapshot?: FirstSnapshotHandler,
  onEngineEvent?: EngineEventHandler,
): StudioModel {
  const [snapshot, setSnapshot] = useState<Snapshot>(defaultSnapshot);
  const [loading, setLoading] = useState(desktop);
  const [closing, setClosing] = useState(false);
  const [error, setError] = useState("");
  const handlers = useRef({ onFirstSnapshot, onEngineEvent });
  handlers.current = { onFirstSnapshot, onEngineEvent };

  useEffect(() => {
    if (!desktop) return;
    let present = true;
    const unsubscribers: (() => Promise<void>)[] = [];
    const keep = (unlisten: () => Promise<void>) => {
      if (present) unsubscribers.push(unlisten);
      else void unlisten();
    };

    const onEngine = (record: EventRecord<EngineEvent>) => {
      if (!present) return;
      const event = record.payload;
      if (!event || typeof event !== "object") return;
      applyEngineEvent(event, {
        onEngineEvent: handlers.current.onEngineEvent,
        setSnapshot,
        setError,
        setClosing: () => setClosing(true),
      });
    };

    void (async () => {
      try {
        keep(
          await listenEvent<string>("viewer:busy", (record) => {
            if (present) setError(failureText(record.payload));
          }),
        );
        keep(await listenEvent<EngineEvent>("engine:event", onEngine));
        if (!present) return;
        const first = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
        if (!present) return;
        setSnapshot((current) => firstSnapshot(current, first));
        const started = handlers.current.onFirstSnapshot?.(first, { setSnapshot, setError });
        setLoading(false);
        await started;
      } catch (failure) {
        if (!present) return;
        setLoading(false);
        setError(failureText(failure));
      }
    })();

    return () => {
      present = false;
      for (const unlisten of unsubscribers.splice(0)) void unlisten();
    };
  }, [desktop]);

  return { snapshot, setSnapshot, loading, closing, error, setError };
}
