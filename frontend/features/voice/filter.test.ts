import { describe, expect, it } from "vitest";
import { CooldownGate, cutText, spokenText } from "./filter";
import { normaliseSettings, type TtsChatSettings } from "./settings";

const on = (patch: Record<string, unknown> = {}): TtsChatSettings => normaliseSettings({ enabled: true, ...patch });
const only = (users: Record<string, boolean>, patch: Record<string, unknown> = {}) =>
  on({ users: { all: false, ...users }, ...patch });

describe("spokenText: who may speak", () => {
  const plain = { text: "salut", username: "Viewer" };
  it.each([
    ["everyone", on(), plain, "salut"],
    ["switched off", normaliseSettings({ enabled: false }), plain, null],
    ["no category", only({}), plain, null],
    ["followers, a follower", only({ followers: true }), { ...plain, follower: true }, "salut"],
    ["followers, not one", only({ followers: true }), { ...plain, follower: "true" }, null],
    ["subscribers", only({ subscribers: true }), { ...plain, subscriber: true }, "salut"],
    ["moderators", only({ moderators: true }), { ...plain, moderator: true }, "salut"],
    ["team at the level", only({ team: true }, { minTeamLevel: 3 }), { ...plain, teamLevel: 3 }, "salut"],
    ["team below the level", only({ team: true }, { minTeamLevel: 3 }), { ...plain, teamLevel: 2 }, null],
    ["team level not an integer", only({ team: true }, { minTeamLevel: 1 }), { ...plain, teamLevel: 2.5 }, null],
    ["top gifter in range", only({ topGifters: true }, { topGifterLimit: 3 }), { ...plain, topGifterRank: 3 }, "salut"],
    ["top gifter out of range", only({ topGifters: true }, { topGifterLimit: 3 }), { ...plain, topGifterRank: 4 }, null],
    ["top gifter rank zero", only({ topGifters: true }), { ...plain, topGifterRank: 0 }, null],
    ["list, named with @ and case", only({ list: true }, { allowedUsers: ["viewer"] }), { ...plain, username: " @VIEWER " }, "salut"],
    ["list, someone else", only({ list: true }, { allowedUsers: ["other"] }), plain, null],
    ["text not a string", on(), { text: 5, username: "v" }, null],
    ["not an object", on(), "salut", null],
  ])("%s", (_case, settings, data, expected) => {
    expect(spokenText(data, settings)).toBe(expected);
  });
});

describe("spokenText: which comments", () => {
  it.each([
    ["any", "", "  bonjour  ", "bonjour"],
    ["dot", "", ".bonjour", "bonjour"],
    ["dot", "", "bonjour", null],
    ["slash", "", "/ bonjour", "bonjour"],
    ["slash", "", ".bonjour", null],
    ["command", "!tts", "!tts bonjour", "bonjour"],
    ["command", "!tts", "!ttsbonjour", null],
    ["command", "!tts", "!tts", null],
    ["command", "!tts", "!tts\tla suite", "la suite"],
    ["command", "!", "!bonjour", "bonjour"],
    ["command", "", "bonjour", null],
    ["command", "", "!bonjour", null],
    ["dot", "", ".", null],
  ])("%s with command %j reads %j as %j", (commentType, command, text, expected) => {
    expect(spokenText({ text, username: "v" }, on({ commentType, command }))).toBe(expected);
  });
});

describe("spokenText: hostile text", () => {
  it("turns control characters into spaces and reads markup as text", () => {
    expect(spokenText({ text: "a\u0000b\u001fc\u007fd\ne", username: "v" }, on())).toBe("a b c d e");
    expect(spokenText({ text: "<img src=x onerror=alert(1)>", username: "v" }, on())).toBe("<img src=x onerror=alert(1)>");
    expect(spokenText({ text: "\u0001\u0002 \t", username: "v" }, on())).toBeNull();
  });

  it("cuts a megabyte message to 300 characters", () => {
    const text = spokenText({ text: "é".repeat(1 << 20), username: "v" }, on());
    expect(text).toHaveLength(300);
  });

  it("never cuts an emoji in half", () => {
    expect(cutText("a" + "😀".repeat(200), 300)).toBe("a" + "😀".repeat(149));
  });
});

describe("CooldownGate", () => {
  const message = (username: unknown, text = "coucou") => ({ text, username });

  it("passes everything straight on without a cooldown, names or not", () => {
    const gate = new CooldownGate();
    const spoken: string[] = [];
    const speak = (text: string) => (spoken.push(text), true);
    expect(gate.offer(message(undefined), on(), 0, speak)).toBe(true);
    expect(gate.offer(message("a"), on(), 0, speak)).toBe(true);
    expect(gate.offer(message("a"), on(), 1, speak)).toBe(true);
    expect(spoken).toHaveLength(3);
  });

  it("holds one viewer back for the cooldown and lets others through", () => {
    const gate = new CooldownGate();
    const settings = on({ userCooldown: 3 });
    const speak = () => true;
    expect(gate.offer(message("Ann"), settings, 1000, speak)).toBe(true);
    expect(gate.offer(message("@ann"), settings, 3999, speak)).toBe(false);
    expect(gate.offer(message("bob"), settings, 3999, speak)).toBe(true);
    expect(gate.offer(message("ann"), settings, 4000, speak)).toBe(true);
    expect(gate.offer(message(""), settings, 9000, speak)).toBe(false);
    expect(gate.offer(message(undefined), settings, 9000, speak)).toBe(false);
  });

  it("records nobody the queue refused, and forgets everyone when cleared", () => {
    const gate = new CooldownGate();
    const settings = on({ userCooldown: 60 });
    expect(gate.offer(message("ann"), settings, 0, () => false)).toBe(false);
    expect(gate.offer(message("ann"), settings, 1, () => true)).toBe(true);
    gate.clear();
    expect(gate.offer(message("ann"), settings, 2, () => true)).toBe(true);
  });

  it("prunes expired viewers from the oldest end", () => {
    const gate = new CooldownGate();
    const settings = on({ userCooldown: 1 });
    for (let index = 0; index < 100; index += 1) gate.offer(message(`v${index}`), settings, index * 10, () => true);
    gate.offer(message("late"), settings, 1500, () => true);
    expect(gate.size).toBe(50);
  });
});
