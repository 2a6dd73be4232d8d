// What the interaction scenarios share: the page's rows and save status, keys
// pressed on an element as a user's, and the engine's stored rows.
import type { InteractionRow } from "../../../features/interactions/types";
import { byTestId, nextFrame, type Waiter } from "../helpers";
import { readSnapshot } from "./settings-shared";

export function interactionsPanel(): HTMLElement | null {
  return byTestId("interactions-panel") ?? document.querySelector<HTMLElement>(".interactions-panel");
}

export function rowButtons(): HTMLButtonElement[] {
  return Array.from(document.querySelectorAll<HTMLButtonElement>(".interaction-row"));
}

export function saveState(): string {
  return byTestId("interaction-save-status")?.dataset.state ?? "";
}

/** One animation frame, then the page reports its edits saved. */
export async function saved(wait: Waiter, step = "saved"): Promise<void> {
  await nextFrame();
  await wait(step, () => saveState() === "saved");
}

export function press(target: Element, key: string, modifiers: KeyboardEventInit = {}): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers }));
  target.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true, cancelable: true, ...modifiers }));
}

export async function storedRows(): Promise<InteractionRow[]> {
  return (await readSnapshot()).interactions.rows;
}
