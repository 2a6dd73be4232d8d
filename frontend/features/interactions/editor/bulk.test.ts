import { describe, expect, it } from "vitest";
import type { GameEffect, GameParameter, InteractionRow } from "../types";
import { applyBulkChange, bulkFields, bulkValue } from "./bulk";

const custom = (over: Partial<InteractionRow> = {}): InteractionRow => ({
  type: "NewGift",
  match: "",
  likesEvery: "",
  key: "",
  hold: 0,
  sound: "",
  volume: 1,
  ...over,
});

const trigger = (eventType: string, over = {}) => ({
  eventType,
  giftMatch: "names" as const,
  giftNames: eventType === "NewGift" ? ["Rose"] : [],
  likesEvery: 10,
  likeScope: "global" as const,
  oncePerUser: false,
  chatContains: "",
  perUserCooldownSeconds: 0,
  ...over,
});

const balloons = (minimum: number, maximum: number): GameParameter => ({
  id: "balloonCount",
  type: "integer",
  label: "Ballons",
  minimum,
  maximum,
  options: [],
});

const colour = (options: [string, string[]][]): GameParameter => ({
  id: "colour",
  type: "choice",
  label: "Couleur",
  minimum: 0,
  maximum: 0,
  options: options.map(([value, allowedEvents]) => ({ value, label: value.toUpperCase(), allowedEvents })),
});

function native(nativeId: string, eventType: string, parameters: GameParameter[], values: { id: string; intValue?: number; stringValue?: string }[], allowedEvents = ["NewGift", "NewLikes", "NewFollow", "NewShare", "NewChat"]): InteractionRow {
  const settings = { enabled: true, trigger: trigger(eventType), parameters: values };
  const game: GameEffect = { name: nativeId, description: "", allowedEvents, parameters, settings, defaults: structuredClone(settings) };
  return custom({ type: eventType, match: eventType === "NewGift" ? "Rose" : "", likesEvery: eventType === "NewLikes" ? "10" : "", nativeId, game });
}

const ids = (rows: InteractionRow[]) => bulkFields(rows).map((field) => field.id);
const field = (rows: InteractionRow[], id: string) => bulkFields(rows).find((entry) => entry.id === id);
const ALWAYS = ["key", "hold", "sound", "volume", "overlay:enabled", "overlay:label", "overlay:tone"];

describe("bulk fields", () => {
  it.each([
    ["a gift row and a likes row", [custom(), custom({ type: "NewLikes" })], ["event", ...ALWAYS]],
    ["two likes rows", [custom({ type: "NewLikes" }), custom({ type: "NewLikes", likesEvery: "5" })], ["event", "likesEvery", ...ALWAYS]],
    ["two chat rows", [custom({ type: "NewChat" }), custom({ type: "NewChat" })], ["event", "chat", ...ALWAYS]],
    [
      "two webhook gift rows",
      [custom({ webhook: { url: "", name: "a", enabled: false, minCoins: 0 } }), custom({ webhook: { url: "", name: "b", enabled: false, minCoins: 0 } })],
      ["event", "webhookEnabled", "minCoins", ...ALWAYS],
    ],
    ["a webhook row and a plain one", [custom({ webhook: { url: "", name: "a", enabled: false, minCoins: 0 } }), custom()], ["event", ...ALWAYS]],
    [
      "two native gift rows",
      [native("a", "NewGift", [], []), native("b", "NewGift", [], [])],
      ["event", "enabled", "cooldown", "giftMatch", ...ALWAYS],
    ],
    [
      "native follow and share rows",
      [native("a", "NewFollow", [], []), native("b", "NewFollow", [], [])],
      ["event", "enabled", "cooldown", "oncePerUser", ...ALWAYS],
    ],
    [
      "a native likes row and a custom likes row",
      [native("a", "NewLikes", [], []), custom({ type: "NewLikes", likesEvery: "10" })],
      ["event", "likesEvery", ...ALWAYS],
    ],
    [
      "native rows with no event in common",
      [native("a", "NewGift", [], [], ["NewGift"]), native("b", "NewChat", [], [], ["NewChat"])],
      ["enabled", "cooldown", ...ALWAYS],
    ],
  ])("%s", (_, rows, expected) => {
    expect(ids(rows)).toEqual(expected);
  });

  it("offers the events every native row allows, all seven otherwise", () => {
    const rows = [native("a", "NewGift", [], [], ["NewGift", "NewLikes", "NewChat"]), native("b", "NewLikes", [], [], ["NewLikes", "NewChat", "NewGift"]), custom()];
    expect(field(rows, "event")?.options?.map((option) => option.value)).toEqual(["NewGift", "NewLikes", "NewChat"]);
    expect(field([custom(), custom()], "event")?.options).toHaveLength(7);
  });

  it.each([
    ["overlapping ranges meet", 1, 100, 5, 200, { min: 5, max: 100 }],
    ["disjoint ranges leave no field", 1, 4, 5, 200, undefined],
    ["equal bounds still fit", 1, 5, 5, 200, { min: 5, max: 5 }],
  ])("shares an integer parameter: %s", (_, lowA, highA, lowB, highB, expected) => {
    const rows = [
      native("a", "NewGift", [balloons(lowA, highA)], [{ id: "balloonCount", intValue: lowA }]),
      native("b", "NewGift", [balloons(lowB, highB)], [{ id: "balloonCount", intValue: lowB }]),
    ];
    const shared = field(rows, "parameter:balloonCount");
    expect(shared === undefined ? undefined : { min: shared.min, max: shared.max }).toEqual(expected);
  });

  it("shares a parameter only when every row has it with its value, and only the choices every row offers for its event", () => {
    const withoutValue = [native("a", "NewGift", [balloons(1, 9)], [{ id: "balloonCount", intValue: 1 }]), native("b", "NewGift", [balloons(1, 9)], [])];
    expect(field(withoutValue, "parameter:balloonCount")).toBeUndefined();
    const relabelled = [
      native("a", "NewGift", [balloons(1, 9)], [{ id: "balloonCount", intValue: 1 }]),
      native("b", "NewGift", [{ ...balloons(1, 9), label: "Autre" }], [{ id: "balloonCount", intValue: 1 }]),
    ];
    expect(field(relabelled, "parameter:balloonCount")).toBeUndefined();

    const parameter = colour([
      ["red", []],
      ["blue", ["NewGift"]],
      ["green", ["NewLikes"]],
    ]);
    const mixed = [native("a", "NewGift", [parameter], [{ id: "colour", stringValue: "red" }]), native("b", "NewLikes", [parameter], [{ id: "colour", stringValue: "green" }])];
    expect(field(mixed, "parameter:colour")?.options).toEqual([{ value: "red", label: "RED" }]);
    const none = [
      native("a", "NewGift", [colour([["blue", ["NewGift"]]])], [{ id: "colour", stringValue: "blue" }]),
      native("b", "NewLikes", [colour([["blue", ["NewGift"]], ["green", ["NewLikes"]]])], [{ id: "colour", stringValue: "green" }]),
    ];
    expect(field(none, "parameter:colour")).toBeUndefined();
  });

  it("disables the webhook switch while any address fails the check", () => {
    const hook = (url: string) => custom({ webhook: { url, name: "w", enabled: false, minCoins: 0 } });
    expect(field([hook("http://127.0.0.1:8832/a"), hook("http://game.local/b")], "webhookEnabled")?.disabled).toBe(false);
    expect(field([hook("http://127.0.0.1:8832/a"), hook("")], "webhookEnabled")?.disabled).toBe(true);
    const rows = [hook("http://127.0.0.1:8832/a"), hook("")];
    expect(applyBulkChange(rows, [0, 1], "webhookEnabled", true)).toBe(rows);
  });

  it("reads a common value or mixed", () => {
    const rows = [custom({ volume: 0.5, key: "j" }), custom({ volume: 0.5, key: "k" }), custom({ type: "NewLikes", likesEvery: "" })];
    expect(bulkValue(field(rows, "volume")!, rows.slice(0, 2))).toEqual({ mixed: false, value: 50 });
    expect(bulkValue(field(rows, "key")!, rows)).toEqual({ mixed: true });
    expect(bulkValue(field(rows, "overlay:tone")!, rows)).toEqual({ mixed: false, value: "neutral" });
  });
});

describe("bulk change", () => {
  const three = () => [custom({ key: "a" }), custom({ key: "b", type: "NewLikes", likesEvery: "3" }), custom({ key: "c" })];

  it.each([
    ["volume 81", "volume", 81, [0.81, 1, 0.81]],
    ["volume 0", "volume", 0, [0, 1, 0]],
    ["volume 200", "volume", 200, [2, 1, 2]],
    ["volume 81.5 refused", "volume", 81.5, [1, 1, 1]],
    ["volume 201 refused", "volume", 201, [1, 1, 1]],
    ["volume as text refused", "volume", "81", [1, 1, 1]],
    ["volume NaN refused", "volume", Number.NaN, [1, 1, 1]],
  ])("%s", (_, id, value, volumes) => {
    const rows = three();
    expect(applyBulkChange(rows, [0, 2], id, value).map((row) => row.volume)).toEqual(volumes);
  });

  it.each([
    ["hold 0.35", "hold", 0.35, true],
    ["hold 2.5", "hold", 2.5, false],
    ["key of 20 characters", "key", "x".repeat(20), true],
    ["key of 21 characters", "key", "x".repeat(21), false],
    ["key as a number", "key", 5, false],
    ["event not offered", "event", "NewRaid", false],
    ["tone outside its choices", "overlay:tone", "loud", false],
    ["overlay switch as text", "overlay:enabled", "true", false],
    ["field these rows lack", "likesEvery", 5, false],
    ["unknown field", "colour", "red", false],
  ])("checks the value: %s", (_, id, value, applied) => {
    const rows = [custom(), custom()];
    const result = applyBulkChange(rows, [0, 1], id, value);
    expect(result !== rows).toBe(applied);
  });

  it.each([
    ["an index past the end", [0, 3]],
    ["a negative index", [-1, 0]],
    ["a fractional index", [0, 0.5]],
  ])("changes nothing for %s", (_, selected) => {
    const rows = three();
    expect(applyBulkChange(rows, selected, "key", "z")).toBe(rows);
  });

  it("writes only the selected rows and leaves the others untouched", () => {
    const rows = three();
    const before = structuredClone(rows);
    const result = applyBulkChange(rows, [0, 2], "key", "z");
    expect(result.map((row) => row.key)).toEqual(["z", "b", "z"]);
    expect(result[1]).toBe(rows[1]);
    expect(rows).toEqual(before);
  });

  it("gives each row its own overlay identity and keeps an existing one", () => {
    const rows = [custom(), custom(), custom({ overlay: { id: "kept", enabled: false, label: "x", tone: "bonus" } })];
    const result = applyBulkChange(rows, [0, 1, 2], "overlay:enabled", true);
    const overlayIds = result.map((row) => row.overlay?.id);
    expect(new Set(overlayIds).size).toBe(3);
    expect(result[2].overlay).toEqual({ id: "kept", enabled: true, label: "x", tone: "bonus" });
    expect(result.every((row) => row.overlay?.enabled)).toBe(true);
  });

  it("changes the event: custom rows lose their match and gift, native rows move their trigger, rows already there stay", () => {
    const gift = { id: 5655, name: "Rose", image: "", diamonds: 1 };
    const likesRow = native("n", "NewLikes", [], []);
    const rows = [custom({ match: "Rose", giftInfo: gift }), native("g", "NewGift", [], []), likesRow];
    const result = applyBulkChange(rows, [0, 1, 2], "event", "NewLikes");
    expect(result[0]).toEqual(custom({ type: "NewLikes", match: "" }));
    expect(result[1].game?.settings.trigger.eventType).toBe("NewLikes");
    expect([result[1].type, result[1].match, result[1].likesEvery]).toEqual(["NewLikes", "", "10"]);
    expect(result[2]).toBe(likesRow);
  });

  it("writes likes counts as text on custom rows and as numbers in native triggers", () => {
    const rows = [custom({ type: "NewLikes", likesEvery: "3" }), native("n", "NewLikes", [], [])];
    const result = applyBulkChange(rows, [0, 1], "likesEvery", 25);
    expect(result[0].likesEvery).toBe("25");
    expect(result[1].game?.settings.trigger.likesEvery).toBe(25);
    expect(result[1].likesEvery).toBe("25");
    expect(applyBulkChange(rows, [0, 1], "likesEvery", 0)).toBe(rows);
    expect(applyBulkChange(rows, [0, 1], "likesEvery", 2.5)).toBe(rows);
  });

  it("writes a shared native parameter within the common range only", () => {
    const rows = [
      native("a", "NewGift", [balloons(1, 100)], [{ id: "balloonCount", intValue: 3 }]),
      native("b", "NewGift", [balloons(5, 200)], [{ id: "balloonCount", intValue: 150 }]),
      native("c", "NewGift", [balloons(1, 100)], [{ id: "balloonCount", intValue: 7 }]),
    ];
    const result = applyBulkChange(rows, [0, 1], "parameter:balloonCount", 24);
    expect(result.map((row) => row.game?.settings.parameters[0].intValue)).toEqual([24, 24, 7]);
    expect(result[0].game?.parameters).toEqual(rows[0].game?.parameters);
    for (const refused of [4, 101, 24.5]) expect(applyBulkChange(rows, [0, 1], "parameter:balloonCount", refused)).toBe(rows);
  });
});
