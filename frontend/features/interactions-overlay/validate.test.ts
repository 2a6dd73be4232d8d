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

  const breaks: [string, (value: Mutable) => void][] = [
    ["version 2", (v) => (v.version = 2)],
    ["101 projects", (v) => (v.projects = Array.from({ length: 101 }, () => project()))],
    ["no project", (v) => (v.projects = [])],
    ["a selected id naming no project", (v) => (v.selected = "ailleurs")],
    ["two projects with one id", (v) => v.projects.push({ ...v.projects[0] })],
    ["a project id over 500 characters", (v) => (v.projects[0].id = v.selected = "i".repeat(501))],
    ["a name over 100 characters", (v) => (v.projects[0].name = "n".repeat(101))],
    ["a width under 320", (v) => (v.projects[0].width = 319)],
    ["a height over 1800", (v) => (v.projects[0].height = 1801)],
    ["a background that is not #rrggbb", (v) => (v.projects[0].background = "red")],
    ["transparent not a boolean", (v) => (v.projects[0].transparent = "true")],
    ["spacing over 120", (v) => (v.projects[0].spacing = 121)],
    ["101 blocks", (v) => (v.projects[0].blocks = Array.from({ length: 101 }, () => block()))],
    ["a duplicated block id", (v) => v.projects[0].blocks.push({ ...v.projects[0].blocks[0] })],
    ["x beyond 10,000", (v) => (v.projects[0].blocks[0].x = 10_001)],
    ["y not a number", (v) => (v.projects[0].blocks[0].y = "12")],
    ["scale under 0.25", (v) => (v.projects[0].blocks[0].scale = 0.2)],
    ["11 pictures in a block without link", (v) => (v.projects[0].blocks[0].images = pictures(11))],
    ["a picture in JPEG", (v) => (v.projects[0].blocks[0].images = [{ id: "a", source: "data:image/jpeg;base64,AAAA" }])],
    ["a picture from a web address", (v) => (v.projects[0].blocks[0].images = [{ id: "a", source: "https://example.com/a.png" }])],
    ["a picture with foreign characters after base64", (v) => (v.projects[0].blocks[0].images = [{ id: "a", source: `${PNG}"><script>` }])],
    ["two pictures with one id", (v) => (v.projects[0].blocks[0].images = [{ id: "a", source: PNG }, { id: "a", source: PNG }])],
    ["an icon that is not a PNG data URL", (v) => (v.projects[0].blocks[0].icon = "data:image/svg+xml;base64,AAAA")],
    ["a text over 500 characters", (v) => (v.projects[0].blocks[0].text = "t".repeat(501))],
    ["a colour that is not #rrggbb", (v) => (v.projects[0].blocks[0].color = "#fff")],
    ["a font outside the catalogue", (v) => (v.projects[0].blocks[0].font = "Comic Sans MS")],
    ["a font size of 97", (v) => (v.projects[0].blocks[0].fontSize = 97)],
    ["an outline of 13", (v) => (v.projects[0].blocks[0].strokeWidth = 13)],
    ["an unknown alignment", (v) => (v.projects[0].blocks[0].align = "justify")],
    ["an unknown text position", (v) => (v.projects[0].blocks[0].textPosition = "middle")],
    ["image columns not an integer", (v) => (v.projects[0].blocks[0].imageColumns = 1.5)],
    ["image columns of 101", (v) => (v.projects[0].blocks[0].imageColumns = 101)],
    ["a link in a project without source", (v) => (v.projects[0].blocks[0].link = { profileId: "p", actionId: "a", state: "active" })],
    ["a broadcast streamer in capitals", (v) => (v.projects[0].broadcast = { streamer: "Nova" })],
    ["a broadcast that is not an object", (v) => (v.projects[0].broadcast = "nova")],
  ];
  const linkedBreaks: [string, (value: Mutable) => void][] = [
    ["a link to another profile", (v) => (v.projects[0].blocks[0].link.profileId = "autre")],
    ["an unknown link state", (v) => (v.projects[0].blocks[0].link.state = "hidden")],
    ["an override that is not a boolean", (v) => (v.projects[0].blocks[0].link.colorOverride = 1)],
    ["an action id over 80 characters", (v) => (v.projects[0].blocks[0].link.actionId = "a".repeat(81))],
    ["101 pictures in a linked block", (v) => (v.projects[0].blocks[0].images = pictures(101))],
    ["a source profile id over 80 characters", (v) => (v.projects[0].source.profileId = "p".repeat(81))],
    ["2,001 excluded actions", (v) => (v.projects[0].source.excluded = Array.from({ length: 2001 }, (_, i) => `a${i}`))],
    ["an excluded id that is not text", (v) => (v.projects[0].source.excluded = [3])],
  ];

  it.each(breaks)("refuses %s", (_name, damage) => {
    const value = workspace();
    damage(value);
    const before = structuredClone(value);
    expect(() => validateWorkspace(value)).toThrow(UNREADABLE_WORKSPACE);
    expect(value).toEqual(before);
  });

  it.each(linkedBreaks)("refuses %s", (_name, damage) => {
    const value = workspace([linkedProject()]);
    damage(value);
    expect(() => validateWorkspace(value)).toThrow(UNREADABLE_WORKSPACE);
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
