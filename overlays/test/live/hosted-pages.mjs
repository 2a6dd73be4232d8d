// The live overlay pages against the hosted overlay server as the real peer.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { join } from "node:path";
import { waitFor } from "../support/browser.mjs";
import { OVERLAY_HOST } from "../support/certificate.mjs";
import { closeHosted, openHosted } from "../support/hosted.mjs";

const binary = process.env.BRINDLE_OVERLAY_SERVER;
const STREAMER = "live_streamer";

describe("live pages on the hosted overlay server", { skip: binary ? false : "no overlay-server binary given" }, () => {
  let server;
  let browser;

  before(async () => ({ server, browser } = await openHosted()));
  after(() => closeHosted({ server, browser }));

  async function livePage(overlay, body, size = { width: 640, height: 640 }) {
    const { token } = await server.admin("POST", "/tokens", { streamer: STREAMER, overlay });
    if (body) await server.admin("PUT", "/config", { streamer: STREAMER, overlay, body });
    const page = await browser.newPage({ viewport: size });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    const sockets = [];
    page.on("websocket", (socket) => sockets.push(socket));
    await page.goto(`https://${OVERLAY_HOST}/overlays/${overlay}/overlay?streamer=${STREAMER}&token=${token}`);
    return { page, token, problems, sockets };
  }

  const revoke = (overlay, token) => server.admin("POST", "/tokens/revoke", { streamer: STREAMER, overlay, token });

  test("follow alerts: a follow, a studio test request and a revocation", async () => {
    const { page, token, problems, sockets } = await livePage("follow-alerts", { settings: { before: "Hello", duration: 2, motionDuration: 0.1 }, clear: "c0", tests: [] }, { width: 640, height: 440 });
    await waitFor(() => sockets.length === 1, { what: "follow socket" });
    const widget = () => page.evaluate(() => ({ ...document.getElementById("widget").dataset, text: document.getElementById("text").textContent }));
    // The page's socket exists before the server has taken its upgrade, and
    // a follow-alerts feed replays nothing on connect: a follow published in
    // between never reaches the page, so it goes again until the page shows it.
    let sentAt = 0;
    await waitFor(async () => {
      if ((await widget()).username === "new_fan") return true;
      if (Date.now() - sentAt > 3000) {
        sentAt = Date.now();
        await server.admin("POST", "/follows", { streamer: STREAMER, viewer: { viewer_username: "new_fan" }, requested_at: new Date().toISOString() });
      }
      return false;
    }, { what: "follow alert" });
    assert.equal((await widget()).text, "Hello new_fan Merci pour ton follow !");
    await server.admin("PUT", "/config", {
      streamer: STREAMER,
      overlay: "follow-alerts",
      body: { settings: { duration: 2, motionDuration: 0.1 }, clear: "c0", tests: [{ id: "t1", username: "tester", at: new Date().toISOString() }] },
    });
    await waitFor(async () => (await widget()).username === "tester", { what: "studio test alert" });
    await revoke("follow-alerts", token);
    await waitFor(async () => (await widget()).phase === "hidden", { what: "refusal empties the page" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("last follow: settings from the server, then the follower", async () => {
    const { page, problems, sockets } = await livePage("last-follow", { settings: { title: "Dernier follow", nameColor: "#00FF00" } }, { width: 640, height: 440 });
    await waitFor(() => sockets.length === 1, { what: "follow socket after the first settings" });
    await server.admin("POST", "/follows", { streamer: STREAMER, viewer: { viewer_username: "fresh.fan" } });
    await waitFor(() => page.evaluate(() => document.getElementById("username").textContent === "@fresh.fan"), { what: "last follower" });
    const shown = await page.evaluate(() => ({
      title: document.getElementById("title").textContent,
      colour: getComputedStyle(document.getElementById("username")).color,
      initial: document.getElementById("initial").textContent,
    }));
    assert.deepEqual(shown, { title: "Dernier follow", colour: "rgb(0, 255, 0)", initial: "F" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("top gift: a studio test entry with a demo picture served beside the page", async () => {
    const top = { id: `test-${"ab".repeat(16)}`, isTest: true, username: "gift_fan", giftName: "Rose", coins: "1", image: "./preview-rose-v1.webp" };
    const { page, problems } = await livePage("top-gift", { settings: { titleText: "Meilleur cadeau" }, top, liveTop: null, testExpiresAt: new Date(Date.now() + 60000).toISOString() });
    await waitFor(() => page.evaluate(() => document.getElementById("gift").naturalWidth > 0), { what: "demo gift picture" });
    const shown = await page.evaluate(() => ({ name: document.getElementById("username").textContent, title: document.getElementById("title").textContent }));
    assert.deepEqual(shown, { name: "gift_fan", title: "Meilleur cadeau" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const [overlay, metric] of [["top-gifters", "coins"], ["likes-leaderboard", "likes"]]) {
    test(`${overlay}: rows from the server, hidden on refusal`, async () => {
      const rows = [{ username: "first_fan", nickname: "", [metric]: "1500", avatar: "" }, { username: "second_fan", nickname: "", [metric]: "20", avatar: "" }];
      const { page, token, problems } = await livePage(overlay, { settings: { maxViewers: 5 }, rows }, { width: 440, height: 620 });
      await waitFor(() => page.evaluate(() => document.querySelectorAll(".row").length === 2), { what: "two rows" });
      assert.equal(await page.evaluate(() => document.querySelector(".row").dataset.user), "first_fan");
      await revoke(overlay, token);
      await waitFor(() => page.evaluate(() => document.body.classList.contains("denied")), { what: "denied" });
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test("likes goals: the total and room from the server", async () => {
    const { page, problems } = await livePage("likes-goals", { settings: { mode: "reset" }, total: "11400", room: "room-1" }, { width: 720, height: 260 });
    await waitFor(() => page.evaluate(() => document.getElementById("goal").dataset.current === "1400"), { what: "progress" });
    assert.equal(await page.evaluate(() => document.getElementById("milestone").textContent), "#2");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
