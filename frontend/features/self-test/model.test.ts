import { describe, expect, it } from "vitest";
import {
  assembleReport,
  clippedControls,
  dispatchTable,
  judgeCombination,
  layoutResult,
  planFor,
  playPlan,
  scenarioMembers,
  type CombinationSeen,
  type FieldState,
} from "./model";
import { scenarioTable } from "./scenario-table";

describe("dispatch table", () => {
  it("names only scenarios of the scenario table", () => {
    for (const plan of Object.values(dispatchTable))
      for (const step of plan.steps) expect(Object.keys(scenarioTable)).toContain(step.scenario);
  });

  it.each([
    ["cards", "special", true, false],
    ["linked-gifts", undefined, false, true],
    ["simulation", "live", false, false],
    ["journal", undefined, false, false],
  ])("page %s shows %s first", (page, shown, cards, gifts) => {
    const plan = planFor(page);
    expect(plan.show).toBe(shown);
    expect(plan.cardsFlag === true).toBe(cards);
    expect(plan.giftsFlag === true).toBe(gifts);
  });

  it("plays nothing for a page it does not know", () => {
    expect(planFor("no-such-page").steps).toEqual([]);
    expect(planFor("toString").steps).toEqual([]);
  });
});

describe("playing a page's steps", () => {
  const fail = (text: string) => () => Promise.reject(new Error(text));

  it("writes each result to its member, a nested one inside its holder", async () => {
    const results = await playPlan(planFor("local-voices"), async (name) => ({ from: name }));
    expect(results).toEqual({ tts_chat: { from: "ttsChat", local: { from: "localVoices" } } });
  });

  it.each([
    // page, failing scenario, expected members
    ["settings", "appearance", { auto_controls: { error: "boom" } }],
    ["settings", "autoConnect", { auto_controls: { error: "boom" } }],
    ["native-rules", "gameProfile", { native_rules: { error: "boom" } }],
    ["local-voices", "localVoices", { tts_chat: { from: "x", local: { error: "boom" } } }],
  ])("page %s with %s failing", async (page, failing, expected) => {
    const results = await playPlan({ ...planFor(page), stack: false }, (name) =>
      name === failing ? fail("boom")() : Promise.resolve({ from: "x" }),
    );
    expect(results).toEqual(expected);
  });

  it("stops at the first failure and keeps the stack where the page asks for it", async () => {
    const played: string[] = [];
    const results = await playPlan(planFor("statistics"), async (name) => {
      played.push(name);
      throw new Error("Statistics timed out: loaded");
    });
    expect(played).toEqual(["statistics"]);
    const failure = results.statistics as { error: string; stack: string };
    expect(failure.error).toBe("Statistics timed out: loaded");
    expect(failure.stack).toContain("Statistics timed out");
    const plain = await playPlan(planFor("gifts"), fail("x"));
    expect(plain).toEqual({ gift_picker: { error: "x" } });
  });

  it("writes a thrown non-error as its text", async () => {
    const results = await playPlan(planFor("journal"), () => Promise.reject("refused"));
    expect(results).toEqual({ journal_window: { error: "refused" } });
  });
});

describe("report assembly", () => {
  it("holds every scenario member as null when only the general members are known", () => {
    const report = assembleReport({ title: "Brindle", heading: "Prêt ?" }, {});
    expect(report.title).toBe("Brindle");
    for (const member of [
      "auto_controls", "appearance", "localization", "statistics", "interaction_autosave", "simulation",
      "tts_chat", "session_resume", "journal_window", "viewer_windows", "cards_overlay", "follows_overlay",
      "top_gift", "likes_goals", "likes_overlay", "gifters_overlay", "fusion_overlay", "gifts_overlay",
      "linked_gifts", "gift_picker", "game_profiles", "profile_import", "confirmations", "native_rules",
    ]) {
      expect(report).toHaveProperty(member, null);
    }
    expect(scenarioMembers).toHaveLength(24);
  });

  it("puts the played results over the nulls, a time-out included", () => {
    const report = assembleReport({ title: "t" }, { journal_window: { error: "Le journal ne se ferme pas." } });
    expect(report.journal_window).toEqual({ error: "Le journal ne se ferme pas." });
    expect(report.simulation).toBeNull();
  });
});

describe("clipped controls", () => {
  const viewport = { width: 900, height: 660 };
  const boxes = [
    { name: "inside", left: 10, top: 10, right: 200, bottom: 40 },
    { name: "right edge", left: 850, top: 10, right: 901, bottom: 40 },
    { name: "left edge", left: -1, top: 10, right: 100, bottom: 40 },
    { name: "below", left: 10, top: 640, right: 200, bottom: 700 },
    { name: "exact fit", left: 0, top: 0, right: 900, bottom: 660 },
  ];

  it("counts leaving the window in both directions on a fixed page", () => {
    expect(clippedControls("live", boxes, viewport)).toEqual(["right edge", "left edge", "below"]);
  });

  it("counts only leaving sideways on a scrolling page", () => {
    expect(clippedControls("interactions", boxes, viewport)).toEqual(["right edge", "left edge"]);
    expect(clippedControls("top-gift", boxes, viewport)).toEqual(["right edge", "left edge"]);
  });
});

describe("layout check judgement", () => {
  const remembered: FieldState[] = [
    { value: "ws://127.0.0.1:8081", checked: false },
    { value: "on", checked: true },
  ];
  const seen = (over: Partial<CombinationSeen>): CombinationSeen => ({
    theme: "dark",
    language: "en",
    bodyWidth: 900,
    viewportWidth: 900,
    fields: remembered,
    focusKept: true,
    ...over,
  });

  it("names the combination when everything held", () => {
    expect(judgeCombination(".settings", ["dark", "en"], remembered, seen({}))).toBe("dark/en");
  });

  it.each<[string, Partial<CombinationSeen>, string]>([
    ["theme not applied", { theme: "light" }, "View did not apply locale/theme"],
    ["language not applied", { language: "fr" }, "View did not apply locale/theme"],
    ["body wider", { bodyWidth: 901 }, ".settings overflows in dark/en"],
    ["field gone", { fields: [remembered[0], null] }, ".settings remounted or lost a field value"],
    ["value changed", { fields: [{ value: "", checked: false }, remembered[1]] }, ".settings remounted or lost a field value"],
    ["check lost", { fields: [remembered[0], { value: "on", checked: false }] }, ".settings remounted or lost a field value"],
    ["focus lost", { focusKept: false }, ".settings lost input focus"],
  ])("fails when the %s", (_case, over, text) => {
    expect(() => judgeCombination(".settings", ["dark", "en"], remembered, seen(over))).toThrow(text);
  });

  it("assembles the result in the order tried", () => {
    expect(layoutResult(["light/fr", "light/en", "dark/fr", "dark/en"])).toEqual({
      layouts: ["light/fr", "light/en", "dark/fr", "dark/en"],
      controls_preserved: true,
      focus_preserved: true,
    });
  });
});
