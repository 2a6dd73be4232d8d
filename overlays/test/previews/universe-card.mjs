import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { launchBrowser, waitFor } from "../support/browser.mjs";
import { startStaticServer } from "../support/static-server.mjs";

// The renderer is served from the overlay sources, at the path it has in the studio.
const overlays = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const NNBSP = "\u202f";
const SAMPLE = { viewer_username: "ton_viewer", avatar_url: "", likes_count: 21540, comments_count: 342, points_balance: "124580" };
const SETTINGS = { x: 50, y: 50, scale: 1, streamer: "streamer_one" };

let server;
let browser;
before(async () => {
  server = await startStaticServer(overlays);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openHost({ reducedMotion = "no-preference", prepare = async () => {} } = {}) {
  const page = await browser.newPage({ viewport: { width: 540, height: 960 }, reducedMotion });
  await prepare(page);
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("response", (response) => {
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) problems.push(`${response.status()} ${response.url()}`);
  });
  await page.goto(`${server.origin}/__harness__/universe.html`);
  await page.waitForFunction(() => window.universeHost !== undefined);
  return { page, problems };
}

const state = (page) => page.evaluate(() => window.universeHost.universe.state);
const phases = (page) => page.evaluate(() => window.universeHost.phases.map((entry) => entry.phase));
const waitPhase = (page, phase, timeout = 30000) =>
  waitFor(async () => (await state(page)).phase === phase, { timeout, what: `phase ${phase}` });

test("plays the clip to its end with the viewer's counters in turn, then returns", async () => {
  const { page, problems } = await openHost();
  await page.evaluate(([settings, viewer]) => {
    const { universe } = window.universeHost;
    window.universeHost.watchLabels();
    universe.activate(true);
    universe.configure(settings, viewer);
    universe.play();
  }, [SETTINGS, SAMPLE]);
  await waitPhase(page, "playing");
  const playing = await page.evaluate(() => ({
    game: document.getElementById("game").style.visibility,
    display: document.getElementById("universe-preview").style.display,
    name: document.querySelector('[data-role="universe-name"]').textContent,
    videoFit: getComputedStyle(document.querySelector("#universe-preview video")).objectFit,
    videoPosition: getComputedStyle(document.querySelector("#universe-preview video")).objectPosition,
    cardWidth: document.querySelector('[data-role="universe-frame"]').getBoundingClientRect().width,
  }));
  assert.equal(playing.game, "hidden");
  assert.equal(playing.display, "block");
  assert.equal(playing.name, "ton_viewer");
  assert.equal(playing.videoFit, "cover");
  assert.equal(playing.videoPosition, "50% 0%");
  // 355.129848 stage pixels at a stage fit of 0.5.
  assert.ok(Math.abs(playing.cardWidth - 355.129848 / 2) < 0.5, `card width ${playing.cardWidth}`);
  const running = await waitFor(async () => {
    const now = await state(page);
    return now.vfx.frames > 2 && now.stats.active ? now : null;
  }, { what: "effects and counters running" });
  assert.equal(running.videoWidth, 360);
  assert.equal(running.videoHeight, 640);
  assert.equal(running.vfx.particleLimit, 80);
  assert.ok(running.vfx.maxEdge <= 768);
  assert.equal(running.frameWidth, 1122);

  // Each counter shows in its third of the clip, with its grouped value.
  const values = {};
  await waitFor(async () => {
    const now = await state(page);
    if (now.stats.valueOpacity > 0.5) values[now.stats.label] = now.stats.value;
    return now.phase !== "playing" || Object.keys(values).length === 3 ? true : null;
  }, { timeout: 30000, interval: 40, what: "three counters" });
  assert.deepEqual(values, { LIKES: `21${NNBSP}540`, MESSAGES: "342", POINTS: `124${NNBSP}580` });
  const portraitLate = await waitFor(async () => {
    const now = await state(page);
    return now.currentTime >= 6.6 && now.portrait.opacity === 1 ? now : null;
  }, { timeout: 30000, what: "portrait faded in" });
  assert.equal(portraitLate.portrait.fallback, true);

  await waitPhase(page, "ended");
  const end = await state(page);
  assert.equal(end.ended, true);
  assert.equal(end.vfx.running, false);
  assert.equal(end.portrait.running, false);
  assert.equal(end.portrait.opacity, 0);
  assert.equal(end.stats.active, false);
  assert.deepEqual(await page.evaluate(() => window.universeHost.labels), ["LIKES", "MESSAGES", "POINTS"]);
  assert.deepEqual(await phases(page), ["idle", "idle", "loading", "playing", "exiting", "ended"]);
  assert.equal(await page.evaluate(() => document.getElementById("universe-preview").style.display), "none");

  // Deselecting shows the page's game again and reports idle.
  await page.evaluate(() => window.universeHost.universe.activate(false));
  assert.equal((await phases(page)).at(-1), "idle");
  assert.equal(await page.evaluate(() => document.getElementById("game").style.visibility), "");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a hostile viewer record shows as plain text with the fallback picture and zero counters", async () => {
  const { page, problems } = await openHost();
  const hostile = {
    viewer_username: `<img src=x onerror="window.pwned=1">\u0007${"W".repeat(10000)}`,
    avatar_url: "javascript:alert(1)",
    likes_count: -Infinity,
    comments_count: "1".repeat(100),
    points_balance: Number.NaN,
  };
  await page.evaluate(([settings, viewer]) => {
    const { universe } = window.universeHost;
    universe.activate(true);
    universe.configure(settings, viewer);
    universe.play();
  }, [SETTINGS, hostile]);
  await waitPhase(page, "playing");
  const view = await page.evaluate(() => {
    const name = document.querySelector('[data-role="universe-name"]');
    return {
      children: name.children.length,
      size: name.style.fontSize,
      // Cut before layout, to what no name box could hold more of.
      bounded: name.textContent.startsWith("<img src=x") && name.textContent.length < 1000,
      avatar: document.querySelector('[data-role="universe-avatar"]').getAttribute("src"),
      pwned: window.pwned ?? null,
    };
  });
  assert.deepEqual({ ...view, avatar: view.avatar.endsWith("/cards/universe/avatar-preview.svg") }, { children: 0, size: "8px", bounded: true, avatar: true, pwned: null });
  const shown = await waitFor(async () => {
    const now = await state(page);
    return now.stats.value ? now.stats.value : null;
  }, { what: "a counter value" });
  assert.equal(shown, "0");

  // The volume applies at once, without restarting the clip; a text counts as 0.
  const before = (await state(page)).currentTime;
  await page.evaluate(() => window.universeHost.universe.setVolume(37.6));
  let now = await state(page);
  assert.deepEqual([now.volume, now.muted, now.phase], [38, false, "playing"]);
  assert.ok(now.currentTime >= before);
  await page.evaluate(() => window.universeHost.universe.setVolume("37"));
  now = await state(page);
  assert.deepEqual([now.volume, now.muted], [0, true]);

  // Deselecting while playing stops the clip and hides the card.
  await page.evaluate(() => window.universeHost.universe.activate(false));
  now = await state(page);
  assert.deepEqual([now.phase, now.paused, now.vfx.running], ["idle", true, false]);
  assert.deepEqual(problems, []);
  await page.close();
});

test("two quick plays show one card; under reduced motion the effects hold one still frame", async () => {
  const { page, problems } = await openHost({ reducedMotion: "reduce" });
  await page.evaluate(([settings, viewer]) => {
    const { universe } = window.universeHost;
    universe.activate(true);
    universe.configure(settings, viewer);
    universe.play();
    universe.play();
  }, [SETTINGS, SAMPLE]);
  await waitPhase(page, "playing");
  const list = await phases(page);
  assert.deepEqual(list, ["idle", "idle", "loading", "idle", "loading", "playing"]);
  const now = await waitFor(async () => {
    const value = await state(page);
    return value.stats.active ? value : null;
  }, { what: "counters active" });
  assert.equal(now.vfx.reducedMotion, true);
  assert.equal(now.vfx.running, false);
  assert.equal(now.stats.titleOpacity, 1);
  assert.equal(now.stats.shine, 50);
  assert.equal(await page.locator("#universe-preview").count(), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a clip that fails to load reports the error, and the next play loads it again", async () => {
  // The clip preloads as soon as the renderer exists, so it is refused from the start.
  const { page } = await openHost({ prepare: (opened) => opened.route("**/background-v1.mp4", (route) => route.fulfill({ status: 404, body: "" })) });
  await page.evaluate(([settings, viewer]) => {
    const { universe } = window.universeHost;
    universe.activate(true);
    universe.configure(settings, viewer);
    universe.play();
  }, [SETTINGS, SAMPLE]);
  await waitPhase(page, "error");
  const failed = await state(page);
  assert.equal(failed.error, "Error: Univers video unavailable");
  assert.equal(await page.evaluate(() => document.getElementById("universe-preview").style.display), "none");

  await page.unroute("**/background-v1.mp4");
  await page.evaluate(() => window.universeHost.universe.play());
  await waitPhase(page, "playing");
  assert.equal((await state(page)).error, "");
  await page.close();
});
