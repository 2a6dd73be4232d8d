// The interactions page's store of the rows being edited. Every edit is saved
// at once, without a save button and without a debounce: one save is in flight
// at a time and edits made meanwhile travel with the next pass, so a burst of
// typing ends with exactly the last values on disk. Replies are checked against
// the store's current state, so a profile switch or a discard during a save
// never lets an old reply overwrite what the user now sees.
import type { InteractionRow, InteractionsModel } from "./types";

export const FLUSH_INCOMPLETE_TEXT = "Sauvegarde des interactions incomplète.";

export interface AutosaveView {
  profile: string;
  rows: InteractionRow[];
  version: number;
  saved: number;
  saving: boolean;
  error: string;
  serverSignature: string;
  dirty: boolean;
}

export interface AutosaveLink {
  /** The engine's `interactions` "save"; resolves with the model it answers. */
  save(profile: string, rows: InteractionRow[]): Promise<InteractionsModel>;
  /** Saving needs the studio; in a plain browser nothing is sent. */
  canSave(): boolean;
}

/** Where the store reports while the page is mounted. */
export interface AutosaveOutlets {
  onChange(model: InteractionsModel): void;
  onError(text: string): void;
}

interface State {
  profile: string;
  rows: InteractionRow[];
  version: number;
  saved: number;
  saving: boolean;
  error: string;
  serverSignature: string;
}

const signature = (rows: unknown): string => JSON.stringify(rows ?? []);

const textOf = (failure: unknown): string => (typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure));

function fresh(model: InteractionsModel): State {
  const rows = Array.isArray(model.rows) ? model.rows : [];
  return { profile: model.selected ?? "", rows, version: 0, saved: 0, saving: false, error: "", serverSignature: signature(rows) };
}

export class InteractionAutosave {
  private state: State;
  // One save loop for the whole store: a loop of a replaced state still runs
  // until its request settles, and the new state's first save waits for it.
  private looping = false;
  private outlets: AutosaveOutlets | null = null;
  private readonly listeners = new Set<() => void>();
  private view: AutosaveView;
  private readonly link: AutosaveLink;

  constructor(link: AutosaveLink, model: InteractionsModel) {
    this.link = link;
    this.state = fresh(model);
    this.view = this.makeView();
  }

  /** Connects the page's callbacks while it is mounted; the returned function disconnects them. */
  attach(outlets: AutosaveOutlets): () => void {
    this.outlets = outlets;
    return () => {
      if (this.outlets === outlets) this.outlets = null;
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getView = (): AutosaveView => this.view;

  /** Whether a save loop of any state is still running. */
  get running(): boolean {
    return this.looping;
  }

  /** A local change of the rows: stored, then saved at once. */
  edit(change: InteractionRow[] | ((rows: InteractionRow[]) => InteractionRow[])): void {
    const state = this.state;
    const rows = typeof change === "function" ? change(state.rows) : change;
    if (signature(rows) === signature(state.rows)) return;
    state.rows = rows;
    state.version += 1;
    state.error = "";
    this.publish();
    void this.save();
  }

  /** A new model from the engine: a profile switch starts afresh; rows changed elsewhere never overwrite unsaved edits. */
  receive(model: InteractionsModel): void {
    const state = this.state;
    if ((model.selected ?? "") !== state.profile) {
      this.state = fresh(model);
      this.publish();
      return;
    }
    if (state.saving || state.version !== state.saved) return;
    const rows = Array.isArray(model.rows) ? model.rows : [];
    const incoming = signature(rows);
    if (incoming === state.serverSignature) return;
    state.rows = rows;
    state.serverSignature = incoming;
    this.publish();
  }

  async save(): Promise<void> {
    const state = this.state;
    if (!this.link.canSave() || state.profile === "" || this.looping || state.saved === state.version) return;
    this.looping = true;
    state.saving = true;
    state.error = "";
    this.outlets?.onError("");
    this.publish();
    let failure: { text: string } | null = null;
    while (this.state === state && state.saved !== state.version) {
      const version = state.version;
      let reply: InteractionsModel;
      try {
        reply = await this.link.save(state.profile, state.rows);
      } catch (error) {
        if (this.state === state && state.version !== version) continue;
        failure = { text: textOf(error) };
        break;
      }
      if (this.state !== state) break;
      const rows = Array.isArray(reply.rows) ? reply.rows : [];
      state.saved = version;
      state.serverSignature = signature(rows);
      if (state.version === version) state.rows = rows;
      this.outlets?.onChange(reply);
      this.publish();
    }
    if (failure && this.state === state) {
      state.error = failure.text;
      this.outlets?.onError(failure.text);
    }
    state.saving = false;
    this.looping = false;
    const current = this.state;
    // A profile switched during the save may already hold edits of its own.
    if (current !== state && current.version !== current.saved) void this.save();
    this.publish();
  }

  retry(): void {
    void this.save();
  }

  /** Drops the unsaved edits and shows the engine's rows again. */
  discard(model: InteractionsModel): void {
    if (this.state.saving) return;
    this.state = fresh(model);
    this.outlets?.onError("");
    this.publish();
  }

  /** Saves what is left and settles once nothing is unsaved (or fails with the reason). */
  flush(): Promise<void> {
    void this.save();
    if (!this.dirty()) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      const settle = () => {
        if (this.looping) return;
        unsubscribe();
        if (!this.dirty()) resolve();
        else reject(this.state.error || FLUSH_INCOMPLETE_TEXT);
      };
      const unsubscribe = this.subscribe(settle);
      settle();
    });
  }

  private dirty(): boolean {
    return this.state.version !== this.state.saved;
  }

  private makeView(): AutosaveView {
    const { profile, rows, version, saved, saving, error, serverSignature } = this.state;
    return { profile, rows, version, saved, saving, error, serverSignature, dirty: version !== saved };
  }

  private publish(): void {
    this.view = this.makeView();
    for (const listener of [...this.listeners]) listener();
  }
}
