// What the main window keeps for the interactions overlay: the project store
// (created and loaded when the window starts, so projects are there on every
// page), the opener of a profile's project for the interactions page, and the
// flush the updates panel waits for before installing.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { requestOverlayProfiles } from "../interactions/overlay-profiles";
import { createProfileOpener, findLinkedProject } from "./open-profile";
import { prepareAssets } from "./pictures";
import { ProjectStore } from "./store";

export interface InteractionsOverlayHostOptions {
  overlayProfileId: string;
  /** Shows the interactions-overlay page. */
  show: () => void;
  onError: (text: string) => void;
}

export function useInteractionsOverlayHost({ overlayProfileId, show, onError }: InteractionsOverlayHostOptions) {
  const [storage] = useState(() => new ProjectStore());
  const state = useSyncExternalStore(storage.subscribe, storage.getState);
  const [preparing, setPreparing] = useState(false);
  // A new key mounts a fresh editor that starts from the stored state.
  const [panelKey, setPanelKey] = useState(0);

  useEffect(() => {
    void storage.load();
  }, [storage]);

  const open = useMemo(
    () =>
      createProfileOpener({
        store: storage,
        profiles: requestOverlayProfiles,
        prepare: (profiles) => prepareAssets(profiles),
        opened: () => {
          setPanelKey((key) => key + 1);
          show();
        },
        failed: onError,
        busy: setPreparing,
      }),
    [storage, show, onError],
  );

  const save = useCallback(() => storage.flush(), [storage]);
  const available = state.workspace !== null && overlayProfileId !== "" && findLinkedProject(state.workspace, overlayProfileId) !== undefined;

  return {
    storage,
    panelKey,
    preparing,
    save,
    overlayAvailable: available,
    overlayLoading: state.workspace === null || preparing,
    onOpenOverlay: (profileId: string) => void open(profileId),
  };
}
