import type { JsonValue } from "../../app/bridge";
import type { ScenarioContext } from "./context";

export async function exerciseViewerWindows(_ctx: ScenarioContext): Promise<JsonValue> {
  throw new Error("Scenario not built: exerciseViewerWindows");
}
