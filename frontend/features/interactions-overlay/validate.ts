// The check of the stored workspace. A damaged project or block is left out
// alone, so one bad record (an identity grown past its bound, a picture that is
// no PNG) never costs the other projects. A fault of the workspace itself, or
// nothing sound left, refuses the whole value: the store then keeps it
// untouched on disk and shows the error, so a damaged save is never replaced
// by an empty workspace.
import { fontCatalog, legacyFontFamilies } from "../overlay-editors/shared/fonts";
import {
  MAX_BLOCKS,
  MAX_LINKED_PICTURES,
  MAX_PICTURES,
  MAX_PROJECTS,
  MAX_SIDE,
  MIN_SIDE,
  type BlockLink,
  type BlockPicture,
  type InteractionsWorkspace,
  type OverlayBlock,
  type OverlayProject,
  type ProjectSource,
} from "./types";

export const UNREADABLE_WORKSPACE = "Sauvegarde Interactions overlay illisible. Les données existantes ont été conservées.";

export const MAX_DATA_URL = 8_000_000;
const PNG_PREFIX = "data:image/png;base64,";
const BASE64 = /^[A-Za-z0-9+/=]*$/;
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const STREAMER = /^[a-z0-9._]{1,64}$/;
const FAMILIES: ReadonlySet<string> = new Set([...fontCatalog.map((font) => font.family), ...legacyFontFamilies]);

class Refused extends Error {}

function refuse(): never {
  throw new Refused();
}

type Record_ = Record<string, unknown>;

function object(value: unknown): Record_ {
  if (typeof value !== "object" || value === null || Array.isArray(value)) refuse();
  return value as Record_;
}

function text(value: unknown, max: number): string {
  if (typeof value !== "string" || value.length > max) refuse();
  return value;
}

function number(value: unknown, min: number, max: number): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value < min || value > max) refuse();
  return value;
}

function bool(value: unknown): boolean {
  if (typeof value !== "boolean") refuse();
  return value;
}

function list(value: unknown, max: number): unknown[] {
  if (!Array.isArray(value) || value.length > max) refuse();
  return value;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T {
  if (typeof value !== "string" || !(allowed as readonly string[]).includes(value)) refuse();
  return value as T;
}

function colour(value: unknown): string {
  if (typeof value !== "string" || !COLOUR.test(value)) refuse();
  return value;
}

/** A PNG picture inlined as base64: the only picture source a project may hold. */
export function isPngDataUrl(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length <= MAX_DATA_URL &&
    value.startsWith(PNG_PREFIX) &&
    BASE64.test(value.slice(PNG_PREFIX.length))
  );
}

function unique(ids: string[]): void {
  if (new Set(ids).size !== ids.length) refuse();
}

/** The records that pass their check, the first of any two with one id. */
function soundRecords<T extends { id: string }>(values: unknown[], check: (value: unknown) => T): T[] {
  const kept: T[] = [];
  const seen = new Set<string>();
  for (const value of values) {
    let record: T;
    try {
      record = check(value);
    } catch (failure) {
      if (failure instanceof Refused) continue;
      throw failure;
    }
    if (seen.has(record.id)) continue;
    seen.add(record.id);
    kept.push(record);
  }
  return kept;
}

function picture(value: unknown): BlockPicture {
  const raw = object(value);
  if (!isPngDataUrl(raw.source)) refuse();
  return { id: text(raw.id, 500), source: raw.source };
}

function link(value: unknown, source: ProjectSource | undefined): BlockLink {
  const raw = object(value);
  if (!source || raw.profileId !== source.profileId) refuse();
  const out: BlockLink = {
    profileId: source.profileId,
    actionId: text(raw.actionId, 80),
    state: oneOf(raw.state, ["active", "disabled", "missing"] as const),
  };
  if (raw.textOverride !== undefined) out.textOverride = bool(raw.textOverride);
  if (raw.colorOverride !== undefined) out.colorOverride = bool(raw.colorOverride);
  return out;
}

function block(value: unknown, source: ProjectSource | undefined): OverlayBlock {
  const raw = object(value);
  const linked = raw.link !== undefined ? link(raw.link, source) : undefined;
  const images = list(raw.images, linked ? MAX_LINKED_PICTURES : MAX_PICTURES).map(picture);
  unique(images.map((image) => image.id));
  if (raw.icon !== "" && !isPngDataUrl(raw.icon)) refuse();
  if (typeof raw.font !== "string" || !FAMILIES.has(raw.font)) refuse();
  const out: OverlayBlock = {
    id: text(raw.id, 500),
    x: number(raw.x, -10_000, 10_000),
    y: number(raw.y, -10_000, Number.MAX_SAFE_INTEGER),
    scale: number(raw.scale, 0.25, 3),
    images,
    icon: raw.icon as string,
    text: text(raw.text, 500),
    color: colour(raw.color),
    stroke: colour(raw.stroke),
    font: raw.font,
    fontSize: number(raw.fontSize, 8, 96),
    strokeWidth: number(raw.strokeWidth, 0, 12),
    align: oneOf(raw.align, ["left", "center", "right"] as const),
    textPosition: raw.textPosition === undefined ? "bottom" : oneOf(raw.textPosition, ["left", "top", "right", "bottom"] as const),
  };
  if (raw.imageColumns !== undefined) {
    if (!Number.isInteger(raw.imageColumns)) refuse();
    out.imageColumns = number(raw.imageColumns, 1, 100);
  }
  if (linked) out.link = linked;
  return out;
}

function projectSource(value: unknown): ProjectSource {
  const raw = object(value);
  return {
    profileId: text(raw.profileId, 80),
    profileName: text(raw.profileName, 100),
    // An excluded id past the bound can name no action: it is dropped alone.
    excluded: list(raw.excluded, 2000).filter((id): id is string => typeof id === "string" && id.length <= 80),
  };
}

function project(value: unknown): OverlayProject {
  const raw = object(value);
  const source = raw.source !== undefined ? projectSource(raw.source) : undefined;
  const blocks = soundRecords(list(raw.blocks, MAX_BLOCKS), (entry) => block(entry, source));
  const out: OverlayProject = {
    id: text(raw.id, 500),
    name: text(raw.name, 100),
    width: number(raw.width, MIN_SIDE, MAX_SIDE),
    height: number(raw.height, MIN_SIDE, MAX_SIDE),
    background: colour(raw.background),
    transparent: bool(raw.transparent),
    spacing: number(raw.spacing, 0, 120),
    blocks,
  };
  if (source) out.source = source;
  if (raw.broadcast !== undefined) {
    const broadcast = object(raw.broadcast);
    if (typeof broadcast.streamer !== "string" || !STREAMER.test(broadcast.streamer)) refuse();
    out.broadcast = { streamer: broadcast.streamer };
  }
  return out;
}

/** The stored value as a workspace, or the unreadable-save error. */
export function validateWorkspace(value: unknown): InteractionsWorkspace {
  try {
    const raw = object(value);
    if (raw.version !== 1) refuse();
    const stored = list(raw.projects, MAX_PROJECTS);
    const projects = soundRecords(stored, project);
    if (projects.length === 0) refuse();
    // No longer than an id, since it must name a project: one kept, or one left out.
    const selected = raw.selected;
    if (typeof selected !== "string") refuse();
    if (projects.some((entry) => entry.id === selected)) return { version: 1, selected, projects };
    // The selected project was one of those left out: the first one left is shown.
    const named = stored.some((entry) => typeof entry === "object" && entry !== null && (entry as Record_).id === selected);
    if (!named) refuse();
    return { version: 1, selected: projects[0].id, projects };
  } catch {
    throw UNREADABLE_WORKSPACE;
  }
}
