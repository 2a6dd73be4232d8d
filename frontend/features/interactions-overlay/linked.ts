// Projects linked to an overlay profile: one block per action ticked for the
// overlay, coloured by the action's tone, with the pictures of its gifts,
// following the profile as it changes.
import type { OverlayProfile } from "../interactions/overlay-profiles";
import { layoutBlock, sharedMeasurer, type TextMeasurer } from "./layout";
import { createBlock, createProject } from "./project";
import {
  MARGIN,
  MAX_BLOCKS,
  MAX_LINKED_PICTURES,
  MAX_SIDE,
  type BlockPicture,
  type InteractionsWorkspace,
  type OverlayBlock,
  type OverlayProject,
} from "./types";

export type Tone = "bonus" | "malus" | "neutral";

export const toneColors: Readonly<Record<Tone, string>> = Object.freeze({ bonus: "#6dff00", malus: "#ff2828", neutral: "#ffffff" });

/** One action of an overlay profile, as the overlay reads it. */
export interface OverlayItem {
  id: string;
  name: string;
  enabled: boolean;
  text: string;
  tone: Tone;
  event: string;
  trigger: unknown;
  giftNames: string[];
  gifts: { name: string; image: string }[];
}

/** Prepared pictures by profile id + "/" + action id. */
export type PreparedPictures = ReadonlyMap<string, readonly BlockPicture[]>;

export const PROFILE_UNREADABLE = "Ce profil ne peut pas être lu. Vérifie-le dans Actions et événements.";
export const NOTHING_TICKED = "Coche d’abord « Activé dans l’overlay » sur les actions à inclure.";
export const TOO_MANY_ACTIONS = "Un overlay peut contenir 100 blocs au maximum. Réduis le nombre d’actions cochées.";
export const DOES_NOT_FIT =
  "Ce profil contient trop de cadeaux ou de texte pour tenir dans un seul overlay. Réduis le nombre d’actions ou de cadeaux à inclure.";

const MAX_TEXT = 500;

export const pictureKey = (profileId: string, actionId: string) => `${profileId}/${actionId}`;

const str = (value: unknown) => (typeof value === "string" ? value : "");

/** Reads one item of the engine's reply; members of the wrong type count as absent. */
export function readItem(raw: Record<string, unknown>): OverlayItem {
  const tone = raw.tone === "bonus" || raw.tone === "malus" ? raw.tone : "neutral";
  const giftNames = Array.isArray(raw.giftNames) ? raw.giftNames.filter((name): name is string => typeof name === "string") : [];
  const gifts = Array.isArray(raw.gifts)
    ? raw.gifts.flatMap((gift) =>
        typeof gift === "object" && gift !== null ? [{ name: str((gift as Record<string, unknown>).name), image: str((gift as Record<string, unknown>).image) }] : [],
      )
    : [];
  return {
    id: str(raw.id),
    name: str(raw.name),
    enabled: raw.enabled === true,
    text: str(raw.text),
    tone,
    event: str(raw.event),
    trigger: raw.trigger,
    giftNames,
    gifts,
  };
}

export const profileItems = (profile: OverlayProfile): OverlayItem[] =>
  (Array.isArray(profile.items) ? profile.items : []).map((item) => readItem(item as Record<string, unknown>));

const linkedTo = (block: OverlayBlock, profileId: string) => block.link !== undefined && block.link.profileId === profileId;

function samePictures(a: readonly BlockPicture[], b: readonly BlockPicture[]): boolean {
  return a.length === b.length && a.every((picture, i) => picture.id === b[i].id && picture.source === b[i].source);
}

/**
 * The id of a block the sync adds for an action: made from the action's id, so
 * syncing the same stored project twice gives the same project (the
 * publication compares what it uploaded by content), unique in the project.
 */
function linkedBlockId(blocks: readonly OverlayBlock[], actionId: string): string {
  const taken = new Set(blocks.map((block) => block.id));
  const base = `linked-${actionId}`;
  let id = base;
  for (let n = 2; taken.has(id); n += 1) id = `${base}-${n}`;
  return id;
}

/**
 * Brings a linked project in line with its profile. A project without a source,
 * or whose profile cannot be read, is returned as it is; so is one that needs
 * no change (the same object), so callers can tell whether to store.
 */
export function syncLinkedProject(
  project: OverlayProject,
  profiles: readonly OverlayProfile[],
  assets: PreparedPictures,
  measurer: TextMeasurer = sharedMeasurer(),
): OverlayProject {
  const source = project.source;
  if (!source) return project;
  const profile = profiles.find((entry) => entry.id === source.profileId);
  if (profile?.error !== undefined) return project;
  const items = profile ? profileItems(profile) : [];
  const byId = new Map(items.map((item) => [item.id, item]));
  let changed = false;
  let blocks = project.blocks.map((block) => {
    if (!block.link || !linkedTo(block, source.profileId)) return block;
    const item = byId.get(block.link.actionId);
    const state = !item ? "missing" : item.enabled ? "active" : "disabled";
    const next: OverlayBlock = { ...block, link: { ...block.link, state } };
    if (item) {
      if (!block.link.textOverride) next.text = item.text.slice(0, MAX_TEXT);
      if (!block.link.colorOverride) next.color = toneColors[item.tone];
      const prepared = assets.get(pictureKey(source.profileId, item.id));
      if (item.enabled && prepared) next.images = prepared.slice(0, MAX_LINKED_PICTURES).map((picture) => ({ ...picture }));
    }
    const same =
      next.link!.state === block.link.state &&
      next.text === block.text &&
      next.color === block.color &&
      samePictures(next.images, block.images);
    if (same) return block;
    changed = true;
    return next;
  });
  const linked = new Set(blocks.flatMap((block) => (block.link && linkedTo(block, source.profileId) ? [block.link.actionId] : [])));
  const excluded = new Set(source.excluded);
  for (const item of items) {
    if (blocks.length >= MAX_BLOCKS) break;
    if (!item.enabled || excluded.has(item.id) || linked.has(item.id)) continue;
    const block: OverlayBlock = {
      ...createBlock({ ...project, blocks }, item.text.slice(0, MAX_TEXT), measurer),
      id: linkedBlockId(blocks, item.id),
      color: toneColors[item.tone],
      textPosition: item.tone === "malus" ? "left" : "right",
      images: (assets.get(pictureKey(source.profileId, item.id)) ?? []).slice(0, MAX_LINKED_PICTURES).map((picture) => ({ ...picture })),
      link: { profileId: source.profileId, actionId: item.id, state: "active" },
    };
    blocks = [...blocks, block];
    linked.add(item.id);
    changed = true;
  }
  const profileName = profile ? profile.name.slice(0, 100) : source.profileName;
  if (!changed && profileName === source.profileName) return project;
  return { ...project, blocks, source: { ...source, profileName } };
}

/** Enabled actions that the 100-block limit keeps out of a linked project. */
export function actionsLeftOut(project: OverlayProject, profiles: readonly OverlayProfile[]): number {
  const source = project.source;
  const profile = source && profiles.find((entry) => entry.id === source.profileId);
  if (!source || !profile || profile.error !== undefined) return 0;
  const linked = new Set(project.blocks.flatMap((block) => (block.link ? [block.link.actionId] : [])));
  const excluded = new Set(source.excluded);
  return profileItems(profile).filter((item) => item.enabled && !excluded.has(item.id) && !linked.has(item.id)).length;
}

/** Takes back the action's own text or tone colour for a block that had its own. */
export function restoreFromAction(block: OverlayBlock, item: OverlayItem, what: "text" | "color"): OverlayBlock {
  if (!block.link || block.link.actionId !== item.id) return block;
  if (what === "text") return { ...block, text: item.text.slice(0, MAX_TEXT), link: { ...block.link, textOverride: false } };
  return { ...block, color: toneColors[item.tone], link: { ...block.link, colorOverride: false } };
}

/**
 * A new project holding every ticked action of the profile: bonus and neutral
 * actions in a left column, malus ones in a right column, all at one scale that
 * fits the composition (made taller when needed, up to the largest size).
 */
export function generateProjectFromProfile(
  profile: OverlayProfile,
  name: string,
  assets: PreparedPictures,
  measurer: TextMeasurer = sharedMeasurer(),
): OverlayProject {
  if (profile.error !== undefined) throw PROFILE_UNREADABLE;
  const enabled = profileItems(profile).filter((item) => item.enabled);
  if (enabled.length === 0) throw NOTHING_TICKED;
  if (enabled.length > MAX_BLOCKS) throw TOO_MANY_ACTIONS;
  const start: OverlayProject = {
    ...createProject(name),
    source: { profileId: profile.id, profileName: profile.name.slice(0, 100), excluded: [] },
  };
  const synced = syncLinkedProject(start, [profile], assets, measurer);
  const blocks = synced.blocks.map((block) => ({ ...block, imageColumns: 1 }));
  const byAction = new Map(blocks.map((block) => [block.link!.actionId, block]));
  const boxes = new Map(blocks.map((block) => [block.id, layoutBlock(block, measurer)]));
  const columns = [
    enabled.filter((item) => item.tone !== "malus"),
    enabled.filter((item) => item.tone === "malus"),
  ].map((items) => items.map((item) => byAction.get(item.id)!));
  const heightOf = (column: OverlayBlock[]) => column.reduce((sum, block) => sum + boxes.get(block.id)!.height, 0);
  const span = (column: OverlayBlock[], gap: number) => heightOf(column) + Math.max(0, column.length - 1) * gap;
  const spacing = synced.spacing;
  const height = Math.min(MAX_SIDE, Math.max(synced.height, Math.ceil(64 + 0.25 * Math.max(...columns.map((c) => span(c, spacing))))));
  let gap = spacing;
  for (const column of columns) {
    if (column.length > 1) gap = Math.min(gap, Math.floor(((height - 64) / 0.25 - heightOf(column)) / (column.length - 1)));
  }
  gap = Math.max(0, gap);
  const widest = Math.max(...blocks.map((block) => boxes.get(block.id)!.width));
  const scale = Math.min(1.5, ((synced.width - 64) / 2 - spacing) / widest, (height - 64) / Math.max(...columns.map((c) => span(c, gap))));
  if (!(scale >= 0.25)) throw DOES_NOT_FIT;
  const placed = new Map<string, OverlayBlock>();
  columns.forEach((column, index) => {
    const anchor = index === 0 ? MARGIN : synced.width - MARGIN - 112 * scale;
    let y = MARGIN;
    for (const block of column) {
      const box = boxes.get(block.id)!;
      placed.set(block.id, { ...block, scale, x: anchor - box.imageX * scale, y });
      y += (box.height + gap) * scale;
    }
  });
  return { ...synced, height, spacing: gap, blocks: blocks.map((block) => placed.get(block.id) ?? block) };
}

/** Every project of a workspace brought in line with the profiles; the same object when nothing changed. */
export function syncWorkspace(
  workspace: InteractionsWorkspace,
  profiles: readonly OverlayProfile[],
  assets: PreparedPictures,
  measurer: TextMeasurer = sharedMeasurer(),
): InteractionsWorkspace {
  let changed = false;
  const projects = workspace.projects.map((project) => {
    const synced = syncLinkedProject(project, profiles, assets, measurer);
    if (synced !== project) changed = true;
    return synced;
  });
  return changed ? { ...workspace, projects } : workspace;
}
