// Placeholder until the scenario is written.
import type { JsonValue } from "../../../app/bridge";
import type { ScenarioContext } from "../context";

export async function interactionAutosaveScenario(_ctx: ScenarioContext): Promise<JsonValue> {
  throw new Error("Scenario not built: interactionAutosave");
}
