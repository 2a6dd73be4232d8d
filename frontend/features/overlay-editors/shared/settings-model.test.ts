import { afterEach, describe, expect, it, vi } from "vitest";
import { FLUSH_TIMEOUT_TEXT } from "../../../app/pending-saves";
import { integerIn, oneOf, record } from "./normalise";
import { OverlaySettingsModel, saveStatusText, type EditorPorts, type OverlayKind } from "./settings-model";

interface Settings {
  size: number;
  font: string;
}

const kind: OverlayKind<Settings, { total: string }> = {
  operation: "likes_goals",
  scope: "likes-goals",
  normalise(value) {
    const input = record(value);
    return { size: integerIn(input.size, 10, 1, 100), font: oneOf(input.font, ["barlow", "anton"], "barlow") };
  },
  emptyLive: () => ({ total: "0" }),
  readLive: (reply) => ({ total: String(record(reply).total ?? "0") }),
};

const TOKEN = `ovl_${"a".repeat(43)}`;
const LINK = { overlay_id: "likes-goals", streamer: "luna", token: TOKEN };

interface Call {
  operation: string;
  data: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A fake engine whose requests wait until the test answers them. */
function fakeStudio(desktop = true) {
  const calls: Call[] = [];
  const copies: string[] = [];
  const ports: EditorPorts = {
    desktop,
    engine: (operation, data) => new Promise((resolve, reject) => calls.push({ operation, data, resolve, reject })),
    copyLink: async (link) => {
      copies.push(link);
      if (link.includes("refuse")) throw "Impossible de copier le lien";
    },
  };
  const pending = (action: string) => calls.filter((call) => call.data.action === action);
  const answer = async (action: string, value: unknown, index = -1) => {
    pending(action).at(index)!.resolve(value);
    await settle();
  };
  const fail = async (action: string, error: unknown, index = -1) => {
    pending(action).at(index)!.reject(error);
    await settle();
  };
  return { ports, calls, copies, pending, answer, fail };
}

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
};

async function loaded(studio = fakeStudio()) {
  const model = new OverlaySettingsModel(kind, studio.ports);
  void model.load();
  await studio.answer("context", { settings: { size: 200, font: "comic" }, streamer: "luna" });
  await studio.answer("link_context", LINK);
  return { model, studio };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("OverlaySettingsModel load", () => {
  it("normalises the engine's settings and builds the link", async () => {
    const { model } = await loaded();
    expect(model.getState()).toMatchObject({
      settings: { size: 100, font: "barlow" },
      streamer: "luna",
      loaded: true,
      saved: true,
      link: `https://overlays.korrin.fr/overlays/likes-goals/overlay?streamer=luna&token=${TOKEN}`,
    });
    expect(saveStatusText(model.getState())).toBe("Modifications enregistrées automatiquement");
  });

  it("a link object of another overlay shows the invalid-link text and offers no URL", async () => {
    const studio = fakeStudio();
    const model = new OverlaySettingsModel(kind, studio.ports);
    void model.load();
    await studio.answer("context", { settings: {}, streamer: "luna" });
    await studio.answer("link_context", { ...LINK, overlay_id: "top-gift" });
    expect(model.getState()).toMatchObject({ link: "", error: "Lien d’overlay invalide.", loaded: true });
  });

  it("drops the late reply of an older load", async () => {
    const studio = fakeStudio();
    const model = new OverlaySettingsModel(kind, studio.ports);
    void model.load();
    void model.load(); // the account changed meanwhile
    await studio.answer("context", { settings: { size: 50 }, streamer: "old" }, 0);
    expect(model.getState()).toMatchObject({ loaded: false, streamer: "" });
    await studio.answer("context", { settings: { size: 60 }, streamer: "new" }, 1);
    expect(model.getState()).toMatchObject({ loaded: true, streamer: "new", settings: { size: 60 } });
  });

  it("in a plain browser is loaded at once with the defaults and never calls the engine", async () => {
    const studio = fakeStudio(false);
    const model = new OverlaySettingsModel(kind, studio.ports);
    await model.load();
    model.edit("size", 55);
    model.setLive(true);
    await settle();
    expect(model.getState()).toMatchObject({ loaded: true, saved: true, settings: { size: 55 } });
    expect(studio.calls).toEqual([]);
  });
});

describe("OverlaySettingsModel saves", () => {
  it("three quick edits while a save runs send two saves, the third value last", async () => {
    const { model, studio } = await loaded();
    model.edit("size", 20);
    model.edit("size", 30);
    model.edit("size", 40);
    expect(studio.pending("save").map((call) => call.data.settings)).toEqual([{ size: 20, font: "barlow" }]);
    await studio.answer("save", null, 0);
    expect(model.getState().saved).toBe(false);
    expect(saveStatusText(model.getState())).toBe("Enregistrement automatique…");
    expect(studio.pending("save").map((call) => (call.data.settings as Settings).size)).toEqual([20, 40]);
    expect(studio.pending("save")[1].data.streamer).toBe("luna");
    await studio.answer("save", null, 1);
    expect(model.getState()).toMatchObject({ saved: true, saving: false, settings: { size: 40 } });
  });

  it("a failed save shows its error, blocks link changes, and a retry saves the same settings", async () => {
    const { model, studio } = await loaded();
    model.edit("font", "anton");
    await studio.fail("save", "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.");
    expect(model.getState()).toMatchObject({ saved: false, saving: true });
    expect(model.getState().error).toMatch(/^\[IPC_TIMEOUT\]/);
    await expect(model.flush()).rejects.toBe(FLUSH_TIMEOUT_TEXT);

    await model.changeLink("link_issue");
    expect(studio.pending("link_issue")).toEqual([]);
    expect(model.getState().busy).toBe(false);

    model.edit("font", model.getState().settings.font);
    expect(studio.pending("save").at(-1)!.data.settings).toEqual({ size: 100, font: "anton" });
    await studio.answer("save", null);
    expect(model.getState()).toMatchObject({ saved: true, saving: false, error: "" });
    await expect(model.flush()).resolves.toBeUndefined();
  });

  it("an older save failing while a newer one waits: the error shows, then the newer success clears it", async () => {
    const { model, studio } = await loaded();
    model.edit("size", 20);
    model.edit("size", 30);
    await studio.fail("save", "Sauvegarde refusée.", 0);
    expect(model.getState().error).toBe("Sauvegarde refusée.");
    await studio.answer("save", null, 1);
    expect(model.getState()).toMatchObject({ error: "", saved: true, settings: { size: 30 } });
  });

  it("a link change waits for the newest save, including one submitted while it waits", async () => {
    const { model, studio } = await loaded();
    model.edit("size", 20);
    const change = model.changeLink("link_revoke");
    expect(model.getState().busy).toBe(true);
    model.edit("size", 21);
    await studio.answer("save", null, 0);
    expect(studio.pending("link_revoke")).toEqual([]);
    await studio.answer("save", null, 1);
    expect(studio.pending("link_revoke")).toHaveLength(1);
    await studio.answer("link_revoke", null);
    await change;
    expect(model.getState()).toMatchObject({ link: "", busy: false });
  });

  it("copies through the shell and shows the result in the notice", async () => {
    const { model, studio } = await loaded();
    await model.copyLink();
    expect(studio.copies).toEqual([model.getState().link]);
    expect(model.getState().notice).toBe("Lien copié.");
  });
});

describe("OverlaySettingsModel live polling", () => {
  it("polls at once, then 2 s after each reply or failure, and stops when live preview is off", async () => {
    vi.useFakeTimers();
    const { model, studio } = await loadedWithFakeTimers();
    model.setLive(true);
    expect(studio.pending("state")).toHaveLength(1);
    studio.pending("state")[0].reject("Moteur occupé.");
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getState().error).toBe("Moteur occupé.");
    await vi.advanceTimersByTimeAsync(1_999);
    expect(studio.pending("state")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(studio.pending("state")).toHaveLength(2);
    studio.pending("state")[1].resolve({ total: "812" });
    await vi.advanceTimersByTimeAsync(0);
    expect(model.getState().liveData).toEqual({ total: "812" });
    model.setLive(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(studio.pending("state")).toHaveLength(2);
  });

  it("a reply arriving after the editor closed changes nothing", async () => {
    vi.useFakeTimers();
    const { model, studio } = await loadedWithFakeTimers();
    model.setLive(true);
    model.close();
    studio.pending("state")[0].resolve({ total: "9" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(model.getState().liveData).toEqual({ total: "0" });
    expect(studio.pending("state")).toHaveLength(1);
  });
});

async function loadedWithFakeTimers() {
  const studio = fakeStudio();
  const model = new OverlaySettingsModel(kind, studio.ports);
  void model.load();
  studio.pending("context")[0].resolve({ settings: {}, streamer: "luna" });
  await vi.advanceTimersByTimeAsync(0);
  studio.pending("link_context")[0].resolve(null);
  await vi.advanceTimersByTimeAsync(0);
  return { model, studio };
}
