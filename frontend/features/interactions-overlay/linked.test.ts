import { describe, expect, it } from "vitest";
import {
  actionsLeftOut,
  DOES_NOT_FIT,
  generateProjectFromProfile,
  NOTHING_TICKED,
  pictureKey,
  PROFILE_UNREADABLE,
  readItem,
  restoreFromAction,
  syncLinkedProject,
  TOO_MANY_ACTIONS,
  toneColors,
} from "./linked";
import { layoutBlock } from "./layout";
import { block, fakeMeasurer, item, pictures, profile, project } from "./test-ports";
import type { OverlayBlock, OverlayProject } from "./types";

const measure = fakeMeasurer();
const source = (excluded: string[] = []) => ({ profileId: "prof", profileName: "Ancien nom", excluded });
const linked = (actionId: string, patch: Partial<OverlayBlock> = {}, link: Partial<OverlayBlock["link"]> = {}) =>
  block({ text: "vieux", color: "#123456", x: 500, y: 400, link: { profileId: "prof", actionId, state: "active", ...link }, ...patch });
const assets = (entries: [string, number][]) => new Map(entries.map(([id, count]) => [pictureKey("prof", id), pictures(count)]));
const sync = (value: OverlayProject, items: Record<string, unknown>[], prepared = new Map(), extra = {}) =>
  syncLinkedProject(value, [profile("prof", items, extra)], prepared, measure);

describe("linked block sync", () => {
  it.each([
    ["an enabled action: active, its text, tone colour and pictures", item("a", { tone: "malus", text: "Boom" }), "active", "Boom", "#ff2828", 2],
    ["an unticked action: disabled, text and colour followed, pictures kept", item("a", { enabled: false, text: "Off" }), "disabled", "Off", "#6dff00", 1],
  ])("%s", (_name, entry, state, text, color, count) => {
    const value = project({ source: source(), blocks: [linked("a", { images: pictures(1) })] });
    const synced = sync(value, [entry], assets([["a", 2]]));
    expect(synced.blocks[0]).toMatchObject({ text, color, x: 500, y: 400, link: { state } });
    expect(synced.blocks[0].images).toHaveLength(count);
  });

  it("an action gone from the profile: missing, everything else kept", () => {
    const value = project({ source: source(), blocks: [linked("gone")] });
    const synced = sync(value, []);
    expect(synced.blocks[0]).toMatchObject({ text: "vieux", color: "#123456", link: { state: "missing" } });
    expect(synced.source!.profileName).toBe("Profil prof");
  });

  it("keeps a customised text and colour", () => {
    const value = project({ source: source(), blocks: [linked("a", {}, { textOverride: true, colorOverride: true })] });
    expect(sync(value, [item("a")]).blocks[0]).toMatchObject({ text: "vieux", color: "#123456" });
  });

  it("ticking an action again shows it with the current pictures", () => {
    const value = project({ source: source(), blocks: [linked("a", {}, { state: "disabled" })] });
    const synced = sync(value, [item("a")], assets([["a", 3]]));
    expect(synced.blocks[0].link!.state).toBe("active");
    expect(synced.blocks[0].images).toHaveLength(3);
  });

  it("adds enabled actions without a block, except the excluded ones, up to 100 blocks", () => {
    const value = project({ source: source(["x"]), blocks: [linked("a")] });
    const items = [item("a"), item("x"), item("b", { tone: "malus" }), item("c", { enabled: false }), item("d")];
    const synced = sync(value, items, assets([["b", 2]]));
    expect(synced.blocks.map((b) => b.link!.actionId)).toEqual(["a", "b", "d"]);
    expect(synced.blocks[1]).toMatchObject({ textPosition: "left", color: toneColors.malus, text: "Texte b", x: 32 });
    expect(synced.blocks[1].images).toHaveLength(2);
    expect(synced.blocks[2]).toMatchObject({ textPosition: "right", images: [] });

    const full = project({ source: source(), blocks: Array.from({ length: 99 }, (_, i) => linked(`a${i}`)) });
    const fuller = sync(full, [item("n1"), item("n2")]);
    expect(fuller.blocks).toHaveLength(100);
    expect(actionsLeftOut(fuller, [profile("prof", [item("n1"), item("n2")])])).toBe(1);
  });

  it.each([
    ["a project without source", project({ blocks: [block()] }), [profile("prof", [item("a")])]],
    ["a profile that cannot be read", project({ source: source(), blocks: [linked("a")] }), [profile("prof", [], { error: "Illisible" })]],
    ["nothing to change", project({ source: { ...source(), profileName: "Profil prof" }, blocks: [linked("a", { text: "Texte a", color: "#6dff00" })] }), [profile("prof", [item("a")])]],
  ])("leaves %s exactly as it is", (_name, value, profiles) => {
    expect(syncLinkedProject(value, profiles, new Map(), measure)).toBe(value);
  });

  it("restores the action's text or colour only on a block linked to it", () => {
    const entry = readItem(item("a", { text: "Action", tone: "malus" }));
    const custom = linked("a", {}, { textOverride: true, colorOverride: true });
    expect(restoreFromAction(custom, entry, "text")).toMatchObject({ text: "Action", color: "#123456", link: { textOverride: false, colorOverride: true } });
    expect(restoreFromAction(custom, entry, "color")).toMatchObject({ text: "vieux", color: "#ff2828", link: { colorOverride: false } });
    const other = linked("b");
    expect(restoreFromAction(other, entry, "text")).toBe(other);
  });
});

describe("generating a project from a profile", () => {
  it.each([
    ["a profile that cannot be read", profile("prof", [item("a")], { error: "x" }), PROFILE_UNREADABLE],
    ["no ticked action", profile("prof", [item("a", { enabled: false })]), NOTHING_TICKED],
    ["60 bonus and 60 malus actions", profile("prof", Array.from({ length: 120 }, (_, i) => item(`a${i}`, { tone: i % 2 ? "malus" : "bonus" }))), TOO_MANY_ACTIONS],
    ["pictures too many to fit", profile("prof", Array.from({ length: 3 }, (_, i) => item(`a${i}`))), DOES_NOT_FIT],
  ])("fails for %s", (_name, value, text) => {
    const huge = assets([["a0", 100], ["a1", 100], ["a2", 100]]);
    expect(() => generateProjectFromProfile(value, "Overlay", huge, measure)).toThrow(text);
  });

  it("puts bonus and neutral actions on the left, malus on the right, at one scale", () => {
    const items = [item("a"), item("m", { tone: "malus" }), item("n", { tone: "neutral" })];
    const made = generateProjectFromProfile(profile("prof", items), "Overlay · Profil", assets([["a", 2], ["m", 1]]), measure);
    expect(made.source).toEqual({ profileId: "prof", profileName: "Profil prof", excluded: [] });
    expect(made.name).toBe("Overlay · Profil");
    const [a, m, n] = made.blocks;
    expect(made.blocks.every((b) => b.imageColumns === 1 && b.scale === a.scale)).toBe(true);
    expect(a.scale).toBeLessThanOrEqual(1.5);
    expect(a.scale).toBeGreaterThanOrEqual(0.25);
    expect(a.x).toBe(32);
    expect(a.y).toBe(32);
    expect(n.x).toBe(32);
    expect(n.y).toBeCloseTo(32 + (layoutBlock(a, measure).height + made.spacing) * a.scale);
    // The malus block's pictures start at the right anchor; its text stands left of them.
    const box = layoutBlock(m, measure);
    expect(m.x + box.imageX * m.scale).toBeCloseTo(made.width - 32 - 112 * m.scale);
    expect(m.textPosition).toBe("left");
    expect(m.y).toBe(32);
  });

  it("makes the composition taller and the gaps smaller for a long column", () => {
    const items = Array.from({ length: 40 }, (_, i) => item(`a${i}`));
    const made = generateProjectFromProfile(profile("prof", items), "Overlay", new Map(), measure);
    expect(made.height).toBeGreaterThan(900);
    expect(made.height).toBeLessThanOrEqual(1800);
    expect(made.spacing).toBeLessThanOrEqual(28);
    const last = made.blocks[39];
    expect(last.y + layoutBlock(last, measure).height * last.scale).toBeLessThanOrEqual(made.height - 32 + 1e-6);
  });
});

