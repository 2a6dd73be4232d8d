// The pictures of linked blocks: each gift's catalogue picture, fetched by the
// engine (so the page never draws a remote address), re-encoded as PNG; named
// placeholders for the gifts whose picture is unavailable; and drawn pictures
// for like and follow actions. Kept in caches for the life of the page.
import { engineRequest } from "../../app/bridge";
import type { OverlayProfile } from "../interactions/overlay-profiles";
import heartPicture from "./assets/heart.png";
import followPicture from "./assets/follow.png";
import { createSurface, isRasterDataUrl, loadPicture, PictureCache, pngDataUrl } from "./canvas";
import { checkDeclaredSize } from "./image-import";
import { dataUrlBytes } from "./picture-size";
import { pictureKey, profileItems, type OverlayItem } from "./linked";
import type { BlockPicture } from "./types";

export const EVENT_PICTURE_FAILED = "L’image de l’événement ne peut pas être chargée.";
export const EVENT_PICTURE_EMPTY = "L’image de l’événement est vide.";
export const GIFT_PICTURE_FAILED = "Image du cadeau indisponible.";

/** How pictures are made; the page's drawing by default, stand-ins in tests. */
export interface PicturePorts {
  giftPicture(url: string): Promise<string>;
  placeholder(symbol: string, caption: string): string;
  eventPicture(event: string, trigger: unknown): Promise<string>;
}

export interface PreparedAssets {
  assets: Map<string, BlockPicture[]>;
  missing: number;
}

const EVENT_SYMBOLS: Readonly<Record<string, string>> = { NewShare: "↗", NewJoin: "☺", NewChat: "…", NewGift: "🎁" };

async function prepareItem(item: OverlayItem, ports: PicturePorts): Promise<{ pictures: BlockPicture[]; missing: number }> {
  const pictures: BlockPicture[] = [];
  let missing = 0;
  for (const [k, name] of item.giftNames.entries()) {
    const wanted = name.toLowerCase();
    const gift = item.gifts.find((entry) => entry.name.toLowerCase() === wanted);
    let source: string | null = null;
    if (gift && gift.image !== "") {
      try {
        source = await ports.giftPicture(gift.image);
      } catch {
        source = null;
      }
    }
    if (source === null) {
      source = ports.placeholder("🎁", name);
      missing += 1;
    }
    pictures.push({ id: `linked-${k}`, source });
  }
  if (item.giftNames.length === 0) {
    const source =
      item.event === "NewLikes" || item.event === "NewFollow"
        ? await ports.eventPicture(item.event, item.trigger)
        : ports.placeholder(EVENT_SYMBOLS[item.event] ?? "★", "");
    pictures.push({ id: "linked-event", source });
  }
  return { pictures, missing };
}

/** Prepares the pictures of every ticked action of the given profiles, two at a time. */
export async function prepareAssets(profiles: readonly OverlayProfile[], ports: PicturePorts = pagePorts): Promise<PreparedAssets> {
  const queue = profiles.flatMap((profile) =>
    profileItems(profile)
      .filter((item) => item.enabled)
      .map((item) => ({ profileId: profile.id, item })),
  );
  const assets = new Map<string, BlockPicture[]>();
  let missing = 0;
  const worker = async () => {
    for (let next = queue.shift(); next; next = queue.shift()) {
      const prepared = await prepareItem(next.item, ports);
      assets.set(pictureKey(next.profileId, next.item.id), prepared.pictures);
      missing += prepared.missing;
    }
  };
  await Promise.all([worker(), worker()]);
  return { assets, missing };
}

/** The number drawn on a likes picture: the trigger, at least 1; 1 when it is not a number. */
export function likesNumber(trigger: unknown): string {
  const value = typeof trigger === "number" ? trigger : typeof trigger === "string" && trigger.trim() !== "" ? Number(trigger) : NaN;
  return String(Math.max(1, Number.isFinite(value) ? value : 1));
}

/** Splits a caption into at most three lines of 14 characters. */
export function captionLines(caption: string): string[] {
  const chars = Array.from(caption);
  const lines: string[] = [];
  for (let i = 0; i < chars.length && lines.length < 3; i += 14) lines.push(chars.slice(i, i + 14).join(""));
  return lines;
}

// ---- The page's drawing -------------------------------------------------

const giftCache = new PictureCache<string>();
const baseCache = new PictureCache<string>();
const eventCache = new PictureCache<string>(128);

const MAX_GIFT_SIDE = 1024;

/** Re-encodes a raster data URL as PNG, its longer side brought to 1,024 pixels at most. */
async function asPng(dataUrl: string): Promise<string> {
  const image = await loadPicture(dataUrl, GIFT_PICTURE_FAILED);
  const ratio = Math.min(1, MAX_GIFT_SIDE / Math.max(image.naturalWidth, image.naturalHeight));
  const width = Math.max(1, Math.round(image.naturalWidth * ratio));
  const height = Math.max(1, Math.round(image.naturalHeight * ratio));
  const surface = createSurface(width, height);
  surface.context.drawImage(image, 0, 0, width, height);
  return pngDataUrl(surface);
}

async function fetchGiftPicture(url: string): Promise<string> {
  const reply = await engineRequest<{ image?: unknown }>({ operation: "gift_overlay", data: { action: "image", url } });
  if (!isRasterDataUrl(reply?.image)) throw GIFT_PICTURE_FAILED;
  // The same bound as the user's own pictures, judged before the page decodes anything.
  const bytes = dataUrlBytes(reply.image);
  if (!bytes) throw GIFT_PICTURE_FAILED;
  checkDeclaredSize(bytes, GIFT_PICTURE_FAILED, GIFT_PICTURE_FAILED);
  return asPng(reply.image);
}

function drawPlaceholder(symbol: string, caption: string): string {
  const surface = createSurface(112, 112);
  const context = surface.context;
  context.fillStyle = "#24212c";
  context.fillRect(0, 0, 112, 112);
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.font = 'bold 42px "Segoe UI"';
  context.fillStyle = "#e6d3ff";
  context.fillText(symbol, 56, 57);
  context.font = 'bold 12px "Segoe UI"';
  context.fillStyle = "#ffffff";
  captionLines(caption).forEach((line, i) => context.fillText(line, 56, 78 + i * 13));
  return pngDataUrl(surface);
}

/** The base picture without its transparent margins, centred on a 448-pixel square. */
async function trimmedBase(url: string): Promise<HTMLCanvasElement> {
  const image = await loadPicture(url, EVENT_PICTURE_FAILED);
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const source = createSurface(width, height);
  source.context.drawImage(image, 0, 0);
  const pixels = source.context.getImageData(0, 0, width, height).data;
  let left = width;
  let top = height;
  let right = -1;
  let bottom = -1;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (pixels[(y * width + x) * 4 + 3] > 8) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  }
  if (right < 0) throw EVENT_PICTURE_EMPTY;
  left = Math.max(0, left - 4);
  top = Math.max(0, top - 4);
  right = Math.min(width - 1, right + 4);
  bottom = Math.min(height - 1, bottom + 4);
  const boxWidth = right - left + 1;
  const boxHeight = bottom - top + 1;
  const scale = Math.min(416 / boxWidth, 416 / boxHeight);
  const target = createSurface(448, 448);
  const drawnWidth = boxWidth * scale;
  const drawnHeight = boxHeight * scale;
  target.context.drawImage(source.canvas, left, top, boxWidth, boxHeight, (448 - drawnWidth) / 2, (448 - drawnHeight) / 2, drawnWidth, drawnHeight);
  return target.canvas;
}

function trimmedBaseUrl(url: string): Promise<string> {
  return baseCache.get(url, async () => (await trimmedBase(url)).toDataURL("image/png"));
}

async function drawEventPicture(event: string, trigger: unknown): Promise<string> {
  const n = event === "NewLikes" ? likesNumber(trigger) : "";
  const base = await loadPicture(await trimmedBaseUrl(event === "NewLikes" ? heartPicture : followPicture), EVENT_PICTURE_FAILED);
  const surface = createSurface(448, 448);
  const context = surface.context;
  context.drawImage(base, 0, 0, 448, 448);
  if (event === "NewLikes") {
    context.font = "bold 132px Arial";
    const measured = context.measureText(n).width;
    const size = Math.min(132, (300 / Math.max(1, measured)) * 132);
    context.font = `bold ${size}px Arial`;
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.lineJoin = "round";
    context.lineWidth = Math.max(6, size * 0.1);
    context.strokeStyle = "#000000";
    context.strokeText(n, 224, 224);
    context.fillStyle = "#ffffff";
    context.fillText(n, 224, 224);
  }
  return pngDataUrl(surface);
}

export const pagePorts: PicturePorts = {
  giftPicture: (url) => giftCache.get(url, () => fetchGiftPicture(url)),
  placeholder: drawPlaceholder,
  eventPicture: (event, trigger) => {
    const n = event === "NewLikes" ? likesNumber(trigger) : "";
    return eventCache.get(`${event}/${n}`, () => drawEventPicture(event, trigger));
  },
};

export { PictureCache };
