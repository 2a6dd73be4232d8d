import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { encodePng } from "../authoring/png.mjs";
import { startHarness, waitFor } from "../harness-fixture.mjs";

const PATH = "/follows/follow-alerts/preview.html";
const PICTURE = "0123456789abcdef0123456789abcdef";
const PNG = `data:image/png;base64,${encodePng(2, 2, new Uint8Array(16).fill(200)).toString("base64")}`;
const quick = { duration: 1, motionDuration: 0.1 };

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const widgetState = (frame) =>
  frame.evaluate(() => {
    const widget = document.getElementById("widget");
    const canvas = document.getElementById("particles");
    return {
      ...widget.dataset,
      hidden: widget.hidden,
      text: document.getElementById("text").textContent,
      photo: document.getElementById("photo").getAttribute("src"),
      canvasHidden: canvas.hidden,
      canvas: { ...canvas.dataset },
    };
  });

// Records every user name and phase the widget takes, in order.
const watchWidget = (frame) =>
  frame.evaluate(() => {
    window.seen = [];
    const widget = document.getElementById("widget");
    new MutationObserver(() => window.seen.push(`${widget.dataset.username}:${widget.dataset.phase}`)).observe(widget, { attributes: true, attributeFilter: ["data-phase"] });
  });

async function openReady() {
  const frame = await harness.open(PATH, 640, 440);
  await waitFor(async () => (await harness.received()).length > 0, { what: "alert:ready" });
  return frame;
}

test("posts alert:ready and plays the sample alert on the preview checkerboard", async () => {
  const frame = await openReady();
  assert.deepEqual((await harness.received())[0], { type: "alert:ready" });
  await waitFor(async () => (await widgetState(frame)).phase === "visible", { what: "visible phase" });
  const state = await widgetState(frame);
  assert.equal(state.username, "brindle_fan");
  assert.equal(state.image, "default");
  assert.equal(state.text, "brindle_fan Merci pour ton follow !");
  assert.equal(state.photo, "./default.png");
  assert.equal(state.canvasHidden, true);
  assert.equal(state.canvas.bursts, undefined);
  assert.equal(await frame.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(20, 18, 29)");
  assert.deepEqual(harness.takeProblems(), []);
});

test("settings change the text, the picture and start one burst that dies before the alert", async () => {
  const frame = await openReady();
  await harness.post({
    type: "alert:settings",
    settings: { before: "Bienvenue", particlePreset: "confetti", particleDuration: 0.6, duration: 2, motionDuration: 0.1, images: [PICTURE] },
    assets: [
      { id: PICTURE, name: "photo.png", src: PNG },
      { id: PICTURE.toUpperCase(), name: "bad.png", src: PNG },
      { id: "ffffffffffffffffffffffffffffffff", src: "data:image/jpeg;base64,AAAA" },
    ],
  });
  await waitFor(async () => (await widgetState(frame)).image === PICTURE, { what: "picture from the assets" });
  let state = await widgetState(frame);
  assert.equal(state.text, "Bienvenue brindle_fan Merci pour ton follow !");
  assert.equal(state.photo, PNG);
  assert.equal(state.canvas.preset, "confetti");
  assert.equal(state.canvas.emitted, "60");
  const bursts = Number(state.canvas.bursts);
  await waitFor(async () => (await widgetState(frame)).canvasHidden, { what: "particles gone" });
  state = await widgetState(frame);
  assert.equal(state.phase, "visible", "the particles die while the alert is still shown");
  assert.equal(state.canvas.active, "0");
  await waitFor(async () => (await widgetState(frame)).phase === "hidden", { what: "alert hidden" });
  state = await widgetState(frame);
  assert.equal(state.canvasHidden, true);
  assert.equal(Number(state.canvas.bursts), bursts);
  assert.deepEqual(harness.takeProblems(), []);
});

test("alerts sent in quick succession show one after the other, each with its own burst", async () => {
  const frame = await openReady();
  await harness.post({ type: "alert:settings", settings: { ...quick, particlePreset: "stars" }, assets: [] });
  await harness.post({ type: "alert:clear" });
  await watchWidget(frame);
  const before = Number((await widgetState(frame)).canvas.bursts ?? 0);
  await harness.post({ type: "alert:test", username: "first_one" });
  await harness.post({ type: "alert:test", username: "second.one" });
  await waitFor(async () => (await frame.evaluate(() => window.seen)).includes("second.one:visible"), { what: "second alert" });
  const seen = await frame.evaluate(() => window.seen);
  const firstExit = seen.indexOf("first_one:exit");
  assert.ok(firstExit >= 0 && firstExit < seen.indexOf("second.one:enter"), `first alert left before the second: ${seen}`);
  assert.equal(Number((await widgetState(frame)).canvas.bursts), before + 2);
});

test("plays no burst when the viewer asks for reduced motion", async () => {
  const frame = await openReady();
  await harness.page.emulateMedia({ reducedMotion: "reduce" });
  try {
    await harness.post({ type: "alert:settings", settings: { ...quick, particlePreset: "confetti" }, assets: [] });
    await harness.post({ type: "alert:clear" });
    await watchWidget(frame);
    const before = (await widgetState(frame)).canvas.bursts;
    await harness.post({ type: "alert:test", username: "calm_viewer" });
    await waitFor(async () => (await frame.evaluate(() => window.seen)).includes("calm_viewer:visible"), { what: "alert shown" });
    const state = await widgetState(frame);
    assert.equal(state.canvas.bursts, before);
    assert.equal(state.canvasHidden, true);
  } finally {
    await harness.page.emulateMedia({ reducedMotion: "no-preference" });
  }
});

test("ignores invalid user names and messages that do not come from the parent", async () => {
  const frame = await openReady();
  await harness.post({ type: "alert:settings", settings: quick, assets: [] });
  await harness.post({ type: "alert:clear" });
  await watchWidget(frame);
  await harness.post({ type: "alert:test", username: "has space" });
  await harness.postFromSibling({ type: "alert:test", username: "sibling" });
  await harness.post({ type: "alert:test", username: "sentinel" });
  await waitFor(async () => (await frame.evaluate(() => window.seen)).includes("sentinel:visible"), { what: "sentinel" });
  const names = new Set((await frame.evaluate(() => window.seen)).map((entry) => entry.split(":")[0]));
  assert.deepEqual([...names].filter((name) => name !== "undefined"), ["sentinel"]);
  await harness.post({ type: "alert:clear" });
  await waitFor(async () => (await widgetState(frame)).phase === "hidden", { what: "cleared" });
  assert.equal((await widgetState(frame)).text, "");
});

test("a text too long for the source shrinks, never below 10 px", async () => {
  const frame = await openReady();
  await harness.post({
    type: "alert:settings",
    settings: { before: "Bienvenue ".repeat(12), after: "Merci beaucoup ".repeat(8), fontSize: 64, imageSize: 260, duration: 5 },
    assets: [],
  });
  await waitFor(async () => (await widgetState(frame)).phase === "visible", { what: "visible" });
  const size = await frame.evaluate(() => {
    const text = document.getElementById("text");
    return { font: parseFloat(text.style.fontSize), height: document.getElementById("widget").scrollHeight };
  });
  assert.ok(size.font < 64 && size.font >= 10, `font size ${size.font}`);
  assert.ok(size.height <= 416 || size.font === 10, `height ${size.height}`);
});

test("every bank face loads at 700 32px", async () => {
  const frame = await openReady();
  const failed = await frame.evaluate(async () => {
    const { fontCatalog } = await import("../../shared/fonts/catalog.js");
    const missing = [];
    for (const entry of fontCatalog.filter((font) => font.file)) {
      const faces = await document.fonts.load(`700 32px "${entry.family}"`);
      if (faces.length === 0) missing.push(entry.family);
    }
    return missing;
  });
  assert.deepEqual(failed, []);
  assert.deepEqual(harness.takeProblems(), []);
});

test("the gallery plays a new test alert whenever the queue is idle", async () => {
  const frame = await harness.open(`${PATH}?gallery=1`, 640, 440);
  await watchWidget(frame);
  // The first alert ends after 6 s; the next tick of the 7 s timer plays another.
  await waitFor(
    async () => {
      const seen = await frame.evaluate(() => window.seen);
      const hidden = seen.findIndex((entry) => entry.endsWith(":hidden"));
      return hidden >= 0 && seen.slice(hidden).some((entry) => entry.endsWith(":enter"));
    },
    { what: "a gallery alert after the first", timeout: 25000 },
  );
});
