// @vitest-environment jsdom
// Where the focus goes once a confirmation is answered: back to the element
// that had it, unless another element was focused before the next frame.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmationProvider, useConfirmation } from "./confirmation";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let ask: ReturnType<typeof useConfirmation> = () => Promise.resolve(false);
function Asker() {
  ask = useConfirmation();
  return (
    <>
      <input data-testid="first" />
      <input data-testid="second" />
    </>
  );
}

let host: HTMLDivElement;
let root: Root;
let frames: FrameRequestCallback[] = [];
const field = (id: string) => host.querySelector<HTMLInputElement>(`[data-testid="${id}"]`)!;

beforeEach(() => {
  // jsdom has the element but not its modal behaviour.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.removeAttribute("open");
  };
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root.render(
      <ConfirmationProvider>
        <Asker />
      </ConfirmationProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

describe("focus after a confirmation", () => {
  it.each([
    ["nothing focused meanwhile: back to the field", null, "first"],
    ["another field focused before the frame: it keeps the focus", "second", "second"],
  ])("%s", async (_case, focusedMeanwhile, expected) => {
    field("first").focus();
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = ask({ title: "Supprimer ?", message: "Le profil sera supprimé." });
    });
    act(() => host.ownerDocument.querySelector<HTMLButtonElement>('[data-testid="confirmation-confirm"]')!.click());
    expect(await answer).toBe(true);
    // The dialog is gone; its focus with it.
    (document.activeElement as HTMLElement | null)?.blur();
    if (focusedMeanwhile) field(focusedMeanwhile).focus();
    act(() => frames.splice(0).forEach((callback) => callback(0)));
    expect(document.activeElement).toBe(field(expected));
  });
});
