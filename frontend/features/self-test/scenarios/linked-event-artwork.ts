// The drawn pictures of like and follow actions, as the generator gives them
// to a linked project: the bundled heart and follow artwork (a cyan user
// figure), square with a transparent margin, the like threshold written in the
// heart's centre, a new threshold redrawing only that centre, and both
// pictures in the exported PNG.
import type { JsonValue } from "../../../app/bridge";
import type { OverlayProfile } from "../../interactions/overlay-profiles";
import { loadPicture } from "../../interactions-overlay/canvas";
import { generateProjectFromProfile, pictureKey } from "../../interactions-overlay/linked";
import { prepareAssets } from "../../interactions-overlay/pictures";
import { renderProjectPng } from "../../interactions-overlay/png";
import type { OverlayProject } from "../../interactions-overlay/types";
import { validateWorkspace } from "../../interactions-overlay/validate";
import { measurePreview, type Box } from "./preview-boxes";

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
  const cyan = count(follow, (r, g, b, a) => a > 200 && r < 100 && g > 180 && b > 180);
  check(red >= 20_000 && white >= 500 && cyan >= 1_000, `User artwork or centered count missing: ${red} ${white} ${cyan}`);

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
    follow_image: true,
    centered_like_count: white,
    threshold_sync: changed,
    transparent: true,
    png_artwork: true,
  };
}

// Nine gift actions (two bonus, one neutral, six malus), each with a picture of
// one plain colour, the third with two: every gift is drawn at one size and
// each column of pictures on one axis, before and after the store's round trip.
const PREVIEW_WIDTH = 900;
const PREVIEW_TOLERANCE = 0.01;
const spread = (values: number[]) => Math.max(...values) - Math.min(...values);
const TONES = ["bonus", "bonus", "neutral", "malus", "malus", "malus", "malus", "malus", "malus"] as const;

function plainPicture(index: number): { colour: [number, number, number]; source: string } {
  const colour: [number, number, number] = [20 + index * 23, 200 - index * 17, (index * 71) % 256];
  const canvas = document.createElement("canvas");
  canvas.width = 112;
  canvas.height = 112;
  const context = canvas.getContext("2d")!;
  context.fillStyle = `rgb(${colour.join(",")})`;
  context.fillRect(0, 0, 112, 112);
  return { colour, source: canvas.toDataURL("image/png") };
}

export async function uniformGenerationCheck(): Promise<JsonValue> {
  const pictures = Array.from({ length: 10 }, (_, index) => plainPicture(index));
  let next = 0;
  const items = TONES.map((tone, index) => {
    const gifts = Array.from({ length: index === 2 ? 2 : 1 }, () => ({ name: `Gift ${next}`, image: pictures[next++].source }));
    return { id: `gift-${index}`, name: `Gift action ${index + 1}`, enabled: true, text: `+${index + 1}`, tone, event: "NewGift", giftNames: gifts.map((gift) => gift.name), gifts };
  });
  const profile: OverlayProfile = { id: "uniform-gifts", name: "Uniform gifts", items };
  const prepared = await prepareAssets([profile], {
    giftPicture: async (url) => url,
    placeholder: () => "",
    eventPicture: async () => "",
  });
  const generated = generateProjectFromProfile(profile, "Uniform gifts", prepared.assets);
  const stored = validateWorkspace(JSON.parse(JSON.stringify({ version: 1, selected: generated.id, projects: [generated] })));
  const project = stored.projects[0];
  check(project.blocks.length === 9 && project.blocks.every((block) => block.imageColumns === 1), "Generated gift column was lost on serialization");

  // The preview as the editor draws it, off-screen at 900 px: one picture size,
  // one text size, and one axis for each column's pictures.
  const drawn = await measurePreview(project, PREVIEW_WIDTH);
  const toneOf = new Map<string, string>(items.map((item) => [item.id, item.tone]));
  const malus = new Set(project.blocks.filter((block) => toneOf.get(block.link?.actionId ?? "") === "malus").map((block) => block.id));
  const drawnPictures = drawn.flatMap((block) => block.pictures);
  const texts = drawn.map((block) => block.text).filter((box): box is Box => box !== null);
  const centres = (blocks: typeof drawn) => blocks.flatMap((block) => block.pictures.map((box) => box.x + box.width / 2));
  const axes = [centres(drawn.filter((block) => !malus.has(block.id))), centres(drawn.filter((block) => malus.has(block.id)))];
  const even =
    drawnPictures.length === pictures.length &&
    texts.length === TONES.length &&
    spread(drawnPictures.map((box) => box.width)) <= PREVIEW_TOLERANCE &&
    spread(drawnPictures.map((box) => box.height)) <= PREVIEW_TOLERANCE &&
    spread(texts.map((box) => box.height)) <= PREVIEW_TOLERANCE &&
    axes.every((column) => column.length > 0 && spread(column) <= PREVIEW_TOLERANCE);
  if (!even) {
    console.warn(`self-test preview boxes: ${JSON.stringify(drawn)}`);
    throw new Error("Generated preview has uneven gift sizes, text sizes or image axes");
  }

  const png = await pixelsOf(new Blob([(await renderProjectPng(project)) as Uint8Array<ArrayBuffer>], { type: "image/png" }));
  const scale = project.blocks[0].scale;
  const boxes = pictures.map(({ colour }) => {
    let left = Infinity;
    let right = -1;
    let top = Infinity;
    let bottom = -1;
    count(png, (r, g, b, a, x, y) => {
      if (a === 255 && r === colour[0] && g === colour[1] && b === colour[2]) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
      return false;
    });
    return { width: right - left + 1, height: bottom - top + 1, centre: (left + right + 1) / 2 };
  });
  const side = 112 * scale;
  check(
    project.blocks.every((block) => block.scale === scale) && boxes.every((box) => Math.abs(box.width - side) <= 2 && Math.abs(box.height - side) <= 2),
    "Generated PNG has uneven or missing gifts",
  );
  // Pictures 0–3 belong to the bonus and neutral actions, 4–9 to the malus ones.
  const aligned = [boxes.slice(0, 4), boxes.slice(4)].every((column) => column.every((box) => Math.abs(box.centre - column[0].centre) <= 1));
  check(aligned, "Generated PNG gift column is not aligned");
  return {
    gift_size: drawnPictures[0].width,
    text_size: texts[0].height,
    image_axes: axes.map((column) => column[0]),
    multi_gift_column: true,
    serialized: true,
    png: true,
    tiles: boxes.length,
  };
}
