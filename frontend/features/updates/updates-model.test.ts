import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AUTOMATIC_CHECK_MS,
  UpdatesController,
  panelShown,
  progressAmount,
  type ProgressPayload,
  type UpdatesState,
} from "./updates-model";

type Answer = unknown | { error: string } | { hold: true };

// A shell that answers app_update from a queue per action, records the calls
// and lets the test push progress events.
function fakeShell({ smoke = false, answers = {} as Record<string, Answer[]> } = {}) {
  const calls: string[] = [];
  const held: { resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  let progress: ((payload: ProgressPayload) => void) | null = null;
  const bridge = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      if (command === "smoke_mode") return smoke;
      const action = String(args?.action);
      calls.push(action);
      const answer = answers[action]?.length ? answers[action].shift() : answers[action]?.[0];
      if (answer && typeof answer === "object" && "hold" in answer) {
        return new Promise((resolve, reject) => held.push({ resolve, reject }));
      }
      if (answer && typeof answer === "object" && "error" in answer) throw (answer as { error: string }).error;
      return answer ?? null;
    }),
    listen: vi.fn(async (_event: string, handler: (payload: ProgressPayload) => void) => {
      progress = handler;
      return async () => {
        progress = null;
      };
    }),
  };
  return {
    bridge,
    calls,
    release: (value: unknown = null) => held.shift()?.resolve(value),
    fail: (error: string) => held.shift()?.reject(error),
    progress: (payload: ProgressPayload) => progress?.(payload),
  };
}

const available = { status: "available", version: "0.28.0", notes: "Corrections." };

function controllerWith(shell: ReturnType<typeof fakeShell>, flush = () => Promise.resolve()) {
  const saves: string[] = [];
  const controller = new UpdatesController({
    bridge: shell.bridge,
    desktop: true,
    flushPendingSaves: async () => {
      await flush();
      saves.push("editors");
    },
  });
  controller.save = async () => void saves.push("workspace");
  return { controller, saves };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("automatic checks", () => {
  it("checks at start, then every 4 hours and no sooner", async () => {
    const shell = fakeShell({ answers: { check: [{ status: "current" }] } });
    const { controller } = controllerWith(shell);
    await controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls).toEqual(["check"]);
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_MS - 1);
    expect(shell.calls).toEqual(["check"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toEqual(["check", "check"]);
    controller.stop();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_MS * 2);
    expect(shell.calls).toEqual(["check", "check"]);
  });

  it("a view mounted, unmounted and mounted again checks once and keeps one timer", async () => {
    const shell = fakeShell({ answers: { check: [{ status: "current" }] } });
    const { controller } = controllerWith(shell);
    void controller.start();
    controller.stop();
    await controller.start();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_MS);
    expect(shell.calls).toEqual(["check", "check"]);
    controller.stop();
  });

  it("never checks by itself in self-test mode, but a press still does", async () => {
    const shell = fakeShell({ smoke: true, answers: { check: [{ status: "current" }] } });
    const { controller } = controllerWith(shell);
    await controller.start();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_MS * 2);
    expect(shell.calls).toEqual([]);
    await controller.check();
    expect(shell.calls).toEqual(["check"]);
    expect(controller.getState().update).toEqual({ status: "current" });
  });

  it("a dismissal lasts until the next successful check; a failed one keeps it", async () => {
    const shell = fakeShell({ answers: { check: [available, { error: "Impossible de vérifier les mises à jour. Réessaie plus tard." }, available] } });
    const { controller } = controllerWith(shell);
    await controller.check();
    controller.dismiss();
    expect(panelShown(controller.getState(), false)).toBe(false);
    expect(panelShown(controller.getState(), true)).toBe(true);
    await controller.check();
    expect(controller.getState()).toMatchObject({ dismissed: true, phase: "idle", error: "Impossible de vérifier les mises à jour. Réessaie plus tard." });
    await controller.check();
    expect(controller.getState()).toMatchObject({ dismissed: false, error: "" });
    expect(panelShown(controller.getState(), false)).toBe(true);
  });
});

describe("installation", () => {
  it("downloads with progress, flushes the editors then the workspace, then installs", async () => {
    const shell = fakeShell({ answers: { check: [available], download: [{ hold: true }], install: [{ status: "installing" }] } });
    const { controller, saves } = controllerWith(shell);
    await controller.start(); // follows the progress events and checks once
    await vi.advanceTimersByTimeAsync(0);
    const installing = controller.install();
    void controller.install(); // a second quick press starts nothing
    expect(controller.getState().phase).toBe("downloading");
    shell.progress({ received: 524_288, total: 2_097_152 });
    expect(controller.getState().progress).toEqual({ received: 524_288, total: 2_097_152 });
    expect(saves).toEqual([]);
    shell.release({ status: "ready" });
    await installing;
    expect(shell.calls).toEqual(["check", "download", "install"]);
    expect(saves).toEqual(["editors", "workspace"]);
    expect(controller.getState()).toMatchObject({ phase: "installing", error: "", update: { status: "ready" } });
    controller.stop();
  });

  it("installs only after a slow editor save finished", async () => {
    let finish!: () => void;
    const shell = fakeShell({ answers: { check: [{ ...available, status: "available" }], download: [{ status: "ready" }], install: [null] } });
    const { controller } = controllerWith(shell, () => new Promise<void>((resolve) => (finish = resolve)));
    await controller.check();
    const installing = controller.install();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().phase).toBe("saving");
    expect(shell.calls).not.toContain("install");
    finish();
    await installing;
    expect(shell.calls.at(-1)).toBe("install");
  });

  it("a live started during the download stops before saving; the next press goes straight to saving", async () => {
    const shell = fakeShell({ answers: { check: [available], download: [{ hold: true }], install: [null] } });
    const { controller, saves } = controllerWith(shell);
    await controller.check();
    const first = controller.install();
    controller.blocked = true;
    shell.release();
    await first;
    expect(controller.getState()).toMatchObject({ phase: "idle", update: { status: "ready" } });
    expect(saves).toEqual([]);
    await controller.install(); // still blocked: nothing
    expect(shell.calls).toEqual(["check", "download"]);
    controller.blocked = false;
    await controller.install();
    expect(shell.calls).toEqual(["check", "download", "install"]);
    expect(saves).toEqual(["editors", "workspace"]);
  });

  it.each([
    ["download", { download: [{ error: "Téléchargement ou signature invalide. Réessaie ; aucune installation n’a été lancée." }] }, () => Promise.resolve(), ["check", "download"]],
    ["editor flush", { download: [{ status: "ready" }] }, () => Promise.reject("Attends la sauvegarde des modifications avant l’installation."), ["check", "download"]],
    ["install", { download: [{ status: "ready" }], install: [{ error: "Termine les opérations en cours avant l’installation." }] }, () => Promise.resolve(), ["check", "download", "install"]],
  ] as const)("a failed %s shows its text and returns to idle", async (_step, answers, flush, calls) => {
    const shell = fakeShell({ answers: { check: [available], ...answers } as unknown as Record<string, Answer[]> });
    const { controller } = controllerWith(shell, flush);
    await controller.check();
    await controller.install();
    const state: UpdatesState = controller.getState();
    expect(state.phase).toBe("idle");
    expect(state.error).not.toBe("");
    expect(shell.calls).toEqual(calls);
  });
});

describe("progress text", () => {
  it.each([
    [{ received: 0, total: 0 }, "fr", { megabytes: "0,0" }],
    [{ received: 1_572_864, total: 0 }, "fr", { megabytes: "1,5" }],
    [{ received: 1_572_864, total: 0 }, "en", { megabytes: "1.5" }],
    [{ received: 1, total: 3 }, "fr", { percent: 33 }],
    [{ received: 999_999, total: 1_000_000 }, "fr", { percent: 100 }],
    [{ received: 5_000, total: 4_000 }, "fr", { percent: 100 }],
  ])("%o in %s", (progress, language, expected) => {
    expect(progressAmount(progress, language)).toEqual(expected);
  });
});
