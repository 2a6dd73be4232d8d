import { describe, expect, it } from "vitest";
import type { InteractionsWorkspace, OverlayProject } from "./types";
import { block, PNG, pictures, project } from "./test-ports";
import { isPngDataUrl, UNREADABLE_WORKSPACE, validateWorkspace } from "./validate";

type Mutable = Record<string, any>;

function workspace(projects: OverlayProject[] = [project({ blocks: [block()] })]): Mutable {
  return structuredClone({ version: 1, selected: projects[0].id, projects });
}

const linkedProject = () =>
  project({
    source: { profileId: "prof", profileName: "Profil", excluded: ["a1"] },
    blocks: [block({ link: { profileId: "prof", actionId: "a2", state: "disabled", textOverride: true }, images: pictures(40) })],
  });

describe("stored workspace check", () => {
  it("accepts a sound workspace and fills in the text position of older blocks", () => {
    const value = workspace([linkedProject(), project({ broadcast: { streamer: "nova.live_1" } })]);
    delete value.projects[0].blocks[0].textPosition;
    value.projects[1].blocks = [block({ font: "Trebuchet MS", icon: PNG, imageColumns: 100 })];
    const checked: InteractionsWorkspace = validateWorkspace(value);
    expect(checked.projects[0].blocks[0].textPosition).toBe("bottom");
    expect(checked.projects[0].blocks[0].link).toEqual({ profileId: "prof", actionId: "a2", state: "disabled", textOverride: true });
    expect(checked.projects[1].broadcast).toEqual({ streamer: "nova.live_1" });
    expect(checked.projects[1].blocks[0].font).toBe("Trebuchet MS");
  });

  it("accepts the limits themselves", () => {
    const many = Array.from({ length: 100 }, () => project());
    many[0] = project({ width: 320, height: 1800, spacing: 120, name: "n".repeat(100), blocks: Array.from({ length: 100 }, () => block()) });
    many[1] = project({ blocks: [block({ x: -10_000, y: Number.MAX_SAFE_INTEGER, scale: 3, fontSize: 96, strokeWidth: 12, images: pictures(10), text: "t".repeat(500) })] });
    expect(validateWorkspace(workspace(many)).projects).toHaveLength(100);
  });

  // Faults of the workspace itself: nothing can be trusted, the whole value is refused.
  const breaks: [string, (value: Mutable) => void][] = [
    ["version 2", (v) => (v.version = 2)],
    ["101 projects", (v) => (v.projects = Array.from({ length: 101 }, () => project()))],
    ["no project", (v) => (v.projects = [])],
    ["projects that are not a list", (v) => (v.projects = { a: v.projects[0] })],
    ["a selected id naming no project", (v) => (v.selected = "ailleurs")],
    ["a selected id that is not text", (v) => (v.selected = 3)],
    ["only one project, and it is damaged", (v) => (v.projects[0].width = 319)],
  ];

  it.each(breaks)("refuses %s", (_name, damage) => {
    const value = workspace();
    damage(value);
    const before = structuredClone(value);
    expect(() => validateWorkspace(value)).toThrow(UNREADABLE_WORKSPACE);
    expect(value).toEqual(before);
  });

  // A damaged project is lost alone; a damaged block is lost alone from its project.
  const projectBreaks: [string, (project: Mutable) => void][] = [
    ["an id over 500 characters", (p) => (p.id = "i".repeat(501))],
    ["a name over 100 characters", (p) => (p.name = "n".repeat(101))],
    ["a width under 320", (p) => (p.width = 319)],
    ["a height over 1800", (p) => (p.height = 1801)],
    ["a background that is not #rrggbb", (p) => (p.background = "red")],
    ["transparent not a boolean", (p) => (p.transparent = "true")],
    ["spacing over 120", (p) => (p.spacing = 121)],
    ["101 blocks", (p) => (p.blocks = Array.from({ length: 101 }, () => block()))],
    ["a broadcast streamer in capitals", (p) => (p.broadcast = { streamer: "Nova" })],
    ["a broadcast that is not an object", (p) => (p.broadcast = "nova")],
    ["a source profile id over 80 characters", (p) => (p.source = { profileId: "p".repeat(81), profileName: "P", excluded: [] })],
    ["2,001 excluded actions", (p) => (p.source = { profileId: "p", profileName: "P", excluded: Array.from({ length: 2001 }, (_, i) => `a${i}`) })],
    ["not an object", (p) => Object.keys(p).forEach((key) => delete p[key])],
  ];
  const blockBreaks: [string, (block: Mutable) => void][] = [
    ["x beyond 10,000", (b) => (b.x = 10_001)],
    ["y not a number", (b) => (b.y = "12")],
    ["scale under 0.25", (b) => (b.scale = 0.2)],
    ["11 pictures in a block without link", (b) => (b.images = pictures(11))],
    ["a picture in JPEG", (b) => (b.images = [{ id: "a", source: "data:image/jpeg;base64,AAAA" }])],
    ["a picture from a web address", (b) => (b.images = [{ id: "a", source: "https://example.com/a.png" }])],
    ["a picture with foreign characters after base64", (b) => (b.images = [{ id: "a", source: `${PNG}"><script>` }])],
    ["two pictures with one id", (b) => (b.images = [{ id: "a", source: PNG }, { id: "a", source: PNG }])],
    ["an icon that is not a PNG data URL", (b) => (b.icon = "data:image/svg+xml;base64,AAAA")],
    ["a text over 500 characters", (b) => (b.text = "t".repeat(501))],
    ["a colour that is not #rrggbb", (b) => (b.color = "#fff")],
    ["a font outside the catalogue", (b) => (b.font = "Comic Sans MS")],
    ["a font size of 97", (b) => (b.fontSize = 97)],
    ["an outline of 13", (b) => (b.strokeWidth = 13)],
    ["an unknown alignment", (b) => (b.align = "justify")],
    ["an unknown text position", (b) => (b.textPosition = "middle")],
    ["image columns not an integer", (b) => (b.imageColumns = 1.5)],
    ["image columns of 101", (b) => (b.imageColumns = 101)],
    ["a link in a project without source", (b) => (b.link = { profileId: "p", actionId: "a", state: "active" })],
  ];
  const linkedBlockBreaks: [string, (block: Mutable) => void][] = [
    ["a link to another profile", (b) => (b.link.profileId = "autre")],
    ["an unknown link state", (b) => (b.link.state = "hidden")],
    ["an override that is not a boolean", (b) => (b.link.colorOverride = 1)],
    ["an action id over 80 characters", (b) => (b.link.actionId = "a".repeat(81))],
    ["101 pictures in a linked block", (b) => (b.images = pictures(101))],
  ];

  /** Two projects of two blocks each, the second one linked. */
  const sound = () => {
    const plain = project({ id: "plain", blocks: [block({ id: "b1" }), block({ id: "b2" })] });
    const linked = project({
      id: "linked",
      source: { profileId: "prof", profileName: "Profil", excluded: [] },
      blocks: [
        block({ id: "l1", link: { profileId: "prof", actionId: "a1", state: "active" } }),
        block({ id: "l2", link: { profileId: "prof", actionId: "a2", state: "active" } }),
      ],
    });
    return workspace([plain, linked]);
  };
  const ids = (checked: InteractionsWorkspace) => checked.projects.map((entry) => [entry.id, entry.blocks.map((b) => b.id)]);

  it.each(projectBreaks)("loses only the project with %s", (_name, damage) => {
    const value = sound();
    damage(value.projects[1]);
    value.selected = typeof value.projects[1].id === "string" ? value.projects[1].id : "plain";
    const before = structuredClone(value);
    const checked = validateWorkspace(value);
    expect(ids(checked)).toEqual([["plain", ["b1", "b2"]]]);
    // The selection moves to a project that is left.
    expect(checked.selected).toBe("plain");
    expect(value).toEqual(before);
  });

  it.each([...blockBreaks.map(([name, damage]) => [name, damage, 0] as const), ...linkedBlockBreaks.map(([name, damage]) => [name, damage, 1] as const)])(
    "loses only the block with %s",
    (_name, damage, at) => {
      const value = sound();
      damage(value.projects[at].blocks[0]);
      const expected = [
        ["plain", at === 0 ? ["b2"] : ["b1", "b2"]],
        ["linked", at === 1 ? ["l2"] : ["l1", "l2"]],
      ];
      expect(ids(validateWorkspace(value))).toEqual(expected);
    },
  );

  it("keeps the first of two records with one id, and drops excluded action ids that are too long", () => {
    const value = sound();
    value.projects.push({ ...structuredClone(value.projects[0]), name: "Copie" });
    value.projects[0].blocks.push({ ...value.projects[0].blocks[0], x: 300 });
    value.projects[1].source.excluded = ["a3", "x".repeat(81), 4, "a".repeat(80)];
    const checked = validateWorkspace(value);
    expect(ids(checked)).toEqual([
      ["plain", ["b1", "b2"]],
      ["linked", ["l1", "l2"]],
    ]);
    expect(checked.projects[0].name).toBe("Projet");
    expect(checked.projects[0].blocks[0].x).toBe(32);
    expect(checked.projects[1].source!.excluded).toEqual(["a3", "a".repeat(80)]);
  });

  it.each([null, "texte", [], 42])("refuses the stored value %j", (value) => {
    expect(() => validateWorkspace(value)).toThrow(UNREADABLE_WORKSPACE);
  });

  it("bounds a PNG data URL at 8,000,000 characters", () => {
    const prefix = "data:image/png;base64,";
    expect(isPngDataUrl(prefix + "A".repeat(8_000_000 - prefix.length))).toBe(true);
    expect(isPngDataUrl(prefix + "A".repeat(8_000_001 - prefix.length))).toBe(false);
  });
});
