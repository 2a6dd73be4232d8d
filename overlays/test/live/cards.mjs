// The viewer cards page at "/overlay" against the hosted overlay server as
// the real peer: settings from "/overlays/cards/config", cards queued through
// the admin socket and received on the "/ws" feed, hostile records and
// settings, revocation, a server restart, and a universe card.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { waitFor } from "../support/browser.mjs";
import { cardLook as look, stageBackgrounds } from "../support/cards-look.mjs";
import { OVERLAY_HOST } from "../support/certificate.mjs";
import { closeHosted, openHosted } from "../support/hosted.mjs";

const binary = process.env.BRINDLE_OVERLAY_SERVER;
const CONFIG_PATH = "/overlays/cards/config";
const NNBSP = "\u202f";

describe("viewer cards on the hosted overlay server", { skip: binary ? false : "no overlay-server binary given" }, () => {
  let server;
  let browser;

  // Every other host is unreachable, so an off-domain portrait fails fast.
  before(async () => ({ server, browser } = await openHosted({ isolated: true })));
  after(() => closeHosted({ server, browser }));

  const setConfig = (streamer, settings) => server.admin("PUT", "/config", { streamer, overlay: "cards", body: { settings } });
  const queueCard = async (streamer, viewer, extra = {}) =>
    (await server.admin("POST", "/cards", { streamer, viewer, requested_at: new Date().toISOString(), ...extra })).sequence;

  // Opens the live page with fresh credentials and waits until the hosted
  // settings are applied and the feed said it is connected.
  async function openLive(streamer, settings, { query = "", prepare = async () => {} } = {}) {
    const { token } = await server.admin("POST", "/tokens", { streamer, overlay: "cards" });
    await setConfig(streamer, { streamer, ...settings });
    const page = await browser.newPage({ viewport: { width: 540, height: 960 } });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    const feeds = [];
    page.on("websocket", (socket) => {
      const feed = { url: new URL(socket.url()), frames: [], closed: false };
      socket.on("framereceived", (frame) => feed.frames.push(String(frame.payload)));
      socket.on("close", () => { feed.closed = true; });
      feeds.push(feed);
    });
    const polls = [];
    page.on("response", (response) => {
      if (new URL(response.url()).pathname === CONFIG_PATH) polls.push(response.status());
    });
    await prepare(page);
    await page.goto(`https://${OVERLAY_HOST}/overlay?streamer=${streamer}&token=${token}${query}`);
    const connected = (feed) => feed?.frames.some((text) => text.includes('"type":"status"'));
    await waitFor(() => connected(feeds.at(-1)), { what: "feed connected", timeout: 30000 });
    return { page, token, problems, feeds, polls, connected };
  }

  const shows = (page, test) =>
    waitFor(async () => {
      const state = await look(page);
      return state.busy && test(state.viewer ?? "") ? state : null;
    }, { what: "card on stage", timeout: 30000 });

  const atRest = (page) =>
    waitFor(async () => {
      const state = await look(page);
      return !state.busy && state.running && state.viewer === "lumeva_tiktok" ? state : null;
    }, { what: "resting card", timeout: 30000 });

  for (const renderer of ["auto", "canvas"]) {
    test(`a queued viewer's card with the hosted settings (${renderer} renderer)`, async () => {
      const streamer = `cards_${renderer}`;
      const { page, feeds, problems } = await openLive(streamer, { duration: 1, x: 20, scale: 1.2, goldTextColor: "#FFEE00" },
        { query: renderer === "canvas" ? "&renderer=canvas" : "" });
      assert.deepEqual(Object.fromEntries(feeds[0].url.searchParams), { token: feeds[0].url.searchParams.get("token"), streamer });
      const resting = await look(page);
      assert.equal(resting.settings.scale, 1.2);
      // A browser source: the stream shows through everywhere but the card.
      assert.deepEqual(await stageBackgrounds(page), ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
      assert.deepEqual(resting.textures, [true, true]);
      if (renderer === "canvas") assert.equal(resting.renderer, 1);

      await queueCard(streamer, {
        viewer_username: "gold_fan", points_balance: 12, likes_count: 34, comments_count: 5, card_type: "Fire",
        is_holographic: true, is_premium: true, card_settings: { is_gold: true, border_color: "rouge" },
      });
      const shown = await shows(page, (name) => name === "gold_fan");
      assert.equal(shown.background, "Card_BGGold1.png");
      assert.equal(shown.border, 0xff6172);
      assert.equal(shown.portrait, "PlaceHolderTexture.jpg");
      assert.deepEqual(shown.name, { text: "gold_fan", family: "Barlow", colour: "#ffee00" });
      assert.deepEqual(shown.outline, { colour: "#362400", width: 2 });
      assert.equal(shown.stats, "Points : 12\nLikes : 34\nCommentaires : 5");
      // Under WebGL the foil is a shader pass on the card's own pictures, not a layer.
      const foilLayers = renderer === "canvas" ? ["foil-canvas"] : [];
      for (const layer of [...foilLayers, "premium", "gold-particles"]) assert.ok(shown.layers.includes(layer), layer);
      const effects = await page.evaluate(() => window.cardsOverlay.effects);
      assert.equal(effects.foil, renderer === "canvas" ? "canvas" : "webgl");
      // x 20 % at scale 1.2: the centre is held half a card from the left edge.
      const factor = (355.129848 / 720) * 1.2;
      assert.ok(Math.abs(shown.placed.x - 216) < 1e-6);
      assert.ok(Math.abs(shown.placed.scale - factor) < 1e-6);
      await atRest(page);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test("hostile viewer records are shown as plain text or normalised, never as markup or an error", async () => {
    const streamer = "cards_hostile";
    const { page, problems } = await openLive(streamer, { duration: 1 });
    const longName = `<img src=x onerror="document.title='owned'"><b>x</b>\u0000\u0007\u001b${"n".repeat(10240)}`;
    const cases = [
      {
        viewer: { viewer_username: longName, avatar_url: "javascript:alert(1)", card_type: "unicorn", points_balance: -5, comments_count: Number("9".repeat(100)) },
        matches: (name) => name.startsWith("<img"),
        // Cut to what the name box holds at the smallest size, as plain text.
        expected: { name: (text) => text.length < 200 && text.endsWith("…") && longName.startsWith(text.slice(0, -1)), background: "Card_BGNormal.png", stats: "Points : -5\nLikes : 0\nCommentaires : 1e+100" },
      },
      {
        viewer: { viewer_username: "off_domain", avatar_url: "https://evil.example/face.png", card_type: "7", points_balance: "1".repeat(64) },
        matches: (name) => name === "off_domain",
        expected: { name: "off_domain", background: "Card_BGNormal.png", stats: `Points : ${"1".repeat(64)}\nLikes : 0\nCommentaires : 0` },
      },
    ];
    // Members of a kind the page cannot draw never reach it: the server refuses the card.
    for (const wrong of [{ likes_count: "NaN" }, { card_type: 7 }, { card_settings: "gold" }, { points_balance: "1".repeat(100) }]) {
      await assert.rejects(queueCard(streamer, { viewer_username: "wrong_kind", ...wrong }), (error) => error.status === 400, JSON.stringify(wrong));
    }
    // A card of another kind is received but not shown.
    await queueCard(streamer, { viewer_username: "gift_only" }, { trigger: "gift" });
    for (const { viewer } of cases) await queueCard(streamer, viewer);
    for (const { matches, expected } of cases) {
      const shown = await shows(page, matches);
      if (typeof expected.name === "function") assert.ok(expected.name(shown.name.text), JSON.stringify(shown.name.text));
      else assert.equal(shown.name.text, expected.name);
      assert.equal(shown.background, expected.background);
      assert.equal(shown.stats, expected.stats);
      // The portrait waits for its load to fail (or 4 s) and falls back.
      assert.equal(shown.portrait, "PlaceHolderTexture.jpg");
      assert.ok(shown.nameSize >= 14);
    }
    await atRest(page);
    const documentState = await page.evaluate(() => ({ title: document.title, markup: document.querySelectorAll("b, img:not([data-role])").length }));
    assert.deepEqual(documentState, { title: "Aperçu des cartes", markup: 0 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("settings that are not JSON, too large, out of range or for another streamer keep the page rendering", async () => {
    const streamer = "cards_settings";
    // The admin interface refuses what the page could never read.
    await assert.rejects(server.admin("PUT", "/config", "{not json"), (error) => error.status === 400);
    await assert.rejects(server.admin("PUT", "/config", { streamer, overlay: "cards", body: { settings: {}, pad: "x".repeat(10 * 1024 * 1024) } }),
      (error) => error.status === 413 || ["EPIPE", "ECONNRESET"].includes(error.code));

    const { page, polls, problems } = await openLive(streamer, { scale: 1.5 });
    const pollsAfter = async (count) => {
      const from = polls.length;
      await waitFor(() => polls.length >= from + count, { what: `${count} more polls`, timeout: 30000 });
    };
    // Bodies the server would never send reach the page through the route;
    // the second is sixteen times the page's cap. Counted as they are served:
    // on a loaded machine the page may give up on a slow one after its 5 s
    // and ask again, and an abandoned request has no response to count.
    const hostile = ["{not json", JSON.stringify({ settings: { streamer, scale: 2 }, pad: "x".repeat(1024 * 1024) })];
    // Playwright removes a route by the very matcher it was added with.
    const configRequest = (url) => url.pathname === CONFIG_PATH;
    for (const body of hostile) {
      let served = 0;
      await page.route(configRequest, async (route) => {
        await route.fulfill({ status: 200, contentType: "application/json", headers: { ETag: '"hostile"' }, body }).catch(() => {});
        served += 1;
      });
      await waitFor(() => served >= 2, { what: "two hostile answers", timeout: 30000 });
      await page.unroute(configRequest);
      const state = await look(page);
      assert.equal(state.settings.scale, 1.5);
      assert.equal(state.running, true);
      assert.equal(state.viewer, "lumeva_tiktok");
    }

    await setConfig(streamer, {
      streamer: `@${streamer.toUpperCase()} `, scale: "abc", x: "1e308", y: -3, duration: 0, particles: "36.5", universeVolume: 250,
      textColor: "<b>red</b>", goldTextColor: "#ABCDEF", messages: "all", extra: "<script>alert(1)</script>",
    });
    const normalised = await waitFor(async () => {
      const { settings } = await look(page);
      return settings.particles === 37 ? settings : null;
    }, { what: "normalised settings" });
    assert.deepEqual(
      { streamer: normalised.streamer, scale: normalised.scale, x: normalised.x, y: normalised.y, duration: normalised.duration, universeVolume: normalised.universeVolume, textColor: normalised.textColor, goldTextColor: normalised.goldTextColor, messages: normalised.messages },
      { streamer, scale: 1, x: 100, y: 0, duration: 1, universeVolume: 100, textColor: "auto", goldTextColor: "#abcdef", messages: "stats" },
    );
    assert.equal(Object.hasOwn(normalised, "extra"), false);

    // Settings of another streamer are refused whole; the last ones stay.
    await setConfig(streamer, { streamer: "someone_else", particles: 3 });
    await pollsAfter(2);
    assert.equal((await look(page)).settings.particles, 37);
    const state = await look(page);
    assert.equal(state.running, true);
    assert.notEqual(state.layers, undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a revoked token stops the page for good", async () => {
    const streamer = "cards_revoked";
    const { page, token, feeds, polls, problems } = await openLive(streamer, {});
    await server.admin("POST", "/tokens/revoke", { streamer, overlay: "cards", token });
    await waitFor(async () => polls.includes(403) && feeds[0].closed && (await look(page)).layers === undefined, { what: "refusal empties the stage", timeout: 30000 });
    const counts = { feeds: feeds.length, polls: polls.length };
    // Longer than a poll's pause and the first reconnection delay together.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.deepEqual({ feeds: feeds.length, polls: polls.length }, counts);
    assert.equal((await look(page)).layers, undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("after a server restart the page reconnects and resumes after the last card", async () => {
    const streamer = "cards_restart";
    const { page, feeds, problems, connected } = await openLive(streamer, { duration: 1 });
    const first = await queueCard(streamer, { viewer_username: "before_restart" });
    await shows(page, (name) => name === "before_restart");
    await server.restart();
    // Queued at once: the page gets it live or, when it reconnects later,
    // through the replay after its last sequence. Either way it shows once.
    await queueCard(streamer, { viewer_username: "after_restart" });
    await waitFor(() => feeds.length >= 2 && connected(feeds.at(-1)), { what: "feed reconnected", timeout: 60000 });
    assert.equal(feeds.at(-1).url.searchParams.get("after"), first);
    await shows(page, (name) => name === "after_restart");
    await atRest(page);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a universe card plays the clip to its end with the counters on its clock, then the page returns to rest", async () => {
    const streamer = "cards_universe";
    const { page, problems } = await openLive(streamer, {});
    // Records every phase the renderer announces, and its state on every
    // animation frame until the card is over. The page deselects the renderer
    // from inside the "ended" announcement, so the state itself reads "idle"
    // again before any frame could see "ended"; only a listener hears it.
    await page.evaluate(() => {
      window.universePhases = [];
      window.universeSamples = [];
      let over = false;
      window.cardsUniversePreview.subscribe(({ phase }) => {
        window.universePhases.push(phase);
        if (phase === "ended" || phase === "error") over = true;
      });
      const tick = () => {
        const state = window.cardsUniversePreview.state;
        const insignia = document.querySelector('[data-role="universe-insignia"]');
        window.universeSamples.push({ phase: state.phase, time: state.currentTime, duration: state.duration, index: state.stats.index, label: state.stats.label, value: state.stats.value, insignia: insignia ? Number(getComputedStyle(insignia).opacity) : 0, fallback: state.portrait.fallback });
        if (!over) requestAnimationFrame(tick);
      };
      tick();
    });
    await queueCard(streamer, {
      viewer_username: "star_viewer", avatar_url: "https://evil.example/star.png", likes_count: 21540, comments_count: "342", points_balance: 124580,
      card_settings: { is_universe: true },
    });
    await waitFor(() => page.evaluate(() => window.cardsOverlay.scene.universeBusy && !window.cardsOverlay.game.loop.running), { what: "universe card playing", timeout: 30000 });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("overlay-game")).visibility), "hidden");
    const phases = await waitFor(async () => {
      const all = await page.evaluate(() => window.universePhases);
      return ["ended", "error"].includes(all.at(-1)) ? all : null;
    }, { what: "clip ended", timeout: 90000 });
    assert.deepEqual(phases.filter((phase) => phase !== "idle"), ["loading", "playing", "exiting", "ended"]);
    assert.equal(await page.evaluate(() => window.cardsUniversePreview.state.ended), true);
    const samples = await page.evaluate(() => window.universeSamples);

    const playing = samples.filter((sample) => sample.phase === "playing" && sample.index >= 0);
    const shown = [...new Set(playing.map((sample) => `${sample.label} ${sample.value}`))];
    assert.deepEqual(shown, [`LIKES 21${NNBSP}540`, "MESSAGES 342", `POINTS 124${NNBSP}580`]);
    // The counter on show is the one of the clip's own time, away from the
    // slot edges where a render may trail the clock by a frame.
    for (const sample of playing) {
      const slot = sample.duration / 3;
      const edge = Math.min(...[slot, 2 * slot].map((at) => Math.abs(sample.time - at)));
      if (edge > 0.15) assert.equal(sample.index, Math.min(2, Math.floor(sample.time / slot)), `at ${sample.time}`);
    }
    assert.ok(playing.every((sample) => sample.insignia === 1));
    assert.ok(playing.every((sample) => sample.fallback));

    const rested = await atRest(page);
    assert.deepEqual(rested.textures, [true, true]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("overlay-game")).visibility), "visible");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
