import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OverlayProfile } from "../interactions/overlay-profiles";
import {
  base64Of,
  DynamicPublication,
  LINK_REVOKED,
  LINKED_PROFILE_UNREADABLE,
  PNG_TOO_LARGE,
  PUBLICATION_CONFLICT,
  publicationHost,
  RETRY_DELAY_MS,
  SLICE_BYTES,
  SYNC_DELAY_MS,
  type PublicationInputs,
  type PublicationPorts,
  type PublicationStore,
} from "./publication";
import { syncLinkedProject } from "./linked";
import { fakeMeasurer, item, profile, project } from "./test-ports";
import type { InteractionsWorkspace, OverlayProject } from "./types";

class FakeStore implements PublicationStore {
  workspace: InteractionsWorkspace | null;
  private readonly listeners = new Set<() => void>();
  constructor(projects: OverlayProject[]) {
    this.workspace = { version: 1, selected: projects[0].id, projects };
  }
  update(workspace: InteractionsWorkspace): void {
    this.workspace = workspace;
    for (const listener of this.listeners) listener();
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  edit(id: string, patch: Partial<OverlayProject>): void {
    const workspace = this.workspace!;
    this.update({ ...workspace, projects: workspace.projects.map((p) => (p.id === id ? { ...p, ...patch } : p)) });
  }
  project(id: string): OverlayProject | undefined {
    return this.workspace?.projects.find((p) => p.id === id);
  }
}

interface Call {
  action: string;
  streamer: string;
  project: string;
  [member: string]: unknown;
}

/** The engine's side of "dynamic_gifts": one revision and link per project. */
class FakeEngine {
  calls: Call[] = [];
  revision = new Map<string, number>();
  links = new Map<string, string>();
  /** Answers of "publish" to give instead of the normal one, in order. */
  publishReplies: Array<unknown | Error> = [];
  /** When set, every "chunk" waits for this promise. */
  chunkGate: Promise<void> | null = null;

  request = async (data: Record<string, unknown>): Promise<unknown> => {
    const call = data as Call;
    this.calls.push(call);
    const id = call.project;
    const context = () => ({
      project: id,
      revision: this.revision.get(id) ?? 0,
      link: this.links.get(id) ?? null,
      published: (this.revision.get(id) ?? 0) > 0,
    });
    switch (call.action) {
      case "context":
        return context();
      case "ensure":
      case "rotate":
        if (call.action === "rotate" || !this.links.has(id)) this.links.set(id, `https://overlays.test/${id}/${this.calls.length}`);
        return context();
      case "revoke":
        this.links.delete(id);
        return context();
      case "begin":
        return { upload: `u${this.calls.length}` };
      case "chunk":
        if (this.chunkGate) await this.chunkGate;
        return null;
      case "publish": {
        const replacement = this.publishReplies.shift();
        if (replacement instanceof Error) throw replacement;
        if (replacement !== undefined) return replacement;
        this.revision.set(id, (this.revision.get(id) ?? 0) + 1);
        return { ...context(), sha256: "ab".repeat(32) };
      }
      default:
        return null;
    }
  };

  actions(kind?: string): Call[] {
    return this.calls.filter((call) => kind === undefined || call.action === kind);
  }
}

const HOST = "alice";

function setup(
  projects: OverlayProject[],
  options: { png?: number; profiles?: () => Promise<OverlayProfile[]>; sync?: PublicationPorts["sync"] } = {},
) {
  const store = new FakeStore(projects);
  const engine = new FakeEngine();
  const rendered: OverlayProject[] = [];
  const ports: PublicationPorts = {
    request: engine.request,
    profiles: options.profiles ?? (() => Promise.resolve([])),
    prepare: () => Promise.resolve(new Map()),
    sync: options.sync ?? ((p) => p),
    render: (p) => {
      rendered.push(p);
      return Promise.resolve(new Uint8Array(options.png ?? 100).fill(7));
    },
    copy: () => Promise.resolve(null),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const model = new DynamicPublication(store, ports, true);
  const inputs: PublicationInputs = { host: HOST, disabled: false, interactions: { selected: "P", profiles: [], region: "FR", rows: [] } };
  return { store, engine, model, rendered, inputs };
}

const published = (patch: Partial<OverlayProject> = {}) => project({ broadcast: { streamer: HOST }, ...patch });
const phase = (model: DynamicPublication, id: string) => model.states().get(id)?.phase;
const settle = () => vi.advanceTimersByTimeAsync(SYNC_DELAY_MS);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("DynamicPublication", () => {
  it("shows syncing, then uploads once and shows synced; ten quick edits give one upload", async () => {
    const one = published();
    const { store, engine, model, inputs } = setup([one, project()]);
    engine.links.set(one.id, "https://overlays.test/link");
    model.setInputs(inputs);
    expect(phase(model, one.id)).toBe("syncing");
    expect(model.states().size).toBe(1);
    await settle();
    expect(phase(model, one.id)).toBe("synced");
    expect(engine.actions().map((call) => call.action)).toEqual(["context", "begin", "chunk", "publish"]);
    expect(engine.actions("begin")[0]).toMatchObject({ streamer: HOST, project: one.id, revision: 0 });
    expect(model.states().get(one.id)?.context).toMatchObject({ revision: 1, published: true, sha256: "ab".repeat(32) });

    engine.calls = [];
    for (let i = 0; i < 10; i += 1) {
      store.edit(one.id, { name: `Nom ${i}` });
      await vi.advanceTimersByTimeAsync(50);
    }
    await settle();
    expect(engine.actions("begin")).toHaveLength(1);
    expect(engine.actions("begin")[0].revision).toBe(1);
    // Nothing changed since: the cached signature keeps it synced without an upload.
    engine.calls = [];
    model.setInputs({ ...inputs, interactions: { ...inputs.interactions, region: "BE" } });
    await settle();
    expect(engine.actions("begin")).toHaveLength(0);
    expect(phase(model, one.id)).toBe("synced");
  });

  it("uploads only when the published page would change, over a scripted live", async () => {
    // A linked project published before the editor ever synced it: its blocks
    // are made by each synchronisation, not stored yet.
    const soiree = (text: string) => [
      profile("prof", [item("rose", { text: "Merci pour la rose" }), item("lion", { text, tone: "malus" })]),
    ];
    let profiles = soiree("Un lion !");
    const linked = published({ source: { profileId: "prof", profileName: "Soirée", excluded: [] } });
    const measurer = fakeMeasurer();
    const sync = (value: OverlayProject) => syncLinkedProject(value, profiles, new Map(), measurer);
    const { store, engine, model, inputs } = setup([linked, project({ id: "draft" })], { profiles: async () => structuredClone(profiles), sync });
    engine.links.set(linked.id, "https://overlays.test/link");
    // The studio hands over a new snapshot on every state change of a live.
    const rows = [{ id: "rose", enabled: true }, { id: "lion", enabled: true }];
    const snapshot = (region = "FR") => ({ ...inputs, interactions: { selected: "prof", profiles: [{ id: "prof" }], region, rows: structuredClone(rows) } });
    const uploads = () => engine.actions("begin").length;
    const phases: (string | undefined)[] = [];
    model.subscribe(() => phases.push(phase(model, linked.id)));

    model.setInputs(snapshot());
    await settle();
    expect(uploads()).toBe(1);
    expect(phase(model, linked.id)).toBe("synced");

    // Two hundred snapshots with the same content (viewers, likes, connection states): nothing to do.
    phases.length = 0;
    for (let i = 0; i < 200; i += 1) {
      model.setInputs(snapshot());
      await vi.advanceTimersByTimeAsync(100);
    }
    await settle();
    expect(uploads()).toBe(1);
    expect(phases).toEqual([]);

    // The editor opens and stores the synced blocks: the page would look the same.
    store.update({ ...store.workspace!, projects: store.workspace!.projects.map((entry) => (entry.id === linked.id ? sync(entry) : entry)) });
    await settle();
    expect(uploads()).toBe(1);
    // An unpublished project changes: nothing to upload either.
    store.edit("draft", { name: "Brouillon" });
    await settle();
    expect(uploads()).toBe(1);

    // The streamer edits an action's text during the live: exactly one upload, then quiet again.
    profiles = soiree("Le lion rugit");
    rows[1] = { ...rows[1], text: "Le lion rugit" } as (typeof rows)[number];
    model.setInputs(snapshot());
    await settle();
    for (let i = 0; i < 50; i += 1) {
      model.setInputs(snapshot());
      await vi.advanceTimersByTimeAsync(100);
    }
    await settle();
    expect(uploads()).toBe(2);
    expect(phase(model, linked.id)).toBe("synced");
  });

  it.each([
    { size: 1, indexes: [0] },
    { size: SLICE_BYTES, indexes: [0] },
    { size: 1_048_577, indexes: [0, 1, 2] },
  ])("sends a PNG of $size bytes as chunks $indexes, in order", async ({ size, indexes }) => {
    const one = published();
    const { engine, model, inputs } = setup([one], { png: size });
    engine.links.set(one.id, "link");
    model.setInputs(inputs);
    await settle();
    const chunks = engine.actions("chunk");
    expect(chunks.map((call) => call.index)).toEqual(indexes);
    const total = chunks.reduce((sum, call) => sum + Buffer.from(call.chunk as string, "base64").length, 0);
    expect(total).toBe(size);
    expect(chunks.every((call) => call.upload === "u2")).toBe(true);
  }, 60_000);

  it("refuses a PNG above 20 MiB before asking the engine anything", async () => {
    const one = published();
    const { engine, model, inputs } = setup([one], { png: 20 * 1024 * 1024 + 1 });
    engine.links.set(one.id, "link");
    model.setInputs(inputs);
    await settle();
    expect(model.states().get(one.id)).toMatchObject({ phase: "error", error: PNG_TOO_LARGE });
    expect(engine.actions("begin")).toHaveLength(0);
  }, 60_000);

  it("blocks a project on a conflict until the manual reload, then publishes again", async () => {
    const one = published();
    const { store, engine, model, inputs } = setup([one]);
    engine.links.set(one.id, "link");
    engine.publishReplies.push({ conflict: true });
    model.setInputs(inputs);
    await settle();
    expect(model.states().get(one.id)).toMatchObject({ phase: "conflict", error: PUBLICATION_CONFLICT });
    expect(engine.actions("cancel")).toHaveLength(1);

    engine.calls = [];
    store.edit(one.id, { name: "Changé" });
    await vi.advanceTimersByTimeAsync(SYNC_DELAY_MS + RETRY_DELAY_MS * 2);
    expect(engine.actions()).toEqual([]);
    expect(phase(model, one.id)).toBe("conflict");

    await model.retry(one.id);
    expect(engine.actions().map((call) => call.action)).toEqual(["context"]);
    await settle();
    expect(engine.actions("publish")).toHaveLength(1);
    expect(phase(model, one.id)).toBe("synced");
  });

  it("treats a context without a link as revoked", async () => {
    const one = published();
    const { engine, model, inputs } = setup([one]);
    model.setInputs(inputs);
    await settle();
    expect(model.states().get(one.id)).toMatchObject({ phase: "conflict", error: LINK_REVOKED });
    expect(engine.actions("begin")).toHaveLength(0);
  });

  it("shows an error on a failed upload and tries again 15 seconds later by itself", async () => {
    const one = published();
    const { engine, model, inputs } = setup([one]);
    engine.links.set(one.id, "link");
    engine.publishReplies.push(new Error("Error: [IPC_TIMEOUT] Le moteur n’a pas répondu."));
    model.setInputs(inputs);
    await settle();
    expect(model.states().get(one.id)).toMatchObject({ phase: "error", error: "[IPC_TIMEOUT] Le moteur n’a pas répondu." });
    expect(engine.actions("cancel")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS - 1);
    expect(engine.actions("publish")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + SYNC_DELAY_MS);
    expect(engine.actions("publish")).toHaveLength(2);
    expect(phase(model, one.id)).toBe("synced");
  });

  it.each([
    { name: "another account signs in", change: (inputs: PublicationInputs) => ({ ...inputs, host: "bob" }) },
    { name: "the studio starts closing", change: (inputs: PublicationInputs) => ({ ...inputs, disabled: true }) },
  ])("drops the rest of an upload and cancels it when $name", async ({ change }) => {
    const one = published();
    const { engine, model, inputs } = setup([one], { png: SLICE_BYTES * 3 });
    engine.links.set(one.id, "link");
    let open: () => void = () => undefined;
    engine.chunkGate = new Promise((resolve) => (open = resolve));
    model.setInputs(inputs);
    await settle();
    expect(engine.actions("chunk")).toHaveLength(1);
    model.setInputs(change(inputs));
    open();
    await vi.advanceTimersByTimeAsync(SYNC_DELAY_MS * 2);
    expect(engine.actions("chunk")).toHaveLength(1);
    expect(engine.actions("publish")).toHaveLength(0);
    // The upload the engine opened at "begin" (its reply "u2") is the one cancelled.
    expect(engine.actions("cancel")).toEqual([expect.objectContaining({ upload: "u2", project: one.id })]);
   }, 60_000);

  it("stops with the window and starts again where it was", async () => {
    const one = published();
    const { store, engine, model, inputs } = setup([one]);
    engine.links.set(one.id, "link");
    model.setInputs(inputs);
    model.dispose();
    await vi.advanceTimersByTimeAsync(SYNC_DELAY_MS * 3);
    expect(engine.actions()).toEqual([]);
    store.edit(one.id, { name: "Pendant l’arrêt" });
    model.start();
    await settle();
    expect(engine.actions("publish")).toHaveLength(1);
    expect(phase(model, one.id)).toBe("synced");
  });

  it("forgets every state when the account changes and syncs only the new host's projects", async () => {
    const mine = published();
    const theirs = project({ broadcast: { streamer: "bob" } });
    const { engine, model, inputs } = setup([mine, theirs]);
    engine.links.set(mine.id, "link");
    engine.links.set(theirs.id, "link");
    model.setInputs(inputs);
    await settle();
    expect([...model.states().keys()]).toEqual([mine.id]);
    engine.calls = [];
    model.setInputs({ ...inputs, host: "bob" });
    expect([...model.states().keys()]).toEqual([theirs.id]);
    await settle();
    expect(new Set(engine.actions().map((call) => call.project))).toEqual(new Set([theirs.id]));
    expect(engine.actions().every((call) => call.streamer === "bob")).toBe(true);
  });

  it("publishes with enable, stops with revoke, and skips a manual action pressed for another account", async () => {
    const one = project();
    const { store, engine, model, inputs } = setup([one]);
    model.setInputs(inputs);
    await model.enable(one.id);
    expect(store.project(one.id)?.broadcast).toEqual({ streamer: HOST });
    expect(model.states().get(one.id)?.context?.link).toMatch(/^https:/);
    await settle();
    expect(phase(model, one.id)).toBe("synced");

    const link = model.states().get(one.id)?.context?.link;
    await model.rotate(one.id);
    await settle();
    expect(model.states().get(one.id)?.context?.link).not.toBe(link);
    expect(engine.actions("publish")).toHaveLength(2);

    await model.revoke(one.id);
    expect(store.project(one.id)?.broadcast).toBeUndefined();
    expect(model.states().has(one.id)).toBe(false);

    const pending = model.enable(one.id);
    model.setInputs({ ...inputs, host: "bob" });
    await pending;
    expect(engine.actions("ensure")).toHaveLength(1);
    expect(store.project(one.id)?.broadcast).toBeUndefined();
  });

  it("keeps the published picture when the linked profile is unreadable or the profiles fail", async () => {
    const linked = published({ source: { profileId: "p1", profileName: "P", excluded: [] } });
    let profiles: () => Promise<OverlayProfile[]> = () => Promise.resolve([profile("p1", [], { error: "illisible" })]);
    const { engine, model, inputs } = setup([linked], { profiles: () => profiles() });
    engine.links.set(linked.id, "link");
    model.setInputs(inputs);
    await settle();
    expect(model.states().get(linked.id)).toMatchObject({ phase: "error", error: LINKED_PROFILE_UNREADABLE });
    profiles = () => Promise.reject(new Error("[ENGINE_REJECTED] Profils indisponibles."));
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS + SYNC_DELAY_MS);
    expect(model.states().get(linked.id)).toMatchObject({ phase: "error", error: "[ENGINE_REJECTED] Profils indisponibles." });
    expect(engine.actions("begin")).toHaveLength(0);
    profiles = () => Promise.resolve([profile("p1", [])]);
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS + SYNC_DELAY_MS);
    expect(phase(model, linked.id)).toBe("synced");
  });
});

describe("publication helpers", () => {
  it("takes the account, else the self-test host only under its flag", () => {
    expect(publicationHost("alice", true)).toBe("alice");
    expect(publicationHost("", true)).toBe("gifts_smoke");
    expect(publicationHost(null, false)).toBe("");
  });

  it("encodes bytes as base64 across its 8 KiB pieces", () => {
    const bytes = Uint8Array.from({ length: 20_000 }, (_, i) => (i * 31) % 256);
    expect(base64Of(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});
