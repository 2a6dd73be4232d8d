// Two parts of the interactions overlay scenario: editing several blocks at
// once (mixed values, one undo step per edit, the group kept together, texts
// cleared on confirmation, Ctrl selection, deletion), and the text placed on
// each side of a block's picture, in the preview as in the PNG.
import type { JsonValue } from "../../../app/bridge";
import { fontCatalog } from "../../overlay-editors/shared/fonts";
import { renderProjectPng } from "../../interactions-overlay/png";
import type { OverlayBlock, OverlayProject } from "../../interactions-overlay/types";
import { chooseFiles } from "../editor-steps-c";
import { answerConfirmation, byTestId, chooseOption, nextFrame, waitUntil } from "../helpers";
import { editorPanel, editorSaved, pngPixels, squarePng, storedProjectById, storedProjectNamed, typeValue, usable } from "./interactions-overlay-steps";

const LIMIT_MS = 12_000;
const PAUSE_MS = 30;
const TIMEOUT = "Interactions overlay timed out: ";

const check = (holds: boolean, text: string): void => {
  if (!holds) throw new Error(text);
};

async function waitStep<T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>): Promise<T> {
  const value = await waitUntil(`${TIMEOUT}${step}`, LIMIT_MS, PAUSE_MS, probe);
  await nextFrame();
  return value;
}

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;
const field = <E extends Field>(id: string) => waitStep(id, () => usable(byTestId<E>(id)));
const projectId = () => editorPanel()?.dataset.projectId ?? "";
const stored = async (): Promise<OverlayProject> => {
  const id = projectId();
  return waitStep("stored project", async () => editorSaved() && storedProjectById(id));
};
const entries = () => Array.from(document.querySelectorAll<HTMLButtonElement>('[data-testid="gifts-block-entry"]'));
const shapes = () => Array.from(document.querySelectorAll<SVGGElement>('[data-testid="gifts-block"]'));

async function click(id: string): Promise<void> {
  (await field<HTMLInputElement>(id)).click();
  await nextFrame();
}

async function typed(id: string, value: string | number): Promise<void> {
  await typeValue(await field(id), value);
  await waitStep(`${id} saved`, editorSaved);
}

async function chosen(id: string, value: string): Promise<void> {
  chooseOption(await field<HTMLSelectElement>(id), value);
  await nextFrame();
  await waitStep(`${id} saved`, editorSaved);
}

/** Picks a block in the list, with Ctrl when `add` is true. */
async function pickEntry(index: number, add: boolean): Promise<void> {
  const entry = await waitStep(`block ${index}`, () => usable(entries()[index] ?? null));
  entry.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: add }));
  await nextFrame();
}

/** Presses a block on the canvas, with Ctrl when `add` is true. */
async function pressShape(index: number, add: boolean): Promise<void> {
  const shape = await waitStep(`shape ${index}`, () => shapes()[index]);
  const box = shape.getBoundingClientRect();
  const at = { x: box.left + Math.min(10, box.width / 2), y: box.top + Math.min(10, box.height / 2) };
  const target = document.elementFromPoint(at.x, at.y) ?? shape;
  const svg = shape.ownerSVGElement ?? shape;
  const init = { bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, ctrlKey: add, clientX: at.x, clientY: at.y };
  target.dispatchEvent(new PointerEvent("pointerdown", { ...init, buttons: 1 }));
  await nextFrame();
  svg.dispatchEvent(new PointerEvent("pointerup", { ...init, buttons: 0 }));
  await nextFrame();
}

const selectedShapes = () => shapes().filter((shape) => shape.dataset.selected === "true").length;

async function addBlock(text: string): Promise<void> {
  const before = entries().length;
  await click("gifts-add-block");
  await waitStep("new block", () => entries().length === before + 1);
  await typed("gifts-text", text);
}

const pick = (block: OverlayBlock) => ({ fontSize: block.fontSize, color: block.color, font: block.font, textPosition: block.textPosition, scale: block.scale, text: block.text });
const same = (a: OverlayBlock, b: OverlayBlock) => JSON.stringify(pick(a)) === JSON.stringify(pick(b));

async function alphaOf(project: OverlayProject): Promise<Uint8ClampedArray> {
  const image = await pngPixels(await renderProjectPng(project));
  return image.data.filter((_, index) => index % 4 === 3);
}

export async function groupEditing(): Promise<JsonValue> {
  const previous = projectId();
  const former = await storedProjectNamed("Bulk smoke");
  if (former) {
    const [first, second, third] = former.blocks;
    check(
      former.blocks.length === 3 &&
        first.font === "VEYLilitaOne" && second.font === "VEYLilitaOne" &&
        first.textPosition === "left" && second.textPosition === "left" &&
        first.fontSize === 28 && second.color === "#123456" && third.fontSize === 22,
      "Batch edits were lost on restart",
    );
  }

  // 2. Three blocks of their own.
  await click("gifts-new-project");
  await waitStep("new project", () => projectId() !== previous && editorSaved());
  const settings = await waitStep("composition settings", () => byTestId<HTMLDetailsElement>("gifts-composition-settings"));
  settings.open = true;
  await typed("gifts-name", "Bulk smoke");
  await addBlock("Premier");
  await chosen("gifts-text-position", "bottom");
  await typed("gifts-font-size", 18);
  await typed("gifts-color", "#ff0000");
  await addBlock("Deuxième");
  await typed("gifts-font-size", 30);
  await typed("gifts-color", "#00ff00");
  await addBlock("Troisième");
  const fonts = Array.from((await field<HTMLSelectElement>("gifts-font")).options, (option) => option.value).filter(Boolean).sort();
  check(JSON.stringify(fonts) === JSON.stringify(fontCatalog.map((font) => font.family).sort()), "Gift font choices differ from the shared follow catalog");
  const made = await stored();

  // 3. Mixed values in the list selection; an unchanged field; one undo step.
  await pickEntry(0, false);
  await pickEntry(1, true);
  await waitStep("group panel", () => byTestId("gifts-bulk-properties"));
  const mixedSize = await field<HTMLInputElement>("gifts-bulk-font-size");
  const mixedText = await field<HTMLTextAreaElement>("gifts-bulk-text");
  check(mixedSize.value === "" && mixedSize.placeholder !== "" && mixedText.value === "" && mixedText.placeholder !== "", "Mixed properties must not show the first block's values");
  mixedSize.focus({ preventScroll: true });
  mixedSize.blur();
  await nextFrame();
  check((await stored()).blocks.every((block, index) => same(block, made.blocks[index])), "Leaving a mixed field unchanged modified the selection");
  await typed("gifts-bulk-font-size", 32);
  let now = await stored();
  check(now.blocks[0].fontSize === 32 && now.blocks[1].fontSize === 32 && same(now.blocks[2], made.blocks[2]) && now.blocks[0].text === "Premier", "Batch edit changed unrelated text or the unselected block");
  await click("gifts-undo");
  await waitStep("undone", async () => (await stored()).blocks[1].fontSize === 30).catch(() => {
    throw new Error("A batch edit did not undo atomically");
  });
  now = await stored();
  check(now.blocks[0].fontSize === 18 && now.blocks[1].fontSize === 30, "A batch edit did not undo atomically");

  // 4. The canvas selection with Ctrl; shared styles reach only the selection.
  await pressShape(2, false);
  await pressShape(0, false);
  await pressShape(1, true);
  await waitStep("canvas selection", () => selectedShapes() === 2).catch(() => {
    throw new Error("Ctrl canvas click did not select two blocks");
  });
  await typed("gifts-bulk-font-size", 28);
  await typed("gifts-bulk-color", "#123456");
  await typed("gifts-bulk-scale", 125);
  await chosen("gifts-bulk-font", "VEYLilitaOne");
  await chosen("gifts-bulk-text-position", "left");
  now = await stored();
  const shared = now.blocks.slice(0, 2);
  check(shared.every((block) => block.textPosition === "left") && now.blocks[2].textPosition === "right", "Shared placement changed the wrong blocks");
  check(
    shared.every((block) => block.font === "VEYLilitaOne" && block.fontSize === 28 && block.color === "#123456" && block.scale === 1.25) &&
      same(now.blocks[2], made.blocks[2]),
    "Shared font was not applied only to selected blocks",
  );
  await document.fonts.load('28px "VEYLilitaOne"').catch(() => []);
  check(document.fonts.check('28px "VEYLilitaOne"'), "Bundled font was not loaded");
  const sample = (font: string): OverlayProject => ({
    ...now,
    id: "font-sample",
    transparent: true,
    blocks: [{ ...now.blocks[0], text: "BONUS 123", font, images: [], icon: "", link: undefined, x: 10, y: 10, scale: 1, fontSize: 48 }],
  });
  const [chosenFont, fallback] = await Promise.all([alphaOf(sample("VEYLilitaOne")), alphaOf(sample("Arial"))]);
  let differences = 0;
  for (let index = 0; index < chosenFont.length; index += 1) if (chosenFont[index] !== fallback[index]) differences += 1;
  check(differences >= 500, "PNG used a fallback instead of the chosen font");

  // 5. The group moved as one; a shared text, undone.
  const gap = { x: now.blocks[1].x - now.blocks[0].x, y: now.blocks[1].y - now.blocks[0].y };
  await typed("gifts-bulk-x", 90);
  await typed("gifts-bulk-y", 110);
  now = await stored();
  check(Math.abs(now.blocks[1].x - now.blocks[0].x - gap.x) <= 1 && Math.abs(now.blocks[1].y - now.blocks[0].y - gap.y) <= 1, "Moving the group collapsed its spacing");
  await typed("gifts-bulk-text", "Shared label");
  now = await stored();
  check(now.blocks[0].text === "Shared label" && now.blocks[1].text === "Shared label" && now.blocks[2].text === "Troisième", "Shared text affected the wrong blocks");
  await click("gifts-undo");
  await waitStep("texts back", async () => (await stored()).blocks[0].text === "Premier");
  now = await stored();
  check(now.blocks[1].text === "Deuxième", "Undo did not restore distinct texts");
  check(now.blocks[0].font === "VEYLilitaOne" && now.blocks[1].color === "#123456", "Shared styles were lost");
  check(same(now.blocks[2], made.blocks[2]), "Unselected block was modified");

  // 6. Clearing the texts asks first (an undo leaves nothing selected).
  await pickEntry(0, false);
  await pickEntry(1, true);
  const before = JSON.stringify(now.blocks);
  await click("gifts-bulk-clear-text");
  await answerConfirmation(false);
  check(JSON.stringify((await stored()).blocks) === before, "Cancelling text deletion changed the overlay");
  await click("gifts-bulk-clear-text");
  await answerConfirmation(true);
  await waitStep("texts cleared", async () => (await stored()).blocks[0].text === "");
  now = await stored();
  check(now.blocks[1].text === "" && now.blocks[2].text === "Troisième", "Clearing mixed texts affected the wrong blocks");
  await click("gifts-undo");
  await waitStep("texts restored", async () => (await stored()).blocks[0].text === "Premier").catch(() => {
    throw new Error("Undo did not restore cleared texts");
  });

  // 7. Ctrl toggles one block out, then the last one.
  await pickEntry(0, false);
  await pickEntry(1, true);
  await waitStep("two selected", () => selectedShapes() === 2);
  await pickEntry(1, true);
  await waitStep("one selected", () => selectedShapes() === 1).catch(() => {
    throw new Error("Ctrl click did not remove a block from the selection");
  });
  await chosen("gifts-font", "VEYCaveat");
  now = await stored();
  check(now.blocks[0].font === "VEYCaveat" && now.blocks[1].font === "VEYLilitaOne", "Individual shared font changed another block");
  await pickEntry(0, true);
  await waitStep("none selected", () => selectedShapes() === 0).catch(() => {
    throw new Error("Ctrl click did not clear the final selected block");
  });
  // The stored state the next run reads: the first two blocks share the font.
  await pickEntry(0, false);
  await chosen("gifts-font", "VEYLilitaOne");

  // 8. The Delete key asks before it removes the selection.
  await pickEntry(0, false);
  await pickEntry(1, true);
  (document.activeElement as HTMLElement | null)?.blur();
  const pressDelete = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true }));
  pressDelete();
  await answerConfirmation(false);
  check((await stored()).blocks.length === 3, "Cancelled keyboard deletion removed blocks");
  pressDelete();
  await answerConfirmation(true);
  await waitStep("deleted", async () => (await stored()).blocks.length === 1);
  check((await stored()).blocks[0].text === "Troisième", "Confirmed keyboard deletion removed the wrong selection");
  await click("gifts-undo");
  await waitStep("deletion undone", async () => (await stored()).blocks.length === 3).catch(() => {
    throw new Error("Undo did not restore confirmed block deletion");
  });
  chooseOption(await field<HTMLSelectElement>("gifts-project"), previous);
  await waitStep("previous project", () => projectId() === previous && editorSaved());

  return {
    ctrl_selection: true,
    deletion_confirmation: true,
    mixed_values: true,
    independent_edits: true,
    atomic_undo: true,
    group_spacing: true,
    text_position: true,
    shared_fonts: fonts.length,
    bundled_font_png: differences,
    persisted_on_restart: former !== undefined,
  };
}

/** The box of the pixels of one colour family in a PNG: `match` says which. */
function boxOf(image: ImageData, match: (r: number, g: number, b: number, a: number) => boolean) {
  let count = 0;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (let y = 0; y < image.height; y += 1) {
    for (let x = 0; x < image.width; x += 1) {
      const at = (y * image.width + x) * 4;
      if (!match(image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3])) continue;
      count += 1;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  return { count, left, top, right, bottom, cx: (left + right) / 2, cy: (top + bottom) / 2 };
}

interface Edges {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const rounded = (box: Edges) => ({ left: Math.round(box.left), top: Math.round(box.top), right: Math.round(box.right), bottom: Math.round(box.bottom) });
const within = (a: Edges, b: Edges, tolerance: number) =>
  Math.abs(a.left - b.left) <= tolerance && Math.abs(a.top - b.top) <= tolerance && Math.abs(a.right - b.right) <= tolerance && Math.abs(a.bottom - b.bottom) <= tolerance;

/**
 * The preview's boxes of a block's text and picture, brought from screen
 * pixels back to composition pixels through the canvas's own transform, and
 * counted from the block's corner.
 */
function previewBoxes(block: OverlayBlock): { text: Edges; picture: Edges } | null {
  const shape = shapes().find((candidate) => candidate.dataset.blockId === block.id);
  const svg = shape?.ownerSVGElement;
  const text = shape?.querySelector("text");
  const picture = shape?.querySelector("image");
  const screen = svg?.getScreenCTM();
  if (!shape || !text || !picture || !screen) return null;
  const m = screen.inverse();
  const local = (element: Element): Edges => {
    const box = element.getBoundingClientRect();
    const corner = (x: number, y: number) => ({ x: m.a * x + m.c * y + m.e - block.x, y: m.b * x + m.d * y + m.f - block.y });
    const from = corner(box.left, box.top);
    const to = corner(box.right, box.bottom);
    return { left: Math.min(from.x, to.x), top: Math.min(from.y, to.y), right: Math.max(from.x, to.x), bottom: Math.max(from.y, to.y) };
  };
  return { text: local(text), picture: local(picture) };
}

// The picture given to the placement block: a 112-pixel PNG whose only
// opaque pixels are an 80-pixel square at (16, 16).
const PICTURE_SIZE = 112;
const SQUARE_AT = 16;
const SQUARE_SIDE = 80;

/** The part of a picture's cell that its opaque square covers. */
function squareIn(cell: Edges): Edges {
  const across = (cell.right - cell.left) / PICTURE_SIZE;
  const down = (cell.bottom - cell.top) / PICTURE_SIZE;
  return {
    left: cell.left + SQUARE_AT * across,
    top: cell.top + SQUARE_AT * down,
    right: cell.left + (SQUARE_AT + SQUARE_SIDE) * across,
    bottom: cell.top + (SQUARE_AT + SQUARE_SIDE) * down,
  };
}

export async function textPlacement(): Promise<JsonValue> {
  const previous = projectId();
  const former = await storedProjectNamed("Placement smoke");
  if (former) check(former.blocks[0]?.textPosition === "top", "Text placement was lost after restart");

  await click("gifts-new-project");
  await waitStep("new project", () => projectId() !== previous && editorSaved());
  const settings = await waitStep("composition settings", () => byTestId<HTMLDetailsElement>("gifts-composition-settings"));
  settings.open = true;
  await typed("gifts-name", "Placement smoke");
  await addBlock("+100");
  await typed("gifts-color", "#00ff00");
  const images = await field<HTMLInputElement>("gifts-images");
  chooseFiles(images, [await squarePng(PICTURE_SIZE, SQUARE_SIDE, "#ff0080", "rose.png")]);
  await waitStep("picture", async () => (await stored()).blocks[0]?.images.length === 1);
  if (selectedShapes() !== 1) await pickEntry(0, false);

  const positions: string[] = [];
  for (const side of ["left", "top", "right", "bottom"] as const) {
    if (selectedShapes() !== 1 || !byTestId("gifts-text-position")) await pickEntry(0, false);
    await chosen("gifts-text-position", side);
    const project = await stored();
    check(project.blocks[0].textPosition === side, "Placement was not saved");
    // The block in the middle, so that the text fits on every side.
    const CORNER = 300;
    const centred: OverlayProject = { ...project, width: 900, height: 900, blocks: [{ ...project.blocks[0], x: CORNER, y: CORNER }] };
    const image = await pngPixels(await renderProjectPng(centred));
    const picture = boxOf(image, (r, g, b, a) => a > 200 && r > 200 && g < 60 && b > 90 && b < 170);
    const text = boxOf(image, (r, g, b, a) => a > 200 && g > 200 && r < 80 && b < 80);
    if (picture.count < 50) throw new Error("Export lost the picture");
    if (text.count < 50) throw new Error("Export lost the text");
    const onSide =
      side === "left" ? text.cx < picture.left : side === "right" ? text.cx > picture.right : side === "top" ? text.cy < picture.top : text.cy > picture.bottom;
    if (!onSide) throw new Error(`PNG text placement is wrong: ${side}`);
    // The preview draws what the PNG holds: the same boxes, once the preview's
    // screen pixels are scaled back to the composition's. A text box is its
    // glyphs' cell in the preview and its painted pixels in the PNG, hence the
    // wider margin for the text.
    const preview = await waitStep(`preview ${side}`, () => previewBoxes(project.blocks[0]));
    const painted = (box: ReturnType<typeof boxOf>): Edges => ({
      left: box.left - CORNER,
      top: box.top - CORNER,
      right: box.right + 1 - CORNER,
      bottom: box.bottom + 1 - CORNER,
    });
    const pngText = painted(text);
    const pngPicture = painted(picture);
    if (!within(preview.text, pngText, 8)) {
      throw new Error(`Preview and PNG text differ: ${JSON.stringify({ side, preview: rounded(preview.text), png: pngText })}`);
    }
    const previewSquare = squareIn(preview.picture);
    if (!within(previewSquare, pngPicture, 2)) {
      throw new Error(`Preview and PNG image differ: ${JSON.stringify({ side, preview: rounded(previewSquare), png: pngPicture })}`);
    }
    positions.push(side);
  }
  await click("gifts-undo");
  await waitStep("undo placement", async () => (await stored()).blocks[0].textPosition === "right").catch(() => {
    throw new Error("Placement undo failed");
  });
  await click("gifts-redo");
  await waitStep("redo placement", async () => (await stored()).blocks[0].textPosition === "bottom").catch(() => {
    throw new Error("Placement redo failed");
  });
  if (selectedShapes() !== 1 || !byTestId("gifts-text-position")) await pickEntry(0, false);
  await chosen("gifts-text-position", "top");
  chooseOption(await field<HTMLSelectElement>("gifts-project"), previous);
  await waitStep("previous project", () => projectId() === previous && editorSaved());
  return { positions, preview_png_match: true, undo_redo: true, persisted_on_restart: former !== undefined };
}
