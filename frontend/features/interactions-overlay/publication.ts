// The live publication of interactions-overlay projects: the engine keeps a
// permanent protected link per project ("dynamic_gifts"), and this model
// uploads a fresh PNG of every published composition whenever the project,
// its linked profile or the interactions change. The main window owns one
// for the signed-in account; it runs whatever page is shown.
//
// Everything that talks to the engine runs in one promise chain, so two
// uploads never interleave and a revoke never lands inside an upload. Every
// step re-checks the run counter, the host and the disabled flag: work
// started for another account, or before the studio began closing, stops
// and its upload is cancelled on the engine.
import { engineRequest, invokeCommand, isDesktop } from "../../app/bridge";
import { requestOverlayProfiles, type OverlayProfile } from "../interactions/overlay-profiles";
import { failureText } from "../overlay-editors/shared/settings-model";
import { syncLinkedProject, type PreparedPictures } from "./linked";
import { prepareAssets } from "./pictures";
import { renderProjectPng } from "./png";
import type { InteractionsWorkspace, OverlayProject } from "./types";

export const SMOKE_HOST = "gifts_smoke";
export const PUBLICATION_CONFLICT =
  "Ce projet a changé en ligne ou son lien a été révoqué. Recharge son état ou renouvelle le lien.";
export const LINK_REVOKED = "Ce lien a été révoqué. Renouvelle-le pour reprendre la publication.";
export const LINKED_PROFILE_UNREADABLE = "Le profil lié est illisible. La composition publiée est conservée.";
export const PNG_TOO_LARGE = "Composition PNG trop volumineuse.";

export const MAX_PNG_BYTES = 20 * 1024 * 1024;
export const SLICE_BYTES = 512 * 1024;
export const SYNC_DELAY_MS = 700;
export const RETRY_DELAY_MS = 15_000;
const BASE64_PIECE = 8192;

/** A refusal that blocks automatic uploads of its project until a manual action. */
export class PublicationConflict extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PublicationConflict";
  }
}

export type PublicationPhase = "syncing" | "synced" | "conflict" | "error";
export type PublicationAction = "ensure" | "context" | "rotate" | "revoke";

/** The engine's publication context of a project, and whatever else it sends. */
export interface PublicationContext {
  project?: string;
  revision?: number;
  link?: string | null;
  published?: boolean;
  [member: string]: unknown;
}

export interface PublicationState {
  phase: PublicationPhase;
  context: PublicationContext | null;
  error: string;
}

/** What the model reads and writes of the project store. */
export interface PublicationStore {
  readonly workspace: InteractionsWorkspace | null;
  update(workspace: InteractionsWorkspace): void;
  subscribe(listener: () => void): () => void;
}

export interface PublicationPorts {
  /** One `dynamic_gifts` request. */
  request(data: Record<string, unknown>): Promise<unknown>;
  profiles(): Promise<OverlayProfile[]>;
  prepare(profiles: OverlayProfile[]): Promise<PreparedPictures>;
  sync(project: OverlayProject, profiles: readonly OverlayProfile[], assets: PreparedPictures): OverlayProject;
  render(project: OverlayProject): Promise<Uint8Array>;
  copy(link: string): Promise<unknown>;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** The interactions members whose change calls for a new synchronisation. */
export interface PublicationInteractions {
  selected?: unknown;
  profiles?: unknown;
  region?: unknown;
  rows?: unknown;
}

export interface PublicationInputs {
  host: string;
  disabled: boolean;
  interactions: PublicationInteractions | null | undefined;
}

interface CacheEntry {
  context: PublicationContext;
  signature: string;
  blocked: boolean;
}

export const pagePublicationPorts: PublicationPorts = {
  request: (data) => engineRequest({ operation: "dynamic_gifts", data }),
  profiles: () => requestOverlayProfiles(),
  prepare: async (profiles) => (await prepareAssets(profiles)).assets,
  sync: (project, profiles, assets) => syncLinkedProject(project, profiles, assets),
  render: (project) => renderProjectPng(project),
  copy: (link) => invokeCommand("overlay_link", { action: "copy", link }),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The host: the account's user name, else the self-test's when its flag is set. */
export function publicationHost(accountUsername: string | null | undefined, smokeGifts: boolean): string {
  if (accountUsername) return accountUsername;
  return smokeGifts ? SMOKE_HOST : "";
}

/** A failure as the panel shows it: its text, never with a leading "Error: ". */
export function publicationErrorText(failure: unknown): string {
  return failureText(failure).replace(/^Error: /, "");
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Equal content, whatever the objects: the studio hands over a new snapshot on every state change. */
export function sameContent(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((value, index) => sameContent(value, other[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && sameContent(left[key], right[key]));
}

/** A reply with `conflict` true is a conflict, whatever else it holds. */
function checked(reply: unknown): Record<string, unknown> {
  if (isObject(reply) && reply.conflict === true) throw new PublicationConflict(PUBLICATION_CONFLICT);
  return isObject(reply) ? reply : {};
}

export function base64Of(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += BASE64_PIECE) {
    text += String.fromCharCode(...bytes.subarray(at, at + BASE64_PIECE));
  }
  return btoa(text);
}

export class DynamicPublication {
  private readonly store: PublicationStore;
  private readonly ports: PublicationPorts;
  private readonly desktop: boolean;
  private readonly listeners = new Set<() => void>();
  private readonly cache = new Map<string, CacheEntry>();
  private stateMap = new Map<string, PublicationState>();
  private inputs: PublicationInputs = { host: "", disabled: true, interactions: null };
  private run = 0;
  private chain: Promise<void> = Promise.resolve();
  private manualActions = 0;
  private trigger: readonly unknown[] = [];
  private syncTimer: unknown = null;
  private retryTimer: unknown = null;
  private unsubscribe: (() => void) | null = null;
  private ended = true;

  constructor(store: PublicationStore, ports: PublicationPorts = pagePublicationPorts, desktop = isDesktop()) {
    this.store = store;
    this.ports = ports;
    this.desktop = desktop;
    this.start();
  }

  // ------------------------------------------------------------ reading

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The states by project id; a new map after every change. */
  states = (): ReadonlyMap<string, PublicationState> => this.stateMap;

  host = (): string => this.inputs.host;

  // ------------------------------------------------------------ inputs

  setInputs(inputs: PublicationInputs): void {
    if (inputs.host !== this.inputs.host) {
      // Another account: nothing of the previous one is shown or finished.
      this.run += 1;
      this.cache.clear();
      this.stateMap = new Map();
      this.cancelTimers();
      this.inputs = inputs;
      this.emit();
    } else {
      this.inputs = inputs;
    }
    this.considerSync();
  }

  /** (Re)starts following the store; a new model is started already. */
  start(): void {
    if (!this.ended) return;
    this.ended = false;
    this.trigger = [];
    this.unsubscribe = this.store.subscribe(() => this.considerSync());
    this.considerSync();
  }

  /** Ends the model's work: running work is dropped and nothing is scheduled until a new start. */
  dispose(): void {
    if (this.ended) return;
    this.ended = true;
    this.run += 1;
    this.cancelTimers();
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  // ------------------------------------------------------------ panel operations

  enable = (projectId: string): Promise<void> => this.manual(projectId, "ensure");
  retry = (projectId: string): Promise<void> => this.manual(projectId, "context");
  rotate = (projectId: string): Promise<void> => this.manual(projectId, "rotate");
  revoke = (projectId: string): Promise<void> => this.manual(projectId, "revoke");
  copy = async (link: string): Promise<void> => {
    await this.ports.copy(link);
  };

  // ------------------------------------------------------------ internals

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private setState(projectId: string, state: PublicationState): void {
    const next = new Map(this.stateMap);
    next.set(projectId, state);
    this.stateMap = next;
    this.emit();
  }

  private dropState(projectId: string): void {
    if (!this.stateMap.has(projectId)) return;
    const next = new Map(this.stateMap);
    next.delete(projectId);
    this.stateMap = next;
    this.emit();
  }

  private knownContext(projectId: string): PublicationContext | null {
    return this.cache.get(projectId)?.context ?? this.stateMap.get(projectId)?.context ?? null;
  }

  private published(host = this.inputs.host): OverlayProject[] {
    const workspace = this.store.workspace;
    if (!workspace || host === "") return [];
    return workspace.projects.filter((project) => project.broadcast?.streamer === host);
  }

  private cancelTimers(): void {
    if (this.syncTimer !== null) this.ports.clearTimer(this.syncTimer);
    if (this.retryTimer !== null) this.ports.clearTimer(this.retryTimer);
    this.syncTimer = null;
    this.retryTimer = null;
  }

  private enqueue(work: () => Promise<void>): Promise<void> {
    const next = this.chain.then(work, work);
    // The chain goes on whatever a step did.
    this.chain = next.catch(() => undefined);
    return next;
  }

  /** Schedules a synchronisation when something it depends on changed. */
  private considerSync(): void {
    if (this.ended) return;
    const interactions = this.inputs.interactions ?? {};
    // Compared by content: the studio replaces its whole snapshot on every
    // state change of a live, with nothing the composition shows changed.
    const trigger = [
      this.inputs.host,
      this.inputs.disabled,
      this.manualActions,
      interactions.selected,
      interactions.profiles,
      interactions.region,
      interactions.rows,
      ...this.published(),
    ];
    const same = trigger.length === this.trigger.length && trigger.every((value, index) => sameContent(value, this.trigger[index]));
    if (same) return;
    this.trigger = trigger;
    if (!this.desktop || this.inputs.host === "" || this.inputs.disabled) return;
    this.schedule();
  }

  private schedule(): void {
    const published = this.published();
    if (published.length === 0) return;
    for (const project of published) {
      if (this.cache.get(project.id)?.blocked) continue;
      this.setState(project.id, { phase: "syncing", context: this.knownContext(project.id), error: "" });
    }
    this.cancelTimers();
    const run = this.run;
    const host = this.inputs.host;
    this.syncTimer = this.ports.setTimer(() => {
      this.syncTimer = null;
      void this.enqueue(() => this.synchronise(run, host));
    }, SYNC_DELAY_MS);
  }

  private scheduleRetry(): void {
    if (this.retryTimer !== null) this.ports.clearTimer(this.retryTimer);
    this.retryTimer = this.ports.setTimer(() => {
      this.retryTimer = null;
      if (!this.ended && !this.inputs.disabled) this.schedule();
    }, RETRY_DELAY_MS);
  }

  private validity(run: number, host: string): () => boolean {
    return () => !this.ended && run === this.run && host === this.inputs.host && !this.inputs.disabled;
  }

  private async synchronise(run: number, host: string): Promise<void> {
    const valid = this.validity(run, host);
    if (!valid()) return;
    const published = this.published(host);
    if (published.length === 0) return;

    let profiles: OverlayProfile[] = [];
    let assets: PreparedPictures = new Map();
    if (published.some((project) => project.source)) {
      try {
        profiles = await this.ports.profiles();
        if (!valid()) return;
        assets = await this.ports.prepare(profiles.filter((profile) => profile.error === undefined));
      } catch (failure) {
        if (!valid()) return;
        const error = publicationErrorText(failure);
        for (const project of published) {
          if (this.cache.get(project.id)?.blocked) continue;
          this.setState(project.id, { phase: "error", context: this.knownContext(project.id), error });
        }
        this.scheduleRetry();
        return;
      }
      if (!valid()) return;
    }

    let retry = false;
    for (const original of published) {
      if (!valid()) return;
      const id = original.id;
      if (this.cache.get(id)?.blocked) continue;
      try {
        const outcome = await this.synchroniseProject(original, profiles, assets, host, valid);
        if (outcome === "stopped") return;
      } catch (failure) {
        if (!valid()) return;
        if (failure instanceof PublicationConflict) {
          const entry = this.cache.get(id);
          if (entry) entry.blocked = true;
          else this.cache.set(id, { context: this.knownContext(id) ?? {}, signature: "", blocked: true });
          this.setState(id, { phase: "conflict", context: this.knownContext(id), error: failure.message });
        } else {
          this.setState(id, { phase: "error", context: this.knownContext(id), error: publicationErrorText(failure) });
          retry = true;
        }
      }
    }
    if (retry && valid()) this.scheduleRetry();
  }

  private async synchroniseProject(
    original: OverlayProject,
    profiles: readonly OverlayProfile[],
    assets: PreparedPictures,
    host: string,
    valid: () => boolean,
  ): Promise<"done" | "stopped"> {
    const id = original.id;
    const source = original.source;
    const profile = source ? profiles.find((entry) => entry.id === source.profileId) : undefined;
    if (profile && profile.error !== undefined) throw new Error(LINKED_PROFILE_UNREADABLE);
    const project = source ? this.ports.sync(original, profiles, assets) : original;
    const signature = JSON.stringify(project);
    const known = this.cache.get(id);
    if (known && known.signature === signature) {
      this.setState(id, { phase: "synced", context: known.context, error: "" });
      return "done";
    }
    this.setState(id, { phase: "syncing", context: this.knownContext(id), error: "" });

    let entry = known;
    if (!entry) {
      const context = checked(await this.ports.request({ action: "context", streamer: host, project: id }));
      if (!valid()) return "stopped";
      entry = { context, signature: "", blocked: false };
      this.cache.set(id, entry);
    }
    if (!entry.context.link) throw new PublicationConflict(LINK_REVOKED);
    const png = await this.ports.render(project);
    if (!valid()) return "stopped";
    if (!this.published(host).some((candidate) => candidate.id === id)) return "done";
    const reply = await this.upload(png, entry.context, host, id, valid);
    if (reply === null) return "stopped";
    entry.context = { ...entry.context, ...reply };
    entry.signature = signature;
    this.setState(id, { phase: "synced", context: entry.context, error: "" });
    return "done";
  }

  /** The upload of one PNG; null when it stopped because the run lost its validity. */
  private async upload(
    png: Uint8Array,
    context: PublicationContext,
    host: string,
    projectId: string,
    valid: () => boolean,
  ): Promise<Record<string, unknown> | null> {
    if (png.length > MAX_PNG_BYTES) throw new Error(PNG_TOO_LARGE);
    const begun = await this.ports.request({
      action: "begin",
      streamer: host,
      project: context.project ?? projectId,
      revision: context.revision ?? 0,
    });
    const upload = isObject(begun) ? begun.upload : undefined;
    if (isObject(begun) && begun.conflict === true) throw new PublicationConflict(PUBLICATION_CONFLICT);
    let done = false;
    try {
      for (let index = 0, at = 0; at < png.length; index += 1, at += SLICE_BYTES) {
        if (!valid()) return null;
        const chunk = base64Of(png.subarray(at, at + SLICE_BYTES));
        await this.ports.request({ action: "chunk", streamer: host, project: projectId, upload, index, chunk });
      }
      if (!valid()) return null;
      const reply = checked(await this.ports.request({ action: "publish", streamer: host, project: projectId, upload }));
      done = true;
      return reply;
    } finally {
      if (!done) {
        await this.ports.request({ action: "cancel", streamer: host, project: projectId, upload }).catch(() => undefined);
      }
    }
  }

  private manual(projectId: string, action: PublicationAction): Promise<void> {
    const host = this.inputs.host;
    const run = this.run;
    return this.enqueue(async () => {
      const valid = this.validity(run, host);
      if (!valid() || !this.store.workspace) return;
      this.setState(projectId, { phase: "syncing", context: this.knownContext(projectId), error: "" });
      try {
        const context = checked(await this.ports.request({ action, streamer: host, project: projectId }));
        if (!valid()) return;
        this.cache.set(projectId, { context, signature: "", blocked: false });
        if (action === "revoke") {
          this.cache.delete(projectId);
          this.dropState(projectId);
          this.writeBroadcast(projectId, undefined);
          return;
        }
        this.writeBroadcast(projectId, { streamer: host });
        this.setState(projectId, { phase: "syncing", context, error: "" });
        this.manualActions += 1;
        this.considerSync();
      } catch (failure) {
        if (!valid()) return;
        const conflict = failure instanceof PublicationConflict;
        this.setState(projectId, {
          phase: conflict ? "conflict" : "error",
          context: this.knownContext(projectId),
          error: publicationErrorText(failure),
        });
      }
    });
  }

  private writeBroadcast(projectId: string, broadcast: { streamer: string } | undefined): void {
    const workspace = this.store.workspace;
    if (!workspace) return;
    const project = workspace.projects.find((candidate) => candidate.id === projectId);
    if (!project || project.broadcast?.streamer === broadcast?.streamer) return;
    const next: OverlayProject = { ...project };
    if (broadcast) next.broadcast = broadcast;
    else delete next.broadcast;
    this.store.update({ ...workspace, projects: workspace.projects.map((candidate) => (candidate === project ? next : candidate)) });
  }
}
