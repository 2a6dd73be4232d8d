// The windows' copy of the shell's simulation state: every "simulation:state"
// event replaces it whole.
import { useEffect, useState } from "react";
import { listenEvent, simulationRequest } from "../bridge";
import { defaultSimulationState } from "./defaults";
import type { SimulationState } from "./types";
import { failureText } from "./useStudioModel";

export function useSimulationState(desktop: boolean): { state: SimulationState; error: string } {
  const [state, setState] = useState<SimulationState>(defaultSimulationState);
  const [error, setError] = useState("");

  useEffect(() => {
    if (!desktop) return;
    let present = true;
    let unlisten: (() => Promise<void>) | null = null;
    void (async () => {
      try {
        const stop = await listenEvent<SimulationState>("simulation:state", (record) => {
          if (present && record.payload && typeof record.payload === "object") setState(record.payload);
        });
        if (!present) {
          void stop();
          return;
        }
        unlisten = stop;
        const current = await simulationRequest<SimulationState>({ action: "state" });
        if (present && current && typeof current === "object") setState(current);
      } catch (failure) {
        if (present) setError(failureText(failure));
      }
    })();
    return () => {
      present = false;
      if (unlisten) void unlisten();
    };
  }, [desktop]);

  return { state, error };
}
