// What a self-test scenario is handed by the runner: the main window's hooks
// and the snapshot the window started with.
import type { JsonValue } from "../../app/bridge";
import type { Snapshot } from "../../app/studio/types";
import type { StudioSetters } from "../../app/studio/useStudioModel";
import type { PageId } from "../../pages/navigation";

export interface DesktopSmokeHooks extends StudioSetters {
  setPage: (page: PageId) => void;
  setSmokeCards: (on: boolean) => void;
  setSmokeGifts: (on: boolean) => void;
}

export interface ScenarioContext extends DesktopSmokeHooks {
  /** The page the shell asked for (`smoke_page`). */
  page: string;
  /** The main window's first snapshot. */
  snapshot: Snapshot;
  /** Replaces the snapshot the report's general members are read from (session resume). */
  setReportSnapshot: (snapshot: Snapshot) => void;
}

export type Scenario = (ctx: ScenarioContext) => Promise<JsonValue>;
