// Reordering the actions of a profile, as the native actions and the autosave
// scenarios both check it: a drag onto the lower edge of the last entry moves
// the first row to the end with the selection following its rows, Alt+ArrowUp
// lifts a row by one, a drag back restores the order, and a drag that ends
// before its drop changes nothing. Every step is read back from the engine.
import type { JsonValue } from "../../../app/bridge";
import { pause, waiter } from "../helpers";
import { selectRow } from "./game-profile";
import { press, rowButtons, saveState, storedRows } from "./interactions-shared";

export const reorderWait = waiter("Action reorder save timed out", 10_000, 25, false);

export const same = (left: unknown, right: unknown) => JSON.stringify(left) === JSON.stringify(right);

function entries(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>(".interaction-entry"));
}

export function pressedIndexes(): number[] {
  return rowButtons().flatMap((row, index) => (row.getAttribute("aria-pressed") === "true" ? [index] : []));
}

export function ctrlClick(element: HTMLElement): void {
  element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));
}

function drag(type: string, target: Element, transfer: DataTransfer, clientY: number): void {
  target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer, clientY }));
}

/** Drags a row onto a vertical position of the list; without `drop` the drag ends where it is, unfinished. */
async function dragRow(from: number, clientY: number, drop: boolean, marker?: string): Promise<void> {
  const source = entries()[from];
  const box = document.querySelector(".interaction-list-box");
  if (!source || !box) throw new Error("Reorder fixture needs three actions");
  const transfer = new DataTransfer();
  drag("dragstart", source, transfer, clientY);
  await new Promise((done) => requestAnimationFrame(done));
  drag("dragover", box, transfer, clientY);
  if (marker) {
    await reorderWait("marker", () => document.querySelector(`.interaction-entry.${marker}`)).catch(() => {
      throw new Error("Drop position is not visible");
    });
  }
  if (drop) drag("drop", box, transfer, clientY);
  drag("dragend", source, transfer, clientY);
}

/** Saved and no drag under way. */
const settled = () => saveState() === "saved" && !document.querySelector(".interaction-list-box.dragging");

export async function checkReorder(): Promise<JsonValue> {
  const before = await storedRows();
  if (rowButtons().length < 3 || before.length < 3) throw new Error("Reorder fixture needs three actions");
  const last = before.length - 1;
  await selectRow(reorderWait, 0);
  ctrlClick(rowButtons()[last]);
  await reorderWait("selection", () => same(pressedIndexes(), [0, last]));

  // The first row onto the lower edge of the last entry: it lands at the end.
  const lastBox = entries()[last].getBoundingClientRect();
  await dragRow(0, lastBox.bottom - 2, true, "drop-after");
  await new Promise((done) => requestAnimationFrame(done));
  await reorderWait("drag saved", settled);
  await pause(220);
  const moved = [...before.slice(1), before[0]];
  if (!same(await storedRows(), moved)) throw new Error("Drag order was not persisted by the engine");
  const pressed = pressedIndexes();
  if (!same(pressed, [last - 1, last])) throw new Error(`Reorder changed selected actions: ${pressed.join(",")}`);

  // Alt+ArrowUp on the last row moves it up by one.
  press(rowButtons()[last], "ArrowUp", { altKey: true });
  const lifted = [...moved.slice(0, last - 1), moved[last], moved[last - 1]];
  await reorderWait("keyboard saved", async () => settled() && same(await storedRows(), lifted)).catch(() => {
    throw new Error("Keyboard reorder lost the action");
  });

  // Back above the first row: the order the profile started with.
  await dragRow(last - 1, entries()[0].getBoundingClientRect().top + 2, true);
  await reorderWait("restore saved", async () => settled() && same(await storedRows(), before)).catch(() => {
    throw new Error("Restoring order changed action settings");
  });

  // A drag that ends before its drop changes nothing.
  await dragRow(0, entries()[last].getBoundingClientRect().bottom - 2, false);
  await pause(220);
  await reorderWait("cancelled drag", settled);
  if (!same(await storedRows(), before)) throw new Error("Cancelled drag persisted a change");

  await selectRow(reorderWait, 0);
  return { drag_saved: true, selection_preserved: true, keyboard_saved: true, settings_preserved: true, cancelled_unchanged: true };
}
