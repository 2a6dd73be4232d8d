import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import * as gifters from "./model.js";
import * as likers from "../../likes/leaderboard/model.js";

describe("the two boards share one schema", () => {
  it("byte for byte, and schema.json holds the same", async () => {
    const here = readFileSync(new URL("./schema.js", import.meta.url), "utf8");
    expect(readFileSync(new URL("../../likes/leaderboard/schema.js", import.meta.url), "utf8")).toBe(here);
    const { default: schema } = await import("./schema.js");
    expect(JSON.parse(readFileSync(new URL("../../likes/leaderboard/schema.json", import.meta.url), "utf8"))).toEqual(JSON.parse(JSON.stringify(schema)));
  });
});

describe.each([
  ["top gifters", gifters],
  ["likes leader board", likers],
])("%s", (_, model) => {
  const { metric } = model;
  const row = (username, value, extra = {}) => ({ username, [metric]: value, ...extra });
  const names = (rows) => rows.map((entry) => entry.username);

  describe("normalizeSettings", () => {
    it.each([
      ["absent", undefined, {}],
      ["halves round upward", { fontSize: 20.5, rowGap: 2.4, frameOpacity: 0.33 }, { fontSize: 21, rowGap: 2, frameOpacity: 0.33 }],
      ["clamped", { width: 5000, maxViewers: 0 }, { width: 1000, maxViewers: 1 }],
      ["texts are not numbers", { height: "300" }, {}],
      ["lists", { nameMode: "nickname", infoSide: "right", top1Effect: "pulse", top2Effect: "glow" }, { nameMode: "nickname", infoSide: "right", top1Effect: "pulse" }],
      ["font id and boolean", { font: "teko", autoScroll: false }, { font: "teko", autoScroll: false }],
      ["invalid font and boolean", { font: "Teko", autoScroll: 0 }, {}],
      ["colours", { top1Color: "#FFAA00", textColor: "#fff" }, { top1Color: "#FFAA00" }],
    ])("%s", (_, input, changes) => {
      const settings = model.normalizeSettings(input);
      expect(settings).toEqual({ ...model.defaults, ...changes });
      expect(Object.keys(settings)).toHaveLength(21);
    });
  });

  describe("rankedRows", () => {
    it("drops invalid metrics and keeps the first valid row of a user name", () => {
      const rows = [
        row("dup", "abc"),
        row("dup", "5"),
        row("dup", "900"),
        row("zero", "0"),
        row("minus", "-3"),
        row("frac", "1.5"),
        row("empty", ""),
        row("twenty", "1".repeat(20)),
        row("number", 12),
        row("max", "9223372036854775807"),
        row("over", "9223372036854775808"),
        row("padded", "0007"),
        row("Upper", "9"),
        row("has space", "9"),
        row("has-hyphen", "9"),
        row("x".repeat(65), "9"),
      ];
      const ranked = model.rankedRows(rows);
      expect(names(ranked)).toEqual(["max", "padded", "dup"]);
      expect(ranked[1][metric]).toBe("0007");
    });

    it("orders equal metrics by user name in character-code order", () => {
      expect(names(model.rankedRows([row("ab", "5"), row("a_b", "5"), row("a1", "5"), row("a.b", "5")]))).toEqual(["a.b", "a1", "a_b", "ab"]);
    });

    it("compares metrics as exact integers beyond 2^53", () => {
      expect(names(model.rankedRows([row("a", "9007199254740993"), row("b", "9007199254740994")]))).toEqual(["b", "a"]);
    });

    it("limits, trims nicknames and defaults the optional members", () => {
      const rows = Array.from({ length: 10 }, (_, index) => row(`v${index}`, String(index + 1)));
      rows[9] = { ...rows[9], nickname: "  Nick  ", avatar: 5 };
      const ranked = model.rankedRows(rows, 3);
      expect(names(ranked)).toEqual(["v9", "v8", "v7"]);
      expect(ranked[0]).toEqual({ username: "v9", nickname: "Nick", [metric]: "10", avatar: "" });
      expect(model.rankedRows("nope")).toEqual([]);
    });

    it("cuts a nickname to 500 code units before anything is laid out", () => {
      const huge = `  ${"n".repeat(10_000_000)}`;
      const [ranked] = model.rankedRows([row("big", "1", { nickname: huge })]);
      expect(ranked.nickname).toBe("n".repeat(500));
      expect(model.displayName(ranked, model.normalizeSettings({ nameMode: "nickname" }))).toHaveLength(500);
    });
  });

  it.each([
    [{}, 24, { rowHeight: 64, stride: 72, viewport: 540, bottom: 1180 }],
    [{ fontSize: 64, avatarSize: 24 }, 1, { rowHeight: 109, stride: 117, viewport: 540, bottom: 0 }],
  ])("layout %j with %i rows", (settings, count, expected) => {
    expect(model.layout(model.normalizeSettings(settings), count)).toEqual(expected);
  });

  it.each([
    ["1234567", { width: 320, avatarSize: 100 }, 98 / 9],
    ["1234567", { width: 320, avatarSize: 100, fontSize: 12 }, 10.8],
    ["7", {}, 0.9 * 26],
    ["1".repeat(19), { width: 320, avatarSize: 100 }, 9],
  ])("count %s is formatted with U+202F and sized", (value, settings, size) => {
    const formatted = model.formatCount(value);
    expect(model.countSize(model.normalizeSettings(settings), formatted)).toBeCloseTo(size);
  });

  it("formats counts for fr-FR without leading zeros", () => {
    expect(model.formatCount("0001234567")).toBe("1\u202f234\u202f567");
  });

  it.each([
    ["https://p16.tiktokcdn.com/a.jpeg", true],
    ["https://p16.ibytedtos.com/a.jpeg", true],
    ["http://p16.tiktokcdn.com/a.jpeg", false],
    ["https://p16.tiktokcdn.com:443/a.jpeg", true],
    ["https://p16.tiktokcdn.com:444/a.jpeg", false],
    ["https://a:b@p16.tiktokcdn.com/a.jpeg", false],
    ["https://xtiktokcdn.com/a.jpeg", false],
    ["", false],
  ])("avatar %s usable: %s", (address, usable) => {
    expect(model.isUsableAvatar(address)).toBe(usable);
  });

  it("builds 24 distinct demo rows from 2400 down to 491", () => {
    const rows = model.demoRows;
    expect(rows).toHaveLength(24);
    expect(new Set(names(rows)).size).toBe(24);
    expect([rows[0][metric], rows[23][metric]]).toEqual(["2400", "491"]);
    expect(rows[8].username).toBe(`${rows[0].username}8`);
    expect(model.rankedRows(rows, 100)).toHaveLength(24);
    for (const entry of rows) expect(entry.nickname).not.toBe(entry.username);
  });

  describe("LeaderboardScroll", () => {
    const settings = (changes = {}) => model.normalizeSettings({ scrollInterval: 1, scrollSpeed: 100, ...changes });
    const run = (scroll, from, to, frame = 16) => {
      let time = from;
      while (time < to) {
        time = Math.min(to, time + frame);
        scroll.step(time);
      }
      return time;
    };

    it("pauses at the top, descends, pauses at the end, jumps back and descends again", () => {
      const scroll = new model.LeaderboardScroll();
      scroll.configure(settings(), 200, 0);
      run(scroll, 0, 990);
      expect(scroll.position).toBe(0);
      run(scroll, 990, 3100);
      expect(scroll.position).toBe(200);
      expect(scroll.atEnd).toBe(true);
      run(scroll, 3100, 3900);
      expect(scroll.position).toBe(200);
      run(scroll, 3900, 4200);
      expect(scroll.position).toBeGreaterThan(0);
      expect(scroll.position).toBeLessThan(50);
    });

    it("never advances by more than 100 ms of travel in one step", () => {
      const scroll = new model.LeaderboardScroll();
      scroll.configure(settings(), 500, 0);
      scroll.step(1000);
      scroll.step(1016);
      scroll.step(3016);
      // 100 ms on leaving the pause, 16 ms, then a 2 s gap counted as 100 ms.
    expect(scroll.position).toBeCloseTo(10 + 1.6 + 10);
    });

    it("continues at once when the list grows during the end pause, and clamps when it shrinks", () => {
      const scroll = new model.LeaderboardScroll();
      scroll.configure(settings(), 100, 0);
      run(scroll, 0, 2200);
      expect(scroll.atEnd).toBe(true);
      scroll.configure(settings(), 300, 2200);
      expect(scroll.phase).toBe("moving");
      scroll.step(2250);
      expect(scroll.position).toBeCloseTo(105);
      scroll.configure(settings(), 50, 2260);
      expect(scroll.position).toBe(50);
      expect(scroll.phase).toBe("pause");
    });

    it("keeps a running descent and its position when the speed changes", () => {
      const scroll = new model.LeaderboardScroll();
      scroll.configure(settings(), 1000, 0);
      run(scroll, 0, 1500);
      const position = scroll.position;
      scroll.configure(settings({ scrollSpeed: 300 }), 1000, 1500);
      expect(scroll.position).toBe(position);
      scroll.step(1550);
      expect(scroll.position).toBeCloseTo(position + 15);
    });

    it.each([
      ["switched off", { autoScroll: false }],
      ["a list that fits", {}],
    ])("stays at the top when %s", (_, changes) => {
      const scroll = new model.LeaderboardScroll();
      scroll.configure(settings(), 400, 0);
      run(scroll, 0, 2000);
      scroll.configure(settings(changes), changes.autoScroll === false ? 400 : 0, 2000);
      run(scroll, 2000, 5000);
      expect(scroll.position).toBe(0);
    });

    it("restarts with a full pause at the top when switched back on, and pauses where it is on visibility changes", () => {
      const scroll = new model.LeaderboardScroll();
      scroll.configure(settings({ autoScroll: false }), 400, 0);
      scroll.configure(settings(), 400, 100);
      run(scroll, 100, 1090);
      expect(scroll.position).toBe(0);
      run(scroll, 1090, 1600);
      const position = scroll.position;
      scroll.pause(1600);
      run(scroll, 1600, 2590);
      expect(scroll.position).toBe(position);
    });
  });
});
