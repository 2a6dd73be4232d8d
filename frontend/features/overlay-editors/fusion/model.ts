// The fusion carousel's settings and slides: pure rules shared by the editor
// and its tests. The defaults, bounds, transitions and sources are the preview
// page's own schema.
import pageSchema from "../../../../overlays/special/fusion/schema.js";
import { integerIn, record } from "../shared/normalise";

export type FusionSourceId = "likes-leaderboard" | "top-gifters" | "last-follow" | "top-gift" | "cards" | "follow-alerts";

export interface FusionSource {
  id: FusionSourceId;
  label: string;
  width: number;
  height: number;
}

// Labels are French and pass through translate when shown.
export const fusionSources: readonly FusionSource[] = pageSchema.sources.map(({ id, label, width, height }) => ({
  id: id as FusionSourceId,
  label,
  width,
  height,
}));

export const FUSION_SOURCE_IDS: readonly FusionSourceId[] = fusionSources.map((source) => source.id);

export type FusionTransition =
  | "none" | "slide-left" | "slide-right" | "slide-up" | "slide-down" | "fade" | "elastic" | "flip" | "flip-up" | "cube" | "page-turn" | "unroll";

export const FUSION_TRANSITIONS = pageSchema.transitions as readonly FusionTransition[];

export const fusionTransitionLabels: Readonly<Record<FusionTransition, string>> = {
  none: "Coupe instantanée",
  "slide-left": "Glissement vers la gauche",
  "slide-right": "Glissement vers la droite",
  "slide-up": "Glissement vers le haut",
  "slide-down": "Glissement vers le bas",
  fade: "Fondu",
  elastic: "Élastique",
  flip: "Flip horizontal",
  "flip-up": "Flip vertical",
  cube: "Cube 3D",
  "page-turn": "Page tournée",
  unroll: "Feuille déroulée",
};

export const MAX_FUSION_OVERLAYS = pageSchema.maxSources;

export interface FusionSettings {
  width: number;
  height: number;
  interval: number;
  transition: FusionTransition;
  transitionDuration: number;
  overlays: FusionSourceId[];
}

export const fusionDefaults = pageSchema.defaults as Readonly<FusionSettings>;

type NumberKey = "width" | "height" | "interval" | "transitionDuration";

export const fusionRanges = pageSchema.ranges as Readonly<Record<NumberKey, readonly [number, number]>>;

export function isFusionSourceId(value: unknown): value is FusionSourceId {
  return typeof value === "string" && (FUSION_SOURCE_IDS as readonly string[]).includes(value);
}

export function fusionSource(id: string): FusionSource | undefined {
  return fusionSources.find((source) => source.id === id);
}

function clampedInteger(value: unknown, key: NumberKey): number {
  return integerIn(value, fusionDefaults[key], fusionRanges[key][0], fusionRanges[key][1]);
}

/**
 * What a number field holds once committed (left or confirmed): the typed
 * number made an integer and clamped to the setting's range, or null when the
 * text is no number. Clamping only then lets "1200" be typed through "1".
 */
export function committedFusionNumber(typed: string, key: NumberKey): number | null {
  const value = typedNumber(typed);
  return value === null ? null : clampedInteger(value, key);
}

/** Known source ids in order, the first of each kept, at most eight. */
export function normalizeOverlayList(value: unknown): FusionSourceId[] {
  if (!Array.isArray(value)) return [...fusionDefaults.overlays];
  const ids: FusionSourceId[] = [];
  for (const id of value) {
    if (isFusionSourceId(id) && !ids.includes(id)) ids.push(id);
    if (ids.length === MAX_FUSION_OVERLAYS) break;
  }
  return ids;
}

export function normalizeFusionSettings(value: unknown): FusionSettings {
  const input = record(value);
  return {
    width: clampedInteger(input.width, "width"),
    height: clampedInteger(input.height, "height"),
    interval: clampedInteger(input.interval, "interval"),
    transition: (FUSION_TRANSITIONS as readonly unknown[]).includes(input.transition)
      ? (input.transition as FusionTransition)
      : fusionDefaults.transition,
    transitionDuration: clampedInteger(input.transitionDuration, "transitionDuration"),
    overlays: normalizeOverlayList(input.overlays),
  };
}

/** What the preview page shows for one slide. */
export interface SlideDescriptor {
  id: FusionSourceId;
  scope?: string;
  label: string;
  available: boolean;
  width?: number;
  height?: number;
  path?: string;
  category?: string;
}

/** The studio's own demonstration slides for a list of ids (unknown ids left out). */
export function demoDescriptors(ids: readonly unknown[]): SlideDescriptor[] {
  const slides: SlideDescriptor[] = [];
  for (const id of ids) {
    const source = isFusionSourceId(id) ? fusionSource(id) : undefined;
    if (!source) continue;
    const query = source.id === "likes-leaderboard" ? "?preview=1" : "";
    slides.push({
      id: source.id,
      scope: source.id,
      label: source.label,
      available: true,
      width: source.width,
      height: source.height,
      path: `/special/fusion/demo-${source.id}.html${query}`,
    });
  }
  return slides;
}

export const allDemoDescriptors = (): SlideDescriptor[] => demoDescriptors(FUSION_SOURCE_IDS);

/**
 * One list of the engine's "state" reply: only entries with a known source id
 * survive; the members the page needs are copied when they have their type.
 */
export function readDescriptors(value: unknown): SlideDescriptor[] {
  if (!Array.isArray(value)) return [];
  const slides: SlideDescriptor[] = [];
  for (const entry of value) {
    const item = record(entry);
    if (!isFusionSourceId(item.id)) continue;
    const slide: SlideDescriptor = {
      id: item.id,
      label: typeof item.label === "string" ? item.label : (fusionSource(item.id)?.label ?? item.id),
      available: item.available !== false,
    };
    if (typeof item.scope === "string") slide.scope = item.scope;
    if (typeof item.width === "number") slide.width = item.width;
    if (typeof item.height === "number") slide.height = item.height;
    if (typeof item.path === "string") slide.path = item.path;
    if (typeof item.category === "string") slide.category = item.category;
    slides.push(slide);
  }
  return slides;
}

export interface FusionState {
  sources: SlideDescriptor[];
  available: SlideDescriptor[];
}

export function readFusionState(reply: unknown): FusionState {
  const data = record(reply);
  return { sources: readDescriptors(data.sources), available: readDescriptors(data.available) };
}

/** The carousel in the settings' order; a chosen id the engine does not offer shows as unavailable. */
export function carouselEntries(overlays: readonly FusionSourceId[], available: readonly SlideDescriptor[]): SlideDescriptor[] {
  return overlays.map(
    (id) => available.find((entry) => entry.id === id) ?? { id, label: fusionSource(id)?.label ?? id, available: false },
  );
}

export function toggleOverlay(overlays: readonly FusionSourceId[], id: FusionSourceId): FusionSourceId[] {
  if (overlays.includes(id)) return overlays.filter((entry) => entry !== id);
  if (overlays.length >= MAX_FUSION_OVERLAYS) return [...overlays];
  return [...overlays, id];
}

/** Swaps the entry at `index` with its neighbour (`step` −1 above, +1 below); out-of-range moves change nothing. */
export function moveOverlay(overlays: readonly FusionSourceId[], index: number, step: -1 | 1): FusionSourceId[] {
  const target = index + step;
  const next = [...overlays];
  if (index < 0 || index >= next.length || target < 0 || target >= next.length) return next;
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

export function removeOverlay(overlays: readonly FusionSourceId[], index: number): FusionSourceId[] {
  return overlays.filter((_, position) => position !== index);
}

/** Messages from the preview: the active slide's id (a text, else none) and whether it is paused. */
export function readActive(data: Record<string, unknown>): { id: string; paused: boolean } {
  return { id: typeof data.id === "string" ? data.id : "", paused: data.paused === true };
}

/** A number field's value applies only when it reads as a finite number. */
export function typedNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}
