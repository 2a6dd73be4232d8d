import { describe, expect, it } from "vitest";
import {
  deleteBlocks,
  duplicateBlock,
  editBlock,
  editBlocks,
  emptyHistory,
  keepPublication,
  marqueeSelection,
  pressOnBlock,
  readNumberField,
  recordStep,
  stepHistory,
  type History,
} from "./editor-model";
import { checkImageFile, IMAGE_REFUSED, IMAGE_TOO_LARGE, storedSize } from "./image-import";
import { moveGroup, scaledSize } from "./project";
import { block, fakeMeasurer, project } from "./test-ports";
import type { InteractionsWorkspace, OverlayProject } from "./types";

const measurer = fakeMeasurer();
const workspace = (name: string, patch: Partial<OverlayProject> = {}): InteractionsWorkspace => {
  const only = project({ id: "p", name, ...patch });
  return { version: 1, selected: "p", projects: [only] };
};

describe("undo history", () => {
  it("keeps only the last 50 steps of 51 edits", () => {
    let history: History = emptyHistory;
    let current = workspace("0");
    for (let i = 1; i <= 51; i += 1) {
      history = recordStep(history, current);
      current = workspace(String(i));
    }
    const names: string[] = [];
    for (;;) {
      const step = stepHistory(history, current, "undo");
      if (!step) break;
      history = step.history;
      current = step.workspace;
      names.push(current.projects[0].name);
    }
    expect(names).toHaveLength(50);
    expect(names.at(-1)).toBe("1");
    expect(history.redo).toHaveLength(50);
    // Redo walks forward again; a new edit then empties it.
    const forward = stepHistory(history, current, "redo")!;
    expect(forward.workspace.projects[0].name).toBe("2");
    expect(recordStep(forward.history, forward.workspace).redo).toEqual([]);
  });

  it("never publishes or unpublishes: each project keeps the store's publication", () => {
    const stored = workspace("a", { broadcast: { streamer: "lea_live" } });
    const before = workspace("old");
    const restored = keepPublication(before, stored);
    expect(restored.projects[0].broadcast).toEqual({ streamer: "lea_live" });
    expect(restored.projects[0].name).toBe("old");
    const unpublished = keepPublication(workspace("b", { broadcast: { streamer: "x" } }), workspace("c"));
    expect("broadcast" in unpublished.projects[0]).toBe(false);
    const same = workspace("d");
    expect(keepPublication(same, workspace("e"))).toBe(same);
  });

  it("never removes a published project: create, publish, then undo the creation", () => {
    const first = project({ id: "a", name: "A" });
    const created = project({ id: "n", name: "Nouveau" });
    const empty: InteractionsWorkspace = { version: 1, selected: "a", projects: [first] };
    const withNew: InteractionsWorkspace = { version: 1, selected: "n", projects: [first, created] };
    const history = recordStep(emptyHistory, empty);
    // Publishing is written by the publication, outside the undo history.
    const stored: InteractionsWorkspace = { ...withNew, projects: [first, { ...created, broadcast: { streamer: "lea_live" } }] };
    const step = stepHistory(history, stored, "undo")!;
    const restored = keepPublication(step.workspace, stored);
    expect(restored.projects.map((entry) => [entry.id, entry.broadcast?.streamer])).toEqual([
      ["a", undefined],
      ["n", "lea_live"],
    ]);
    expect(restored.selected).toBe("a");
    // An unpublished project created after the step still goes away with it.
    const draft: InteractionsWorkspace = { ...withNew, projects: [first, created] };
    expect(keepPublication(empty, draft).projects.map((entry) => entry.id)).toEqual(["a"]);
    // A step that could only keep the published project by passing 100 projects is not taken.
    const hundred: InteractionsWorkspace = {
      version: 1,
      selected: "p0",
      projects: Array.from({ length: 100 }, (_, i) => project({ id: `p${i}` })),
    };
    const full = { ...stored, selected: "a" };
    expect(stepHistory(recordStep(emptyHistory, hundred), full, "undo")).toBeNull();
  });
});

describe("block edits", () => {
  const link = { profileId: "prof", actionId: "a1", state: "active" as const };

  it("marks the text or colour of a linked block as its own, and clamps a single block", () => {
    const linked = block({ id: "b", link, x: 10 });
    const edited = editBlock(project({ blocks: [linked] }), "b", { text: "Moi", x: 5000 }, measurer).blocks[0];
    expect(edited.link).toEqual({ ...link, textOverride: true });
    expect(edited.x).toBe(900 - scaledSize(edited, measurer).width);
    const coloured = editBlocks(project({ blocks: [linked, block({ id: "c" })] }), new Set(["b", "c"]), { color: "#123456" });
    expect(coloured.blocks.map((entry) => entry.link?.colorOverride)).toEqual([true, undefined]);
    // Other properties leave the overrides alone; several blocks are not clamped.
    const moved = editBlocks(project({ blocks: [linked] }), new Set(["b"]), { x: 5000 });
    expect(moved.blocks[0]).toMatchObject({ x: 5000, link });
  });

  it("excludes an action only when its last linked block is deleted", () => {
    const source = { profileId: "prof", profileName: "P", excluded: ["old"] };
    const blocks = [
      block({ id: "one", link: { ...link, actionId: "solo" } }),
      block({ id: "two", link: { ...link, actionId: "pair" } }),
      block({ id: "three", link: { ...link, actionId: "pair" } }),
      block({ id: "free" }),
    ];
    const cases: [string[], string[]][] = [
      [["one"], ["old", "solo"]],
      [["two"], ["old"]],
      [["two", "three", "free"], ["old", "pair"]],
    ];
    for (const [ids, excluded] of cases) {
      const after = deleteBlocks(project({ source, blocks }), new Set(ids));
      expect(after.source?.excluded, ids.join()).toEqual(excluded);
      expect(after.blocks.map((entry) => entry.id)).toEqual(blocks.map((entry) => entry.id).filter((id) => !ids.includes(id)));
    }
    expect(deleteBlocks(project({ source: { ...source, excluded: ["solo"] }, blocks }), new Set(["one"])).source?.excluded).toEqual(["solo"]);
  });

  it("duplicates a block 24 pixels away with new ids, clamped, and not at 100 blocks", () => {
    const original = block({ id: "b", x: 860, y: 40, images: [{ id: "i", source: "data:image/png;base64,AA==" }] });
    const result = duplicateBlock(project({ blocks: [original] }), "b", measurer)!;
    const copy = result.project.blocks[1];
    expect(copy.id).toBe(result.id);
    expect(copy.id).not.toBe("b");
    expect(copy.images[0].id).not.toBe("i");
    expect(copy.y).toBe(64);
    expect(copy.x).toBe(900 - scaledSize(copy, measurer).width);
    const full = project({ blocks: Array.from({ length: 100 }, () => block()) });
    expect(duplicateBlock(full, full.blocks[0].id, measurer)).toBeNull();
  });

  it("drags a group of three to the right edge until the group touches it, keeping the gaps", () => {
    const blocks = [block({ id: "a", x: 100, y: 100 }), block({ id: "b", x: 300, y: 150 }), block({ id: "c", x: 200, y: 400 })];
    const moved = moveGroup(project({ blocks }), new Set(["a", "b", "c"]), { x: 5000, y: 100 }, measurer);
    const right = Math.max(...moved.blocks.map((entry) => entry.x + scaledSize(entry, measurer).width));
    expect(right).toBe(900);
    expect(moved.blocks[1].x - moved.blocks[0].x).toBe(200);
    expect(moved.blocks[2].x - moved.blocks[0].x).toBe(100);
  });
});

describe("selection", () => {
  it("presses on blocks", () => {
    const cases: [string[], string, boolean, string[], boolean][] = [
      [[], "a", false, ["a"], true],
      [["a", "b"], "b", false, ["a", "b"], true],
      [["a", "b"], "c", false, ["c"], true],
      [["a"], "b", true, ["a", "b"], false],
      [["a", "b"], "a", true, ["b"], false],
    ];
    for (const [before, id, modifier, selection, drag] of cases) {
      expect(pressOnBlock(before, id, modifier), `${before} ${id} ${modifier}`).toEqual({ selection, drag });
    }
  });

  it("selects the visible blocks a marquee touches, added to the earlier ones with a modifier", () => {
    const blocks = [
      block({ id: "in", x: 100, y: 100 }),
      block({ id: "edge", x: 290, y: 100 }),
      block({ id: "hidden", x: 100, y: 100, link: { profileId: "p", actionId: "x", state: "disabled" } }),
      block({ id: "far", x: 700, y: 700 }),
    ];
    const composition = project({ blocks });
    const marquee = { x: 50, y: 50, width: 250, height: 100 };
    expect(marqueeSelection(composition, marquee, ["far"], false, measurer)).toEqual(["in", "edge"]);
    expect(marqueeSelection(composition, marquee, ["far", "in"], true, measurer)).toEqual(["far", "in", "edge"]);
    expect(marqueeSelection(composition, { x: 0, y: 0, width: 10, height: 10 }, [], false, measurer)).toEqual([]);
  });
});

describe("number fields", () => {
  it("apply the typed text to the step and range", () => {
    const cases: [string, number, number, number, number, number][] = [
      ["5000", 900, 320, 1800, 1, 1800],
      ["", 900, 320, 1800, 1, 900],
      ["abc", 900, 320, 1800, 1, 900],
      ["abc", Number.NaN, 25, 300, 1, 25],
      ["2.74", 1, 0, 12, 0.5, 2.5],
      ["2,76", 1, 0, 12, 0.5, 3],
      ["-4", 1, 0, 12, 0.5, 0],
      ["0.33", 1, 0.25, 3, 0.05, 0.35],
      [" 42 ", 22, 8, 96, 1, 42],
    ];
    for (const [text, current, min, max, step, expected] of cases) {
      expect(readNumberField(text, current, min, max, step), text).toBe(expected);
    }
  });
});

describe("picture import", () => {
  it("accepts the four raster types up to 12 MiB", () => {
    const cases: [string, number, boolean][] = [
      ["image/png", 1, true],
      ["image/gif", 12 * 1024 * 1024, true],
      ["image/webp", 12 * 1024 * 1024 + 1, false],
      ["image/svg+xml", 10, false],
      ["", 10, false],
    ];
    for (const [type, size, ok] of cases) {
      if (ok) expect(() => checkImageFile({ type, size })).not.toThrow();
      else expect(() => checkImageFile({ type, size }), type).toThrow(IMAGE_REFUSED);
    }
  });

  it("brings the longer side down to 1,024 pixels, never enlarging", () => {
    const cases: [number, number, { width: number; height: number } | string][] = [
      [4000, 1000, { width: 1024, height: 256 }],
      [500, 300, { width: 500, height: 300 }],
      [5000, 3, { width: 1024, height: 1 }],
      [0, 10, IMAGE_TOO_LARGE],
      [8000, 5001, IMAGE_TOO_LARGE],
    ];
    for (const [width, height, expected] of cases) {
      if (typeof expected === "string") expect(() => storedSize(width, height)).toThrow(expected);
      else expect(storedSize(width, height)).toEqual(expected);
    }
  });
});
