// A project drawn at its own size and encoded as PNG, then saved through the
// shell (which offers a save dialog) or, in a plain browser, downloaded.
import { invokeCommand, isDesktop } from "../../app/bridge";
import { currentLanguage } from "../../app/i18n/language";
import { loadOverlayFonts } from "../overlay-editors/shared/fonts";
import { createSurface, loadPicture, PictureCache, type Surface } from "./canvas";
import { blockFont, fitInCell, layoutBlock, lineAnchor, pictureCell } from "./layout";
import { CELL, isBlockVisible, type OverlayProject } from "./types";

export const PNG_FAILED = "Impossible de créer le PNG.";

/** The suggested file name: letters, digits, "_" and "-" kept, each other run one hyphen. */
export function pngFileName(name: string): string {
  const safe = name.replace(/[^a-zA-Z0-9_-]+/g, "-").slice(0, 80);
  return `${safe === "" ? "interactions-overlay" : safe}.png`;
}

// One drawing surface for every render of the page's life. A new canvas of a
// large composition costs several times the drawing itself (its backing store
// is allocated and set up anew), while giving the kept one its size again
// resets it exactly as a new canvas starts: cleared, default state. Renders
// take it one at a time, from the first drawing call until the PNG is made,
// so a publication and an export never draw over each other.
let exportSurface: Surface | null = null;
let surfaceTurn: Promise<unknown> = Promise.resolve();

function onExportSurface<T>(width: number, height: number, use: (surface: Surface) => Promise<T>): Promise<T> {
  const run = surfaceTurn.then(() => {
    if (exportSurface) {
      exportSurface.canvas.width = width;
      exportSurface.canvas.height = height;
    } else {
      exportSurface = createSurface(width, height);
    }
    return use(exportSurface);
  });
  surfaceTurn = run.catch(() => undefined);
  return run;
}

// Decoded pictures kept between renders: a publication draws the project anew
// after every edit, and decoding its pictures each time cost as much as the
// drawing. Bounded, since a picture may be a large imported image.
const decoded = new PictureCache<HTMLImageElement>(64);

export interface RenderOptions {
  fonts?: () => Promise<void>;
}

export async function renderProjectPng(project: OverlayProject, options: RenderOptions = {}): Promise<Uint8Array> {
  await (options.fonts ?? (() => loadOverlayFonts()))();
  const visible = project.blocks.filter(isBlockVisible);
  const sources = new Set<string>();
  for (const block of visible) {
    for (const image of block.images) sources.add(image.source);
    if (block.icon) sources.add(block.icon);
  }
  const loaded = new Map(await Promise.all([...sources].map(async (source) => [source, await decoded.get(source, () => loadPicture(source))] as const)));
  const blob = await onExportSurface(project.width, project.height, ({ canvas, context }) => {
    if (!project.transparent) {
      context.fillStyle = project.background;
      context.fillRect(0, 0, project.width, project.height);
    }
    for (const block of visible) {
      const box = layoutBlock(block);
      context.save();
      context.translate(block.x, block.y);
      context.scale(block.scale, block.scale);
      block.images.forEach((image, k) => {
        const picture = loaded.get(image.source)!;
        const cell = pictureCell(box, k);
        const fit = fitInCell(picture.naturalWidth, picture.naturalHeight, CELL);
        context.drawImage(picture, cell.x + fit.x, cell.y + fit.y, fit.width, fit.height);
      });
      if (block.icon && box.iconSize > 0) {
        const icon = loaded.get(block.icon)!;
        const fit = fitInCell(icon.naturalWidth, icon.naturalHeight, box.iconSize);
        context.drawImage(icon, box.iconX + fit.x, box.iconY + fit.y, fit.width, fit.height);
      }
      context.font = blockFont(block);
      context.textAlign = block.align;
      context.textBaseline = "top";
      context.lineJoin = "round";
      context.lineWidth = 2 * block.strokeWidth;
      context.strokeStyle = block.stroke;
      context.fillStyle = block.color;
      const anchor = lineAnchor(box, block);
      box.lines.forEach((line, i) => {
        const top = box.textY + i * box.lineHeight;
        if (block.strokeWidth > 0) context.strokeText(line, anchor, top);
        context.fillText(line, anchor, top);
      });
      context.restore();
    }
    return new Promise<Blob | null>((resolve) => {
      try {
        canvas.toBlob(resolve, "image/png");
      } catch {
        resolve(null);
      }
    });
  });
  if (!blob) throw PNG_FAILED;
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * Renders and saves the project: the saved path (null when the dialog was
 * cancelled) in the studio, the file name in a plain browser.
 */
export async function exportProjectPng(project: OverlayProject): Promise<string | null> {
  const bytes = await renderProjectPng(project);
  const fileName = pngFileName(project.name);
  if (isDesktop()) {
    return invokeCommand<string | null>("export_gifts_png", bytes, {
      headers: { "x-file-name": fileName, "x-language": currentLanguage() },
    });
  }
  const address = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
  const anchor = document.createElement("a");
  anchor.href = address;
  anchor.download = fileName;
  anchor.click();
  setTimeout(() => URL.revokeObjectURL(address), 1000);
  return fileName;
}
