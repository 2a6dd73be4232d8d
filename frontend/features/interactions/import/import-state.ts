// The game-profile import dialog's state and its three engine requests, kept
// apart from the view so that every road (readiness, the in-flight guard, a
// failure that drops the review, a reply that comes back after the dialog
// closed) can be played without a browser.
import type { GameImportPreview, ImportMode, InteractionsModel, ProfileUpdateReview } from "../types";

export interface ImportState {
  mode: ImportMode | null;
  /** The name typed for a new profile, as typed. */
  name: string;
  /** The existing profile chosen for a merge or an update. */
  target: string;
  busy: boolean;
  error: string;
  review: ProfileUpdateReview | null;
}

export const initialImportState: ImportState = { mode: null, name: "", target: "", busy: false, error: "", review: null };

export function isImportReady(state: ImportState, preview: GameImportPreview): boolean {
  switch (state.mode) {
    case "new":
      return state.name.trim() !== "";
    case "merge":
      return preview.customProfiles.some((profile) => profile.name === state.target);
    case "update":
      return preview.gameProfiles.some((profile) => profile.name === state.target);
    default:
      return false;
  }
}

/** The submit button's text; null when there is no button. */
export function submitLabel(state: ImportState, preview: GameImportPreview): string | null {
  if (!isImportReady(state, preview)) return null;
  if (state.mode === "update") return state.review ? "Mettre à jour" : "Vérifier les changements";
  return state.mode === "merge" ? "Fusionner" : "Importer";
}

export function chooseMode(state: ImportState, mode: ImportMode): ImportState {
  return { ...state, mode, target: "", review: null, error: "" };
}

export function changeTarget(state: ImportState, target: string): ImportState {
  return { ...state, target, review: null, error: "" };
}

export function changeName(state: ImportState, name: string): ImportState {
  return { ...state, name, error: "" };
}

/** The request a submit sends in this state. */
export function submitRequest(state: ImportState, preview: GameImportPreview): { operation: string; data: Record<string, string> } | null {
  if (!isImportReady(state, preview) || !state.mode) return null;
  if (state.mode === "update" && !state.review) {
    return { operation: "interaction_import_update_preview", data: { importId: preview.importId, target: state.target } };
  }
  const data: Record<string, string> = { importId: preview.importId, mode: state.mode, name: state.name.trim(), target: state.target };
  if (state.review) data.reviewId = state.review.reviewId;
  return { operation: "interaction_import_commit", data };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}

export type ImportRequest = (operation: string, data: Record<string, string>) => Promise<unknown>;

export interface ImportCallbacks {
  onState(state: ImportState): void;
  onImported(model: InteractionsModel, mode: ImportMode): void;
  onCancelled(): void;
}

/**
 * One dialog's session with the engine: one request at a time, and nothing a
 * late reply carries once the dialog is gone.
 */
export class ImportSession {
  private current: ImportState = initialImportState;
  private inFlight = false;
  private open = true;

  constructor(
    private readonly preview: GameImportPreview,
    private readonly request: ImportRequest,
    private readonly callbacks: ImportCallbacks,
  ) {}

  get state(): ImportState {
    return this.current;
  }

  get ready(): boolean {
    return isImportReady(this.current, this.preview);
  }

  private set(next: ImportState): void {
    this.current = next;
    if (this.open) this.callbacks.onState(next);
  }

  chooseMode(mode: ImportMode): void {
    if (this.inFlight) return;
    this.set(chooseMode(this.current, mode));
  }

  changeTarget(target: string): void {
    if (this.inFlight) return;
    this.set(changeTarget(this.current, target));
  }

  changeName(name: string): void {
    if (this.inFlight) return;
    this.set(changeName(this.current, name));
  }

  async submit(): Promise<void> {
    const sent = submitRequest(this.current, this.preview);
    if (!sent || this.inFlight || !this.open) return;
    const mode = this.current.mode as ImportMode;
    this.inFlight = true;
    this.set({ ...this.current, busy: true, error: "" });
    try {
      const reply = await this.request(sent.operation, sent.data);
      if (!this.open) return;
      if (sent.operation === "interaction_import_update_preview") {
        this.set({ ...this.current, review: reply as ProfileUpdateReview });
      } else {
        this.callbacks.onImported(reply as InteractionsModel, mode);
      }
    } catch (error) {
      if (!this.open) return;
      this.set({ ...this.current, error: errorText(error), review: null });
    } finally {
      this.inFlight = false;
      if (this.open) this.set({ ...this.current, busy: false });
    }
  }

  async cancel(): Promise<void> {
    if (this.inFlight || !this.open) return;
    this.inFlight = true;
    this.set({ ...this.current, busy: true, error: "" });
    try {
      await this.request("interaction_import_cancel", { importId: this.preview.importId });
      if (!this.open) return;
      this.callbacks.onCancelled();
    } catch (error) {
      if (!this.open) return;
      this.set({ ...this.current, error: errorText(error) });
    } finally {
      this.inFlight = false;
      if (this.open) this.set({ ...this.current, busy: false });
    }
  }

  /** The dialog went away: whatever answers from now on is dropped. */
  close(): void {
    this.open = false;
  }

  /** The same dialog is shown again (a remount of the same view). */
  reopen(): void {
    this.open = true;
  }
}
