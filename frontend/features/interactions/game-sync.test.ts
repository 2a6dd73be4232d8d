import { describe, expect, it, vi } from "vitest";
import { defaultSnapshot } from "../../app/studio/defaults";
import { reduceEngineEvent } from "../../app/studio/rules";
import type { Snapshot } from "../../app/studio/types";
import { interactionsReplyTaker, withFreshGameSync } from "./game-sync";
import type { GameSync, InteractionRow, InteractionsModel } from "./types";

const SENT: GameSync = { status: "waiting", text: "Configuration envoyée au jeu…", instances: [], instanceId: "game-1" };
const APPLIED: GameSync = { status: "applied", text: "Configuration appliquée par le jeu.", instances: [], instanceId: "game-1" };

const row = (key: string): InteractionRow => ({ type: "NewChat", match: "", likesEvery: "", key, hold: 0, sound: "", volume: 1 });

function model(gameSync: GameSync | undefined, rows = [row("a")], selected = "Balloon Party"): InteractionsModel {
  const base: InteractionsModel = { enabled: true, active: false, selected, profiles: [selected, "Custom"], rows, region: "FR" };
  return gameSync ? { ...base, gameSync } : base;
}

const snapshot = (generation: number, interactions: InteractionsModel): Snapshot => ({ ...defaultSnapshot, generation, interactions });

/** The main window's snapshot state, changed the way React's updater would. */
function window(start: Snapshot) {
  let state = start;
  const setSnapshot = (update: (current: Snapshot) => Snapshot) => {
    state = update(state);
  };
  const event = (data: Snapshot) => setSnapshot((current) => reduceEngineEvent(current, { kind: "snapshot", data }, "—"));
  return { setSnapshot, event, state: () => state };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

describe("game link state after an interactions reply", () => {
  it("a save's reply that arrives after the event saying the game applied it does not leave the page on 'sent'", async () => {
    const studio = window(snapshot(26, model(SENT)));
    const engineNow = snapshot(27, model(APPLIED, [row("b")]));
    const read = vi.fn(() => Promise.resolve(engineNow));
    const take = interactionsReplyTaker(studio.setSnapshot, read);

    studio.event(engineNow);
    take(model(SENT, [row("b")])); // the reply of the save, overtaken on its way
    expect(studio.state().interactions.gameSync?.status).toBe("waiting");
    await settle();

    expect(read).toHaveBeenCalledTimes(1);
    expect(studio.state().interactions.gameSync).toEqual(APPLIED);
    expect(studio.state().interactions.rows).toEqual([row("b")]);
  });

  it.each([
    {
      name: "a read older than an event already taken",
      current: snapshot(30, model(SENT)),
      fresh: snapshot(28, model(APPLIED)),
      expected: SENT,
    },
    {
      name: "a read of another profile than the one now shown",
      current: snapshot(30, model(SENT)),
      fresh: snapshot(31, model(APPLIED, [row("a")], "Other")),
      expected: SENT,
    },
    {
      name: "a read as new as the current snapshot",
      current: snapshot(30, model(SENT)),
      fresh: snapshot(30, model(APPLIED)),
      expected: APPLIED,
    },
  ])("$name", ({ current, fresh, expected }) => {
    expect(withFreshGameSync(current, fresh).interactions.gameSync).toEqual(expected);
  });

  it("takes only the link's state from the read: rows stay the reply's", () => {
    const current = snapshot(30, model(SENT, [row("new")]));
    const next = withFreshGameSync(current, snapshot(31, model(APPLIED, [row("old")])));
    expect(next.interactions.rows).toEqual([row("new")]);
    expect(next.generation).toBe(30);
  });

  it("does not read again after the reply of a profile without a game", async () => {
    const studio = window(snapshot(3, model(undefined)));
    const read = vi.fn(() => Promise.resolve(snapshot(4, model(undefined))));
    interactionsReplyTaker(studio.setSnapshot, read)(model(undefined, [row("c")]));
    await settle();
    expect(read).not.toHaveBeenCalled();
    expect(studio.state().interactions.rows).toEqual([row("c")]);
  });

  it("keeps the reply's state when the read fails", async () => {
    const studio = window(snapshot(3, model(APPLIED)));
    interactionsReplyTaker(studio.setSnapshot, () => Promise.reject(new Error("[IPC_STOPPED] …")))(model(SENT));
    await settle();
    expect(studio.state().interactions.gameSync).toEqual(SENT);
  });
});
