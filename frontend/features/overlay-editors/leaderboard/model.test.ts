import { describe, expect, it } from "vitest";
import { demoRows, leaderboardDefaults, normaliseLeaderboard, overtake, readLeaderboardLive } from "./model";

describe("leader-board settings", () => {
  it("are read from one page's schema, which the top gifters page carries too", async () => {
    const load = async (path: string) =>
      ((await import(/* @vite-ignore */ new URL(path, import.meta.url).href)) as { default: unknown }).default;
    const likes = await load("../../../../overlays/likes/leaderboard/schema.js");
    expect(await load("../../../../overlays/gifts/top-gifters/schema.js")).toEqual(likes);
    expect(leaderboardDefaults).toEqual((likes as { defaults: object }).defaults);
  });

  it.each([
    ["frameOpacity keeps its decimals", { frameOpacity: 0.853 }, { frameOpacity: 0.853 }],
    ["fontSize is rounded", { fontSize: 26.6 }, { fontSize: 27 }],
    ["width is clamped", { width: 5000 }, { width: 1000 }],
    ["a negative row gap is clamped", { rowGap: -3 }, { rowGap: 0 }],
    ["an unknown font falls back", { font: "comic-sans" }, { font: "barlow" }],
    ["an unknown effect falls back to the key's default", { top1Effect: "glow", top2Effect: "glow" }, { top1Effect: "sheen", top2Effect: "pulse" }],
    ["a numeric text is no number", { fontSize: "30", maxViewers: null }, { fontSize: 26, maxViewers: 30 }],
    ["NaN and infinity are refused", { height: Number.NaN, scrollSpeed: Number.POSITIVE_INFINITY }, { height: 620, scrollSpeed: 65 }],
    ["colours need six hex digits, any case", { textColor: "#ABCDEF", frameColor: "#abc", top3Color: "red" }, { textColor: "#ABCDEF", frameColor: "#171320", top3Color: "#eea47f" }],
    ["only booleans for autoScroll", { autoScroll: "false" }, { autoScroll: true }],
    ["a 1 MB text changes nothing", { nameMode: "x".repeat(1 << 20), font: "y".repeat(1 << 20) }, { nameMode: "username", font: "barlow" }],
  ])("%s", (_name, input, expected) => {
    expect(normaliseLeaderboard(input)).toEqual({ ...leaderboardDefaults, ...expected });
  });

  it("drops unknown keys and reads anything that is not an object as empty", () => {
    expect(normaliseLeaderboard({ extra: 1 })).toEqual(leaderboardDefaults);
    for (const input of [null, 42, "text", [1, 2]]) expect(normaliseLeaderboard(input)).toEqual(leaderboardDefaults);
  });
});

describe("leader-board preview rows", () => {
  it("demo rows of the top gifters carry coins, unique handles, 2400 − 83 × i", () => {
    const rows = demoRows("coins");
    expect(rows).toHaveLength(24);
    expect(rows[0]).not.toHaveProperty("likes");
    expect(rows.map((row) => row.coins).slice(0, 3)).toEqual(["2400", "2317", "2234"]);
    expect(new Set(rows.map((row) => row.username)).size).toBe(24);
    expect(rows[8].username).toBe(`${rows[0].username}8`);
  });

  it("two overtakes add 3200 to the third sample only", () => {
    const start = demoRows("likes");
    const after = overtake(overtake(start, "likes"), "likes");
    expect(after[2].likes).toBe(String(2400 - 83 * 2 + 3200));
    expect(after.filter((row, index) => row.likes !== start[index].likes)).toHaveLength(1);
    expect(start[2].likes).toBe("2234");
  });

  it("live rows keep well-formed rows and the room", () => {
    expect(
      readLeaderboardLive(
        { rows: [{ username: "a", nickname: "A", likes: "12", avatar: "x" }, { username: 5 }, { username: "b", likes: -3 }], room: "7123" },
        "likes",
      ),
    ).toEqual({
      rows: [
        { username: "a", nickname: "A", likes: "12", avatar: "x" },
        { username: "b", nickname: "", likes: "0", avatar: "" },
      ],
      room: "7123",
    });
    expect(readLeaderboardLive({ rows: "none", room: null }, "coins")).toEqual({ rows: [], room: null });
  });
});
