// Self-test support of the simulation window: when the run asks for the
// simulation scenario, the window plays its exercise and reports a failure to
// the main window's scenario. In the plain run ("live") it plays the studio
// road's short rehearsal instead and reports its outcome; in the interactions
// scenario it starts the quiet rehearsal that scenario plays its rows on.
import { useEffect } from "react";
import { emitEvent, invokeCommand } from "../app/bridge";

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

async function playStudioRoad(): Promise<void> {
  try {
    const { exerciseSimulationRoad } = await import("../app/foundation-smoke");
    const result = await exerciseSimulationRoad();
    await emitEvent("simulation:smoke", { ...result, phase: "road" });
  } catch (failure) {
    await emitEvent("simulation:smoke", { error: failureText(failure) }).catch(() => undefined);
  }
}

export function useSimulationSmoke(desktop: boolean): void {
  useEffect(() => {
    if (!desktop) return;
    void (async () => {
      let page: string;
      try {
        if (!(await invokeCommand<boolean>("smoke_mode"))) return;
        page = await invokeCommand<string>("smoke_page");
      } catch {
        return;
      }
      if (page === "live") {
        await playStudioRoad();
        return;
      }
      if (page === "interactions") {
        try {
          const { startRehearsalFromWindow } = await import("../app/interactions-smoke");
          await emitEvent("simulation:smoke", { ...(await startRehearsalFromWindow()), phase: "interactions" });
        } catch (failure) {
          await emitEvent("simulation:smoke", { error: failureText(failure) }).catch(() => undefined);
        }
        return;
      }
      if (page !== "simulation") return;
      try {
        const { exerciseSimulationWindow } = await import("../features/self-test/simulation");
        await exerciseSimulationWindow();
      } catch (failure) {
        await emitEvent("simulation:smoke", { error: failureText(failure) }).catch(() => undefined);
      }
    })();
  }, [desktop]);
}
