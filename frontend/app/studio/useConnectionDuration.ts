import { useEffect, useRef, useState } from "react";

/**
 * Seconds since the live connection came up. The moment is kept across
 * snapshots (the generation only re-evaluates it) and forgotten on disconnect.
 */
export function useConnectionDuration(connected: boolean, generation: number): number {
  const since = useRef<number | null>(null);
  const [seconds, setSeconds] = useState(0);

  useEffect(() => {
    if (!connected) {
      since.current = null;
      setSeconds(0);
      return;
    }
    if (since.current === null) since.current = Date.now();
    const tick = () => setSeconds(since.current === null ? 0 : Math.max(0, (Date.now() - since.current) / 1000));
    tick();
    const timer = window.setInterval(tick, 1000);
    return () => window.clearInterval(timer);
  }, [connected, generation]);

  return connected ? seconds : 0;
}
