// What the cards editor keeps while the main window lives: its save queue (so a
// save started on the page still finishes after the user browsed elsewhere)
// and a checkpoint of the editor as it was last shown.
import { engineRequest, isDesktop } from "../../../app/bridge";
import { LatestWriteQueue } from "../shared/latest-write-queue";
import { cardsValuePayload, type CardsValue } from "./model";

export interface CardsCheckpoint {
  identity: string;
  value: CardsValue;
  importText: string;
  loaded: boolean;
  autoSave: boolean;
  lastSaved: string;
  error: string;
}

export interface CardsWorkspace {
  writes: LatestWriteQueue<CardsValue>;
  checkpoint: CardsCheckpoint | null;
}

export function createCardsWorkspace(): CardsWorkspace {
  return {
    // A plain browser preview has no engine: its saves write nothing.
    writes: new LatestWriteQueue<CardsValue>((value) =>
      isDesktop() ? engineRequest({ operation: "card_overlay", data: { action: "save", value: cardsValuePayload(value) } }).then(() => undefined) : Promise.resolve(),
    ),
    checkpoint: null,
  };
}

let shared: CardsWorkspace | null = null;

/** The main window's one workspace, made at first use. */
export function cardsWorkspace(): CardsWorkspace {
  shared ??= createCardsWorkspace();
  return shared;
}
