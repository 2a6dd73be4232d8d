// The studio's side of the preview frames: which messages to trust, how to
// post to a frame, and how large to draw it on its stage.
import { useEffect, useRef, useState, type RefObject } from "react";

/** A message counts only when it comes from that frame's window and from this page's own origin. */
export function isFrameMessage(
  event: Pick<MessageEvent, "source" | "origin">,
  frame: Window | null | undefined,
  origin: string,
): boolean {
  return Boolean(frame) && event.source === frame && event.origin === origin;
}

/** The target origin of a post to a same-origin frame; an opaque origin can only be named "/". */
export function frameTargetOrigin(origin: string): string {
  return origin === "null" ? "/" : origin;
}

export function postToFrame(frame: HTMLIFrameElement | null, message: Record<string, unknown>): void {
  frame?.contentWindow?.postMessage(message, frameTargetOrigin(window.location.origin));
}

/** Scale of a width × height overlay on a stage: never above 1, at most maxHeight tall, 16 px spare on each side. */
export function stageScale(stageWidth: number, width: number, height: number, maxHeight: number): number {
  const scale = Math.min(1, (stageWidth - 32) / width, maxHeight / height);
  return Number.isFinite(scale) ? Math.max(0, scale) : 1;
}

/** The width of an element, followed as it resizes. */
export function useElementWidth<E extends HTMLElement>(): [RefObject<E | null>, number] {
  const ref = useRef<E | null>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

/**
 * The ready/render handshake with a preview page: waits for "<prefix>:ready"
 * from the frame, then posts "<prefix>:render" with the payload once and again
 * whenever the payload changes (or the page announces itself anew after a
 * reload). Returns the frame's ref and whether it is ready.
 */
export function usePreviewFrame(prefix: string, payload: Record<string, unknown>): [RefObject<HTMLIFrameElement | null>, boolean] {
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const [readyCount, setReadyCount] = useState(0);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!isFrameMessage(event, frameRef.current?.contentWindow, window.location.origin)) return;
      const data: unknown = event.data;
      if (data && typeof data === "object" && (data as { type?: unknown }).type === `${prefix}:ready`) {
        setReadyCount((count) => count + 1);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [prefix]);

  const serialised = JSON.stringify(payload);
  useEffect(() => {
    if (readyCount === 0) return;
    postToFrame(frameRef.current, { type: `${prefix}:render`, ...(JSON.parse(serialised) as Record<string, unknown>) });
  }, [prefix, readyCount, serialised]);

  return [frameRef, readyCount > 0];
}
