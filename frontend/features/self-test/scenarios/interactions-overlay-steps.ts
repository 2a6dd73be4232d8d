// What the interactions overlay scenarios share: the editor's saved state,
// typed values as a user commits them, the stored workspace read as another
// window would, and PNG pixels read back.
import { byTestId, nextFrame, typeInto, waitUntil } from "../helpers";
import { ProjectStore } from "../../interactions-overlay/store";
import type { InteractionsWorkspace, OverlayProject } from "../../interactions-overlay/types";

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

export function editorPanel(): HTMLElement | null {
  const found = byTestId("gifts-panel");
  return found && !found.hidden ? found : null;
}

/** Saved: the panel reports it and no part of the editor is locked. */
export function editorSaved(): boolean {
  return editorPanel()?.dataset.saved === "true" && document.querySelector("fieldset.gifts-fieldset:disabled") === null;
}

export function usable<E extends HTMLElement>(element: E | null): E | null {
  if (!element) return null;
  if ((element as unknown as { disabled?: boolean }).disabled) return null;
  return element.closest("fieldset:disabled") ? null : element;
}

/** A typed value: focused, set, its input handled at once, then left, as a user commits a field. */
export async function typeValue(field: Field, value: string | number): Promise<void> {
  field.focus({ preventScroll: true });
  typeInto(field, value);
  await nextFrame();
  let left = false;
  const onLeave = () => {
    left = true;
  };
  field.addEventListener("focusout", onLeave, { once: true });
  field.blur();
  field.removeEventListener("focusout", onLeave);
  // A window without the system's focus gets no blur from blur(): the view
  // hears it all the same, once (a second one would commit the value twice).
  if (!left) field.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  await nextFrame();
}

/** The stored workspace, read through a store of its own. */
export async function storedWorkspace(): Promise<InteractionsWorkspace | null> {
  const store = new ProjectStore();
  await store.load();
  return store.workspace;
}

export async function storedProjectNamed(name: string): Promise<OverlayProject | undefined> {
  return (await storedWorkspace())?.projects.find((project) => project.name === name);
}

export async function storedProjectById(id: string): Promise<OverlayProject | undefined> {
  return (await storedWorkspace())?.projects.find((project) => project.id === id);
}

/** The RGBA pixels of a PNG. */
export async function pngPixels(bytes: Uint8Array): Promise<ImageData> {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: "image/png" }));
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No 2D canvas");
  context.drawImage(bitmap, 0, 0);
  return context.getImageData(0, 0, bitmap.width, bitmap.height);
}

export function pixelAt(image: ImageData, x: number, y: number): [number, number, number, number] {
  const at = (Math.round(y) * image.width + Math.round(x)) * 4;
  return [image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3]];
}

/** A PNG of `size` px, transparent, with a square of `colour` at (16, 16). */
export async function squarePng(size: number, square: number, colour: string, name: string): Promise<File> {
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext("2d");
  if (context) {
    context.fillStyle = colour;
    context.fillRect(16, 16, square, square);
  }
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/png"));
  if (!blob) throw new Error("PNG encoding failed");
  return new File([blob], name, { type: "image/png" });
}

export async function waitSaved(text: string, limitMs: number, pauseMs: number): Promise<void> {
  await waitUntil(text, limitMs, pauseMs, editorSaved);
}
