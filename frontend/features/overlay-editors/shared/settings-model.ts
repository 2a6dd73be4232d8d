// The load / edit / save / live-poll / link cycle every hosted-overlay editor
// shares. The engine holds the settings; the editor shows them at once, saves
// every edit through its write queue, polls the overlay's live data while the
// live preview is on, and hands out the overlay's protected link.
//
// Every asynchronous result carries the generation it started in: a reload, an
// account change or closing the editor moves the generation on, and results of
// an older one change nothing.
import { useEffect, useState, useSyncExternalStore } from "react";
import { engineRequest, invokeCommand, isDesktop } from "../../../app/bridge";
import { FLUSH_TIMEOUT_TEXT, registerPendingSave } from "../../../app/pending-saves";
import { LatestWriteQueue } from "./latest-write-queue";
import { overlayLinkUrl, type OverlayScope } from "./link";

export const LIVE_POLL_PAUSE_MS = 2_000;
export const COPIED_TEXT = "Lien copié.";

/** What one overlay brings to the shared cycle. */
export interface OverlayKind<S, L> {
  /** The engine operation, e.g. "likes_overlay". */
  operation: string;
  /** The overlay's link scope, which is also the link objects' `overlay_id`. */
  scope: OverlayScope;
  normalise(value: unknown): S;
  emptyLive(): L;
  /** The "state" reply as the preview's live data. */
  readLive(reply: unknown): L;
}

/** The studio as the model reaches it; tests hand in a fake. */
export interface EditorPorts {
  desktop: boolean;
  engine(operation: string, data: Record<string, unknown>): Promise<unknown>;
  copyLink(link: string): Promise<unknown>;
}

export const studioPorts = (): EditorPorts => ({
  desktop: isDesktop(),
  engine: (operation, data) => engineRequest({ operation, data }),
  copyLink: (link) => invokeCommand("overlay_link", { action: "copy", link }),
});

export interface OverlayEditorState<S, L> {
  settings: S;
  streamer: string;
  link: string;
  loaded: boolean;
  saved: boolean;
  saving: boolean;
  error: string;
  /** The result of a copy (or of an editor's own action): shown in the notice place. */
  notice: string;
  /** The notice tells of a failure: shown there as an error, never as a success. */
  noticeFailed: boolean;
  live: boolean;
  liveData: L;
  busy: boolean;
}

export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export type LinkAction = "link_issue" | "link_revoke";

export class OverlaySettingsModel<S extends object, L> {
  readonly kind: OverlayKind<S, L>;
  private readonly ports: EditorPorts;
  private state: OverlayEditorState<S, L>;
  private generationValue = 0;
  private lastSave: Promise<boolean> = Promise.resolve(true);
  private readonly queue: LatestWriteQueue<{ streamer: string; settings: S }>;
  private readonly listeners = new Set<() => void>();
  private pollRun = 0;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(kind: OverlayKind<S, L>, ports: EditorPorts) {
    this.kind = kind;
    this.ports = ports;
    this.state = this.initialState();
    this.queue = new LatestWriteQueue(({ streamer, settings }) =>
      this.ports.engine(kind.operation, { action: "save", streamer, settings }),
    );
  }

  get desktop(): boolean {
    return this.ports.desktop;
  }

  get generation(): number {
    return this.generationValue;
  }

  isCurrent(generation: number): boolean {
    return generation === this.generationValue;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): OverlayEditorState<S, L> => this.state;

  /** Changes the shown state; editors use it for their own notices and errors. */
  update(change: Partial<OverlayEditorState<S, L>>): void {
    // A new notice is a success unless it says otherwise.
    const notice = "notice" in change && !("noticeFailed" in change) ? { noticeFailed: false } : {};
    this.state = { ...this.state, ...notice, ...change };
    for (const listener of this.listeners) listener();
  }

  private initialState(): OverlayEditorState<S, L> {
    return {
      settings: this.kind.normalise(undefined),
      streamer: "",
      link: "",
      loaded: !this.ports.desktop,
      saved: true,
      saving: false,
      error: "",
      notice: "",
      noticeFailed: false,
      live: false,
      liveData: this.kind.emptyLive(),
      busy: false,
    };
  }

  /** The link of a reply: none for null, else the checked URL (which may fail). */
  private linkOf(reply: unknown): string {
    return reply === null || reply === undefined ? "" : overlayLinkUrl(reply, this.kind.scope);
  }

  /** An engine request of this overlay with the current streamer. */
  request(action: string, extra: Record<string, unknown> = {}): Promise<unknown> {
    return this.ports.engine(this.kind.operation, { action, streamer: this.state.streamer, ...extra });
  }

  async load(): Promise<void> {
    this.generationValue += 1;
    const generation = this.generationValue;
    this.lastSave = Promise.resolve(true);
    this.state = this.initialState();
    this.stopPolling();
    this.update({});
    if (!this.ports.desktop) return;
    try {
      const reply = (await this.ports.engine(this.kind.operation, { action: "context" })) as Record<string, unknown> | null;
      if (!this.isCurrent(generation)) return;
      const streamer = typeof reply?.streamer === "string" ? reply.streamer : "";
      this.update({ settings: this.kind.normalise(reply?.settings), streamer, loaded: true });
      this.restartPolling();
      const link = await this.ports.engine(this.kind.operation, { action: "link_context", streamer });
      if (!this.isCurrent(generation)) return;
      this.update({ link: this.linkOf(link) });
    } catch (failure) {
      if (this.isCurrent(generation)) this.update({ error: failureText(failure) });
    }
  }

  /** The editor goes away: late replies are dropped and polling stops. */
  close(): void {
    this.generationValue += 1;
    this.stopPolling();
  }

  edit<K extends keyof S>(key: K, value: S[K] | unknown): void {
    this.replace({ ...this.state.settings, [key]: value });
  }

  /** Normalises a whole settings object and saves it in one write. */
  replace(settings: unknown): void {
    const next = this.kind.normalise(settings);
    this.update({ settings: next, error: "" });
    if (!this.ports.desktop) return;
    const generation = this.generationValue;
    this.update({ saved: false, saving: true });
    const completion = this.queue.submit({ streamer: this.state.streamer, settings: next });
    this.lastSave = completion;
    completion.then(
      (written) => {
        if (written && this.isCurrent(generation)) this.update({ saved: true, error: "", saving: false });
      },
      (failure: unknown) => {
        if (this.isCurrent(generation)) this.update({ error: failureText(failure), saved: false });
      },
    );
  }

  /** Waits for the newest save, following saves submitted meanwhile; fails when it did. */
  async newestSave(): Promise<void> {
    let awaited: Promise<boolean>;
    do {
      awaited = this.lastSave;
      await awaited;
    } while (awaited !== this.lastSave);
  }

  /** The flush the updates panel runs before an installation. */
  flush = async (): Promise<void> => {
    try {
      await this.newestSave();
    } catch {
      throw FLUSH_TIMEOUT_TEXT;
    }
    if (this.state.saving) throw FLUSH_TIMEOUT_TEXT;
  };

  setLive(live: boolean): void {
    if (live === this.state.live) return;
    this.update({ live });
    this.restartPolling();
  }

  private stopPolling(): void {
    this.pollRun += 1;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  private restartPolling(): void {
    this.stopPolling();
    const { live, loaded, streamer } = this.state;
    if (!live || !loaded || !this.ports.desktop || !streamer) return;
    const run = this.pollRun;
    const generation = this.generationValue;
    const polling = () => run === this.pollRun && this.isCurrent(generation);
    const tick = () => {
      this.pollTimer = null;
      this.request("state").then(
        (reply) => {
          if (polling()) this.update({ liveData: this.kind.readLive(reply) });
        },
        (failure: unknown) => {
          if (polling()) this.update({ error: failureText(failure) });
        },
      ).finally(() => {
        if (polling()) this.pollTimer = setTimeout(tick, LIVE_POLL_PAUSE_MS);
      });
    };
    tick();
  }

  /** Issues or revokes the link, once the newest settings reached the engine. */
  async changeLink(action: LinkAction): Promise<void> {
    const generation = this.generationValue;
    this.update({ busy: true, error: "" });
    try {
      try {
        await this.newestSave();
      } catch (failure) {
        if (this.isCurrent(generation)) this.update({ error: failureText(failure) });
        return;
      }
      if (!this.isCurrent(generation)) return;
      const reply = await this.request(action);
      if (this.isCurrent(generation)) this.update({ link: this.linkOf(reply) });
    } catch (failure) {
      if (this.isCurrent(generation)) this.update({ error: failureText(failure) });
    } finally {
      if (this.isCurrent(generation)) this.update({ busy: false });
    }
  }

  async copyLink(): Promise<void> {
    const { link } = this.state;
    if (!link) return;
    const generation = this.generationValue;
    try {
      await this.ports.copyLink(link);
      if (this.isCurrent(generation)) this.update({ notice: COPIED_TEXT });
    } catch (failure) {
      if (this.isCurrent(generation)) this.update({ notice: failureText(failure), noticeFailed: true });
    }
  }
}

/**
 * One model for the life of an editor: loaded when it opens and whenever the
 * signed-in account changes, closed when it goes away, and registered with the
 * pending-save registry while it is shown.
 */
export function useOverlaySettingsModel<S extends object, L>(
  kind: OverlayKind<S, L>,
  username: string,
  ports?: EditorPorts,
): [OverlayEditorState<S, L>, OverlaySettingsModel<S, L>] {
  const [model] = useState(() => new OverlaySettingsModel(kind, ports ?? studioPorts()));
  const state = useSyncExternalStore(model.subscribe, model.getState, model.getState);
  useEffect(() => {
    void model.load();
    return () => model.close();
  }, [model, username]);
  useEffect(() => registerPendingSave(model.flush), [model]);
  return [state, model];
}

/** Whether the controls are locked: page disabled, not loaded, or a link change running. */
export function isLocked(state: Pick<OverlayEditorState<object, unknown>, "loaded" | "busy">, disabled: boolean): boolean {
  return disabled || !state.loaded || state.busy;
}

export function saveStatusText(state: Pick<OverlayEditorState<object, unknown>, "loaded" | "saved">): string {
  if (!state.loaded) return "Chargement…";
  return state.saved ? "Modifications enregistrées automatiquement" : "Enregistrement automatique…";
}
