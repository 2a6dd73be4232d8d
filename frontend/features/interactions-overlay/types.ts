// The interactions overlay's stored shapes: one workspace of projects, each a
// fixed composition of blocks (gift pictures beside a text), kept only in this
// computer's browser database.

export interface BlockPicture {
  id: string;
  /** A PNG data URL. */
  source: string;
}

export type LinkState = "active" | "disabled" | "missing";
export type TextAlign = "left" | "center" | "right";
export type TextPosition = "left" | "top" | "right" | "bottom";

export interface BlockLink {
  profileId: string;
  actionId: string;
  state: LinkState;
  textOverride?: boolean;
  colorOverride?: boolean;
}

export interface OverlayBlock {
  id: string;
  x: number;
  y: number;
  scale: number;
  images: BlockPicture[];
  /** Empty, or a PNG data URL drawn before the text. */
  icon: string;
  text: string;
  color: string;
  stroke: string;
  font: string;
  fontSize: number;
  strokeWidth: number;
  align: TextAlign;
  textPosition: TextPosition;
  imageColumns?: number;
  link?: BlockLink;
}

export interface ProjectSource {
  profileId: string;
  profileName: string;
  excluded: string[];
}

export interface OverlayProject {
  id: string;
  name: string;
  width: number;
  height: number;
  background: string;
  transparent: boolean;
  spacing: number;
  blocks: OverlayBlock[];
  source?: ProjectSource;
  broadcast?: { streamer: string };
}

export interface InteractionsWorkspace {
  version: 1;
  selected: string;
  projects: OverlayProject[];
}

export const MAX_PROJECTS = 100;
export const MAX_BLOCKS = 100;
export const MAX_PICTURES = 10;
export const MAX_LINKED_PICTURES = 100;
export const MIN_SIDE = 320;
export const MAX_SIDE = 1800;

/** Layout constants, in project pixels. */
export const CELL = 112;
export const CELL_GAP = 8;
export const CELL_STEP = CELL + CELL_GAP;
export const MARGIN = 32;
export const TEXT_GAP = 14;

/** A block is drawn and exported unless it follows an action that is unticked or gone. */
export function isBlockVisible(block: OverlayBlock): boolean {
  return !block.link || block.link.state === "active";
}

export function newId(): string {
  return crypto.randomUUID();
}
