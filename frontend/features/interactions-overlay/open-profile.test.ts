import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import type { OverlayProfile } from "../interactions/overlay-profiles";
import { createProfileOpener, findLinkedProject, LINKED_PROFILE_MISSING, PROJECT_LIMIT } from "./open-profile";
import { createProject } from "./project";
import { ProjectStore } from "./store";
import { fakeMeasurer, item, profile } from "./test-ports";
import type { OverlayProject } from "./types";

async function setUp(projects?: OverlayProject[], profiles: OverlayProfile[] = [profile("prof", [item("a"), item("b", { tone: "malus" })])]) {
  const store = new ProjectStore({ indexedDB: new IDBFactory(), fonts: () => Promise.resolve() });
  await store.load();
  if (projects) await store.update({ version: 1, selected: projects[0].id, projects });
  const log: string[] = [];
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const open = createProfileOpener({
    store,
    profiles: async () => profiles,
    prepare: async () => {
      await gate;
      return { assets: new Map(), missing: 0 };
    },
    opened: () => log.push("opened"),
    failed: (text) => log.push(`failed:${text}`),
    busy: (running) => log.push(running ? "busy" : "idle"),
    measurer: fakeMeasurer(),
  });
  return { store, open, log, release };
}

const linkedTo = (profileId: string, name: string): OverlayProject => ({
  ...createProject(name),
  source: { profileId, profileName: "P", excluded: [] },
});

describe("opening a profile's overlay", () => {
  it("two quick requests create one project, appended and selected", async () => {
    const { store, open, log, release } = await setUp();
    const first = open("prof");
    const second = open("prof");
    release();
    await Promise.all([first, second]);
    const workspace = store.workspace!;
    expect(workspace.projects).toHaveLength(2);
    expect(workspace.projects[1]).toMatchObject({ name: "Overlay · Profil prof", source: { profileId: "prof" } });
    expect(workspace.projects[1].blocks).toHaveLength(2);
    expect(workspace.selected).toBe(workspace.projects[1].id);
    expect(log).toEqual(["busy", "opened", "idle"]);
  });

  it("selects the existing project: the selected one when linked, else the last linked one", async () => {
    const [plain, older, newer] = [createProject("x"), linkedTo("prof", "old"), linkedTo("prof", "new")];
    const { store, open, log } = await setUp([plain, older, newer]);
    await open("prof");
    expect(store.workspace!.selected).toBe(newer.id);
    expect(store.workspace!.projects).toHaveLength(3);
    await store.update({ ...store.workspace!, selected: older.id });
    expect(findLinkedProject(store.workspace!, "prof")!.id).toBe(older.id);
    expect(log.filter((entry) => entry === "opened")).toHaveLength(1);
  });

  it.each([
    ["a profile the engine no longer lists", "absent", undefined, LINKED_PROFILE_MISSING],
    ["a workspace of 100 projects", "prof", Array.from({ length: 100 }, () => createProject("p")), PROJECT_LIMIT],
    ["a profile without ticked actions", "prof", undefined, "Coche d’abord « Activé dans l’overlay » sur les actions à inclure."],
  ])("reports %s and creates nothing", async (_name, id, projects, text) => {
    const profiles = text.startsWith("Coche") ? [profile("prof", [item("a", { enabled: false })])] : undefined;
    const { store, open, log, release } = await setUp(projects, profiles);
    release();
    const before = store.workspace!.projects.length;
    await open(id);
    expect(store.workspace!.projects).toHaveLength(before);
    expect(log).toEqual(["busy", `failed:${text}`, "idle"]);
  });
});
