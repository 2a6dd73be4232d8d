import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";
import { demoSources } from "../../special/fusion/model.js";

const PATH = "/special/fusion/preview.html";
const IDS = ["likes-leaderboard", "top-gifters", "last-follow", "top-gift", "follow-alerts"];

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const stage = (frame) =>
  frame.evaluate(() => {
    const element = document.getElementById("stage");
    const slides = [...element.querySelectorAll(".slide")];
    return {
      ...element.dataset,
      width: element.style.width,
      ready: slides.filter((slide) => slide.dataset.ready === "true").map((slide) => slide.dataset.source),
      visible: slides.filter((slide) => getComputedStyle(slide).visibility === "visible").map((slide) => slide.dataset.source),
      frames: slides.length,
    };
  });

const render = (settings, ids = IDS) => harness.post({ type: "fusion:render", settings: { overlays: ids, ...settings }, sources: demoSources(ids) });
const actives = async () => (await harness.received()).filter((message) => message.type === "fusion:active");

async function openReady() {
  const frame = await harness.open(PATH, 960, 640);
  await waitFor(async () => (await harness.received()).some((message) => message.type === "fusion:ready"), { what: "ready" });
  return frame;
}

test("rotates the studio's demo slides, follows controls and ignores other windows", async () => {
  const frame = await openReady();
  await harness.postFromSibling({ type: "fusion:render", settings: { overlays: IDS }, sources: demoSources(IDS) });
  await render({ interval: 1, transition: "fade", transitionDuration: 200 });
  await waitFor(async () => (await stage(frame)).ready.length === IDS.length, { what: "every demo slide ready", timeout: 30000 });
  assert.equal((await stage(frame)).frames, IDS.length);
  const seen = new Set();
  await waitFor(async () => {
    for (const message of await actives()) if (message.id) seen.add(message.id);
    return seen.size >= 3;
  }, { what: "three slides in turn", timeout: 30000 });
  assert.ok((await actives()).every((message) => message.count === IDS.length));

  await harness.post({ type: "fusion:control", action: "pause" });
  await waitFor(async () => (await stage(frame)).paused === "true", { what: "paused" });
  const held = (await stage(frame)).active;
  await harness.post({ type: "fusion:control", action: "next" });
  await waitFor(async () => {
    const now = await stage(frame);
    return now.active === IDS[(IDS.indexOf(held) + 1) % IDS.length] && now.visible.length === 1 && now.visible[0] === now.active;
  }, { what: "next while paused" });
  await harness.post({ type: "fusion:control", action: "previous" });
  await waitFor(async () => (await stage(frame)).active === held, { what: "previous while paused" });

  await harness.post({ type: "fusion:control", action: "resume" });
  await render({ interval: 300, transition: "none", width: 1280, height: 720 });
  await waitFor(async () => (await stage(frame)).width === "1280px", { what: "resize" });
  assert.equal((await stage(frame)).frames, IDS.length);
  assert.deepEqual(harness.takeProblems(), []);
});

test("plays every transition to its end with one slide visible afterwards", async () => {
  const frame = await openReady();
  await render({ interval: 300, transitionDuration: 150 }, ["top-gift", "last-follow"]);
  await waitFor(async () => (await stage(frame)).ready.length === 2, { what: "two slides ready", timeout: 30000 });
  for (const transition of ["slide-left", "slide-right", "slide-up", "slide-down", "fade", "elastic", "flip", "flip-up", "cube", "page-turn", "unroll", "none"]) {
    await render({ interval: 300, transitionDuration: 150, transition }, ["top-gift", "last-follow"]);
    const before = (await stage(frame)).active;
    await harness.post({ type: "fusion:control", action: "next" });
    await waitFor(async () => {
      const now = await stage(frame);
      const running = await frame.evaluate(() => document.getAnimations().length);
      return now.active !== before && now.visible.length === 1 && running === 0;
    }, { what: `transition ${transition}` });
  }
  assert.deepEqual(harness.takeProblems(), []);
});
