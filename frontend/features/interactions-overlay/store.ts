// The interactions overlay's projects in the webview's browser database. The
// main window creates one store at start; every write is chained after the
// previous one and numbered, so the flag "saved" only turns true when the
// newest workspace reached the disk, and an update installation can wait for it.
import { loadOverlayFonts } from "../overlay-editors/shared/fonts";
import { translate } from "../../app/i18n/language";
import { failureText } from "../overlay-editors/shared/settings-model";
import { newWorkspace, UNTITLED_PROJECT } from "./project";
import type { InteractionsWorkspace } from "./types";
import { validateWorkspace } from "./validate";

export const DATABASE_NAME = "brindle.gifts.v1";
export const OBJECT_STORE = "workspace";
export const RECORD_KEY = "current";

export const OPEN_FAILED = "Impossible d’ouvrir la sauvegarde locale.";
export const OPEN_BLOCKED = "La sauvegarde locale est occupée. Ferme les autres fenêtres de l’éditeur.";
export const READ_FAILED = "Impossible de lire la sauvegarde locale.";
export const WRITE_FAILED = "Impossible de sauvegarder. Vérifie l’espace disponible sur cet appareil.";
export const FLUSH_FAILED = "Attends la sauvegarde des projets Interactions overlay avant l’installation.";

export interface ProjectStoreState {
  workspace: InteractionsWorkspace | null;
  saved: boolean;
  error: string;
}

export interface ProjectStoreOptions {
  indexedDB?: IDBFactory;
  fonts?: () => Promise<void>;
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DATABASE_NAME, 1);
    } catch {
      reject(OPEN_FAILED);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(OBJECT_STORE)) db.createObjectStore(OBJECT_STORE);
    };
    request.onblocked = () => reject(OPEN_BLOCKED);
    request.onerror = () => reject(OPEN_FAILED);
    request.onsuccess = () => resolve(request.result);
  });
}

async function withDatabase<T>(factory: IDBFactory, run: (db: IDBDatabase) => Promise<T>): Promise<T> {
  const db = await openDatabase(factory);
  try {
    return await run(db);
  } finally {
    db.close();
  }
}

function readRecord(db: IDBDatabase): Promise<unknown> {
  return new Promise((resolve, reject) => {
    try {
      const request = db.transaction(OBJECT_STORE, "readonly").objectStore(OBJECT_STORE).get(RECORD_KEY);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(READ_FAILED);
    } catch {
      reject(READ_FAILED);
    }
  });
}

function writeRecord(db: IDBDatabase, workspace: InteractionsWorkspace): Promise<void> {
  return new Promise((resolve, reject) => {
    try {
      const transaction = db.transaction(OBJECT_STORE, "readwrite");
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(WRITE_FAILED);
      transaction.onabort = () => reject(WRITE_FAILED);
      transaction.objectStore(OBJECT_STORE).put(workspace, RECORD_KEY);
    } catch {
      reject(WRITE_FAILED);
    }
  });
}

export class ProjectStore {
  private state: ProjectStoreState = { workspace: null, saved: false, error: "" };
  private readonly listeners = new Set<() => void>();
  private readonly factory: IDBFactory | undefined;
  private readonly fonts: () => Promise<void>;
  private loading: Promise<void> | null = null;
  private chain: Promise<void> = Promise.resolve();
  private newest = 0;
  private lastWritten = 0;

  constructor(options: ProjectStoreOptions = {}) {
    this.factory = options.indexedDB ?? (typeof indexedDB === "undefined" ? undefined : indexedDB);
    this.fonts = options.fonts ?? (() => loadOverlayFonts());
  }

  get workspace(): InteractionsWorkspace | null {
    return this.state.workspace;
  }

  get saved(): boolean {
    return this.state.saved;
  }

  get error(): string {
    return this.state.error;
  }

  getState = (): ProjectStoreState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<ProjectStoreState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private database(): IDBFactory {
    if (!this.factory) throw OPEN_FAILED;
    return this.factory;
  }

  /** Reads the stored workspace once; a later call returns the same attempt. */
  load(): Promise<void> {
    this.loading ??= (async () => {
      try {
        await this.fonts();
        const stored = await withDatabase(this.database(), readRecord);
        const workspace = stored === undefined ? newWorkspace(translate(UNTITLED_PROJECT)) : validateWorkspace(stored);
        this.set({ workspace, saved: true, error: "" });
      } catch (failure) {
        this.set({ error: failureText(failure) });
      }
    })();
    return this.loading;
  }

  /** Shows the workspace at once and queues its write after the ones before it. */
  update(workspace: InteractionsWorkspace): Promise<void> {
    // Until a workspace is loaded nothing may replace what is on disk.
    if (!this.state.workspace) return Promise.resolve();
    this.set({ workspace, saved: false });
    const number = ++this.newest;
    const write = this.chain.catch(() => undefined).then(() => withDatabase(this.database(), (db) => writeRecord(db, workspace)));
    this.chain = write.then(
      () => {
        this.lastWritten = Math.max(this.lastWritten, number);
        if (number === this.newest) this.set({ saved: true, error: "" });
      },
      (failure: unknown) => {
        if (number === this.newest) this.set({ error: failureText(failure) });
        throw failure;
      },
    );
    return this.chain.catch(() => undefined);
  }

  /** Waits for the queued writes; fails unless the newest workspace was written. */
  async flush(): Promise<void> {
    await this.chain.catch(() => undefined);
    if (this.lastWritten !== this.newest) throw FLUSH_FAILED;
  }

  /** Writes the shown workspace again (after a failed write). */
  retry(): Promise<void> {
    return this.state.workspace ? this.update(this.state.workspace) : Promise.resolve();
  }
}
