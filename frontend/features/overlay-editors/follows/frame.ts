// The follow editors' preview frames: messages go to the frame's window with
// the page's own origin as target; the stage is 640 × 440 scaled to its width.
import { useEffect, useState, type RefObject } from "react";

export const FOLLOW_STAGE_WIDTH = 640;
export const FOLLOW_STAGE_HEIGHT = 440;

export function postToFrame(frame: HTMLIFrameElement | null, message: Record<string, unknown>): void {
  frame?.contentWindow?.postMessage(message, window.location.origin);
}

/** The scale that fits a 640-pixel-wide frame into its stage, followed on resize. */
export function useStageScale(stage: RefObject<HTMLElement | null>, width = FOLLOW_STAGE_WIDTH): number {
  const [scale, setScale] = useState(1);
  useEffect(() => {
    const element = stage.current;
    if (!element) return;
    const measure = () => {
      const available = element.clientWidth;
      if (available > 0) setScale(available / width);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [stage, width]);
  return scale;
}
