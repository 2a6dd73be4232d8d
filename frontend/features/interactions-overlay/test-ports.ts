// Stand-ins for the tests: a text measurer where every character is half the
// font size wide, and small builders of blocks, projects and profiles.
import type { OverlayProfile } from "../interactions/overlay-profiles";
import type { TextMeasurer } from "./layout";
import type { OverlayBlock, OverlayProject } from "./types";

export function fakeMeasurer(): TextMeasurer {
  return {
    font: "bold 22px Arial",
    measureText(text: string) {
      const size = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
      return { width: Array.from(text).length * size * 0.5 };
    },
  };
}

export const PNG = "data:image/png;base64,iVBORw0KGgo=";

export function block(patch: Partial<OverlayBlock> = {}): OverlayBlock {
  return {
    id: crypto.randomUUID(),
    x: 32,
    y: 32,
    scale: 1,
    images: [],
    icon: "",
    text: "",
    color: "#ffffff",
    stroke: "#000000",
    font: "Arial",
    fontSize: 20,
    strokeWidth: 0,
    align: "center",
    textPosition: "bottom",
    ...patch,
  };
}

export function pictures(count: number): OverlayBlock["images"] {
  return Array.from({ length: count }, (_, i) => ({ id: `p${i}`, source: PNG }));
}

export function project(patch: Partial<OverlayProject> = {}): OverlayProject {
  return {
    id: crypto.randomUUID(),
    name: "Projet",
    width: 900,
    height: 900,
    background: "#000000",
    transparent: true,
    spacing: 28,
    blocks: [],
    ...patch,
  };
}

export function item(id: string, patch: Record<string, unknown> = {}): Record<string, unknown> & { id: string } {
  return { id, name: `Action ${id}`, enabled: true, text: `Texte ${id}`, tone: "bonus", event: "NewGift", giftNames: [], gifts: [], ...patch };
}

export function profile(id: string, items: Record<string, unknown>[], patch: Partial<OverlayProfile> = {}): OverlayProfile {
  return { id, name: `Profil ${id}`, items: items as OverlayProfile["items"], ...patch };
}
