import { describe, expect, it } from "vitest";
import { normaliseSettings, normaliseUserNames, numberRanges } from "./settings";

describe("normaliseSettings", () => {
  it("gives the defaults, with five waiting messages for a new installation", () => {
    expect(normaliseSettings(null)).toEqual({
      engine: "system",
      enabled: false,
      language: "fr-FR",
      voice: "",
      speaker: 0,
      randomVoice: false,
      speed: 50,
      pitch: 50,
      volume: 80,
      userCooldown: 0,
      maxQueueLength: 5,
      users: { all: true, followers: false, subscribers: false, moderators: false, team: false, topGifters: false, list: false },
      minTeamLevel: 2,
      topGifterLimit: 10,
      allowedUsers: [],
      commentType: "any",
      command: "!",
    });
  });

  it.each([
    ["nothing stored", null, 5],
    ["a number", 7, 5],
    ["a list", [1, 2], 5],
    ["an object without the key", {}, 20],
    ["a text instead of a number", { maxQueueLength: "9" }, 20],
    ["zero", { maxQueueLength: 0 }, 1],
    ["five hundred", { maxQueueLength: 500 }, 100],
    ["a fraction", { maxQueueLength: 7.6 }, 8],
  ])("waiting messages from %s", (_case, stored, expected) => {
    expect(normaliseSettings(stored).maxQueueLength).toBe(expected);
  });

  it.each(Object.entries(numberRanges))("keeps %s within its range", (key, [low, high, fallback]) => {
    const read = (value: unknown) => (normaliseSettings({ [key]: value }) as unknown as Record<string, number>)[key];
    const defaultValue = key === "maxQueueLength" ? 20 : fallback;
    expect(read(low - 1)).toBe(low);
    expect(read(high + 1)).toBe(high);
    expect(read(low + 0.4)).toBe(low);
    expect(read(Number.NaN)).toBe(defaultValue);
    expect(read(Number.POSITIVE_INFINITY)).toBe(defaultValue);
    expect(read("12")).toBe(defaultValue);
    expect(read(null)).toBe(defaultValue);
  });

  it.each([
    ["engine", "local", "local"],
    ["engine", "LOCAL", "system"],
    ["enabled", "true", false],
    ["enabled", true, true],
    ["randomVoice", 1, false],
    ["language", "en-US", "en-US"],
    ["language", "fil-PH-x1", "fil-PH-x1"],
    ["language", "EN-us", "fr-FR"],
    ["language", "e", "fr-FR"],
    ["language", "en-<b>", "fr-FR"],
    ["voice", 12, ""],
    ["voice", "v".repeat(600), "v".repeat(512)],
    ["commentType", "command", "command"],
    ["commentType", "everything", "any"],
    ["command", "  !tts  ", "!tts"],
    ["command", "", ""],
    ["command", "x".repeat(40), "x".repeat(32)],
    ["command", 5, "!"],
  ])("reads %s %j as %j", (key, stored, expected) => {
    expect((normaliseSettings({ [key]: stored }) as unknown as Record<string, unknown>)[key]).toEqual(expected);
  });

  it("reads each user flag on its own", () => {
    const users = normaliseSettings({ users: { all: false, moderators: true, team: "yes", list: null } }).users;
    expect(users).toEqual({ all: false, followers: false, subscribers: false, moderators: true, team: false, topGifters: false, list: false });
    expect(normaliseSettings({ users: "all" }).users.all).toBe(true);
  });

  it.each(["local:fr_FR-mls-medium", "local:fr_FR-mls_1840-low", "local:nl_NL-mls-medium"])(
    "switches off a retired local voice %s",
    (voice) => {
      const settings = normaliseSettings({ enabled: true, engine: "local", voice, speaker: 3 });
      expect(settings).toMatchObject({ enabled: false, voice: "", speaker: 0, engine: "local" });
    },
  );
});

describe("normaliseUserNames", () => {
  it.each([
    ["lines with @, case and duplicates", "@Alice\nBOB\nalice", ["alice", "bob"]],
    ["commas, semicolons and spaces", "a, b;c  d", ["a", "b", "c", "d"]],
    ["every leading @", "@@@zoe", ["zoe"]],
    ["a list with foreign entries", ["Ann", 5, null, "ann", "x-y", "ok.name_1"], ["ann", "ok.name_1"]],
    ["names too long", ["a".repeat(64), "b".repeat(65)], ["a".repeat(64)]],
    ["markup", "<script>alert(1)</script>", []],
    ["something else", { a: 1 }, []],
  ])("%s", (_case, value, expected) => {
    expect(normaliseUserNames(value)).toEqual(expected);
  });

  it("keeps the first 500 names", () => {
    const names = normaliseUserNames(Array.from({ length: 600 }, (_, index) => `user${index}`));
    expect(names).toHaveLength(500);
    expect(names.at(-1)).toBe("user499");
  });
});
