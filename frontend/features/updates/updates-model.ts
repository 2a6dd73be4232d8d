// The front end's side of the self-update: one controller per main window that
// checks the release feed at start and every 4 hours, downloads with progress
// and, before the shell installs, waits until every editor saved its changes.
// It talks to the shell through the functions it is given, so tests drive it
// with a fake bridge and fake timers.

export type UpdateStatus = "current" | "available" | "ready";
export type UpdatePhase = "idle" | "checking" | "downloading" | "saving" | "installing";

export interface UpdateInfo {
  status: UpdateStatus;
  version?: string;
  notes?: string | null;
}

export interface UpdateProgress {
  received: number;
  total: number;
}

export interface UpdatesState {
  update: UpdateInfo | null;
  phase: UpdatePhase;
  error: string;
  dismissed: boolean;
  progress: UpdateProgress;
}

export interface ProgressPayload {
  received: number;
  total: number | null;
}

export interface UpdatesBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: ProgressPayload) => void): Promise<() => Promise<void>>;
}

export interface UpdatesOptions {
  bridge: UpdatesBridge;
  desktop: boolean;
  flushPendingSaves: () => Promise<void>;
}

export const AUTOMATIC_CHECK_MS = 14_400_000;
export const PROGRESS_EVENT = "app:update-progress";

export const initialUpdatesState: UpdatesState = {
  update: null,
  phase: "idle",
  error: "",
  dismissed: false,
  progress: { received: 0, total: 0 },
};

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function isAvailable(update: UpdateInfo | null): boolean {
  return update !== null && update.status !== "current";
}

/** The panel shows itself on the settings page, elsewhere only for an update not put off. */
export function panelShown(state: UpdatesState, settings: boolean): boolean {
  return settings || (isAvailable(state.update) && !state.dismissed);
}

/** The download's progress as the panel writes it: a percentage when the size is known, else megabytes. */
export function progressAmount(progress: UpdateProgress, language: string): { percent: number } | { megabytes: string } {
  if (progress.total > 0) return { percent: Math.min(100, Math.round((progress.received / progress.total) * 100)) };
  const megabytes = new Intl.NumberFormat(language, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(
    progress.received / 1_048_576,
  );
  return { megabytes };
}

export class UpdatesController {
  private state: UpdatesState = initialUpdatesState;
  private readonly listeners = new Set<() => void>();
  private busy = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private unlisten: (() => Promise<void>) | null = null;
  // Each start gets a number; a stop (or a later start) makes an earlier
  // start's pending steps do nothing, so a view mounted twice follows once.
  private run = 0;
  private running = false;
  /** The studio is busy, live or simulating: no installation. Kept current by the view. */
  blocked = false;
  /** The interactions-overlay workspace's flush, awaited after the editors'. */
  save: () => Promise<unknown> = () => Promise.resolve();

  constructor(private readonly options: UpdatesOptions) {}

  getState = (): UpdatesState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<UpdatesState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** Follows the progress events and, outside self-test mode, checks now and every 4 hours. */
  async start(): Promise<void> {
    if (this.running || !this.options.desktop) return;
    this.running = true;
    const run = ++this.run;
    const current = () => this.running && this.run === run;
    const { bridge } = this.options;
    try {
      const unlisten = await bridge.listen(PROGRESS_EVENT, (payload) => {
        this.set({ progress: { received: payload.received, total: payload.total ?? 0 } });
      });
      if (current()) this.unlisten = unlisten;
      else void unlisten();
    } catch {
      // Without progress events the download still runs; the bar stays indeterminate.
    }
    let selfTest = false;
    try {
      selfTest = (await bridge.invoke("smoke_mode")) === true;
    } catch {
      selfTest = false;
    }
    // A self-test run decides itself when the feed is asked.
    if (selfTest || !current()) return;
    void this.check();
    this.timer = setInterval(() => void this.check(), AUTOMATIC_CHECK_MS);
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    void this.unlisten?.();
    this.unlisten = null;
  }

  async check(): Promise<void> {
    if (this.busy || !this.options.desktop) return;
    this.busy = true;
    this.set({ phase: "checking", error: "" });
    try {
      const reply = (await this.options.bridge.invoke("app_update", { action: "check" })) as UpdateInfo;
      this.set({ update: reply, dismissed: false });
    } catch (error) {
      this.set({ error: failureText(error) });
    } finally {
      this.busy = false;
      this.set({ phase: "idle" });
    }
  }

  dismiss(): void {
    this.set({ dismissed: true });
  }

  async install(): Promise<void> {
    if (this.busy || this.blocked || !isAvailable(this.state.update)) return;
    this.busy = true;
    this.set({ error: "" });
    try {
      if (this.state.update?.status !== "ready") {
        this.set({ phase: "downloading", progress: { received: 0, total: 0 } });
        await this.options.bridge.invoke("app_update", { action: "download" });
        this.set({ update: { ...(this.state.update as UpdateInfo), status: "ready" } });
      }
      // A live or a simulation started during the download: the package stays
      // ready for a later press, nothing is installed now.
      if (this.blocked) {
        this.set({ phase: "idle" });
        return;
      }
      this.set({ phase: "saving" });
      await this.options.flushPendingSaves();
      await this.save();
      this.set({ phase: "installing" });
      await this.options.bridge.invoke("app_update", { action: "install" });
    } catch (error) {
      this.set({ error: failureText(error), phase: "idle" });
    } finally {
      this.busy = false;
    }
  }
}
