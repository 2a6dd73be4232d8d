// @vitest-environment jsdom
// Opening an action on request of the interactions overlay editor: the page
// finds the overlay block's profile, selects it when needed and then the row.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmationProvider } from "../../app/ui/confirmation";
import { InteractionsPage, LINKED_ACTION_MISSING, type InteractionsPageProps, type LinkedActionRequest } from "./InteractionsPage";
import { newCustomRow } from "./model";
import type { InteractionsModel } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const withBlock = (match: string, id: string) => ({ ...newCustomRow(), match, overlay: { id, enabled: true, label: "", tone: "neutral" as const } });

const models: Record<string, InteractionsModel> = {
  Main: {
    enabled: true,
    active: false,
    selected: "Main",
    profiles: ["Main", "Other"],
    rows: [withBlock("Rose", "blk-1"), withBlock("Lion", "blk-2")],
    region: "",
    overlayProfileId: "op-main",
  },
  Other: {
    enabled: true,
    active: false,
    selected: "Other",
    profiles: ["Main", "Other"],
    rows: [withBlock("Paon", "blk-3"), withBlock("Ours", "blk-4"), withBlock("Loup", "blk-5")],
    region: "",
    overlayProfileId: "op-other",
  },
};

const overlayProfiles = [
  { id: "op-main", name: "Main", items: [{ id: "blk-1" }, { id: "blk-2" }] },
  { id: "op-other", name: "Other", items: [{ id: "blk-3" }, { id: "blk-4" }, { id: "blk-5" }, { id: "blk-gone" }] },
  { id: "op-broken", name: "Broken", error: "Profil illisible.", items: [{ id: "blk-9" }] },
];

let calls: { operation: string; data: Record<string, unknown> }[];
let root: Root;
let host: HTMLElement;

beforeEach(() => {
  calls = [];
  Object.defineProperty(window, "__BRINDLE_IPC__", {
    configurable: true,
    value: {
      label: "main",
      async invoke(command: string, args: { operation: string; data: Record<string, unknown> }) {
        if (command !== "engine_request") throw `Commande inconnue : ${command}`;
        calls.push(args);
        if (args.operation === "gift_overlay") return { profiles: overlayProfiles };
        if (args.operation === "interactions" && args.data.action === "select") return models[String(args.data.name)];
        throw "Opération inattendue.";
      },
      listen: () => 1,
      unlisten: () => undefined,
    },
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (window as { __BRINDLE_IPC__?: unknown }).__BRINDLE_IPC__;
});

function mount(overrides: Partial<InteractionsPageProps>) {
  let props: InteractionsPageProps = {
    value: models.Main,
    desktop: true,
    disabled: false,
    visible: true,
    simulationActive: false,
    onChange: vi.fn((model: InteractionsModel) => render({ value: model })),
    onError: vi.fn(),
    onNotice: vi.fn(),
    liveProfileTarget: null,
    overlayAvailable: true,
    overlayLoading: false,
    onOpenOverlay: vi.fn(),
    ...overrides,
  };
  function render(change: Partial<InteractionsPageProps>) {
    props = { ...props, ...change };
    root.render(
      <ConfirmationProvider>
        <InteractionsPage {...props} />
      </ConfirmationProvider>,
    );
  }
  act(() => render({}));
  return { props: () => props, render: (change: Partial<InteractionsPageProps>) => act(() => render(change)) };
}

const pressedRows = () => [...host.querySelectorAll(".interaction-row")].map((button) => button.getAttribute("aria-pressed") === "true");
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const request = (profileId: string, actionId: string, requestId: string): LinkedActionRequest => ({ profileId, actionId, requestId });

describe("linked action", () => {
  it("waits while the page is hidden, then selects the block's row of the shown profile", async () => {
    const page = mount({ visible: false, overlayTarget: request("op-main", "blk-2", "r1") });
    await settle();
    expect(calls).toEqual([]);
    page.render({ visible: true });
    await settle();
    await settle();
    expect(calls.map((call) => call.data.action)).toEqual(["profiles"]);
    expect(pressedRows()).toEqual([false, true]);
    expect(page.props().onError).not.toHaveBeenCalledWith(LINKED_ACTION_MISSING);
  });

  it("selects the block's profile first, then its row, once per request", async () => {
    const page = mount({ overlayTarget: request("op-other", "blk-4", "r2") });
    await settle();
    await settle();
    await settle();
    expect(calls.map((call) => call.data)).toEqual([{ action: "profiles" }, { action: "select", name: "Other" }]);
    expect(page.props().onChange).toHaveBeenCalledWith(models.Other);
    expect(pressedRows()).toEqual([false, true, false]);
    page.render({ value: { ...models.Other } });
    await settle();
    expect(calls).toHaveLength(2);
  });

  it.each([
    ["a block its profile no longer holds", request("op-other", "blk-gone", "r3"), [{ action: "profiles" }, { action: "select", name: "Other" }]],
    ["a profile that cannot be read", request("op-broken", "blk-9", "r4"), [{ action: "profiles" }]],
    ["an unknown overlay profile", request("op-none", "blk-1", "r5"), [{ action: "profiles" }]],
  ])("reports %s and changes nothing", async (_name, target, sent) => {
    const page = mount({ overlayTarget: target });
    await settle();
    await settle();
    await settle();
    expect(calls.map((call) => call.data)).toEqual(sent);
    expect(page.props().onError).toHaveBeenCalledWith(LINKED_ACTION_MISSING);
    expect(page.props().onChange).not.toHaveBeenCalled();
    expect(pressedRows()).toEqual([true, false]);
  });

  it("the overlay button opens the profile's overlay", () => {
    const page = mount({});
    const button = host.querySelector<HTMLButtonElement>('[data-testid="interaction-open-overlay"]');
    expect(button?.disabled).toBe(false);
    act(() => button?.click());
    expect(page.props().onOpenOverlay).toHaveBeenCalledWith("op-main");
    page.render({ overlayAvailable: false, value: { ...models.Main, rows: models.Main.rows.map((row) => ({ ...row, overlay: undefined })) } });
    expect(host.querySelector<HTMLButtonElement>('[data-testid="interaction-open-overlay"]')?.disabled).toBe(true);
  });
});
