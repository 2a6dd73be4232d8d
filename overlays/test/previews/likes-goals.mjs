import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";

const PATH = "/likes/goals/preview.html";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const goal = (frame) =>
  frame.evaluate(() => {
    const element = document.getElementById("goal");
    const percent = document.getElementById("percent");
    return {
      ...element.dataset,
      hidden: element.hidden,
      current: document.getElementById("current").textContent,
      target: document.getElementById("target").textContent,
      percent: percent.textContent,
      percentIn: percent.parentElement.id,
      milestone: document.getElementById("milestone").hidden ? null : document.getElementById("milestone").textContent,
      celebrate: element.classList.contains("celebrate"),
      valueNow: element.getAttribute("aria-valuenow"),
    };
  });

const render = (settings, total, room = "demo") => harness.post({ type: "likes-goals:render", settings, total, room });

async function openReady() {
  const frame = await harness.open(PATH, 720, 260);
  await waitFor(async () => (await harness.received()).some((message) => message.type === "likes-goals:ready"), { what: "ready" });
  return frame;
}

test("starts at 6 400 of 10 000 and reads both modes exactly", async () => {
  const frame = await openReady();
  const start = await goal(frame);
  assert.deepEqual(
    [start.hidden, start.current, start.target, start.percent, start.milestone, start.dataCurrent ?? start.current],
    [false, "6\u202f400", "10\u202f000", "64%", null, "6\u202f400"],
  );
  assert.deepEqual([start.current, start.target, start.completed, start.style], ["6\u202f400", "10\u202f000", "0", "glow"]);
  await render({ mode: "reset" }, "11400");
  await waitFor(async () => (await goal(frame)).milestone === "#2", { what: "reset mode" });
  assert.deepEqual([(await goal(frame)).current, (await goal(frame)).target], ["1\u202f400", "10\u202f000"]);
  await render({ mode: "cumulative", showMilestone: true }, "11400");
  await waitFor(async () => (await goal(frame)).target === "20\u202f000", { what: "cumulative mode" });
  const cumulative = await goal(frame);
  assert.deepEqual([cumulative.current, cumulative.milestone, cumulative.percent], ["11\u202f400", null, "57%"]);
  await render({ goal: 3 }, "1");
  await waitFor(async () => (await goal(frame)).valueNow === "33.33", { what: "truncated percent" });
  assert.equal((await goal(frame)).percent, "33%");
  assert.deepEqual(harness.takeProblems(), []);
});

test("moves the percentage into the ring and back, centred on its gauge", async () => {
  const frame = await openReady();
  for (const style of ["ring", "segments", "glow"]) {
    await render({ style, percentSize: 64 }, "6400");
    await waitFor(async () => (await goal(frame)).style === style, { what: style });
    const placement = await frame.evaluate(() => {
      const percent = document.getElementById("percent");
      const box = percent.getBoundingClientRect();
      const parent = percent.parentElement.getBoundingClientRect();
      return {
        parent: percent.parentElement.id,
        dx: Math.abs(box.left + box.width / 2 - (parent.left + parent.width / 2)),
        dy: Math.abs(box.top + box.height / 2 - (parent.top + parent.height / 2)),
        size: getComputedStyle(percent).fontSize,
      };
    });
    assert.equal(placement.parent, style === "ring" ? "ring-gauge" : "bar-gauge");
    assert.ok(placement.dx <= 1 && placement.dy <= 1, JSON.stringify(placement));
    assert.equal(placement.size, "64px");
  }
});

test("celebrates a reached goal in the same room only", async () => {
  const frame = await openReady();
  const unmark = () => frame.evaluate(() => document.getElementById("goal").classList.remove("celebrate"));
  await render({}, "9000", "room-a");
  await unmark();
  await render({}, "10000", "room-a");
  await waitFor(async () => (await goal(frame)).celebrate, { what: "celebration" });
  await unmark();
  await render({}, "20000", "room-b");
  await render({ animate: false }, "30000", "room-b");
  await render({ mode: "reset" }, "30000", "room-b");
  await render({}, "30001", "room-b");
  await waitFor(async () => (await goal(frame)).valueNow === "75", { what: "last paint" });
  assert.equal((await goal(frame)).celebrate, false);
});

test("a hundred-digit total keeps every digit and shrinks the counter", async () => {
  const frame = await openReady();
  await render({ goal: 1 }, "9".repeat(100));
  await waitFor(async () => (await goal(frame)).current.replaceAll("\u202f", "") === "9".repeat(100), { what: "long total" });
  const fit = await frame.evaluate(() => {
    const numbers = document.getElementById("numbers");
    return { size: parseFloat(getComputedStyle(numbers).fontSize), overflow: numbers.scrollWidth - numbers.clientWidth };
  });
  assert.ok(fit.size >= 7 && fit.size < 36, JSON.stringify(fit));
  assert.ok(fit.overflow <= 1 || fit.size === 7, JSON.stringify(fit));
});

test("shifts the heading and the counter by their offsets", async () => {
  const frame = await openReady();
  await render({ titleOffsetX: 37, titleOffsetY: -12, countOffsetX: -18, countOffsetY: 15 }, "6400");
  await waitFor(
    async () => (await frame.evaluate(() => getComputedStyle(document.getElementById("heading")).transform)) === "matrix(1, 0, 0, 1, 37, -12)",
    { what: "heading offset" },
  );
  assert.equal(await frame.evaluate(() => getComputedStyle(document.getElementById("numbers")).transform), "matrix(1, 0, 0, 1, -18, 15)");
});
