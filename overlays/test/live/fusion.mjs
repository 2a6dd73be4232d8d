// The fusion page on the hosted overlay server: real live slides with their
// own credentials, the hosted demonstration, and refusal.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { waitFor } from "../support/browser.mjs";
import { OVERLAY_HOST } from "../support/certificate.mjs";
import { stageBackgrounds } from "../support/cards-look.mjs";
import { closeHosted, openHosted } from "../support/hosted.mjs";

const binary = process.env.BRINDLE_OVERLAY_SERVER;
const STREAMER = "fusion_streamer";
const ORIGIN = `https://${OVERLAY_HOST}`;

const stage = (page) =>
  page.evaluate(() => {
    const element = document.getElementById("stage");
    const slides = [...element.querySelectorAll(".slide")];
    return {
      active: element.dataset.active,
      denied: document.body.classList.contains("denied"),
      slides: slides.map((slide) => slide.dataset.source),
      ready: slides.filter((slide) => slide.dataset.ready === "true").map((slide) => slide.dataset.source),
    };
  });

describe("fusion on the hosted overlay server", { skip: binary ? false : "no overlay-server binary given" }, () => {
  let server;
  let browser;

  before(async () => ({ server, browser } = await openHosted()));
  after(() => closeHosted({ server, browser }));

  async function open(path, prepare = () => {}) {
    const page = await browser.newPage({ viewport: { width: 960, height: 640 } });
    prepare(page);
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${ORIGIN}${path}`);
    return { page, problems };
  }

  test("rotates real live slides, skips a foreign one, and stops for good when refused", async () => {
    const token = async (overlay) => (await server.admin("POST", "/tokens", { streamer: STREAMER, overlay })).token;
    const own = await token("fusion");
    const slide = async (id) => ({ id, label: id, width: 640, height: 640, path: `/overlays/${id}/overlay?streamer=${STREAMER}&token=${await token(id)}` });
    const sources = [await slide("top-gift"), await slide("top-gifters"), { ...(await slide("last-follow")), path: `https://example.com/overlays/last-follow/overlay` }];
    await server.admin("PUT", "/config", {
      streamer: STREAMER,
      overlay: "fusion",
      body: { settings: { overlays: ["top-gift", "top-gifters", "last-follow"], interval: 1, transition: "cube", transitionDuration: 200 }, sources },
    });
    const { page, problems } = await open(`/overlays/fusion/overlay?streamer=${STREAMER}&token=${own}`);
    await waitFor(async () => (await stage(page)).ready.length === 2, { what: "both live slides ready", timeout: 30000 });
    assert.deepEqual((await stage(page)).slides, ["top-gift", "top-gifters"]);
    const seen = [];
    await waitFor(async () => {
      const { active } = await stage(page);
      if (active && seen.at(-1) !== active) seen.push(active);
      return seen.length >= 3;
    }, { what: "rotation", timeout: 30000 });
    assert.deepEqual([...new Set(seen)].sort(), ["top-gift", "top-gifters"]);
    await server.admin("POST", "/tokens/revoke", { streamer: STREAMER, overlay: "fusion", token: own });
    await waitFor(async () => {
      const now = await stage(page);
      return now.denied && now.slides.length === 0;
    }, { what: "refusal hides the page" });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("stage")).display), "none");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a config naming a thousand overlays, unknown ids and other hosts frames only the acceptable live slides", async () => {
    const streamer = "fusion_trimmed";
    const token = async (overlay) => (await server.admin("POST", "/tokens", { streamer, overlay })).token;
    const own = await token("fusion");
    const live = async (id, path, width, height) => ({ id, label: id, width, height, path: `${path}?streamer=${streamer}&token=${await token(id)}` });
    const sources = [
      await live("cards", "/overlay", 1080, 1920),
      await live("top-gift", "/overlays/top-gift/overlay", 640, 640),
      await live("follow-alerts", "https://evil.example/overlays/follow-alerts/overlay", 640, 440),
    ];
    const overlays = Array.from({ length: 1000 }, (_, index) => ["cards", "unknown", "top-gift", "follow-alerts", "likes-goals"][index % 5]);
    await server.admin("PUT", "/config", { streamer, overlay: "fusion", body: { settings: { overlays, interval: 300 }, sources } });
    const polls = [];
    const { page, problems } = await open(`/overlays/fusion/overlay?streamer=${streamer}&token=${own}`, (opened) => {
      opened.on("response", (response) => { if (new URL(response.url()).pathname === "/overlays/fusion/config") polls.push(response.status()); });
    });
    await waitFor(async () => (await stage(page)).ready.length === 2, { what: "the cards and top gift live slides ready", timeout: 60000 });
    assert.deepEqual((await stage(page)).slides, ["cards", "top-gift"]);
    assert.equal((await stage(page)).active, "cards");

    // A body over the page's cap is ignored whole; the slides stay.
    const padded = Array.from({ length: 1000 }, (_, index) => ({ id: "top-gift", width: 640, height: 640, path: `/overlays/top-gift/overlay?streamer=${streamer}&token=${"x".repeat(100)}${index}` }));
    await server.admin("PUT", "/config", { streamer, overlay: "fusion", body: { settings: { overlays: ["top-gift"] }, sources: padded } });
    const from = polls.length;
    await waitFor(() => polls.length >= from + 2, { what: "two polls of the large body", timeout: 30000 });
    // Render and control messages are for the studio's preview only: from
    // this window (not a parent) the live page ignores them.
    await page.evaluate(() => {
      window.postMessage({ type: "fusion:render", settings: { overlays: ["top-gift"] }, sources: [] }, "*");
      window.postMessage({ type: "fusion:control", action: "pause" }, "*");
    });
    await waitFor(() => polls.length >= from + 3, { what: "one more poll", timeout: 30000 });
    const after = await stage(page);
    assert.deepEqual(after.slides, ["cards", "top-gift"]);
    assert.equal(await page.evaluate(() => document.getElementById("stage").dataset.paused), "false");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the hosted demonstration rotates its three demo slides", async () => {
    const configPolls = [];
    const { page, problems } = await open("/overlays/fusion/demo.html", (page) =>
      page.on("request", (request) => {
        if (new URL(request.url()).pathname.endsWith("/config")) configPolls.push(request.url());
      }));
    await waitFor(async () => (await stage(page)).ready.length === 3, { what: "demo slides ready", timeout: 30000 });
    const first = (await stage(page)).active;
    assert.equal(first, "likes-leaderboard");
    // Its demo rows, not a board emptied by a refused poll: the demonstration has no credentials.
    const board = page.frames().find((frame) => new URL(frame.url()).pathname === "/overlays/fusion/demo-likes-leaderboard");
    assert.ok(board, "leader board slide");
    await waitFor(() => board.evaluate(() => document.querySelectorAll("#rows > *").length > 0), { what: "demo rows", timeout: 30000 });
    await waitFor(async () => (await stage(page)).active === "top-gifters", { what: "second demo slide", timeout: 30000 });
    assert.equal(await board.evaluate(() => document.querySelectorAll("#rows > *").length > 0), true);
    assert.deepEqual(configPolls, []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the viewer cards demo slide is served at its hosted address and rests on the sample card", async () => {
    const { page, problems } = await open("/overlays/fusion/demo-cards");
    const resting = await waitFor(() => page.evaluate(() => {
      const scene = window.cardsOverlay?.scene;
      return scene?.card ? { viewer: scene.currentViewer?.viewer_username, background: getComputedStyle(document.body).backgroundColor } : null;
    }), { what: "resting card", timeout: 30000 });
    assert.deepEqual(resting, { viewer: "lumeva_tiktok", background: "rgba(0, 0, 0, 0)" });
    // Nothing but the card hides what lies under the slide.
    assert.deepEqual(await stageBackgrounds(page), ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
