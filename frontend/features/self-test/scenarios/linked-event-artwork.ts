// The drawn pictures of like and follow actions, as the generator gives them
// to a linked project: the bundled heart and follow artwork, square with a
// transparent margin, the like threshold written in the heart's centre, a new
// threshold redrawing only that centre, and both pictures in the exported PNG.
import type { JsonValue } from "../../../app/bridge";
import type { OverlayProfile } from "../../interactions/overlay-profiles";
import { loadPicture } from "../../interactions-overlay/canvas";
import { generateProjectFromProfile, pictureKey } from "../../interactions-overlay/linked";
import { prepareAssets } from "../../interactions-overlay/pictures";
import { renderProjectPng } from "../../interactions-overlay/png";
import type { OverlayProject } from "../../interactions-overlay/types";

const SIDE = 448;
const PROFILE_ID = "event-images";
const CENTRE = { left: 60, right: 388, top: 120, bottom: 330 };

const check = (holds: boolean, text: string): void => {
  if (!holds) throw new Error(text);
};

const profileWith = (likesEvery: number): OverlayProfile => ({
  id: PROFILE_ID,
  name: "Event images",
  items: [
    { id: "likes", name: "Likes", enabled: true, text: "Likes", tone: "bonus", event: "NewLikes", trigger: likesEvery, giftNames: [], gifts: [] },
    { id: "follow", name: "Follow", enabled: true, text: "Follow", tone: "neutral", event: "NewFollow", giftNames: [], gifts: [] },
  ],
});

async function pixelsOf(source: Blob | string): Promise<ImageData> {
  const bitmap = typeof source === "string" ? await loadPicture(source) : await createImageBitmap(source);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap instanceof ImageBitmap ? bitmap.width : bitmap.naturalWidth;
  canvas.height = bitmap instanceof ImageBitmap ? bitmap.height : bitmap.naturalHeight;
  const context = canvas.getContext("2d")!;
  context.drawImage(bitmap, 0, 0);
  if (bitmap instanceof ImageBitmap) bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

const count = (image: ImageData, keep: (r: number, g: number, b: number, a: number, x: number, y: number) => boolean): number => {
  let found = 0;
  const { data, width } = image;
  for (let i = 0; i < data.length; i += 4) {
    const at = i / 4;
    if (keep(data[i], data[i + 1], data[i + 2], data[i + 3], at % width, Math.floor(at / width))) found += 1;
  }
  return found;
};

const insideCentre = (x: number, y: number) => x >= CENTRE.left && x <= CENTRE.right && y >= CENTRE.top && y <= CENTRE.bottom;

async function generated(likesEvery: number): Promise<{ project: OverlayProject; likes: string; follow: string }> {
  const profile = profileWith(likesEvery);
  let prepared;
  try {
    prepared = await prepareAssets([profile]);
  } catch {
    throw new Error("Bundled event images require a fallback");
  }
  const likes = prepared.assets.get(pictureKey(PROFILE_ID, "likes"))?.[0]?.source ?? "";
  const follow = prepared.assets.get(pictureKey(PROFILE_ID, "follow"))?.[0]?.source ?? "";
  check(prepared.missing === 0 && likes !== "" && follow !== "", "Bundled event images require a fallback");
  return { project: generateProjectFromProfile(profile, "Event images", prepared.assets), likes, follow };
}

/** PNG pixels that differ between two renderings of the same size. */
const changedPixels = (a: ImageData, b: ImageData) => count(a, (_r, _g, _b, _a, x, y) => {
  const i = (y * a.width + x) * 4;
  return a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2] || a.data[i + 3] !== b.data[i + 3];
});

export async function eventArtworkCheck(): Promise<JsonValue> {
  const first = await generated(10);
  const heart = await pixelsOf(first.likes);
  const follow = await pixelsOf(first.follow);
  const transparent = [heart, follow].every((image) => image.width === SIDE && image.height === SIDE && image.data[3] === 0);
  check(transparent, "Event artwork dimensions or transparency changed");
  const red = count(heart, (r, g, b, a) => a > 200 && r > 180 && g < 110 && b < 160);
  const white = count(heart, (r, g, b, a, x, y) => a > 200 && r > 235 && g > 235 && b > 235 && insideCentre(x, y));
  check(red >= 20_000 && white >= 500, `User artwork or centered count missing: ${red} ${white}`);

  const second = await generated(25);
  const redrawn = await pixelsOf(second.likes);
  let changed = 0;
  let outside = 0;
  for (let i = 0; i < heart.data.length; i += 4) {
    if (heart.data[i] === redrawn.data[i] && heart.data[i + 1] === redrawn.data[i + 1] && heart.data[i + 2] === redrawn.data[i + 2] && heart.data[i + 3] === redrawn.data[i + 3]) continue;
    changed += 1;
    if (!insideCentre((i / 4) % SIDE, Math.floor(i / 4 / SIDE))) outside += 1;
  }
  check(changed >= 100 && outside === 0, "Changing the like count changed artwork outside its center");
  const placed = (project: OverlayProject) => JSON.stringify(project.blocks.map((block) => [block.x, block.y, block.scale]));
  check(second.follow === first.follow && placed(second.project) === placed(first.project), "Like threshold did not update independently");

  // Each picture's share of the PNG: the picture taken out of the project changes it.
  const render = async (project: OverlayProject) => pixelsOf(new Blob([(await renderProjectPng(project)) as Uint8Array<ArrayBuffer>], { type: "image/png" }));
  const whole = await render(first.project);
  const without = (source: string) => ({
    ...first.project,
    blocks: first.project.blocks.map((block) => ({ ...block, images: block.images.filter((picture) => picture.source !== source) })),
  });
  const heartShare = changedPixels(whole, await render(without(first.likes)));
  const followShare = changedPixels(whole, await render(without(first.follow)));
  check(heartShare >= 1_000 && followShare >= 1_000, "Bundled event artwork missing in exported PNG");

  return {
    heart_image: true,
    centered_like_count: white,
    threshold_sync: changed,
    transparent: true,
    png_artwork: true,
  };
}
