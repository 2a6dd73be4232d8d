// Opening the overlay project of an interaction profile from the interactions
// page: the project linked to it, or a new one generated from it. One opening
// runs at a time, and the store is looked at again after every wait, so two
// quick requests never create two projects for one profile.
import { translate } from "../../app/i18n/language";
import type { OverlayProfile } from "../interactions/overlay-profiles";
import type { TextMeasurer } from "./layout";
import { generateProjectFromProfile } from "./linked";
import type { PreparedAssets } from "./pictures";
import type { ProjectStore } from "./store";
import { MAX_PROJECTS, type InteractionsWorkspace, type OverlayProject } from "./types";

export const PROJECT_LIMIT = "Limite de 100 projets atteinte.";
export const LINKED_PROFILE_MISSING = "Profil lié indisponible.";

/** The project of a profile: the selected one when it is linked to it, else the last linked one. */
export function findLinkedProject(workspace: InteractionsWorkspace, profileId: string): OverlayProject | undefined {
  const linked = (project: OverlayProject) => project.source?.profileId === profileId;
  const selected = workspace.projects.find((project) => project.id === workspace.selected);
  if (selected && linked(selected)) return selected;
  return [...workspace.projects].reverse().find(linked);
}

export function linkedProjectName(profileName: string): string {
  return translate("Overlay · {0}", { 0: profileName }).slice(0, 100);
}

export interface ProfileOpenerPorts {
  store: ProjectStore;
  profiles: () => Promise<OverlayProfile[]>;
  prepare: (profiles: OverlayProfile[]) => Promise<PreparedAssets>;
  /** The project is selected: show the page with a fresh editor. */
  opened: () => void;
  failed: (text: string) => void;
  busy: (running: boolean) => void;
  measurer?: TextMeasurer;
}

export function createProfileOpener(ports: ProfileOpenerPorts): (profileId: string) => Promise<void> {
  let running = false;
  const workspace = () => {
    const current = ports.store.workspace;
    if (!current) throw LINKED_PROFILE_MISSING;
    return current;
  };
  return async (profileId) => {
    if (running || !ports.store.workspace) return;
    running = true;
    ports.busy(true);
    try {
      let project = findLinkedProject(workspace(), profileId);
      if (!project) {
        if (workspace().projects.length >= MAX_PROJECTS) throw PROJECT_LIMIT;
        const profile = (await ports.profiles()).find((entry) => entry.id === profileId);
        if (!profile) throw LINKED_PROFILE_MISSING;
        generateProjectFromProfile(profile, linkedProjectName(profile.name), new Map(), ports.measurer);
        const { assets } = await ports.prepare([profile]);
        project = findLinkedProject(workspace(), profileId);
        if (!project) {
          if (workspace().projects.length >= MAX_PROJECTS) throw PROJECT_LIMIT;
          project = generateProjectFromProfile(profile, linkedProjectName(profile.name), assets, ports.measurer);
          const current = workspace();
          void ports.store.update({ ...current, projects: [...current.projects, project], selected: project.id });
        }
      }
      const current = workspace();
      if (current.selected !== project.id) void ports.store.update({ ...current, selected: project.id });
      ports.opened();
    } catch (failure) {
      ports.failed(typeof failure === "string" ? failure : String(failure));
    } finally {
      running = false;
      ports.busy(false);
    }
  };
}
