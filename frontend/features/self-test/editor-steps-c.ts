// Steps the overlay-editor exercises share: reading the preview frames (same
// origin), setting a control by its test id the way a user does, reading the
// banners, and the link checks every editor with a protected link goes through.
import { invokeCommand } from "../../app/bridge";
import { fontCatalog } from "../overlay-editors/shared/fonts";
import { byTestId, typeInto } from "./helpers";

type Field = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** The document of a preview frame found by test id, once it has one. */
export function frameDocument(testid: string, root: ParentNode = document): Document | null {
  const frame = byTestId<HTMLIFrameElement>(testid, root);
  const doc = frame?.contentDocument ?? null;
  return doc && doc.readyState !== "loading" ? doc : null;
}

/** Sets the control with this test id; false while it is missing or disabled. */
export function setControl(testid: string, value: string | number): boolean {
  const field = byTestId<Field>(testid);
  if (!field || field.disabled || field.closest("fieldset:disabled")) return false;
  typeInto(field, value);
  return true;
}

/** Clicks the check box with this test id until it has the wanted state. */
export function setChecked(testid: string, checked: boolean): boolean {
  const box = byTestId<HTMLInputElement>(testid);
  if (!box || box.disabled) return false;
  if (box.checked !== checked) box.click();
  return true;
}

export const bannerText = (kind: "error" | "success"): string =>
  Array.from(document.querySelectorAll(`.banner.${kind} .banner-text`), (banner) => banner.textContent ?? "").join(" | ");

export function clickEnabled(testid: string): boolean {
  const button = byTestId<HTMLButtonElement>(testid);
  if (!button || button.disabled) return false;
  button.click();
  return true;
}

/** The options of a select as {value, text}, in any order of groups. */
export function optionPairs(select: HTMLSelectElement): string[] {
  return Array.from(select.options, (option) => `${option.value}\u0000${(option.textContent ?? "").trim()}`).sort();
}

export const catalogPairs = (): string[] => fontCatalog.map((font) => `${font.id}\u0000${font.label}`).sort();
export const catalogIds = (): string[] => fontCatalog.map((font) => font.id).sort();

export const sameList = (a: readonly string[], b: readonly string[]): boolean =>
  a.length === b.length && a.every((value, index) => value === b[index]);

/** Loads every catalogue family that has a file in `doc` at 700 and 32 px; the first that fails, or null. */
export async function missingFont(doc: Document): Promise<string | null> {
  for (const font of fontCatalog) {
    if (!font.file) continue;
    const spec = `700 32px "${font.family}"`;
    const faces = await doc.fonts.load(spec).catch(() => []);
    if (faces.length === 0 || !doc.fonts.check(spec)) return font.id;
  }
  return null;
}

/** Whether a canvas holds at least one pixel that is not fully transparent. */
export function canvasHasInk(canvas: HTMLCanvasElement | null): boolean {
  if (!canvas || canvas.width === 0 || canvas.height === 0) return false;
  const context = canvas.getContext("2d");
  if (!context) return false;
  const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
  for (let index = 3; index < data.length; index += 4) if (data[index] !== 0) return true;
  return false;
}

/** Whether `overlay_link` "copy" refuses the link; each refusal counts once. */
export async function copyRefused(link: string): Promise<boolean> {
  try {
    await invokeCommand("overlay_link", { action: "copy", link });
    return false;
  } catch {
    return true;
  }
}

/** The three forged links every protected link must be refused as: another host, a second token, another path. */
export function forgedLinks(link: string, thirdPath?: string): string[] {
  const other = new URL(link);
  other.host = "example.com";
  const doubled = new URL(link);
  doubled.searchParams.append("token", doubled.searchParams.get("token") ?? "x");
  const third = new URL(link);
  if (thirdPath) third.pathname = thirdPath;
  else third.hash = "#x";
  return [other.href, doubled.href, third.href];
}

/** A PNG picture of one colour, as a file the editors' file fields take. */
export async function solidPng(width: number, height: number, colour: string, name: string): Promise<File> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (context) {
    context.fillStyle = colour;
    context.fillRect(0, 0, width, height);
  }
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/png"));
  if (!blob) throw new Error("PNG encoding failed");
  return new File([blob], name, { type: "image/png" });
}

/** Hands files to a file field as a user's choice would. */
export function chooseFiles(input: HTMLInputElement, files: readonly File[]): void {
  const transfer = new DataTransfer();
  for (const file of files) transfer.items.add(file);
  input.files = transfer.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
}
