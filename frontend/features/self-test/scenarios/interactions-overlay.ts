// The interactions overlay scenario: a project made through the editor's own
// controls (name, size, a block with its picture), duplicated and undone,
// moved with the pointer and the keyboard, named in both languages, exported
// as PNG, and found again in the local store on the next run.
import { setLanguagePreference, languagePreference } from "../../../app/i18n/language";
import { chooseTheme } from "../../../app/theme";
import { renderProjectPng } from "../../interactions-overlay/png";
import { validateWorkspace } from "../../interactions-overlay/validate";
import type { OverlayProject } from "../../interactions-overlay/types";
import type { Scenario } from "../context";
import { chooseFiles } from "../editor-steps-c";
import { byTestId, chooseOption, frames, nextFrame, waitUntil } from "../helpers";
import { checkViewLayouts } from "../layout";
import { groupEditing, textPlacement } from "./interactions-overlay-group";
import {
  editorPanel,
  editorSaved,
  pixelAt,
  storedWorkspace,
  pngPixels,
  squarePng,
  storedProjectById,
  storedProjectNamed,
  typeValue,
  usable,
} from "./interactions-overlay-steps";

const LIMIT_MS = 12_000;
const PAUSE_MS = 30;
const TIMEOUT = "Interactions overlay timed out: ";
const SAVED_NAME = "Gifts smoke saved";
const BLOCK_TEXT = "Rose → action test";
const MAGENTA = "#ff0080";

const check = (holds: boolean, text: string): void => {
  if (!holds) throw new Error(text);
};

export async function waitStep<T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>): Promise<T> {
  const value = await waitUntil(`${TIMEOUT}${step}`, LIMIT_MS, PAUSE_MS, probe);
  await nextFrame();
  return value;
}

const blocks = () => Array.from(document.querySelectorAll<SVGGElement>('[data-testid="gifts-block"]'));
const selectedProjectId = () => editorPanel()?.dataset.projectId ?? "";

async function click(id: string): Promise<void> {
  (await waitStep(id, () => usable(byTestId<HTMLButtonElement>(id)))).click();
  await nextFrame();
}

async function type(id: string, value: string | number): Promise<void> {
  const field = await waitStep(id, () => usable(byTestId<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>(id)));
  await typeValue(field, value);
  await waitStep(`${id} saved`, editorSaved);
}

async function currentProject(): Promise<OverlayProject> {
  const id = selectedProjectId();
  const project = await waitStep("stored project", () => storedProjectById(id));
  return project;
}

/** The box, in project pixels, of a block's first picture as the preview canvas draws it. */
function previewPictureBox(blockIndex: number): { left: number; top: number; right: number; bottom: number } | null {
  const svg = document.querySelector<SVGSVGElement>('svg[data-testid="gifts-canvas"]');
  const image = blocks()[blockIndex]?.querySelector("image");
  const toCanvas = svg?.getScreenCTM()?.inverse();
  if (!image || !toCanvas) return null;
  const box = image.getBoundingClientRect();
  const corner = (x: number, y: number) => new DOMPoint(x, y).matrixTransform(toCanvas);
  const [a, b] = [corner(box.left, box.top), corner(box.right, box.bottom)];
  return { left: a.x, top: a.y, right: b.x, bottom: b.y };
}

/** The box of the PNG's pixels of one colour (within 2 per channel, opaque), and their count. */
function colourBox(image: ImageData, rgb: readonly number[]): { left: number; top: number; right: number; bottom: number; count: number } {
  let [left, top, right, bottom, count] = [Infinity, Infinity, -Infinity, -Infinity, 0];
  for (let y = 0; y < image.height; y += 1) {
    for (let x = 0; x < image.width; x += 1) {
      const [r, g, b, a] = pixelAt(image, x, y);
      if (a !== 255 || Math.abs(r - rgb[0]) > 2 || Math.abs(g - rgb[1]) > 2 || Math.abs(b - rgb[2]) > 2) continue;
      [left, top, right, bottom, count] = [Math.min(left, x), Math.min(top, y), Math.max(right, x + 1), Math.max(bottom, y + 1), count + 1];
    }
  }
  return { left, top, right, bottom, count };
}

const sameRgba = (found: readonly number[], wanted: readonly number[]) => found.every((value, index) => Math.abs(value - wanted[index]) <= 2);

export const interactionsOverlayScenario: Scenario = async (ctx) => {
  ctx.setPage("interactions-overlay");
  await waitStep("editor", () => editorPanel() && editorSaved());

  // 1. What the former run left.
  const former = await storedProjectNamed(SAVED_NAME);
  if (former) {
    const block = former.blocks.find((entry) => entry.text === BLOCK_TEXT);
    check(block !== undefined && block.images.length === 1, "Saved project or images were lost on restart");
  }

  // 2. A new project, its settings, its size.
  await click("gifts-new-project");
  const settings = await waitStep("composition settings", () => byTestId<HTMLDetailsElement>("gifts-composition-settings"));
  check(!settings.open, "Composition settings must start collapsed");
  settings.open = true;
  await frames(1);
  await type("gifts-name", SAVED_NAME);
  await type("gifts-width", 1800);
  const viewBox = () => byTestId("gifts-canvas")?.getAttribute("viewBox");
  await waitUntil("Canvas width did not accept typed dimensions", LIMIT_MS, PAUSE_MS, () => viewBox() === "0 0 1800 900");
  await type("gifts-width", 900);
  await waitUntil("Canvas width did not accept typed dimensions", LIMIT_MS, PAUSE_MS, () => viewBox() === "0 0 900 900");

  // 3. A block with its picture; duplicated and undone; the project duplicated.
  await click("gifts-add-block");
  await type("gifts-text", BLOCK_TEXT);
  const images = await waitStep("images field", () => usable(byTestId<HTMLInputElement>("gifts-images")));
  chooseFiles(images, [await squarePng(112, 80, MAGENTA, "rose.png")]);
  await waitStep("picture", async () => editorSaved() && (await currentProject()).blocks[0]?.images.length === 1);
  await click("gifts-duplicate-block");
  await waitStep("two blocks", () => blocks().length === 2 && editorSaved());
  await click("gifts-undo");
  await waitStep("one block", () => blocks().length === 1 && editorSaved());
  const original = await currentProject();
  check(original.blocks.length === 1, "A block duplicate was not undone");
  await click("gifts-duplicate-project");
  await waitStep("copy", () => selectedProjectId() !== original.id && editorSaved());
  const copy = await currentProject();
  const ids = (project: OverlayProject) => [project.id, ...project.blocks.flatMap((block) => [block.id, ...block.images.map((image) => image.id)])];
  const originalIds = new Set(ids(original));
  check(ids(copy).every((id) => !originalIds.has(id)), "Duplicated IDs collide");
  const projectSelect = await waitStep("project select", () => usable(byTestId<HTMLSelectElement>("gifts-project")));
  chooseOption(projectSelect, original.id);
  await waitStep("original selected", () => selectedProjectId() === original.id && editorSaved());

  // 4. Moved by the pointer, then by the keyboard.
  const svg = await waitStep("canvas", () => document.querySelector<SVGSVGElement>('svg[data-testid="gifts-canvas"]'));
  const shape = await waitStep("block shape", () => blocks()[0]);
  const start = (await currentProject()).blocks[0];
  const box = shape.getBoundingClientRect();
  const rect = svg.getBoundingClientRect();
  const from = { x: box.left + Math.min(20, box.width / 2), y: box.top + Math.min(20, box.height / 2) };
  const pointer = (kind: string, target: Element, x: number, y: number) =>
    target.dispatchEvent(
      new PointerEvent(kind, { bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons: kind === "pointerup" ? 0 : 1, clientX: x, clientY: y }),
    );
  const hit = document.elementFromPoint(from.x, from.y) ?? shape;
  pointer("pointerdown", hit, from.x, from.y);
  await nextFrame();
  pointer("pointermove", svg, from.x + 15, from.y + 10);
  await nextFrame();
  pointer("pointermove", svg, from.x + 30, from.y + 20);
  await nextFrame();
  pointer("pointerup", svg, from.x + 30, from.y + 20);
  await waitStep("dragged", editorSaved);
  const project = await currentProject();
  const expected = { x: start.x + (30 * project.width) / rect.width, y: start.y + (20 * project.height) / rect.height };
  const moved = project.blocks[0];
  if (Math.abs(moved.x - expected.x) > 3 || Math.abs(moved.y - expected.y) > 3) {
    throw new Error(`Pointer drag jumped: ${JSON.stringify({ found: { x: moved.x, y: moved.y }, expected })}`);
  }
  svg.focus({ preventScroll: true });
  svg.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
  await waitStep("keyboard move", editorSaved);
  const nudged = (await currentProject()).blocks[0];
  check(nudged.x === moved.x + 1 && nudged.y === moved.y, "Keyboard movement did not apply");

  // 5. Group editing and text placement, each on a project of its own.
  const bulk = await groupEditing();
  const placement = await textPlacement();

  // 6. The name of the overlay in both languages; the selection kept across pages.
  const preference = languagePreference();
  for (const language of ["fr", "en"] as const) {
    setLanguagePreference(language);
    await frames(2);
    const entry = byTestId("nav-interactions-overlay");
    const named = (entry?.getAttribute("aria-label") ?? entry?.textContent ?? "").includes("Interactions overlay");
    const gifts = Array.from(document.querySelectorAll(".sidebar button")).some((button) => (button.textContent ?? "").includes("Gifts overlay"));
    check(named && !gifts, `Overlay rename missing in ${language}`);
    if (language === "en") check((byTestId("gifts-export")?.textContent ?? "").includes("Export PNG"), "English export label missing");
  }
  setLanguagePreference(preference);
  await frames(2);
  ctx.setPage("live");
  await frames(2);
  ctx.setPage("interactions-overlay");
  await waitStep("back to the editor", () => editorPanel());
  check(selectedProjectId() === original.id, "Navigation lost selected project");

  // 7. The PNG: size, transparency, the picture, a solid background; an unknown store refused.
  const exported = await currentProject();
  const transparent = await pngPixels(await renderProjectPng(exported));
  check(transparent.width === exported.width && transparent.height === exported.height && pixelAt(transparent, 0, 0)[3] === 0, "PNG dimensions/transparency changed");
  // The picture (a 112 px PNG holding an 80 px magenta square in its middle,
  // drawn 112 px wide at the block's scale) where the preview shows it: the
  // square's pixels found in the PNG are 80 px at that scale, centred on the
  // preview's picture.
  const shown = previewPictureBox(0);
  const square = colourBox(transparent, [255, 0, 128]);
  const side = 80 * exported.blocks[0].scale;
  const centre = { x: (square.left + square.right) / 2, y: (square.top + square.bottom) / 2 };
  const placed =
    shown !== null && square.count > 0 &&
    Math.abs(centre.x - (shown.left + shown.right) / 2) <= 2 && Math.abs(centre.y - (shown.top + shown.bottom) / 2) <= 2 &&
    Math.abs(square.right - square.left - side) <= 2 && Math.abs(square.bottom - square.top - side) <= 2 &&
    sameRgba(pixelAt(transparent, centre.x, centre.y), [255, 0, 128, 255]);
  check(placed, `Imported image not drawn in PNG: ${JSON.stringify({ preview: shown, png: square })}`);
  const solid = await pngPixels(await renderProjectPng({ ...exported, transparent: false, background: "#123456" }));
  check(sameRgba(pixelAt(solid, 0, 0), [18, 52, 86, 255]), "Solid export background changed");
  let refused = false;
  try {
    validateWorkspace({ version: 999, selected: exported.id, projects: [exported] });
  } catch {
    refused = true;
  }
  check(refused, "Unknown storage version accepted");

  // 8. The export through the shell, which writes it beside the report.
  const layouts = await checkViewLayouts(".gifts-editor");
  await click("gifts-export");
  const notice = await waitStep("export notice", () => {
    const text = byTestId("gifts-notice")?.textContent ?? "";
    return text.includes(".png") && text;
  });
  chooseTheme("dark");
  await frames(1);

  return {
    persisted_on_restart: former !== undefined,
    blocks: exported.blocks.length,
    projects: (await storedWorkspace())?.projects.length ?? 0,
    image_import: true,
    unique_copy_ids: true,
    undo: true,
    pointer_drag: true,
    keyboard_move: true,
    navigation_preserved: true,
    transparent_png: true,
    solid_png: true,
    native_export: notice,
    storage_version_checked: true,
    interactions_overlay_name_fr_en: true,
    layouts,
    bulk,
    textPlacement: placement,
  };
};
