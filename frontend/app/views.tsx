// Each window shows one view, chosen once from its fragment: the shell opens
// every secondary window on "index.html#<label>", the main window has none.
import type { ReactElement } from "react";
import { ViewerToolWindow } from "../features/viewers/ViewerToolWindow";
import { MainWindow } from "../pages/MainWindow";
import { JournalWindow } from "../windows/JournalWindow";
import { FollowAlertsEditor } from "../features/overlay-editors/follows/FollowAlertsEditor";
import { LastFollowEditor } from "../features/overlay-editors/follows/LastFollowEditor";
import { SimulationWindow } from "../windows/SimulationWindow";

export type ViewName =
  | "simulation"
  | "overlay-follow-alerts"
  | "overlay-last-follow"
  | "journal"
  | "viewer-merge"
  | "viewer-points"
  | "main";

const routes: Readonly<Record<string, ViewName>> = {
  "#simulation": "simulation",
  "#overlay-follow-alerts": "overlay-follow-alerts",
  "#overlay-last-follow": "overlay-last-follow",
  "#journal": "journal",
  "#viewer-merge": "viewer-merge",
  "#viewer-points": "viewer-points",
};

export function viewForHash(hash: string): ViewName {
  return Object.hasOwn(routes, hash) ? routes[hash] : "main";
}

export function renderView(view: ViewName): ReactElement {
  switch (view) {
    case "simulation":
      return <SimulationWindow />;
    case "journal":
      return <JournalWindow />;
    case "viewer-merge":
      return <ViewerToolWindow kind="merge" />;
    case "viewer-points":
      return <ViewerToolWindow kind="points" />;
    case "overlay-follow-alerts":
      return <FollowAlertsEditor />;
    case "overlay-last-follow":
      return <LastFollowEditor />;
    case "main":
      return <MainWindow />;
  }
}
