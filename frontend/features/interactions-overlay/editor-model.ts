// The editor's rules as pure functions over the stored shapes: the undo
// history, block edits, deletions that remember unlinked actions, selection by
// click and marquee, and the number fields' reading of typed text.
import { type TextMeasurer, sharedMeasurer } from "./layout";
import { clampBlock, scaledSize } from "./project";
import {
  MAX_BLOCKS,
  MAX_PROJECTS,
  isBlockVisible,
  newId,
  type InteractionsWorkspace,
  type OverlayBlock,
  type OverlayProject,
} from "./types";

export const UNDO_LIMIT = 50;

export interface History {
  undo: readonly InteractionsWorkspace[];
  redo: readonly InteractionsWorkspace[];
}

export const emptyHistory: History = { undo: [], redo: [] };

/** Records the workspace before an edit: the oldest steps beyond the limit are dropped, redo is emptied. */
export function recordStep(history: History, before: InteractionsWorkspace): History {
  return { undo: [...history.undo, before].slice(-UNDO_LIMIT), redo: [] };
}

/**
 * Takes one step back (or forward); null when there is none, or when keeping
 * the published projects would pass the project limit (the step stays for later).
 */
export function stepHistory(
  history: History,
  current: InteractionsWorkspace,
  direction: "undo" | "redo",
): { history: History; workspace: InteractionsWorkspace } | null {
  const from = direction === "undo" ? history.undo : history.redo;
  if (from.length === 0) return null;
  const workspace = keepPublication(from[from.length - 1], current);
  if (workspace.projects.length > MAX_PROJECTS) return null;
  const rest = from.slice(0, -1);
  const other = [...(direction === "undo" ? history.redo : history.undo), current];
  return {
    workspace,
    history: direction === "undo" ? { undo: rest, redo: other } : { undo: other, redo: rest },
  };
}

/**
 * Publication belongs to the stored workspace, never to an edit or an undo
 * step: each project keeps the publication the store holds for it now, and a
 * published project the step would remove stays (as stored), since its link
 * could then no longer be revoked from the studio.
 */
export function keepPublication(next: InteractionsWorkspace, stored: InteractionsWorkspace): InteractionsWorkspace {
  const published = new Map(stored.projects.map((project) => [project.id, project.broadcast]));
  let changed = false;
  const projects = next.projects.map((project) => {
    const broadcast = published.get(project.id);
    if (broadcast === project.broadcast) return project;
    changed = true;
    const { broadcast: _old, ...rest } = project;
    return broadcast ? { ...rest, broadcast } : rest;
  });
  const present = new Set(next.projects.map((project) => project.id));
  for (const project of stored.projects) {
    if (!project.broadcast || present.has(project.id)) continue;
    projects.push(project);
    changed = true;
  }
  return changed ? { ...next, projects } : next;
}

export function replaceProject(workspace: InteractionsWorkspace, project: OverlayProject): InteractionsWorkspace {
  return { ...workspace, projects: workspace.projects.map((entry) => (entry.id === project.id ? project : entry)) };
}

export type BlockPatch = Partial<Omit<OverlayBlock, "id" | "link" | "images">> & { images?: OverlayBlock["images"] };

/** A user's change to a block: a linked block remembers that its text or colour is now its own. */
function patchBlock(block: OverlayBlock, patch: BlockPatch): OverlayBlock {
  const next = { ...block, ...patch };
  if (block.link && (patch.text !== undefined || patch.color !== undefined)) {
    next.link = {
      ...block.link,
      ...(patch.text !== undefined ? { textOverride: true } : {}),
      ...(patch.color !== undefined ? { colorOverride: true } : {}),
    };
  }
  return next;
}

/** Edits one block and keeps it inside the composition. */
export function editBlock(
  project: OverlayProject,
  id: string,
  patch: BlockPatch,
  measurer: TextMeasurer = sharedMeasurer(),
): OverlayProject {
  return {
    ...project,
    blocks: project.blocks.map((block) => (block.id === id ? clampBlock(project, patchBlock(block, patch), measurer) : block)),
  };
}

/** Applies one property to every chosen block, where they stand. */
export function editBlocks(project: OverlayProject, ids: ReadonlySet<string>, patch: BlockPatch): OverlayProject {
  return { ...project, blocks: project.blocks.map((block) => (ids.has(block.id) ? patchBlock(block, patch) : block)) };
}

/**
 * Removes the chosen blocks. An action whose last linked block goes is added to
 * the source's excluded list, so the sync with the profile does not bring it back.
 */
export function deleteBlocks(project: OverlayProject, ids: ReadonlySet<string>): OverlayProject {
  const blocks = project.blocks.filter((block) => !ids.has(block.id));
  if (!project.source) return { ...project, blocks };
  const stillLinked = new Set(blocks.flatMap((block) => (block.link ? [block.link.actionId] : [])));
  const excluded = [...project.source.excluded];
  for (const block of project.blocks) {
    if (!ids.has(block.id) || !block.link) continue;
    const action = block.link.actionId;
    if (!stillLinked.has(action) && !excluded.includes(action)) excluded.push(action);
  }
  return { ...project, blocks, source: { ...project.source, excluded } };
}

/** A copy 24 pixels right and down with fresh ids, kept inside; null at the block limit. */
export function duplicateBlock(
  project: OverlayProject,
  id: string,
  measurer: TextMeasurer = sharedMeasurer(),
): { project: OverlayProject; id: string } | null {
  const original = project.blocks.find((block) => block.id === id);
  if (!original || project.blocks.length >= MAX_BLOCKS) return null;
  const copy = clampBlock(
    project,
    {
      ...structuredClone(original),
      id: newId(),
      x: original.x + 24,
      y: original.y + 24,
      images: original.images.map((image) => ({ ...image, id: newId() })),
    },
    measurer,
  );
  return { project: { ...project, blocks: [...project.blocks, copy] }, id: copy.id };
}

/** The value all blocks share, or undefined when they differ. */
export function commonValue<K extends keyof OverlayBlock>(blocks: readonly OverlayBlock[], key: K): OverlayBlock[K] | undefined {
  if (blocks.length === 0) return undefined;
  const first = blocks[0][key];
  return blocks.every((block) => block[key] === first) ? first : undefined;
}

/**
 * A number field's typed text read when the field is left: empty keeps the
 * current value, a non-number falls back to the current value (or the minimum),
 * the number goes to the nearest step and into the range.
 */
export function readNumberField(text: string, current: number, min: number, max: number, step: number): number {
  const trimmed = text.trim().replace(",", ".");
  if (trimmed === "") return current;
  let value = Number(trimmed);
  if (!Number.isFinite(value)) value = Number.isFinite(current) ? current : min;
  const stepped = Math.round((value - min) / step) * step + min;
  // Rounding in steps of 0.05 leaves binary noise: keep as many decimals as the step has.
  const decimals = (String(step).split(".")[1] ?? "").length;
  return Math.min(max, Math.max(min, Number(stepped.toFixed(decimals))));
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function rectsOverlap(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/** The rectangle between two points, whichever way the pointer went. */
export function rectBetween(a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

/**
 * A press on a block: with a modifier the block is toggled and nothing is
 * dragged; otherwise it becomes the selection unless it is already in it, so a
 * selected group can be dragged together.
 */
export function pressOnBlock(selection: readonly string[], id: string, modifier: boolean): { selection: string[]; drag: boolean } {
  if (modifier) {
    return { selection: selection.includes(id) ? selection.filter((entry) => entry !== id) : [...selection, id], drag: false };
  }
  return { selection: selection.includes(id) ? [...selection] : [id], drag: true };
}

/** The selection a marquee leaves: the visible blocks it touches, added to the earlier selection with a modifier. */
export function marqueeSelection(
  project: OverlayProject,
  marquee: Rect,
  before: readonly string[],
  modifier: boolean,
  measurer: TextMeasurer = sharedMeasurer(),
): string[] {
  const touched = project.blocks
    .filter((block) => {
      if (!isBlockVisible(block)) return false;
      const size = scaledSize(block, measurer);
      return rectsOverlap(marquee, { x: block.x, y: block.y, ...size });
    })
    .map((block) => block.id);
  const start = modifier ? before : [];
  return [...start, ...touched.filter((id) => !start.includes(id))];
}
