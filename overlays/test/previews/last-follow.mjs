import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";

const PATH = "/follows/last-follow/preview.html";
const TOKEN = `ovl_${"Ab3_-".repeat(8)}xyz`;
const STREAMER = "streamer_one";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const view = (frame) =>
  frame.evaluate(() => {
    const photo = document.getElementById("photo");
    return {
      hidden: document.getElementById("widget").hidden,
      title: document.getElementById("title").textContent,
      username: document.getElementById("username").textContent,
      photo: photo.hidden ? null : photo.getAttribute("src"),
      initial: document.getElementById("initial").hidden ? null : document.getElementById("initial").textContent,
      particles: !document.getElementById("particles").hidden,
      background: getComputedStyle(document.body).backgroundColor,
    };
  });

const statuses = async () => (await harness.received()).filter((message) => message.type === "follow:status");

async function waitStatus(count) {
  return waitFor(async () => {
    const list = await statuses();
    return list.length >= count ? list : null;
  }, { what: `status #${count}` });
}

const follow = (sequence, viewer, extra = {}) => ({
  type: "follow",
  overlay_id: "last-follow",
  streamer_username: STREAMER,
  sequence,
  viewer: { viewer_username: viewer, avatar_url: "" },
  ...extra,
});

async function openReady() {
  const frame = await harness.open(PATH, 640, 440);
  await waitFor(async () => (await harness.received()).some((message) => message.type === "follow:ready"), { what: "follow:ready" });
  return frame;
}

test("starts with the demo viewer on black, and follows its settings", async () => {
  const frame = await openReady();
  const start = await view(frame);
  assert.deepEqual(start, {
    hidden: false,
    title: "Last follow",
    username: "@ton_viewer",
    photo: start.photo,
    initial: null,
    particles: false,
    background: "rgb(0, 0, 0)",
  });
  assert.match(start.photo, /\/follows\/last-follow\/assets\/demo-avatar\.svg$/);
  await harness.post({
    type: "follow:settings",
    settings: { particlePreset: "sparkles", particleCount: 20, previewBackground: "#101627", titleSize: 48, titleMotion: "wave", ringColor: "#FF0000" },
  });
  await waitFor(async () => (await view(frame)).particles, { what: "particles on" });
  const styled = await frame.evaluate(() => {
    const title = document.getElementById("title");
    return {
      size: getComputedStyle(title).fontSize,
      characters: title.children.length,
      ring: getComputedStyle(document.querySelector(".avatar")).borderTopColor,
      background: getComputedStyle(document.body).backgroundColor,
    };
  });
  assert.deepEqual(styled, { size: "48px", characters: "Last follow".length, ring: "rgb(255, 0, 0)", background: "rgb(16, 22, 39)" });
  await harness.post({ type: "follow:settings", settings: null });
  await harness.post({ type: "follow:clear" });
  const [cleared] = await waitStatus(1);
  assert.deepEqual(cleared, { type: "follow:status", empty: true });
  const empty = await view(frame);
  assert.deepEqual([empty.hidden, empty.title, empty.username, empty.particles], [true, "", "", false]);
  assert.equal(empty.background, "rgb(16, 22, 39)", "a null settings message changes nothing");
  await harness.post({ type: "follow:test" });
  assert.deepEqual((await waitStatus(2))[1], { type: "follow:status", demo: true });
  assert.equal((await view(frame)).username, "@ton_viewer");
  assert.deepEqual(harness.takeProblems(), []);
});

test("follows the hosted stream: checks every follow, reconnects after a close, stops on refusal", async () => {
  const frame = await openReady();
  const known = harness.sockets.connections.length;
  await harness.post({ type: "follow:connect", streamer: STREAMER, token: "ovl_short" });
  await harness.post({ type: "follow:connect", streamer: STREAMER, token: TOKEN });
  const socket = await harness.sockets.nextConnection(known + 1);
  assert.equal(socket.url.pathname, "/overlays/last-follow/ws");
  assert.equal(socket.url.search, `?streamer=${STREAMER}&token=${TOKEN}`);
  assert.equal((await view(frame)).hidden, true);

  socket.send({ type: "status", connected: true });
  assert.deepEqual((await waitStatus(1))[0], { type: "follow:status", connected: true });
  socket.send(follow("5", "alpha"));
  socket.send(follow("3", "beta"));
  socket.send(follow("6", "caps", { streamer_username: "Streamer_one" }));
  socket.send(follow("7", "other", { overlay_id: "follow-alerts" }));
  socket.send(follow("1".repeat(20), "long"));
  socket.send(follow("8", "Upper"));
  socket.send("not json");
  // A JSON number is exact up to 2^53 only: a larger one is refused, not rounded.
  socket.send(JSON.stringify(follow(6, "numeric")));
  socket.send(JSON.stringify(follow("SEQ", "rounded")).replace('"SEQ"', "9007199254740993"));
  socket.send(follow("9", "gamma", { viewer: { viewer_username: "gamma", avatar_url: "http://p16.tiktokcdn.com/a.jpeg" } }));
  const list = await waitStatus(4);
  assert.deepEqual(list.slice(1).map((status) => status.viewer.viewer_username), ["alpha", "numeric", "gamma"]);
  const shown = await view(frame);
  assert.deepEqual([shown.username, shown.photo, shown.initial], ["@gamma", null, "G"]);

  socket.close(1000);
  assert.deepEqual((await waitStatus(5))[4], { type: "follow:status", connected: false, denied: false });
  assert.equal((await view(frame)).hidden, true);
  const again = await harness.sockets.nextConnection(known + 2, 10000);
  again.send(follow("1", "after_reconnect"));
  assert.equal((await waitStatus(6))[5].viewer.viewer_username, "after_reconnect");

  again.send({ type: "access_denied" });
  assert.deepEqual((await waitStatus(7))[6], { type: "follow:status", denied: true });
  assert.equal((await view(frame)).hidden, true);

  await harness.post({ type: "follow:connect", streamer: STREAMER, token: TOKEN });
  const third = await harness.sockets.nextConnection(known + 3);
  third.close(1008);
  await waitFor(async () => (await statuses()).some((status) => status.denied === true && status.connected === false), { what: "close 1008 report" });

  await harness.post({ type: "follow:connect", streamer: STREAMER, token: TOKEN });
  const fourth = await harness.sockets.nextConnection(known + 4);
  await harness.post({ type: "follow:test" });
  await waitFor(() => fourth.closed, { what: "a test ends the live connection" });
  await waitFor(async () => (await view(frame)).username === "@ton_viewer", { what: "demo viewer" });
  assert.deepEqual(harness.takeProblems(), []);
});
