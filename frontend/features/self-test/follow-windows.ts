import type { JsonValue } from "../../app/bridge";
import type { ScenarioContext } from "./context";

export async function exerciseFollowWindows(_ctx: ScenarioContext): Promise<JsonValue> {
  throw new Error("Scenario not built: exerciseFollowWindows");
}
