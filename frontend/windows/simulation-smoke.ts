// Self-test support of the simulation window: when the run asks for the
// simulation scenario, the window plays its exercise and reports a failure to
// the main window's scenario.
import { useEffect } from "react";
import { emitEvent, invokeCommand } from "../app/bridge";

export function useSimulationSmoke(desktop: boolean): void {
  useEffect(() => {
    if (!desktop) return;
    void (async () => {
      try {
        if (!(await invokeCommand<boolean>("smoke_mode"))) return;
        if ((await invokeCommand<string>("smoke_page")) !== "simulation") return;
      } catch {
        return;
      }
      try {
        const { exerciseSimulationWindow } = await import("../app/desktop-smoke");
        await exerciseSimulationWindow();
      } catch (failure) {
        await emitEvent("simulation:smoke", { error: failure instanceof Error ? failure.message : String(failure) }).catch(
          () => undefined,
        );
      }
    })();
  }, [desktop]);
}
