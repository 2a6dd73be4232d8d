import { describe, expect, it } from "vitest";
import { en } from "../../app/i18n/dictionaries";
import { translateWith } from "../../app/i18n/translate-core";
import {
  canAddCustomRow,
  canAddNativeAction,
  changeNativeTrigger,
  EVENT_LABELS,
  EVENT_TYPES,
  isNativeRow,
  isWebhookUrl,
  NATIVE_EVENT_LABELS,
  nativeRowEvents,
  newCustomRow,
  newNativeAction,
  normalizeGiftName,
  patchRowOverlay,
  restoreGameDefaults,
  rowCatalogGift,
  rowConfirmName,
  rowEditorName,
  rowListName,
  rowSummary,
  searchGifts,
  showRowText,
  soundDisplayName,
  switchNativeEffect,
  type RowText,
} from "./model";
import type { CatalogGift, GameEffect, GameSettings, GameTrigger, InteractionRow } from "./types";

const trigger = (overrides: Partial<GameTrigger> = {}): GameTrigger => ({
  eventType: "NewGift",
  giftMatch: "names",
  giftNames: ["Rose"],
  likesEvery: 50,
  likeScope: "global",
  oncePerUser: false,
  chatContains: "",
  perUserCooldownSeconds: 0,
  ...overrides,
});

const settings = (overrides: Partial<GameTrigger> = {}, mode = "fast"): GameSettings => ({
  enabled: true,
  trigger: trigger(overrides),
  parameters: [
    { id: "power", intValue: 3 },
    { id: "mode", stringValue: mode },
  ],
});

// An effect whose "mode" choice offers "fast" for gifts only and "slow" for
// likes and follows: no option is left for chat, so chat is not offered.
const effect = (overrides: Partial<GameEffect> = {}): GameEffect => ({
  name: "Explosion",
  description: "Fait exploser la carte.",
  allowedEvents: ["NewGift", "NewLikes", "NewChat", "NewFollow"],
  parameters: [
    { id: "power", type: "integer", label: "Puissance", minimum: 1, maximum: 10, options: [] },
    {
      id: "mode",
      type: "choice",
      label: "Mode",
      minimum: 0,
      maximum: 0,
      options: [
        { value: "fast", label: "Rapide", allowedEvents: ["NewGift"] },
        { value: "slow", label: "Lent", allowedEvents: ["NewLikes", "NewFollow"] },
      ],
    },
  ],
  settings: settings(),
  defaults: settings({ giftNames: ["Lion"], giftMatch: "names" }),
  ...overrides,
});

const nativeRow = (overrides: Partial<InteractionRow> = {}): InteractionRow => ({
  ...newCustomRow(),
  match: "Rose",
  nativeId: "explode",
  game: effect(),
  giftInfo: { id: 5655, name: "Rose", image: "", diamonds: 1 },
  ...overrides,
});

const customRow = (overrides: Partial<InteractionRow> = {}): InteractionRow => ({ ...newCustomRow(), ...overrides });

const counter = () => {
  let next = 0;
  return () => `uuid-${++next}`;
};

const show = (name: RowText) => showRowText(name, (text, values) => translateWith({}, text, values));

describe("tables", () => {
  it("label the seven event types and the five native ones in the select's order", () => {
    expect(EVENT_TYPES.map((type) => EVENT_LABELS[type])).toEqual(["Cadeau", "Likes", "Abonnement", "Partage", "Arrivée", "Message", "Autre événement"]);
    expect(Object.keys(NATIVE_EVENT_LABELS)).toEqual(["NewGift", "NewLikes", "NewFollow", "NewShare", "NewChat"]);
  });
});

describe("nativeRowEvents", () => {
  it.each([
    ["drops the events a choice parameter has no option for", effect(), ["NewGift", "NewLikes", "NewFollow"]],
    ["keeps every event when an option fits all", effect({ parameters: [{ ...effect().parameters[1], options: [{ value: "x", label: "X", allowedEvents: [] }] }] }), ["NewGift", "NewLikes", "NewChat", "NewFollow"]],
    ["keeps every allowed event without choice parameters", effect({ parameters: [] }), ["NewGift", "NewLikes", "NewChat", "NewFollow"]],
  ])("%s", (_name, game, events) => {
    expect(nativeRowEvents(nativeRow({ game }))).toEqual(events);
  });

  it("gives nothing for a custom row", () => {
    expect(nativeRowEvents(customRow())).toEqual([]);
    expect(isNativeRow(customRow({ nativeId: "x" }))).toBe(false);
  });
});

describe("changeNativeTrigger", () => {
  it("moving a gift trigger to likes mirrors the new trigger, drops the gift and fixes the choice", () => {
    const row = nativeRow();
    const before = structuredClone(row);
    const next = changeNativeTrigger(row, { eventType: "NewLikes" });
    expect(row).toEqual(before);
    expect(next.giftInfo).toBeUndefined();
    expect([next.type, next.match, next.likesEvery]).toEqual(["NewLikes", "", "50"]);
    expect(next.game?.settings.parameters).toEqual([
      { id: "power", intValue: 3 },
      { id: "mode", stringValue: "slow" },
    ]);
  });

  it.each([
    [{ giftMatch: "any" } as Partial<GameTrigger>, true, "Rose"],
    [{ likesEvery: 10 }, true, "Rose"],
    [{ giftNames: ["Lion", "Rose"] }, false, "Lion"],
    [{ giftNames: [] }, false, ""],
    [{ eventType: "NewGift" }, false, "Rose"],
  ])("patch %j keeps giftInfo: %s, match %j", (patch, keeps, match) => {
    const next = changeNativeTrigger(nativeRow(), patch);
    expect(next.giftInfo !== undefined).toBe(keeps);
    expect(next.match).toBe(match);
    expect(next.type).toBe("NewGift");
  });

  it("empties a choice when no option fits the new event", () => {
    const next = changeNativeTrigger(nativeRow(), { eventType: "NewChat", chatContains: "gg" });
    expect(next.game?.settings.parameters[1]).toEqual({ id: "mode", stringValue: "" });
    expect([next.type, next.match, next.likesEvery]).toEqual(["NewChat", "", ""]);
  });
});

describe("restoreGameDefaults", () => {
  it("copies the defaults, drops the gift and mirrors them", () => {
    const row = nativeRow({ game: effect({ settings: settings({ eventType: "NewLikes", likesEvery: 7 }, "slow") }) });
    const next = restoreGameDefaults(row);
    expect(next.game?.settings).toEqual(row.game?.defaults);
    expect(next.game?.settings).not.toBe(next.game?.defaults);
    expect(next.giftInfo).toBeUndefined();
    expect([next.type, next.match, next.likesEvery]).toEqual(["NewGift", "Lion", ""]);
  });
});

describe("added native actions", () => {
  it("start from the effect with a fresh rule, no key, sound, gift or overlay", () => {
    const effectRow = nativeRow({ key: "j", hold: 1, sound: "/s/a.wav", volume: 0.5, overlay: { id: "o1", enabled: true, label: "", tone: "bonus" } });
    const added = newNativeAction(effectRow, counter());
    expect(added).toMatchObject({ nativeRuleId: "rule-uuid-1", nativeId: "explode", key: "", hold: 0, sound: "", volume: 1, match: "", type: "NewGift" });
    expect(added.giftInfo).toBeUndefined();
    expect(added.overlay).toBeUndefined();
    expect(added.game?.settings.trigger).toMatchObject({ giftMatch: "names", giftNames: [] });
    expect(rowSummary(added)).toEqual({ text: "Cadeau à choisir", values: [] });
    expect(effectRow.game?.settings.trigger.giftNames).toEqual(["Rose"]);
  });

  it("keep their rule, key, hold, sound, volume and overlay identity when the effect switches", () => {
    const other = nativeRow({ nativeId: "freeze", game: effect({ name: "Gel", settings: settings({ eventType: "NewLikes", likesEvery: 20 }, "slow") }) });
    const row = { ...newNativeAction(nativeRow(), counter()), key: "k", hold: 0.5, sound: "C:\\a.mp3", volume: 1.5, overlay: { id: "o9", enabled: true, label: "Gel !", tone: "malus" as const } };
    const next = switchNativeEffect(row, other, () => "unused");
    expect(next).toMatchObject({ nativeRuleId: row.nativeRuleId, nativeId: "freeze", key: "k", hold: 0.5, sound: "C:\\a.mp3", volume: 1.5, type: "NewLikes", likesEvery: "20" });
    expect(next.overlay).toEqual(row.overlay);
    expect(next.overlay).not.toBe(row.overlay);
    expect(next.game?.name).toBe("Gel");
  });
});

describe("patchRowOverlay", () => {
  it("creates the identity once and fills the missing members", () => {
    const uuid = counter();
    const first = patchRowOverlay(customRow(), { enabled: true }, uuid);
    expect(first.overlay).toEqual({ id: "uuid-1", enabled: true, label: "", tone: "neutral" });
    const second = patchRowOverlay(first, { tone: "bonus", id: "forged" } as never, uuid);
    expect(second.overlay).toEqual({ id: "uuid-1", enabled: true, label: "", tone: "bonus" });
    expect(first.overlay?.tone).toBe("neutral");
  });

  it("gives two rows edited together their own identity", () => {
    const [a, b] = [customRow(), customRow()].map((row) => patchRowOverlay(row, { enabled: true }));
    expect(a.overlay?.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(a.overlay?.id).not.toBe(b.overlay?.id);
  });
});

describe("isWebhookUrl", () => {
  it.each([
    ["http://127.0.0.1:8832/webhook", true],
    ["https://game.example/hooks/a?x=1", true],
    ["ftp://game.example/hook", false],
    ["http://user:pass@game.example/hook", false],
    ["http://game.example/hook#part", false],
    ["http://game.example/hook#", false],
    ["http://game.example/{id}", false],
    ["http://game.example/a b", false],
    [" http://game.example/", false],
    ["http://game.example/\u0007", false],
    ["/relative/path", false],
    ["http://", false],
    ["", false],
    [`http://a.example/${"a".repeat(8192 - 19)}`, true],
    [`http://a.example/${"a".repeat(8193 - 17)}`, false],
  ])("%j → %s", (text, valid) => {
    expect(isWebhookUrl(text)).toBe(valid);
  });
});

describe("rowSummary and names", () => {
  const gift = (overrides: Partial<GameTrigger>) => nativeRow({ game: effect({ settings: settings(overrides) }) });
  it.each([
    ["custom likes without a number", customRow({ type: "NewLikes" }), "Tous les … likes"],
    ["custom likes", customRow({ type: "NewLikes", likesEvery: "100" }), "Tous les 100 likes"],
    ["custom gift", customRow({ match: "Rose" }), "Rose"],
    ["custom follow", customRow({ type: "NewFollow" }), "Tous les abonnements"],
    ["custom share", customRow({ type: "NewShare" }), "Tous les partages"],
    ["custom join", customRow({ type: "NewJoin" }), "Correspondance à définir"],
    ["any gift", gift({ giftMatch: "any" }), "Tous les cadeaux"],
    ["unmatched gifts", gift({ giftMatch: "unmatched" }), "Autres cadeaux"],
    ["named gifts", gift({ giftNames: ["Rose", "Lion"] }), "Rose, Lion"],
    ["no gift yet", gift({ giftNames: [] }), "Cadeau à choisir"],
    ["likes per viewer", gift({ eventType: "NewLikes", likeScope: "perUser", likesEvery: 5 }), "Tous les 5 likes par spectateur"],
    ["chat text", gift({ eventType: "NewChat", chatContains: "gg" }), "gg"],
    ["every chat", gift({ eventType: "NewChat" }), "Tous les messages"],
    ["follow", gift({ eventType: "NewFollow" }), "Abonnement"],
    ["share", gift({ eventType: "NewShare" }), "Partage"],
  ])("%s", (_name, row, text) => {
    expect(show(rowSummary(row))).toBe(text);
  });

  it.each([
    // row, list name, confirmation name (index 2), editor name (index 2)
    [nativeRow(), "Explosion", "Explosion", "Explosion"],
    [customRow({ webhook: { url: "", name: "Boss", enabled: false, minCoins: 0 }, match: "Rose" }), "Boss", "Boss", "Boss"],
    [customRow({ webhook: { url: "", name: "  ", enabled: false, minCoins: 0 }, match: "Rose" }), "Rose", "Rose", "Action 3"],
    [customRow({ type: "NewFollow" }), "Tous les abonnements", "Action 3", "Action 3"],
  ])("names %#", (row, list, confirm, editor) => {
    expect([show(rowListName(row)), show(rowConfirmName(row, 2)), show(rowEditorName(row, 2))]).toEqual([list, confirm, editor]);
  });

  it("have English forms for their numbered texts", () => {
    const english = (name: RowText) => showRowText(name, (text, values) => translateWith(en, text, values));
    expect(english(rowSummary(customRow({ type: "NewLikes", likesEvery: "3" })))).toBe(en["Tous les {0} likes"].replace("{0}", "3"));
    expect(english(rowEditorName(customRow(), 0))).toBe(en["Action {0}"].replace("{0}", "1"));
  });
});

describe("soundDisplayName", () => {
  it.each([
    ["", "Aucun son"],
    ["C:\\Sons\\boom.wav", "boom.wav"],
    ["/home/lea/sons/clap.mp3", "clap.mp3"],
    ["clap.ogg", "clap.ogg"],
  ])("%j → %j", (path, name) => {
    expect(soundDisplayName(path)).toBe(name);
  });
});

describe("gifts", () => {
  const catalog: CatalogGift[] = [
    { id: 5655, name: "Rose", image: "r.png", diamonds: 1 },
    { id: 1, name: "Rosé Éclat", image: "", diamonds: 99 },
    { id: "lion", name: "Lion", image: "", diamonds: 29999 },
  ];

  it.each([
    ["ros 5655", [5655]],
    ["ROS 5655", [5655]],
    ["rosé", [5655, 1]],
    ["ÉCLAT", [1]],
    ["  ", [5655, 1, "lion"]],
    ["lion", ["lion"]],
    ["565", []],
  ])("search %j", (query, ids) => {
    expect(searchGifts(catalog, query).map((gift) => gift.id)).toEqual(ids);
  });

  it("normalises accents, case and edges", () => {
    expect(normalizeGiftName("  Cœur ÉTOILÉ ")).toBe("cœur etoile");
  });

  it.each([
    ["the catalogue entry of the hint's id", customRow({ match: "rose", giftInfo: { id: 5655, name: "Rose", image: "", diamonds: 0 } }), catalog[0]],
    ["the name when the hint's id is gone", customRow({ match: "Rose", giftInfo: { id: 9, name: "Rosè", image: "", diamonds: 0 } }), catalog[0]],
    ["the hint when the catalogue lacks it", customRow({ match: "Paon", giftInfo: { id: 9, name: "Paon", image: "p.png", diamonds: 0 } }), { id: 9, name: "Paon", image: "p.png", diamonds: 0 }],
    ["the name when the hint names another gift", customRow({ match: "Lion", giftInfo: { id: 5655, name: "Rose", image: "", diamonds: 0 } }), catalog[2]],
    ["nothing for an unknown name", customRow({ match: "Paon" }), undefined],
    ["nothing for an empty match", customRow({ match: " ", giftInfo: catalog[0] }), undefined],
    ["nothing for another event", customRow({ type: "NewChat", match: "Rose" }), undefined],
  ])("rowCatalogGift: %s", (_name, row, expected) => {
    expect(rowCatalogGift(row, catalog)).toEqual(expected);
  });
});

describe("limits", () => {
  const rows = (count: number, make: (index: number) => InteractionRow) => Array.from({ length: count }, (_, index) => make(index));
  it.each([
    ["custom profile below the limit", rows(999, () => customRow()), false, true],
    ["custom profile at the limit", rows(1000, () => customRow()), false, false],
    ["game profile with 1000 native rows", rows(1000, () => nativeRow()), true, true],
    ["game profile with 1000 custom rows", [...rows(1000, () => customRow()), nativeRow()], true, false],
    ["game profile at 2000 rows", [...rows(1000, () => customRow()).slice(1), ...rows(1001, () => nativeRow())], true, false],
  ])("custom row: %s", (_name, list, game, allowed) => {
    expect(canAddCustomRow(list, game)).toBe(allowed);
  });

  it.each([
    ["with an effect", [nativeRow()], true],
    ["without an effect of the game", [customRow(), { ...nativeRow(), nativeRuleId: "rule-1" }], false],
    ["at 1000 added actions", [nativeRow(), ...rows(1000, (i) => ({ ...nativeRow(), nativeRuleId: `rule-${i}` }))], false],
  ])("native action %s", (_name, list, allowed) => {
    expect(canAddNativeAction(list)).toBe(allowed);
  });
});
