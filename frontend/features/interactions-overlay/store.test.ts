import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import { createProject } from "./project";
import { DATABASE_NAME, FLUSH_FAILED, OBJECT_STORE, ProjectStore, RECORD_KEY, WRITE_FAILED } from "./store";
import { block } from "./test-ports";
import type { InteractionsWorkspace } from "./types";
import { UNREADABLE_WORKSPACE } from "./validate";

const noFonts = () => Promise.resolve();

function rawRecord(factory: IDBFactory): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = factory.open(DATABASE_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(OBJECT_STORE);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction(OBJECT_STORE).objectStore(OBJECT_STORE).get(RECORD_KEY);
      get.onsuccess = () => {
        open.result.close();
        resolve(get.result);
      };
    };
  });
}

async function putRaw(factory: IDBFactory, value: unknown): Promise<void> {
  const db = await new Promise<IDBDatabase>((resolve) => {
    const open = factory.open(DATABASE_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(OBJECT_STORE);
    open.onsuccess = () => resolve(open.result);
  });
  await new Promise<void>((resolve) => {
    const transaction = db.transaction(OBJECT_STORE, "readwrite");
    transaction.objectStore(OBJECT_STORE).put(value, RECORD_KEY);
    transaction.oncomplete = () => resolve();
  });
  db.close();
}

const withProject = (workspace: InteractionsWorkspace, name: string): InteractionsWorkspace => {
  const project = createProject(name);
  return { ...workspace, projects: [...workspace.projects, project], selected: project.id };
};

describe("project store", () => {
  it("starts a new workspace, keeps created and edited projects, and gives them back after a reload", async () => {
    const factory = new IDBFactory();
    const first = new ProjectStore({ indexedDB: factory, fonts: noFonts });
    await first.load();
    expect(first.saved).toBe(true);
    expect(first.workspace!.projects).toHaveLength(1);
    expect(await rawRecord(factory)).toBeUndefined();

    const created = withProject(first.workspace!, "Projet 2");
    void first.update(created);
    expect(first.saved).toBe(false);
    const edited = structuredClone(created);
    edited.projects[1].blocks.push(block({ text: "Rose" }));
    void first.update(edited);
    await first.flush();
    expect(first.saved).toBe(true);

    const second = new ProjectStore({ indexedDB: factory, fonts: noFonts });
    await second.load();
    expect(second.workspace).toEqual(edited);
  });

  it("keeps unreadable stored data untouched and writes nothing", async () => {
    const factory = new IDBFactory();
    const damaged = { version: 1, selected: "nulle-part", projects: [createProject("A")] };
    await putRaw(factory, damaged);
    const store = new ProjectStore({ indexedDB: factory, fonts: noFonts });
    await store.load();
    expect(store.workspace).toBeNull();
    expect(store.error).toBe(UNREADABLE_WORKSPACE);
    await store.update({ version: 1, selected: "x", projects: [] });
    await store.retry();
    expect(await rawRecord(factory)).toEqual(damaged);
  });

  it("fails the load when the fonts cannot be loaded", async () => {
    const store = new ProjectStore({ indexedDB: new IDBFactory(), fonts: () => Promise.reject("Une police d’overlay ne peut pas être chargée.") });
    await store.load();
    expect([store.workspace, store.error]).toEqual([null, "Une police d’overlay ne peut pas être chargée."]);
  });

  it("a failed write keeps the workspace shown, unsaved, with the error; the flush fails; a retry mends it", async () => {
    const factory = new IDBFactory();
    const store = new ProjectStore({ indexedDB: factory, fonts: noFonts });
    await store.load();
    const next = withProject(store.workspace!, "Projet 2");
    const realOpen = factory.open.bind(factory);
    let failWrites = true;
    factory.open = ((name: string, version?: number) => {
      const request = realOpen(name, version);
      if (!failWrites) return request;
      request.addEventListener("success", () => {
        const db = request.result;
        const transaction = db.transaction.bind(db);
        db.transaction = ((stores: string, mode?: IDBTransactionMode) => {
          const opened = transaction(stores, mode);
          queueMicrotask(() => opened.abort());
          return opened;
        }) as IDBDatabase["transaction"];
      });
      return request;
    }) as IDBFactory["open"];
    await store.update(next);
    expect(store.workspace).toBe(next);
    expect(store.saved).toBe(false);
    expect(store.error).toBe(WRITE_FAILED);
    await expect(store.flush()).rejects.toBe(FLUSH_FAILED);

    failWrites = false;
    await store.retry();
    expect([store.saved, store.error]).toEqual([true, ""]);
    await store.flush();
    expect(await rawRecord(factory)).toEqual(next);
  });

  it("an older write finishing does not mark a newer workspace saved", async () => {
    const store = new ProjectStore({ indexedDB: new IDBFactory(), fonts: noFonts });
    await store.load();
    const a = withProject(store.workspace!, "A");
    const b = withProject(a, "B");
    const states: boolean[] = [];
    store.subscribe(() => states.push(store.saved));
    const firstWrite = store.update(a);
    void store.update(b);
    await firstWrite;
    expect(store.saved).toBe(false);
    await store.flush();
    expect(store.saved).toBe(true);
    expect(states.filter(Boolean)).toHaveLength(1);
  });
});
