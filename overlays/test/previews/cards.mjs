import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";
import { cardLook as look } from "../support/cards-look.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const countReceived = async (type) => (await harness.received()).filter((message) => message.type === type).length;

async function openReady(query = "?test=1") {
  // Loading a page empties the harness's record of received messages.
  const frame = await harness.open(`/cards/preview.html${query}`, 540, 960);
  await waitFor(async () => (await countReceived("vey:cards:ready")) > 0, { what: "ready", timeout: 30000 });
  return frame;
}

test("the preview rests on the sample card and follows the host's configure", async () => {
  const frame = await openReady();
  const start = await look(frame);
  assert.deepEqual(start.textures, [true, true]);
  assert.equal(start.running, true);
  assert.equal(start.busy, false);
  assert.equal(start.viewer, "lumeva_tiktok");
  assert.deepEqual(start.layers, ["background", "BorderExt", "Type", "Badge_Metal", "viewer-avatar", "viewer-frame", "viewer-name", "viewer-stats"]);
  assert.deepEqual(start.name, { text: "lumeva_tiktok", family: "Barlow", colour: "#000000" });
  assert.equal(start.stats, "Points : 124580\nLikes : 21540\nCommentaires : 342");

  const configured = await countReceived("vey:cards:configured");
  await harness.post({ type: "vey:cards:configure", settings: { streamer: "@Nova_Live", scale: "1.4", goldTextColor: "#FFEE00" }, preview: { type: "water", gold: true, premium: true, holo: true } });
  await waitFor(async () => (await countReceived("vey:cards:configured")) > configured, { what: "configured" });
  const reply = (await harness.received()).filter((message) => message.type === "vey:cards:configured").at(-1);
  assert.equal(reply.settings.streamer, "nova_live");
  assert.deepEqual(reply.preview, { type: "water", gold: true, premium: true, holo: true });
  const gold = await waitFor(async () => {
    const state = await look(frame);
    return state.viewer === "nova_live" ? state : null;
  }, { what: "gold preview" });
  assert.equal(gold.background, "Card_BGGold1.png");
  // The foil lies right above the background and above the portrait.
  assert.deepEqual(gold.layers.slice(0, 9), ["background", "foil-canvas", "BorderExt", "PP", "Type", "Badge_Metal", "viewer-avatar", "foil-canvas", "viewer-frame"]);
  assert.ok(gold.layers.includes("premium"));
  assert.equal(gold.layers.at(-1), "gold-particles");
  assert.equal(gold.name.colour, "#ffee00");

  // A streamer outside the allowed characters is ignored whole, without a reply.
  const count = await countReceived("vey:cards:configured");
  await harness.post({ type: "vey:cards:configure", settings: { streamer: "<b>x</b>" } });
  await harness.post({ type: "vey:cards:hello" });
  const readies = await countReceived("vey:cards:ready");
  await harness.post({ type: "vey:cards:hello" });
  await waitFor(async () => (await countReceived("vey:cards:ready")) > readies, { what: "ready again" });
  assert.equal(await countReceived("vey:cards:configured"), count);
  assert.equal((await look(frame)).settings.streamer, "nova_live");
  assert.deepEqual(harness.takeProblems(), []);
});

test("a message from a sibling window is ignored", async () => {
  const frame = await openReady();
  await harness.postFromSibling({ type: "vey:cards:configure", settings: { streamer: "intruder" } });
  const readies = await countReceived("vey:cards:ready");
  await harness.post({ type: "vey:cards:hello" });
  await waitFor(async () => (await countReceived("vey:cards:ready")) > readies, { what: "ready again" });
  assert.equal((await look(frame)).settings.streamer, "lumeva_tiktok");
});

test("test plays the resting card once, sliding in and out", async () => {
  const frame = await openReady("?test=1&duration=1");
  await harness.post({ type: "vey:cards:test" });
  await waitFor(async () => (await look(frame)).busy === true, { what: "busy" });
  await waitFor(async () => {
    const state = await look(frame);
    return state.busy === false && state.viewer === "lumeva_tiktok";
  }, { what: "back at rest", timeout: 30000 });
});

test("falls back to the Canvas renderer on request", async () => {
  const frame = await openReady("?test=1&renderer=canvas");
  const state = await look(frame);
  assert.equal(state.renderer, 1);
  assert.equal(state.viewer, "lumeva_tiktok");
});

test("shows a queued viewer's card from the feed, resumes after a close and stops on 1008", async () => {
  const sockets = harness.sockets;
  const opened = sockets.connections.length;
  const frame = await openReady("?token=tok_feed&streamer=@Host_One&duration=1");
  const first = await sockets.nextConnection(opened + 1, 30000);
  assert.deepEqual(Object.fromEntries(first.url.searchParams), { token: "tok_feed", streamer: "host_one" });
  first.send({ type: "status", connected: true });
  await waitFor(async () => (await harness.received()).some((message) => message.type === "vey:cards:status" && message.connected === true), { what: "status" });

  const now = new Date().toISOString();
  const card = (id, sequence, viewer, extra = {}) => ({ type: "card", streamer_username: "host_one", event_id: id, sequence, requested_at: now, trigger: "stats", viewer, ...extra });
  const alice = { viewer_username: "alice<b>", points_balance: 5, likes_count: -2, comments_count: null, card_type: "Steel", avatar_url: "javascript:alert(1)", card_settings: { is_diamond: true, is_gold: true } };
  first.send("not json");
  first.send(card("e1", 3, alice));
  first.send(card("e1", 4, { viewer_username: "duplicate" }));
  first.send({ ...card("e2", 5, { viewer_username: "other" }), streamer_username: "someone_else" });
  first.send(card("e3", 7, { viewer_username: "gifted" }, { trigger: "gift" }));
  const shown = await waitFor(async () => {
    const state = await look(frame);
    return state.viewer === "alice<b>" && state.busy ? state : null;
  }, { what: "alice's card" });
  assert.equal(shown.background, "Card_BGDiamond.png");
  // Diamond: aura at the bottom, sparks and the four glints behind the portrait.
  assert.equal(shown.layers[0], "diamond-aura");
  const behind = shown.layers.slice(shown.layers.indexOf("Badge_Metal") + 1, shown.layers.indexOf("viewer-avatar"));
  assert.deepEqual(behind, ["diamond-particles", "diamond-particles", "diamond-glint", "diamond-glint", "diamond-glint", "diamond-glint"]);
  assert.equal(shown.name.text, "alice<b>");
  assert.equal(shown.name.colour, "#142d51");
  assert.equal(shown.stats, "Points : 5\nLikes : -2\nCommentaires : 0");
  assert.equal(await frame.evaluate(() => window.cardsOverlay.scene.card.getByName("viewer-avatar").texture.key), "PlaceHolderTexture.jpg");
  await waitFor(async () => (await look(frame)).busy === false, { what: "card played", timeout: 30000 });

  first.close(1011);
  const second = await sockets.nextConnection(opened + 2, 30000);
  assert.equal(second.url.searchParams.get("after"), "7");
  second.close(1008);
  await waitFor(async () => (await frame.evaluate(() => window.cardsOverlay.scene.card)) === null, { what: "stage emptied" });
  assert.deepEqual(harness.takeProblems(), []);
});

test("a universe card from the feed plays through the universe renderer and the scene returns to rest", async () => {
  const sockets = harness.sockets;
  const opened = sockets.connections.length;
  const frame = await openReady("?token=tok_universe&streamer=host_two");
  const feed = await sockets.nextConnection(opened + 1, 30000);
  feed.send({ type: "card", streamer_username: "host_two", event_id: "u1", sequence: 1, requested_at: new Date().toISOString(), trigger: "stats",
    viewer: { viewer_username: "star_viewer", points_balance: 9, card_settings: { is_universe: true } } });
  await waitFor(() => frame.evaluate(() => window.cardsOverlay.scene.universeBusy === true && !window.cardsOverlay.game.loop.running), { what: "universe card playing" });
  assert.equal(await frame.evaluate(() => window.cardsOverlay.scene.currentViewer.viewer_username), "star_viewer");
  await waitFor(async () => (await harness.received()).some((message) => message.type === "vey:cards:universe" && message.phase === "ended"), { what: "clip ended", timeout: 90000 });
  await waitFor(async () => {
    const state = await look(frame);
    return state.busy === false && state.running === true && state.viewer === "lumeva_tiktok";
  }, { what: "back at rest" });
});
