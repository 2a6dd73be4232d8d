import { describe, expect, it } from "vitest";
import { captionLines, likesNumber, PictureCache, prepareAssets, type PicturePorts } from "./pictures";
import { item, profile } from "./test-ports";

function ports(failing: ReadonlySet<string> = new Set()) {
  const fetched: string[] = [];
  const events: string[] = [];
  const value: PicturePorts = {
    async giftPicture(url) {
      fetched.push(url);
      if (failing.has(url)) throw "Image du cadeau indisponible.";
      return `gift:${url}`;
    },
    placeholder: (symbol, caption) => `placeholder:${symbol}:${caption}`,
    async eventPicture(event, trigger) {
      events.push(event);
      return `event:${event}:${likesNumber(trigger)}`;
    },
  };
  return { value, fetched, events };
}

describe("preparing the pictures of linked actions", () => {
  it("fetches gift pictures by name ignoring case; a gift without picture gets a named placeholder", async () => {
    const rose = item("a", { giftNames: ["Rose", "Lion"], gifts: [{ name: "rose", image: "https://cdn/rose.png" }, { name: "Lion", image: "" }] });
    const { value } = ports();
    const { assets, missing } = await prepareAssets([profile("prof", [rose])], value);
    expect(assets.get("prof/a")).toEqual([
      { id: "linked-0", source: "gift:https://cdn/rose.png" },
      { id: "linked-1", source: "placeholder:🎁:Lion" },
    ]);
    expect(missing).toBe(1);
  });

  it("a failed fetch never stops the preparation", async () => {
    const entry = item("a", { giftNames: ["Rose"], gifts: [{ name: "Rose", image: "u1" }] });
    const { value } = ports(new Set(["u1"]));
    const { assets, missing } = await prepareAssets([profile("prof", [entry])], value);
    expect(assets.get("prof/a")).toEqual([{ id: "linked-0", source: "placeholder:🎁:Rose" }]);
    expect(missing).toBe(1);
  });

  it.each([
    ["NewLikes", 50, "event:NewLikes:50"],
    ["NewLikes", "beaucoup", "event:NewLikes:1"],
    ["NewFollow", undefined, "event:NewFollow:1"],
    ["NewShare", undefined, "placeholder:↗:"],
    ["NewJoin", undefined, "placeholder:☺:"],
    ["NewChat", undefined, "placeholder:…:"],
    ["NewGift", undefined, "placeholder:🎁:"],
    ["Autre", undefined, "placeholder:★:"],
  ])("an action on %s without gift names gets one event picture", async (event, trigger, source) => {
    const { value } = ports();
    const { assets, missing } = await prepareAssets([profile("prof", [item("a", { event, trigger })])], value);
    expect(assets.get("prof/a")).toEqual([{ id: "linked-event", source }]);
    expect(missing).toBe(0);
  });

  it("handles every enabled item of every profile once, and skips unticked ones", async () => {
    const profiles = [
      profile("p1", Array.from({ length: 7 }, (_, i) => item(`a${i}`, { event: "NewLikes", trigger: i + 1 }))),
      profile("p2", [item("b", { enabled: false }), item("c", { event: "NewFollow" })]),
    ];
    const { value, events } = ports();
    const { assets } = await prepareAssets(profiles, value);
    expect(events).toHaveLength(8);
    expect([...assets.keys()].sort()).toEqual([...Array.from({ length: 7 }, (_, i) => `p1/a${i}`), "p2/c"].sort());
  });

  it.each([
    [7, "7"],
    [0, "1"],
    ["12", "12"],
    ["", "1"],
    [null, "1"],
  ])("likes number of %j is %s", (trigger, text) => {
    expect(likesNumber(trigger)).toBe(text);
  });

  it("cuts a caption into three lines of 14 characters", () => {
    expect(captionLines("Univers galactique de la rose éternelle")).toEqual(["Univers galact", "ique de la ros", "e éternelle"]);
    expect(captionLines("")).toEqual([]);
  });
});

describe("picture caches", () => {
  it("share a pending picture, forget a failure so the next request tries again, and drop the oldest when full", async () => {
    const cache = new PictureCache(2);
    let calls = 0;
    const make = () => {
      calls += 1;
      return calls === 1 ? Promise.reject("raté") : Promise.resolve(`ok${calls}`);
    };
    await expect(cache.get("a", make)).rejects.toBe("raté");
    await Promise.resolve();
    expect(await cache.get("a", make)).toBe("ok2");
    expect(await cache.get("a", make)).toBe("ok2");
    await cache.get("b", make);
    await cache.get("c", make);
    expect(cache.size).toBe(2);
    expect(await cache.get("a", make)).toBe("ok5");
  });
});
