// Pictures the user adds to a block: checked, decoded, brought down to at most
// 1,024 pixels a side and stored as PNG data URLs (a GIF keeps its first frame),
// so the stored workspace only ever holds pictures the export can draw.
import { PICTURE_LOAD_FAILED, createSurface, pngDataUrl } from "./canvas";
import { pictureHeaderSize } from "./picture-size";

export const IMAGE_REFUSED = "Choisis une image PNG, JPEG, WebP ou GIF de moins de 12 Mio.";
export const IMAGE_TOO_LARGE = "Cette image est trop grande.";
export const TOO_MANY_PICTURES = "Un bloc peut contenir au maximum 10 images.";

export const IMAGE_TYPES: readonly string[] = ["image/png", "image/jpeg", "image/webp", "image/gif"];
export const MAX_IMAGE_BYTES = 12 * 1024 * 1024;
export const MAX_IMAGE_PIXELS = 40_000_000;
export const MAX_IMAGE_SIDE = 1024;

export function checkImageFile(file: { type: string; size: number }): void {
  if (!IMAGE_TYPES.includes(file.type) || file.size > MAX_IMAGE_BYTES) throw IMAGE_REFUSED;
}

/** The stored size: the longer side at most 1,024 pixels, never enlarged, sides at least 1. */
export function storedSize(width: number, height: number): { width: number; height: number } {
  if (!(width > 0 && height > 0) || width * height > MAX_IMAGE_PIXELS) throw IMAGE_TOO_LARGE;
  const ratio = Math.min(1, MAX_IMAGE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * ratio)), height: Math.max(1, Math.round(height * ratio)) };
}

/**
 * Judges a picture file by the size its header declares, before any decoding:
 * a file whose size cannot be read fails as unloadable, a size outside the
 * bound as too large.
 */
export function checkDeclaredSize(bytes: Uint8Array, unreadable: string = PICTURE_LOAD_FAILED, tooLarge: string = IMAGE_TOO_LARGE): void {
  const size = pictureHeaderSize(bytes);
  if (!size) throw unreadable;
  if (!(size.width > 0 && size.height > 0) || size.width * size.height > MAX_IMAGE_PIXELS) throw tooLarge;
}

async function decode(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file);
  } catch {
    throw PICTURE_LOAD_FAILED;
  }
}

export async function imageFileToPng(file: File): Promise<string> {
  checkImageFile(file);
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw PICTURE_LOAD_FAILED;
  }
  checkDeclaredSize(bytes);
  const bitmap = await decode(file);
  try {
    const size = storedSize(bitmap.width, bitmap.height);
    const { context, canvas } = createSurface(size.width, size.height);
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return pngDataUrl({ canvas, context });
  } finally {
    bitmap.close();
  }
}
