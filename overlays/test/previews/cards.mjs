import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";
import { cardLook as look, stageBackgrounds } from "../support/cards-look.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const countReceived = async (type) => (await harness.received()).filter((message) => message.type === type).length;

async function openReady(query = "?test=1") {
  // Loading a page empties the harness's record of received messages.
  const frame = await harness.open(`/cards/preview.html${query}`, 540, 960);
  await waitFor(async () => (await countReceived("vey:cards:ready")) > 0, { what: "ready", timeout: 120000 });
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
  // The studio's own preview frame shows the card on black.
  assert.deepEqual(await stageBackgrounds(frame), ["rgb(0, 0, 0)", "rgb(0, 0, 0)", "rgb(0, 0, 0)"]);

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
  // With WebGL the foil is a pass on the background and the portrait themselves.
  assert.deepEqual(gold.layers.slice(0, 7), ["background", "BorderExt", "PP", "Type", "Badge_Metal", "viewer-avatar", "viewer-frame"]);
  assert.equal((await frame.evaluate(() => window.cardsOverlay.effects)).foil, "webgl");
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

test("the fusion demo copy of the page lets the slide behind it show", async () => {
  const frame = await harness.open("/special/fusion/demo-cards.html", 540, 960);
  await waitFor(() => frame.evaluate(() => Boolean(window.cardsOverlay?.scene?.card)), { what: "resting card", timeout: 120000 });
  assert.deepEqual(await stageBackgrounds(frame), ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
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

const effects = (frame) => frame.evaluate(() => window.cardsOverlay.effects);
const holoCard = (extra = {}) => ({ viewer_username: "holo_viewer", points_balance: 1, likes_count: 2, comments_count: 3, is_holographic: true, is_premium: true, ...extra });

// Counts glass pixels that are lit: the frame's texture is drawn on a canvas.
const glassInk = (frame) => frame.evaluate(() => {
  const texture = window.cardsOverlay.scene.textures.get("diamond-glass-frame");
  const pixels = texture.getContext().getImageData(0, 0, texture.width, texture.height).data;
  let lit = 0;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) lit += 1;
  return lit;
});

test("the foil runs on the graphics processor with WebGL and falls back to its canvas form on request", async () => {
  for (const [query, renderer, foil, shine] of [["?test=1", "webgl", "webgl", true], ["?test=1&renderer=canvas", "canvas", "canvas", false]]) {
    const frame = await openReady(query);
    assert.equal((await look(frame)).renderer, renderer === "webgl" ? 2 : 1);
    await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_type: "fire" }));
    const worn = await waitFor(async () => {
      const state = await effects(frame);
      return state.foil !== "none" ? state : null;
    }, { what: `${renderer} foil` });
    assert.equal(worn.renderer, renderer);
    assert.equal(worn.foil, foil);
    assert.equal(worn.shine, shine);
    if (foil === "canvas") {
      // The canvas foil lies right above the background and above the portrait.
      const { layers } = await look(frame);
      assert.deepEqual(layers.slice(0, 7), ["background", "foil-canvas", "BorderExt", "Type", "Badge_Metal", "viewer-avatar", "foil-canvas"]);
    }
    // A holographic diamond card wears no foil, but its glass and aura.
    await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_settings: { is_diamond: true } }));
    const diamond = await waitFor(async () => {
      const state = await effects(frame);
      return state.diamondFrame ? state : null;
    }, { what: "diamond glass" });
    assert.equal(diamond.foil, "none");
    assert.equal(diamond.diamondAura, true);
    assert.equal(diamond.diamondGlints, 4);
    assert.ok((await glassInk(frame)) > 10000, "the glass is drawn");
  }
  assert.deepEqual(harness.takeProblems(), []);
});

// Reads drawn pixels of the card on stage, at points given in card units.
const cardPixels = (frame, points) => frame.evaluate(async (list) => {
  const { scene, game } = window.cardsOverlay;
  const card = scene.card;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const read = ([x, y]) => new Promise((resolve) => game.renderer.snapshotPixel(Math.round(card.x + x * card.scaleX), Math.round(card.y + y * card.scaleY),
    (colour) => resolve([colour.red, colour.green, colour.blue])));
  const colours = [];
  for (const point of list) colours.push(await read(point));
  return colours;
}, points);

test("type and border tints show alike with WebGL and with the Canvas fallback", async () => {
  const drawn = {};
  for (const renderer of ["webgl", "canvas"]) {
    const frame = await openReady(`?test=1&x=50&y=50&scale=2${renderer === "canvas" ? "&renderer=canvas" : ""}`);
    await frame.evaluate(() => window.cardsOverlay.preview({ viewer_username: "tint_viewer", card_type: "water", card_settings: { border_color: "rouge" } }));
    await waitFor(() => frame.evaluate(() => window.cardsOverlay.scene.currentViewer?.viewer_username === "tint_viewer"), { what: `${renderer} card` });
    // On the border's band at the left edge, and on the background below the counters.
    drawn[renderer] = await cardPixels(frame, [[-348, 0], [0, 420]]);
  }
  for (const renderer of ["webgl", "canvas"]) {
    const [border, background] = drawn[renderer];
    assert.deepEqual(border, [0xff, 0x61, 0x72], `${renderer}: the "rouge" border`);
    // The water background's blue tint, never the untinted picture.
    assert.ok(background[2] > background[0] + 60, `${renderer}: tinted background ${background}`);
  }
  drawn.canvas[1].forEach((channel, i) => assert.ok(Math.abs(channel - drawn.webgl[1][i]) <= 3, `background ${drawn.canvas[1]} against ${drawn.webgl[1]}`));
  assert.deepEqual(harness.takeProblems(), []);
});

test("diamond sparks keep their three tints under the Canvas fallback", async () => {
  const frame = await openReady("?test=1&renderer=canvas&particles=150");
  await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_settings: { is_diamond: true } }));
  await waitFor(async () => (await effects(frame)).diamondParticles === 2, { what: "diamond sparks" });
  const sparks = await frame.evaluate(() => {
    const emitter = window.cardsOverlay.scene.card.list.find((child) => child.name === "diamond-particles");
    const texture = emitter.texture;
    // The star's white core, in each tint's upright frame (the others are
    // the same star turned).
    const cores = texture.getFrameNames().filter((name) => !name.includes("@")).sort().map((name) => {
      const frame = texture.get(name);
      return [name, [...texture.getContext().getImageData(frame.cutX + frame.cutWidth / 2, frame.cutY + frame.cutHeight / 2, 1, 1).data.slice(0, 3)]];
    });
    const tintOf = (name) => name.split("@")[0];
    return { key: texture.key, cores, shown: [...new Set(emitter.alive.map((particle) => tintOf(particle.frame.name)))].length, turns: new Set(emitter.alive.map((particle) => particle.frame.name)).size, upright: emitter.alive.every((particle) => particle.rotation === 0) };
  });
  assert.equal(sparks.key, "diamond-star-tints");
  assert.deepEqual(sparks.cores, [
    [String(0xc9f5ff), [0xc9, 0xf5, 0xff]],
    [String(0xdcd5ff), [0xdc, 0xd5, 0xff]],
    [String(0xffffff), [0xff, 0xff, 0xff]],
  ]);
  // Scores of sparks run ahead at once: all three tints are among them, in
  // many turns, each drawn upright from its own frame.
  assert.equal(sparks.shown, 3);
  assert.ok(sparks.turns > 10, `${sparks.turns} turns`);
  assert.equal(sparks.upright, true);
  assert.deepEqual(harness.takeProblems(), []);
});

test("facet intensity 0 leaves the glass empty; particles 1 gives one star emitter and no prisms", async () => {
  const frame = await openReady("?test=1&diamondFacetIntensity=0&particles=1");
  await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_settings: { is_diamond: true } }));
  const state = await waitFor(async () => {
    const current = await effects(frame);
    return current.diamondFrame ? current : null;
  }, { what: "diamond glass" });
  assert.equal(state.diamondParticles, 1);
  assert.equal(await glassInk(frame), 0);
});

// A checksum of the glass's texture, with what the card shows of its layers.
const glassState = (frame) => frame.evaluate(() => {
  const card = window.cardsOverlay.scene.card;
  const texture = window.cardsOverlay.scene.textures.get("diamond-glass-frame");
  const pixels = texture.getContext().getImageData(0, 0, texture.width, texture.height).data;
  let sum = 0;
  for (let i = 0; i < pixels.length; i += 61) sum += pixels[i];
  const shown = (name) => card.getByName(name).visible;
  return { sum, threaded: card.getByName("diamond-frame").getData("threaded") === true, layersShown: ["background", "BorderExt", "Type", "Badge_Metal"].map(shown) };
});

test("the diamond glass keeps moving whether a worker paints it or the page does, with the layers around it laid in", async () => {
  for (const worker of [true, false]) {
    const frame = await openReady("?test=1");
    // The resting sample is not diamond: the glass's worker is not asked for yet.
    if (!worker) await frame.evaluate(() => { window.Worker = undefined; });
    await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_settings: { is_diamond: true } }));
    const first = await waitFor(async () => {
      const state = (await effects(frame)).diamondFrame ? await glassState(frame) : null;
      return state && state.threaded === worker ? state : null;
    }, { what: `glass painted ${worker ? "by the worker" : "on the page"}` });
    // Background, border and icons show inside the glass's picture only.
    assert.deepEqual(first.layersShown, [false, false, false, false]);
    const seen = new Set([first.sum]);
    await waitFor(async () => {
      seen.add((await glassState(frame)).sum);
      return seen.size >= 3;
    }, { what: "the light moving over the glass" });
    // An empty glass shows the card's own layers again.
    await harness.post({ type: "vey:cards:configure", settings: { streamer: "lumeva_tiktok", diamondFacetIntensity: 0 }, preview: { diamond: true } });
    await waitFor(async () => {
      const state = await glassState(frame);
      return state.layersShown.every(Boolean) && state.sum === 0;
    }, { what: "card layers back under an empty glass" });
  }
  assert.deepEqual(harness.takeProblems(), []);
});

test("with reduced motion a card does not slide and its effects hold still, following the preference at once", async () => {
  await harness.page.emulateMedia({ reducedMotion: "reduce" });
  try {
    const frame = await openReady("?test=1&duration=1");
    await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_settings: { is_diamond: true } }));
    await waitFor(async () => (await effects(frame)).diamondFrame, { what: "diamond glass" });
    const still = await effects(frame);
    assert.equal(still.reducedMotion, true);
    assert.equal(still.shine, false);
    // The sparks rest and the glass keeps one picture.
    const pose = () => frame.evaluate(() => {
      const card = window.cardsOverlay.scene.card;
      const glints = card.list.filter((child) => child.name === "diamond-glint").map((glint) => [glint.alpha, glint.rotation]);
      const emitters = card.list.filter((child) => child.name === "diamond-particles").map((emitter) => emitter.active);
      const texture = window.cardsOverlay.scene.textures.get("diamond-glass-frame");
      const pixels = texture.getContext().getImageData(0, 0, texture.width, texture.height).data;
      let sum = 0;
      for (let i = 0; i < pixels.length; i += 97) sum += pixels[i];
      return { glints, emitters, sum, rays: card.getByName("diamond-aura").getByName("diamond-rays-a").rotation };
    });
    const first = await pose();
    assert.deepEqual(first.emitters, [false, false]);
    await frame.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
    assert.deepEqual(await pose(), first);

    // The test card appears in place, without sliding, and leaves on its own.
    await harness.post({ type: "vey:cards:test" });
    await waitFor(async () => (await look(frame)).busy === true, { what: "busy" });
    const placed = await frame.evaluate(() => ({ x: window.cardsOverlay.scene.card.x, target: window.cardsOverlay.scene.targetX, sliding: window.cardsOverlay.scene.tweens.isTweening(window.cardsOverlay.scene.card) }));
    assert.equal(placed.x, placed.target);
    assert.equal(placed.sliding, false);
    await waitFor(async () => (await look(frame)).busy === false, { what: "card ended", timeout: 30000 });

    // Motion comes back as soon as the preference changes.
    await harness.page.emulateMedia({ reducedMotion: "no-preference" });
    await frame.evaluate((viewer) => window.cardsOverlay.preview(viewer), holoCard({ card_settings: { is_diamond: true } }));
    await waitFor(async () => {
      const state = await effects(frame);
      return state.reducedMotion === false && state.shine === true && state.diamondFrame;
    }, { what: "motion back" });
    const moving = await pose();
    assert.deepEqual(moving.emitters, [true, true]);
    await waitFor(async () => (await pose()).rays !== moving.rays, { what: "the aura turning" });
  } finally {
    await harness.page.emulateMedia({ reducedMotion: "no-preference" });
  }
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
  // The glass lies right above the border, below the icons.
  assert.deepEqual(shown.layers.slice(1, 5), ["background", "BorderExt", "diamond-frame", "Type"]);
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
  // Asked inside the page: handing a Phaser container back to the test would
  // copy the whole scene graph on every poll.
  await waitFor(() => frame.evaluate(() => {
    const scene = window.cardsOverlay.scene;
    return scene.card === null && scene.currentViewer === null && scene.busy === false;
  }), { what: "stage emptied" });
  assert.deepEqual(harness.takeProblems(), []);
});

test("a card the page cannot build is dropped whole and the next ones still play", async () => {
  const sockets = harness.sockets;
  const opened = sockets.connections.length;
  const frame = await openReady("?token=tok_bad&streamer=host_bad&duration=1");
  const feed = await sockets.nextConnection(opened + 1, 30000);
  feed.send({ type: "status", connected: true });
  const now = new Date().toISOString();
  const card = (id, sequence, viewer) => ({ type: "card", streamer_username: "host_bad", event_id: id, sequence, requested_at: now, trigger: "stats", viewer });
  // Values no text can be made of: a counter, a name, a nested setting.
  const unprintable = { toString: 1 };
  feed.send(card("b1", 1, { viewer_username: "bad_counter", points_balance: unprintable, card_type: "Fire" }));
  feed.send(card("b2", 2, { viewer_username: unprintable, avatar_url: "https://cdn.example.invalid/a.png" }));
  feed.send(card("b3", 3, { viewer_username: "bad_diamond", comments_count: unprintable, card_settings: { is_diamond: true } }));
  feed.send(card("g1", 4, { viewer_username: "after_bad", points_balance: 9 }));
  const shown = await waitFor(async () => {
    const state = await look(frame);
    return state.viewer === "after_bad" && state.busy ? state : null;
  }, { what: "the card after the bad ones", timeout: 30000 });
  assert.equal(shown.stats, "Points : 9\nLikes : 0\nCommentaires : 0");
  // Nothing of the dropped cards stays on the stage.
  assert.equal(await frame.evaluate(() => window.cardsOverlay.scene.children.list.filter((child) => child.type === "Container").length), 1);
  await waitFor(async () => {
    const state = await look(frame);
    return !state.busy && state.viewer === "lumeva_tiktok";
  }, { what: "back at rest", timeout: 30000 });
  assert.equal(await frame.evaluate(() => window.cardsOverlay.scene.children.list.filter((child) => child.type === "Container").length), 1);
  assert.deepEqual(harness.takeProblems().filter((problem) => !problem.includes("cdn.example.invalid")), []);
});

test("a name as long as the server allows is cut before layout and drawn inside its box", async () => {
  const sockets = harness.sockets;
  const opened = sockets.connections.length;
  const frame = await openReady("?token=tok_long&streamer=host_long&duration=1");
  const feed = await sockets.nextConnection(opened + 1, 30000);
  feed.send({ type: "status", connected: true });
  const now = new Date().toISOString();
  feed.send({ type: "card", streamer_username: "host_long", event_id: "l1", sequence: 1, requested_at: now, trigger: "stats",
    viewer: { viewer_username: "m".repeat(65536), points_balance: "9".repeat(5000), likes_count: 1, comments_count: 2 } });
  await waitFor(() => frame.evaluate(() => window.cardsOverlay.scene.busy && window.cardsOverlay.scene.card?.getByName("viewer-name")?.text.startsWith("mmm")), { what: "the long name's card", timeout: 30000 });
  const drawn = await frame.evaluate(() => {
    const card = window.cardsOverlay.scene.card;
    const measure = (name) => {
      const text = card.getByName(name);
      return { text: text.text.slice(-3), chars: text.text.length, width: text.displayWidth, height: text.displayHeight, canvas: text.canvas.width };
    };
    return { name: measure("viewer-name"), stats: measure("viewer-stats") };
  });
  // The layout's name box is 453.2 × 60 card units: a name too long for it at the smallest size ends with an ellipsis.
  assert.ok(drawn.name.width <= 453.2 + 1 && drawn.name.height <= 60 + 1, JSON.stringify(drawn.name));
  assert.equal(drawn.name.text, "mm…");
  // Cut before any layout: a text canvas wider than a texture is drawn as a black bar.
  for (const text of [drawn.name, drawn.stats]) {
    assert.ok(text.chars < 1000, JSON.stringify(text));
    assert.ok(text.canvas <= 4096, JSON.stringify(text));
  }
  assert.deepEqual(harness.takeProblems(), []);
});

test("diamond cards of many border colours keep a bounded set of tinted copies", async () => {
  const frame = await openReady("?test=1");
  const names = await frame.evaluate(async () => Object.keys((await (await fetch("./assets/unity-layout.json")).json()).colors));
  assert.ok(names.length >= 40);
  for (const [index, border] of names.slice(0, 40).entries()) {
    const viewer = `diamond_${index}`;
    await frame.evaluate((record) => window.cardsOverlay.preview(record), { viewer_username: viewer, card_settings: { is_diamond: true, border_color: border } });
    await waitFor(() => frame.evaluate((name) => window.cardsOverlay.scene.currentViewer?.viewer_username === name, viewer), { what: viewer });
  }
  const copies = await frame.evaluate(() => window.cardsOverlay.scene.effectTints?.size ?? 0);
  // One card needs a handful; forty colours must not mean forty full-size copies.
  assert.ok(copies > 0 && copies <= 16, String(copies));
  assert.deepEqual(harness.takeProblems(), []);
});

test("a portrait that arrives after the wait joins the bounded portrait cache", async () => {
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
  let answerLate;
  const late = new Promise((resolve) => { answerLate = resolve; });
  await harness.page.route("https://p16-test.tiktokcdn.com/**", async (route) => {
    if (route.request().url().includes("late")) await late;
    await route.fulfill({ status: 200, contentType: "image/png", body: png, headers: { "Access-Control-Allow-Origin": "*" } });
  });
  try {
    const frame = await openReady("?test=1");
    await frame.evaluate((record) => window.cardsOverlay.preview(record), { viewer_username: "slow_face", avatar_url: "https://p16-test.tiktokcdn.com/late.png" });
    // The card goes on with the placeholder after the wait…
    await waitFor(() => frame.evaluate(() => window.cardsOverlay.scene.currentViewer?.viewer_username === "slow_face"), { what: "card with the placeholder", timeout: 30000 });
    assert.equal((await look(frame)).portrait, "PlaceHolderTexture.jpg");
    // …and the picture that comes afterwards is kept under the cache's rule.
    answerLate();
    const key = "avatar-slow_face-https://p16-test.tiktokcdn.com/late.png";
    await waitFor(() => frame.evaluate((name) => window.cardsOverlay.scene.textures.exists(name), key), { what: "late portrait", timeout: 30000 });
    await waitFor(() => frame.evaluate((name) => window.cardsOverlay.scene.avatarKeys.includes(name), key), { what: "late portrait in the cache", timeout: 10000 });
    // Thirty-two more portraits push it out, as any other.
    for (let index = 0; index < 32; index += 1) {
      const viewer = `face_${index}`;
      await frame.evaluate((record) => window.cardsOverlay.preview(record), { viewer_username: viewer, avatar_url: `https://p16-test.tiktokcdn.com/${index}.png` });
      await waitFor(() => frame.evaluate((name) => window.cardsOverlay.scene.currentViewer?.viewer_username === name, viewer), { what: viewer, timeout: 30000 });
    }
    const held = await frame.evaluate(() => window.cardsOverlay.scene.textures.getTextureKeys().filter((name) => name.startsWith("avatar-")));
    assert.equal(held.includes(key), false);
    assert.ok(held.length <= 32, String(held.length));
  } finally {
    answerLate();
    await harness.page.unroute("https://p16-test.tiktokcdn.com/**");
  }
  assert.deepEqual(harness.takeProblems(), []);
});

test("a portrait of enormous declared size is drawn at a bounded size", async () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ff0000"/></svg>';
  await harness.page.route("https://p16-test.tiktokcdn.com/**", (route) =>
    route.fulfill({ status: 200, contentType: "image/svg+xml", body: svg, headers: { "Access-Control-Allow-Origin": "*" } }));
  try {
    const frame = await openReady("?test=1");
    await frame.evaluate((record) => window.cardsOverlay.preview(record), { viewer_username: "huge_face", avatar_url: "https://p16-test.tiktokcdn.com/huge.svg" });
    const key = "avatar-huge_face-https://p16-test.tiktokcdn.com/huge.svg";
    await waitFor(() => frame.evaluate(() => window.cardsOverlay.scene.currentViewer?.viewer_username === "huge_face"), { what: "card", timeout: 60000 });
    const drawn = await frame.evaluate((name) => {
      const scene = window.cardsOverlay.scene;
      const source = scene.textures.exists(name) ? scene.textures.get(name).getSourceImage() : null;
      return { portrait: scene.card.getByName("viewer-avatar").texture.key, width: source?.width ?? 0, height: source?.height ?? 0 };
    }, key);
    assert.equal(drawn.portrait, key);
    assert.ok(drawn.width > 0 && drawn.width <= 2048 && drawn.height <= 2048, JSON.stringify(drawn));
  } finally {
    await harness.page.unroute("https://p16-test.tiktokcdn.com/**");
  }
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
