// @vitest-environment jsdom
// The publication panel of a project: what it offers and says for each state
// of the main window's publication, and which model action each button starts.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../../app/i18n/language";
import { ConfirmationProvider } from "../../app/ui/confirmation";
import type { DynamicPublication, PublicationState } from "./publication";
import { PublicationPanel } from "./PublicationPanel";
import { createProject } from "./project";
import type { OverlayProject } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function fakeBroadcast(host: string, states: Map<string, PublicationState>) {
  return {
    subscribe: () => () => undefined,
    states: () => states,
    host: () => host,
    enable: vi.fn(async () => undefined),
    retry: vi.fn(async () => undefined),
    rotate: vi.fn(async () => undefined),
    revoke: vi.fn(async () => undefined),
    copy: vi.fn(async () => undefined),
  };
}

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  applyLanguage("fr");
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function show(project: OverlayProject, broadcast: ReturnType<typeof fakeBroadcast>, disabled = false) {
  act(() =>
    root.render(
      <ConfirmationProvider>
        <PublicationPanel project={project} broadcast={broadcast as unknown as DynamicPublication} disabled={disabled} />
      </ConfirmationProvider>,
    ),
  );
}

const byTestId = <E extends HTMLElement>(id: string) => host.querySelector<E>(`[data-testid="${id}"]`);
const link = "https://overlays.example/overlays/gifts/overlay?streamer=nova&token=ovl_x";

describe("publication panel", () => {
  const project = { ...createProject("Soirée"), width: 1200, height: 700 };
  const published = { ...project, broadcast: { streamer: "nova" } };
  const context = { project: project.id, revision: 3, link, published: true };

  it.each([
    ["signed out", "", project, undefined, { publish: true, disabled: true, text: "Connecte ton compte TikTok" }],
    ["published for another account", "nova", { ...project, broadcast: { streamer: "other" } }, undefined, { publish: true, disabled: false, text: "Créer le lien OBS" }],
    ["synced", "nova", published, { phase: "synced", context, error: "" }, { status: "À jour dans OBS", copy: true, text: "1200 × 700 pixels" }],
    ["syncing", "nova", published, { phase: "syncing", context, error: "" }, { status: "Synchronisation avec OBS…", copy: true }],
    ["without a state yet", "nova", published, undefined, { status: "Synchronisation avec OBS…", copy: false }],
    ["failing", "nova", published, { phase: "error", context, error: "Serveur injoignable." }, { status: "Synchronisation en attente", text: "Serveur injoignable. La dernière composition publiée reste affichée pendant une coupure réseau." }],
  ] as const)("%s", (_name, account, shown, state, want) => {
    const broadcast = fakeBroadcast(account, new Map(state ? [[project.id, state as PublicationState]] : []));
    show(shown, broadcast);
    const publish = byTestId<HTMLButtonElement>("gifts-publish");
    if ("publish" in want) {
      expect(publish?.disabled).toBe(want.disabled);
      expect(byTestId("gifts-broadcast-status")).toBeNull();
    } else {
      expect(publish).toBeNull();
      expect(byTestId("gifts-broadcast-status")?.textContent).toBe(want.status);
    }
    if ("copy" in want) expect(byTestId<HTMLButtonElement>("gifts-copy-link")?.disabled).toBe(!want.copy);
    if ("text" in want) expect(byTestId("gifts-broadcast")?.textContent).toContain(want.text);
  });

  it("starts the model's actions for this project and copies its link", async () => {
    const broadcast = fakeBroadcast("nova", new Map([[project.id, { phase: "synced", context, error: "" }]]));
    show(project, broadcast);
    act(() => byTestId("gifts-publish")!.click());
    expect(broadcast.enable).toHaveBeenCalledWith(project.id);

    show(published, broadcast);
    act(() => byTestId("gifts-retry-publish")!.click());
    expect(broadcast.retry).toHaveBeenCalledWith(project.id);
    await act(async () => byTestId("gifts-copy-link")!.click());
    expect(broadcast.copy).toHaveBeenCalledWith(link);
    expect(byTestId("gifts-broadcast")?.textContent).toContain("Lien OBS copié.");
  });

  it("offers nothing while the studio is busy or a sync runs", () => {
    const syncing = fakeBroadcast("nova", new Map([[project.id, { phase: "syncing", context, error: "" }]]));
    show(published, syncing);
    expect(byTestId<HTMLButtonElement>("gifts-retry-publish")?.disabled).toBe(true);
    show(project, fakeBroadcast("nova", new Map()), true);
    expect(byTestId<HTMLButtonElement>("gifts-publish")?.disabled).toBe(true);
  });
});
