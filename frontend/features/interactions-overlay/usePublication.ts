// The main window's publication of interactions-overlay projects: one model
// for the window's life, told the host, the disabled flag and the
// interactions on every render.
import { useEffect, useState } from "react";
import { DynamicPublication, publicationHost, type PublicationInteractions, type PublicationStore } from "./publication";

export interface PublicationHookInputs {
  store: PublicationStore;
  accountUsername: string;
  smokeGifts: boolean;
  /** The studio is loading or closing. */
  disabled: boolean;
  interactions: PublicationInteractions | null | undefined;
}

export function usePublication({ store, accountUsername, smokeGifts, disabled, interactions }: PublicationHookInputs): DynamicPublication {
  const [publication] = useState(() => new DynamicPublication(store));
  // Started on mount and ended on unmount, so a remount (React's checks in
  // development) starts it again rather than leaving it ended.
  useEffect(() => {
    publication.start();
    return () => publication.dispose();
  }, [publication]);
  const host = publicationHost(accountUsername, smokeGifts);
  const { selected, profiles, region, rows } = interactions ?? {};
  useEffect(() => {
    publication.setInputs({ host, disabled, interactions: { selected, profiles, region, rows } });
  }, [publication, host, disabled, selected, profiles, region, rows]);
  return publication;
}
