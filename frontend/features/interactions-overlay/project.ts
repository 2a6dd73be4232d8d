// Projects and blocks: creation, duplication, keeping blocks inside the
// composition, and the arranging operations of the editor.
import { layoutBlock, sharedMeasurer, type TextMeasurer } from "./layout";
import {
  MARGIN,
  isBlockVisible,
  newId,
  type InteractionsWorkspace,
  type OverlayBlock,
  type OverlayProject,
} from "./types";

export const UNTITLED_PROJECT = "Projet sans titre";

export function createProject(name: string): OverlayProject {
  return { id: newId(), name, width: 900, height: 900, background: "#000000", transparent: true, spacing: 28, blocks: [] };
}

/** The workspace of a first start: one empty project, selected. */
export function newWorkspace(name: string): InteractionsWorkspace {
  const project = createProject(name);
  return { version: 1, selected: project.id, projects: [project] };
}

/** A block's scaled size in project pixels. */
export function scaledSize(block: OverlayBlock, measurer: TextMeasurer = sharedMeasurer()): { width: number; height: number } {
  const box = layoutBlock(block, measurer);
  return { width: box.width * block.scale, height: box.height * block.scale };
}

/** A new block below the others, never lower than 170 pixels above the bottom edge. */
export function createBlock(project: OverlayProject, text: string, measurer: TextMeasurer = sharedMeasurer()): OverlayBlock {
  let below = MARGIN;
  for (const block of project.blocks) below = Math.max(below, block.y + scaledSize(block, measurer).height + project.spacing);
  return {
    id: newId(),
    x: MARGIN,
    y: Math.min(below, project.height - 170),
    scale: 1,
    images: [],
    icon: "",
    text,
    color: "#ffffff",
    font: "Arial",
    fontSize: 22,
    stroke: "#000000",
    strokeWidth: 0,
    align: "center",
    textPosition: "right",
  };
}

const clampAxis = (value: number, room: number) => Math.min(Math.max(value, 0), Math.max(0, room));

/** Pulls a block back inside the composition; a block larger than it sticks to the top-left corner. */
export function clampBlock(project: OverlayProject, block: OverlayBlock, measurer: TextMeasurer = sharedMeasurer()): OverlayBlock {
  const size = scaledSize(block, measurer);
  const x = clampAxis(block.x, project.width - size.width);
  const y = clampAxis(block.y, project.height - size.height);
  return x === block.x && y === block.y ? block : { ...block, x, y };
}

export function clampAll(project: OverlayProject, measurer: TextMeasurer = sharedMeasurer()): OverlayProject {
  return { ...project, blocks: project.blocks.map((block) => clampBlock(project, block, measurer)) };
}

/** A copy with fresh ids throughout, never published. */
export function duplicateProject(project: OverlayProject, name: string): OverlayProject {
  const { broadcast: _dropped, ...rest } = project;
  return {
    ...structuredClone(rest),
    id: newId(),
    name,
    blocks: project.blocks.map((block) => ({
      ...structuredClone(block),
      id: newId(),
      images: block.images.map((image) => ({ ...image, id: newId() })),
    })),
  };
}

export type ArrangeMode = "vertical" | "horizontal" | "color";

/** Lays the blocks out in one column, or in rows that wrap at the margin (optionally sorted by text colour). */
export function arrangeBlocks(project: OverlayProject, mode: ArrangeMode, measurer: TextMeasurer = sharedMeasurer()): OverlayProject {
  const ordered =
    mode === "color" ? [...project.blocks].sort((a, b) => (a.color < b.color ? -1 : a.color > b.color ? 1 : 0)) : project.blocks;
  let x = MARGIN;
  let y = MARGIN;
  let rowHeight = 0;
  const blocks = ordered.map((block) => {
    const { width: w, height: h } = scaledSize(block, measurer);
    if (mode === "vertical") {
      const placed = { ...block, x: MARGIN, y };
      y += h + project.spacing;
      return placed;
    }
    if (x > MARGIN && x + w > project.width - MARGIN) {
      x = MARGIN;
      y += rowHeight + project.spacing;
      rowHeight = 0;
    }
    const placed = { ...block, x, y };
    x += w + project.spacing;
    rowHeight = Math.max(rowHeight, h);
    return placed;
  });
  return { ...project, blocks };
}

export type BlockAlignment = "left" | "center" | "right";

/** Places one block against the left margin, in the middle or against the right margin. */
export function alignBlock(
  project: OverlayProject,
  block: OverlayBlock,
  alignment: BlockAlignment,
  measurer: TextMeasurer = sharedMeasurer(),
): OverlayBlock {
  const { width } = scaledSize(block, measurer);
  const x = alignment === "left" ? MARGIN : alignment === "center" ? (project.width - width) / 2 : project.width - MARGIN - width;
  return { ...block, x };
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The box around the given blocks (their scaled boxes), or null for none. */
export function groupBounds(blocks: readonly OverlayBlock[], measurer: TextMeasurer = sharedMeasurer()): Bounds | null {
  if (blocks.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const block of blocks) {
    const size = scaledSize(block, measurer);
    left = Math.min(left, block.x);
    top = Math.min(top, block.y);
    right = Math.max(right, block.x + size.width);
    bottom = Math.max(bottom, block.y + size.height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

/**
 * Moves the chosen blocks together so that their bounding box's corner reaches
 * (x, y) — either may be left out — kept inside the composition; the gaps
 * between them stay as they were.
 */
export function moveGroup(
  project: OverlayProject,
  ids: ReadonlySet<string>,
  target: { x?: number; y?: number },
  measurer: TextMeasurer = sharedMeasurer(),
): OverlayProject {
  const chosen = project.blocks.filter((block) => ids.has(block.id));
  const bounds = groupBounds(chosen, measurer);
  if (!bounds) return project;
  const x = target.x === undefined ? bounds.x : clampAxis(target.x, project.width - bounds.width);
  const y = target.y === undefined ? bounds.y : clampAxis(target.y, project.height - bounds.height);
  const dx = x - bounds.x;
  const dy = y - bounds.y;
  if (dx === 0 && dy === 0) return project;
  return {
    ...project,
    blocks: project.blocks.map((block) => (ids.has(block.id) ? { ...block, x: block.x + dx, y: block.y + dy } : block)),
  };
}

/** New composition size: every block is pulled back inside it. */
export function resizeProject(
  project: OverlayProject,
  size: { width?: number; height?: number },
  measurer: TextMeasurer = sharedMeasurer(),
): OverlayProject {
  return clampAll({ ...project, width: size.width ?? project.width, height: size.height ?? project.height }, measurer);
}

/** Whether a visible block leaves the composition (its outer part would be cut at export). */
export function hasBlockOutside(project: OverlayProject, measurer: TextMeasurer = sharedMeasurer()): boolean {
  return project.blocks.some((block) => {
    if (!isBlockVisible(block)) return false;
    const size = scaledSize(block, measurer);
    return block.x < 0 || block.y < 0 || block.x + size.width > project.width + 1 || block.y + size.height > project.height + 1;
  });
}

export function selectedProject(workspace: InteractionsWorkspace): OverlayProject | undefined {
  return workspace.projects.find((project) => project.id === workspace.selected);
}
