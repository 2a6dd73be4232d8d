import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { defaults, fontFamily, formatCount, normalizeSettings, progress } from "./model.js";
import schema from "./schema.js";
import { fontCatalog } from "../../shared/fonts/catalog.js";

it("schema.json holds the schema, whose font list is the catalogue plus two ids of its own", () => {
  expect(JSON.parse(readFileSync(new URL("./schema.json", import.meta.url), "utf8"))).toEqual(JSON.parse(JSON.stringify(schema)));
  expect(schema.choices.font).toEqual([...fontCatalog.map((entry) => entry.id), "system", "rounded"]);
  expect(Object.keys(defaults)).toHaveLength(24);
});

describe("normalizeSettings", () => {
  it.each([
    ["absent", undefined, {}],
    ["goal 0 and negative", { goal: 0 }, { goal: 1 }],
    ["goal 1.5", { goal: 1.5 }, { goal: 2 }],
    ["halves toward positive infinity", { titleOffsetX: -2.5 }, { titleOffsetX: -2 }],
    ["opacity keeps its fraction", { backgroundOpacity: 0.333 }, { backgroundOpacity: 0.333 }],
    ["control characters removed, cut to 60", { title: `A\u0007B${"c".repeat(70)}` }, { title: `AB${"c".repeat(58)}` }],
    ["empty title stays empty", { title: "" }, { title: "" }],
    ["colour taken unchanged", { backgroundColor: "#FFAA00" }, { backgroundColor: "#FFAA00" }],
    ["own font ids", { font: "rounded", mode: "reset", style: "ring" }, { font: "rounded", mode: "reset", style: "ring" }],
    ["booleans only", { animate: "no", showPercent: false }, { showPercent: false }],
  ])("%s", (_, input, changes) => {
    expect(normalizeSettings(input)).toEqual({ ...defaults, ...changes });
  });
});

describe("progress", () => {
  it.each([
    ["6400", "cumulative", { current: "6400", target: "10000", completed: "0", percent: 64 }],
    ["6400", "reset", { current: "6400", target: "10000", completed: "0", percent: 64 }],
    ["10000", "cumulative", { current: "10000", target: "20000", completed: "1", percent: 50 }],
    ["10000", "reset", { current: "0", target: "10000", completed: "1", percent: 0 }],
    ["11400", "cumulative", { current: "11400", target: "20000", completed: "1", percent: 57 }],
    ["11400", "reset", { current: "1400", target: "10000", completed: "1", percent: 14 }],
    ["007", "cumulative", { total: "7", current: "7", percent: 0.07 }],
  ])("total %s in %s mode", (total, mode, expected) => {
    expect(progress(total, { mode })).toMatchObject(expected);
  });

  it.each([["0"], [undefined], [6400], ["+5"], ["-5"], ["1.5"], ["1e3"], ["9".repeat(101)]])("counts %j as zero", (total) => {
    expect(progress(total, {})).toMatchObject({ total: "0", current: "0", target: "10000", completed: "0", percent: 0 });
  });

  it.each([
    ["1", 33.33],
    ["2", 66.66],
  ])("truncates: total %s of goal 3 gives %f", (total, percent) => {
    expect(progress(total, { goal: 3 }).percent).toBe(percent);
  });

  it("stays exact on a hundred nines", () => {
    const nines = "9".repeat(100);
    expect(progress(nines, { goal: 1, mode: "cumulative" })).toMatchObject({ current: nines, completed: nines, target: `1${"0".repeat(100)}` });
    expect(progress(nines, { goal: 1, mode: "reset" })).toMatchObject({ current: "0", target: "1", percent: 0 });
  });
});

it.each([
  ["6400", "6\u202f400"],
  ["1000000", "1\u202f000\u202f000"],
  ["100", "100"],
])("formatCount(%s)", (digits, text) => {
  expect(formatCount(digits)).toBe(text);
});

it.each([
  ["system", "Segoe UI, Arial, sans-serif"],
  ["rounded", "Trebuchet MS, Segoe UI, sans-serif"],
  ["bangers", "VEYBangers"],
  ["nope", "Barlow"],
])("fontFamily(%s)", (id, family) => {
  expect(fontFamily(id)).toBe(family);
});
