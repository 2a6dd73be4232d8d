// Drawing helpers of the interactions overlay. Pictures are only ever loaded
// from data URLs or this app's own files, so no canvas is tainted and every
// composition can be encoded.
import { CANVAS_UNAVAILABLE } from "./layout";

export const PICTURE_LOAD_FAILED = "Une image ne peut pas être chargée.";

export interface Surface {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
}

/** A canvas and its context; `readBack` for one whose pixels are read back after every drawing. */
export function createSurface(width: number, height: number, readBack = false): Surface {
  if (typeof document === "undefined") throw CANVAS_UNAVAILABLE;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", readBack ? { willReadFrequently: true } : undefined);
  if (!context) throw CANVAS_UNAVAILABLE;
  return { canvas, context };
}

const DATA_IMAGE = /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/=]*$/;

/** A data URL of a raster picture (never SVG, never a remote address). */
export function isRasterDataUrl(value: unknown): value is string {
  return typeof value === "string" && DATA_IMAGE.test(value);
}

/** Whether an address is allowed to reach a canvas: a raster data URL or a file of this app. */
export function isDrawableSource(value: string): boolean {
  if (DATA_IMAGE.test(value)) return true;
  if (typeof location === "undefined" || value.startsWith("data:")) return false;
  try {
    // Compared part by part: the app's own scheme has an opaque ("null") origin.
    const url = new URL(value, location.href);
    return url.protocol === location.protocol && url.host === location.host;
  } catch {
    return false;
  }
}

export function loadPicture(source: string, failure = PICTURE_LOAD_FAILED): Promise<HTMLImageElement> {
  if (!isDrawableSource(source)) return Promise.reject(failure);
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.decoding = "async";
    image.onload = () => (image.naturalWidth > 0 && image.naturalHeight > 0 ? resolve(image) : reject(failure));
    image.onerror = () => reject(failure);
    image.src = source;
  });
}

/** A cache of pending or finished pictures; a failure leaves it so the next request tries again. */
export class PictureCache<T> {
  private readonly entries = new Map<string, Promise<T>>();
  constructor(private readonly limit = Infinity) {}

  get(key: string, make: () => Promise<T>): Promise<T> {
    const known = this.entries.get(key);
    if (known) return known;
    if (this.entries.size >= this.limit) this.entries.delete(this.entries.keys().next().value as string);
    const made = make();
    this.entries.set(key, made);
    made.catch(() => {
      if (this.entries.get(key) === made) this.entries.delete(key);
    });
    return made;
  }

  get size(): number {
    return this.entries.size;
  }
}

export function pngDataUrl(surface: Surface): string {
  return surface.canvas.toDataURL("image/png");
}
