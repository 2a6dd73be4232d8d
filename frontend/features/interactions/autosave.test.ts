import { describe, expect, it } from "vitest";
import { FLUSH_INCOMPLETE_TEXT, InteractionAutosave } from "./autosave";
import { newCustomRow } from "./model";
import type { InteractionRow, InteractionsModel } from "./types";

const row = (key: string): InteractionRow => ({ ...newCustomRow(), key });

const model = (selected: string, rows: InteractionRow[]): InteractionsModel => ({
  enabled: true,
  active: false,
  selected,
  profiles: ["A", "B"],
  rows,
  region: "",
});

interface Call {
  profile: string;
  rows: InteractionRow[];
  resolve(reply?: InteractionsModel): void;
  reject(text: string): void;
}

// An engine whose save replies the test releases one by one.
function fakeEngine(desktop = true) {
  const calls: Call[] = [];
  let inFlight = 0;
  let most = 0;
  const link = {
    canSave: () => desktop,
    save: (profile: string, rows: InteractionRow[]) =>
      new Promise<InteractionsModel>((resolve, reject) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        const settle = () => (inFlight -= 1);
        calls.push({
          profile,
          rows,
          resolve: (reply) => {
            settle();
            resolve(reply ?? model(profile, rows));
          },
          reject: (text) => {
            settle();
            reject(text);
          },
        });
      }),
  };
  return { link, calls, most: () => most };
}

function setUp(desktop = true, rows: InteractionRow[] = [row("a")]) {
  const engine = fakeEngine(desktop);
  const store = new InteractionAutosave(engine.link, model("A", rows));
  const changes: InteractionsModel[] = [];
  const errors: string[] = [];
  const detach = store.attach({ onChange: (value) => changes.push(value), onError: (text) => errors.push(text) });
  return { engine, store, changes, errors, detach };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("InteractionAutosave", () => {
  it("saves forty quick edits one save at a time and ends with the last values", async () => {
    const { engine, store } = setUp();
    for (let i = 0; i < 40; i += 1) store.edit((rows) => [{ ...rows[0], match: `rapid-${i}` }]);
    store.edit((rows) => [{ ...rows[0], key: "space" }]);
    store.edit((rows) => [{ ...rows[0], volume: 1.43 }]);
    expect(engine.calls).toHaveLength(1);
    expect(engine.calls[0].rows[0].match).toBe("rapid-0");
    while (store.getView().saving) {
      engine.calls.at(-1)?.resolve();
      await settle();
    }
    expect(engine.most()).toBe(1);
    expect(engine.calls).toHaveLength(2);
    expect(engine.calls[1].rows[0]).toMatchObject({ match: "rapid-39", key: "space", volume: 1.43 });
    expect(store.getView()).toMatchObject({ dirty: false, saving: false, error: "" });
  });

  it("ignores an edit that changes nothing", () => {
    const { engine, store } = setUp();
    store.edit((rows) => rows.map((entry) => ({ ...entry })));
    expect(engine.calls).toHaveLength(0);
    expect(store.getView().version).toBe(0);
  });

  it("carries a newer edit past a failed save without reporting the failure", async () => {
    const { engine, store, errors } = setUp();
    store.edit([row("bad")]);
    store.edit([row("good")]);
    engine.calls[0].reject("Touche inconnue : bad");
    await settle();
    expect(engine.calls).toHaveLength(2);
    expect(engine.calls[1].rows[0].key).toBe("good");
    engine.calls[1].resolve();
    await settle();
    expect(store.getView()).toMatchObject({ dirty: false, error: "" });
    expect(errors.filter((text) => text !== "")).toEqual([]);
  });

  it("keeps a refused edit unsaved with its error, and a later edit saves again", async () => {
    const { engine, store, errors, changes } = setUp();
    store.edit([row("invalid_key")]);
    engine.calls[0].reject("Touche inconnue : invalid_key");
    await settle();
    expect(store.getView()).toMatchObject({ dirty: true, saving: false, error: "Touche inconnue : invalid_key" });
    expect(store.getView().rows[0].key).toBe("invalid_key");
    expect(errors.at(-1)).toBe("Touche inconnue : invalid_key");
    expect(changes).toEqual([]);
    const flushing = store.flush();
    engine.calls[1].reject("Touche inconnue : invalid_key");
    await expect(flushing).rejects.toBe("Touche inconnue : invalid_key");
    store.edit([row("k")]);
    expect(store.getView().error).toBe("");
    engine.calls[2].resolve(model("A", [{ ...row("k"), hold: 0 }]));
    await settle();
    expect(store.getView()).toMatchObject({ dirty: false, error: "" });
    expect(changes.at(-1)?.rows[0].key).toBe("k");
  });

  it("takes the engine's normalised rows unless a newer edit waits", async () => {
    const { engine, store } = setUp();
    store.edit([row("J")]);
    engine.calls[0].resolve(model("A", [row("j")]));
    await settle();
    expect(store.getView().rows[0].key).toBe("j");
    store.edit([row("K")]);
    store.edit([row("L")]);
    engine.calls[1].resolve(model("A", [row("k")]));
    await settle();
    expect(store.getView().rows[0].key).toBe("L");
    engine.calls[2].resolve(model("A", [row("l")]));
    await settle();
    expect(store.getView().rows[0].key).toBe("l");
  });

  it("drops a reply that arrives after a profile switch and then saves the new profile's edits", async () => {
    const { engine, store, changes } = setUp();
    store.edit([row("a2")]);
    store.receive(model("B", [row("b")]));
    expect(store.getView()).toMatchObject({ profile: "B", dirty: false });
    store.edit([row("b2")]);
    expect(engine.calls).toHaveLength(1);
    engine.calls[0].resolve(model("A", [row("a2")]));
    await settle();
    expect(changes).toEqual([]);
    expect(engine.calls).toHaveLength(2);
    expect(engine.calls[1]).toMatchObject({ profile: "B", rows: [row("b2")] });
    engine.calls[1].resolve();
    await settle();
    expect(store.getView()).toMatchObject({ profile: "B", dirty: false, saving: false });
  });

  it("adopts rows changed elsewhere only when nothing is unsaved", async () => {
    const { engine, store } = setUp();
    store.receive(model("A", [row("imported")]));
    expect(store.getView().rows[0].key).toBe("imported");
    store.edit([row("mine")]);
    store.receive(model("A", [row("other")]));
    expect(store.getView().rows[0].key).toBe("mine");
    engine.calls[0].reject("Refusé");
    await settle();
    store.receive(model("A", [row("other")]));
    expect(store.getView().rows[0].key).toBe("mine");
    store.discard(model("A", [row("other")]));
    expect(store.getView()).toMatchObject({ dirty: false, error: "", rows: [row("other")] });
  });

  it("flushes: resolves once saved, and fails outside the studio", async () => {
    const { engine, store } = setUp();
    await expect(store.flush()).resolves.toBeUndefined();
    store.edit([row("x")]);
    let done = false;
    const flushing = store.flush().then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    engine.calls[0].resolve();
    await flushing;
    expect(done).toBe(true);

    const browser = setUp(false);
    browser.store.edit([row("y")]);
    await expect(browser.store.flush()).rejects.toBe(FLUSH_INCOMPLETE_TEXT);
    expect(browser.engine.calls).toHaveLength(0);
  });

  it("keeps saving after the page went away but reports nothing", async () => {
    const { engine, store, changes, errors, detach } = setUp();
    store.edit([row("z")]);
    detach();
    engine.calls[0].resolve();
    await settle();
    store.edit([row("w")]);
    engine.calls[1].reject("Refusé");
    await settle();
    expect(changes).toEqual([]);
    expect(errors.filter((text) => text !== "")).toEqual([]);
    expect(store.getView().error).toBe("Refusé");
  });
});
