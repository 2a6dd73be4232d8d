import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";

const PATH = "/gifts/top-gift/preview.html";
const record = (id, changes = {}) => ({ id, username: "ana_b", nickname: "Ana ✨", giftName: "Rose", coins: "1", image: "./preview-rose-v1.webp", avatar: "", ...changes });

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const state = (frame) =>
  frame.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      hidden: $("widget").hidden,
      topId: $("widget").dataset.topId,
      username: $("username").textContent,
      title: $("title").textContent,
      titleHidden: $("title-position").hidden,
      gift: $("gift").hidden ? null : $("gift").getAttribute("src"),
      giftLoaded: $("gift").naturalWidth > 0,
      fallback: $("gift-fallback").hidden ? null : $("gift-fallback").textContent,
      initials: document.querySelector(".initials").textContent,
      avatarShown: !$("avatar").hidden,
      bursts: $("burst").dataset.bursts,
      entrances: $("gift-entry").getAnimations().length,
    };
  });

async function openReady() {
  const frame = await harness.open(PATH, 640, 640);
  await waitFor(async () => (await harness.received()).some((message) => message.type === "top-gift:ready"), { what: "top-gift:ready" });
  return frame;
}

test("shows the galaxy demo gift, its sender and the title without a celebration", async () => {
  const frame = await openReady();
  await waitFor(async () => (await state(frame)).giftLoaded, { what: "galaxy picture" });
  const shown = await state(frame);
  assert.equal(shown.gift, "./preview-galaxy-v1.webp");
  assert.equal(shown.username, "lumi_star");
  assert.equal(shown.title, "Top gift");
  assert.equal(shown.bursts, undefined);
  assert.equal(shown.entrances, 0);
  const above = await frame.evaluate(() => document.getElementById("title").getBoundingClientRect().bottom <= document.getElementById("gift-entry").getBoundingClientRect().top + 1);
  assert.equal(above, true, "title above the gift");
  assert.deepEqual(harness.takeProblems(), []);
});

test("celebrates a new winner only, never a settings change", async () => {
  const frame = await openReady();
  await harness.post({ type: "top-gift:render", settings: { particlePreset: "hearts", textOffsetX: 5 }, top: record("r1") });
  await waitFor(async () => (await state(frame)).topId === "r1", { what: "first winner" });
  const first = await state(frame);
  assert.equal(first.bursts, "1");
  assert.equal(first.gift, "./preview-rose-v1.webp");
  await harness.post({ type: "top-gift:render", settings: { particlePreset: "hearts", textOffsetX: 10, nameMode: "nickname" }, top: record("r1") });
  await waitFor(async () => (await frame.evaluate(() => document.getElementById("widget").style.getPropertyValue("--text-x"))) === "10px", { what: "offset" });
  assert.equal((await state(frame)).bursts, "1");
  assert.equal((await state(frame)).username, "Ana ✨");
  await harness.post({ type: "top-gift:render", settings: { particlePreset: "hearts" }, top: record("r2", { nickname: "" }) });
  await waitFor(async () => (await state(frame)).topId === "r2", { what: "second winner" });
  assert.equal((await state(frame)).bursts, "2");
  await harness.post({ type: "top-gift:render", settings: { nameMode: "nickname" } });
  await waitFor(async () => (await state(frame)).hidden, { what: "no gift hides the widget" });
  await harness.post({ type: "top-gift:render", settings: { particlePreset: "hearts", nameMode: "nickname" }, top: record("r2", { nickname: "" }) });
  await waitFor(async () => !(await state(frame)).hidden, { what: "winner after an empty state" });
  const back = await state(frame);
  assert.equal(back.bursts, "3");
  assert.equal(back.username, "ana_b", "an empty nickname shows the user name");
});

test("falls back to the gift tile and the initials for pictures that are not allowed", async () => {
  const frame = await openReady();
  await harness.post({
    type: "top-gift:render",
    settings: { titleText: "" },
    top: record("r3", { image: "https://p16.tiktokcdn.com:8443/rose.png", avatar: "http://p16.tiktokcdn.com/a.png" }),
  });
  await waitFor(async () => (await state(frame)).topId === "r3", { what: "record" });
  const shown = await state(frame);
  assert.equal(shown.gift, null);
  assert.equal(shown.fallback, "🎁 Rose");
  assert.equal(shown.avatarShown, false);
  assert.equal(shown.initials, "AN");
  assert.equal(shown.titleHidden, true);
});

test("a large composition is scaled and shifted inside the page", async () => {
  const frame = await openReady();
  await harness.post({
    type: "top-gift:render",
    settings: { giftSize: 420, giftMotion: "bouncy", textOffsetY: 250, titleOffsetY: -150, fontSize: 96, titleFontSize: 96, avatarSize: 140, titleText: "Le plus beau cadeau" },
    top: record("big", { username: "un_pseudo_vraiment_tres_long_pour_tester" }),
  });
  await waitFor(async () => (await state(frame)).topId === "big", { what: "record" });
  await frame.evaluate(() => document.fonts.ready);
  const boxes = await frame.evaluate(() =>
    ["gift-entry", "title-position", "label-position", "avatar-position"].map((id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return { id, left: box.left, right: box.right, top: box.top, bottom: box.bottom };
    }),
  );
  for (const box of boxes) {
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= 640 && box.bottom <= 640, `${box.id} ${JSON.stringify(box)}`);
  }
  assert.ok(Number(await frame.evaluate(() => document.getElementById("widget").style.getPropertyValue("--fit-scale"))) < 1);
});
