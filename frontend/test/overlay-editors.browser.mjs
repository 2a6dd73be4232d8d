// The main window's overlay editors (both leader boards, likes goals, top gift,
// fusion, viewer cards) in Debian's Chromium against a fake shell and a fake
// engine played in the page. Their preview pages are recorders that keep what
// the editor posts and speak only when the test says so.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, signedInAs } from "./fixtures.mjs";
import { callsOf, openView, push, startHarness, waitForCalls, waitInPage } from "./harness.mjs";
import { installCardsEngine, installOverlayEngine } from "./overlay-engines.mjs";
import { announce, frameSays, postFromForeignFrame, received, routeRecorder, waitReceived } from "./preview-recorder.mjs";

const TOKEN = `ovl_${"Ab_-".repeat(10)}xyz`;
const ACCOUNT = "lea_live";
const REFUSED_SAVE = "[OVERLAY_SAVE] Impossible d’enregistrer les réglages de l’overlay. Réessaie.";
const UNREACHABLE = "[OVERLAY_LINK] Le serveur d’overlays est injoignable. Réessaie dans un instant.";

const signedIn = signedInAs(ACCOUNT);

const setEngine = (page, change) => page.evaluate((change) => Object.assign(window.__overlayEngine, change), change);

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** The main window with recorders for the previews and an engine (an init script and its argument) played in the page. */
async function mainWindow(recorders, [install, args], extra = {}) {
  const context = await harness.browser.newContext();
  for (const [pattern, prefix] of recorders) await routeRecorder(context, pattern, prefix, { announce: false });
  // Init scripts run in every frame, the foreign sandboxed ones too: only the window itself is set up.
  await context.addInitScript(() => {
    if (window === window.top) localStorage.setItem("brindle.language", "fr");
  });
  await context.addInitScript(install, args);
  const table = baseTable({ "engine_request:snapshot": signedIn, overlay_link: { link: "" }, ...extra });
  const page = await openView(context, harness.url, { bridge: { label: "main", table }, width: 1280, height: 900 });
  await page.waitForSelector('[data-testid="live-status"]');
  return { context, page };
}

async function openGallery(page, gallery) {
  if (!(await page.locator(`[data-testid="nav-${gallery}"]`).isVisible())) await page.click('[data-testid="nav-overlays"]');
  await page.click(`[data-testid="nav-${gallery}"]`);
}

const saves = async (page, operation) =>
  (await callsOf(page, "engine_request", `engine_request:${operation}`)).map((call) => call.args.data).filter((data) => data.action === "save");

// The five editors of overlays on the hosted overlay server share one cycle.
// `edit` is a select each of them has: its test id, the settings key and three
// values that differ from the defaults.
const hostedEditors = [
  {
    name: "likes leader board",
    gallery: "likes",
    tile: "likes-open",
    root: "likes-editor",
    operation: "likes_overlay",
    scope: "likes-leaderboard",
    prefix: "likes",
    preview: "**/likes/leaderboard/index.html*",
    frame: "likes-frame",
    status: "likes-save-status",
    edit: { testid: "likes-font", key: "font", values: ["anton", "bungee", "orbitron"] },
    link: { panel: "likes-link-panel", copy: "likes-copy", renew: "likes-renew", revoke: "likes-revoke" },
    renewBlockedWhileUnsaved: true,
  },
  {
    name: "top gifters",
    gallery: "gifts",
    tile: "gifters-open",
    root: "gifters-editor",
    operation: "gifters_overlay",
    scope: "top-gifters",
    prefix: "gifters",
    preview: "**/gifts/top-gifters/preview.html*",
    frame: "gifters-frame",
    status: "gifters-save-status",
    edit: { testid: "gifters-top1Effect", key: "top1Effect", values: ["pulse", "none", "sparkle"] },
    link: { panel: "gifters-link-panel", copy: "gifters-copy", renew: "gifters-renew", revoke: "gifters-revoke" },
    renewBlockedWhileUnsaved: true,
  },
  {
    name: "likes goals",
    gallery: "likes",
    tile: "goals-open",
    root: "goals-editor",
    operation: "likes_goals",
    scope: "likes-goals",
    prefix: "likes-goals",
    preview: "**/likes/goals/preview.html*",
    frame: "goals-frame",
    status: "goals-save-status",
    edit: { testid: "goals-style", key: "style", values: ["segments", "ring", "segments"] },
    link: { panel: "goals-link-panel", copy: "goals-copy", renew: "goals-renew", revoke: "goals-revoke" },
    renewBlockedWhileUnsaved: true,
  },
  {
    name: "top gift",
    gallery: "gifts",
    tile: "top-gift-open",
    root: "top-gift-editor",
    operation: "top_gift_overlay",
    scope: "top-gift",
    prefix: "top-gift",
    preview: "**/gifts/top-gift/preview.html*",
    frame: "top-gift-frame",
    status: "top-gift-save-status",
    edit: { testid: "top-gift-entrance", key: "entrance", values: ["spin", "fade", "bounce"] },
    link: { panel: "top-gift-link-panel", copy: "top-gift-copy", renew: "top-gift-renew", revoke: "top-gift-revoke", notice: "top-gift-notice" },
    // Its renewal waits for the newest save instead of being refused meanwhile.
    renewBlockedWhileUnsaved: false,
  },
  {
    name: "fusion",
    gallery: "special",
    tile: "fusion-open",
    root: "fusion-editor",
    operation: "fusion_overlay",
    scope: "fusion",
    prefix: "fusion",
    preview: "**/special/fusion/preview.html*",
    frame: "fusion-frame",
    status: "fusion-save-status",
    edit: { testid: "fusion-transition", key: "transition", values: ["cube", "fade", "flip"] },
    link: { panel: "fusion-link-panel", copy: "fusion-copy", renew: "fusion-renew", revoke: "fusion-revoke" },
    renewBlockedWhileUnsaved: true,
    // The frame counts as ready once loaded; what the editor must not take from
    // a foreign frame is the active slide.
    readyOnLoad: true,
    state: { sources: [], available: [] },
  },
];

async function openHosted(editor) {
  const { context, page } = await mainWindow(
    [[editor.preview, editor.prefix]],
    [installOverlayEngine, [editor.operation, editor.scope, ACCOUNT, TOKEN, editor.state ?? { rows: [], room: null, total: "0", top: null }]],
  );
  await openGallery(page, editor.gallery);
  await page.click(`[data-testid="${editor.tile}"]`);
  await page.waitForSelector(`[data-testid="${editor.root}"]`);
  await waitInPage(page, (testid) => document.querySelector(`[data-testid="${testid}"]`)?.textContent === "Modifications enregistrées automatiquement", editor.status);
  return { context, page };
}

const lastRender = async (page, editor) =>
  (await received(page, editor.frame)).filter((message) => message.type === `${editor.prefix}:render`).at(-1);

describe("hosted overlay editors", () => {
  for (const editor of hostedEditors) {
    describe(editor.name, () => {
      it("previews only what its own frame says, and writes only the newest of a burst of edits", async () => {
        const { context, page } = await openHosted(editor);
        const stage = `[data-testid="${editor.root}"] .overlay-stage`;
        if (editor.readyOnLoad) {
          await postFromForeignFrame(page, { type: "fusion:active", id: "top-gift" });
          await postFromForeignFrame(page, { type: "fusion:active", id: "top-gift" }, { opaque: true });
          assert.equal(await page.textContent('[data-testid="fusion-active"]'), "En attente des overlays");
          await frameSays(page, editor.frame, { type: "fusion:active", id: "top-gifters", paused: true });
          await page.waitForSelector('[data-testid="fusion-active"]:text-is("Top gifters")');
          assert.equal(await page.textContent('[data-testid="fusion-pause"]'), "Reprendre");
        } else {
          await postFromForeignFrame(page, { type: `${editor.prefix}:ready` });
          await postFromForeignFrame(page, { type: `${editor.prefix}:ready` }, { opaque: true });
          assert.equal(await page.getAttribute(stage, "data-ready"), "false");
          assert.deepEqual(await received(page, editor.frame), []);
          await announce(page, editor.frame);
          await page.waitForSelector(`${stage}[data-ready="true"]`);
        }
        await waitReceived(page, editor.frame, new Function("message", `return message.type === "${editor.prefix}:render"`));
        const render = await lastRender(page, editor);
        assert.equal(typeof render.settings, "object");

        // A burst of edits while a save is in flight: the one in flight and the newest are written.
        const { testid, key, values } = editor.edit;
        await setEngine(page, { hold: true });
        await page.selectOption(`[data-testid="${testid}"]`, values[0]);
        await waitInPage(page, ([operation, key, value]) =>
          window.__fake.callsOf("engine_request", `engine_request:${operation}`).some((call) => call.args.data.action === "save" && call.args.data.settings[key] === value),
        [editor.operation, key, values[0]]);
        await page.selectOption(`[data-testid="${testid}"]`, values[1]);
        await page.selectOption(`[data-testid="${testid}"]`, values[2]);
        assert.equal(await page.textContent(`[data-testid="${editor.status}"]`), "Enregistrement automatique…");
        await page.evaluate(() => {
          window.__overlayEngine.hold = false;
          window.__overlayEngine.release();
        });
        await page.waitForSelector(`[data-testid="${editor.status}"]:text-is("Modifications enregistrées automatiquement")`);
        assert.deepEqual(
          (await saves(page, editor.operation)).map((data) => data.settings[key]),
          [values[0], values[2]],
        );
        for (const data of await saves(page, editor.operation)) assert.equal(data.streamer, ACCOUNT);
        await waitInPage(page, ([testid, type, key, value]) => {
          const list = document.querySelector(`[data-testid="${testid}"]`).contentWindow.received.filter((message) => message.type === type);
          return list.at(-1)?.settings?.[key] === value;
        }, [editor.frame, `${editor.prefix}:render`, key, values[2]]);
        assert.deepEqual(page.pageErrors, []);
        await context.close();
      });

      it("issues, copies and revokes the link, and shows the engine's refusals as they come", async () => {
        const { context, page } = await openHosted(editor);
        const panel = `[data-testid="${editor.link.panel}"]`;
        assert.equal(await page.getAttribute(panel, "data-link"), "none");
        assert.equal(await page.isDisabled(`[data-testid="${editor.link.copy}"]`), true);

        // The overlay server cannot be reached: the engine's text is shown, no link appears.
        await setEngine(page, { fail: { link_issue: UNREACHABLE } });
        await page.click(`[data-testid="${editor.link.renew}"]`);
        await page.click('[data-testid="confirmation-confirm"]');
        await page.waitForSelector(`[role="alert"]:has-text("${UNREACHABLE}")`);
        assert.equal(await page.getAttribute(panel, "data-link"), "none");

        await setEngine(page, { fail: {} });
        await page.click(`[data-testid="${editor.link.renew}"]`);
        await page.click('[data-testid="confirmation-confirm"]');
        await page.waitForSelector(`${panel}[data-link="active"]`);
        await page.click(`[data-testid="${editor.link.copy}"]`);
        const [copy] = await waitForCalls(page, "overlay_link");
        assert.equal(copy.args.action, "copy");
        assert.match(copy.args.link, new RegExp(`^https://[^/?#]+/overlays/${editor.scope}/overlay\\?streamer=${ACCOUNT}&token=${TOKEN}$`));
        const notice = editor.link.notice ? `[data-testid="${editor.link.notice}"]` : ".banner.success";
        await page.waitForSelector(`${notice}:has-text("Lien copié.")`);

        // The engine refuses a save: shown with "Réessayer"; the retry writes the same settings.
        const { testid, key, values } = editor.edit;
        await setEngine(page, { fail: { save: REFUSED_SAVE } });
        await page.selectOption(`[data-testid="${testid}"]`, values[0]);
        await page.waitForSelector(`[role="alert"]:has-text("${REFUSED_SAVE}")`);
        assert.equal(await page.textContent(`[data-testid="${editor.status}"]`), "Enregistrement automatique…");
        if (editor.renewBlockedWhileUnsaved) {
          assert.equal(await page.isDisabled(`[data-testid="${editor.link.renew}"]`), true);
          assert.equal(await page.isDisabled(`[data-testid="${editor.link.revoke}"]`), true);
        }
        await setEngine(page, { fail: {} });
        const before = (await saves(page, editor.operation)).length;
        await page.click('[role="alert"] button:has-text("Réessayer")');
        await page.waitForSelector(`[data-testid="${editor.status}"]:text-is("Modifications enregistrées automatiquement")`);
        const after = await saves(page, editor.operation);
        assert.equal(after.length, before + 1);
        assert.equal(after.at(-1).settings[key], values[0]);

        await page.click(`[data-testid="${editor.link.revoke}"]`);
        await page.click('[data-testid="confirmation-confirm"]');
        await page.waitForSelector(`${panel}[data-link="none"]`);
        assert.equal(await page.isDisabled(`[data-testid="${editor.link.copy}"]`), true);
        assert.deepEqual(page.pageErrors, []);
        await context.close();
      });
    });
  }

  for (const [name, failed, succeeded] of [
    ["likes leader board", '.banner.error[role="alert"]', ".banner.success"],
    ["top gift", '[data-testid="top-gift-notice"][role="alert"].failed', '[data-testid="top-gift-notice"][role="status"]'],
  ]) {
    it(`shows a copy the shell refuses in the notice place as a failure (${name})`, async () => {
      const editor = hostedEditors.find((entry) => entry.name === name);
      const { context, page } = await mainWindow(
        [[editor.preview, editor.prefix]],
        [installOverlayEngine, [editor.operation, editor.scope, ACCOUNT, TOKEN, { rows: [], room: null, total: "0", top: null }]],
        { overlay_link: { $error: "Lien d’overlay invalide." } },
      );
      await page.evaluate(([scope, account, token]) => (window.__overlayEngine.link = { overlay_id: scope, streamer: account, token }), [editor.scope, ACCOUNT, TOKEN]);
      await openGallery(page, editor.gallery);
      await page.click(`[data-testid="${editor.tile}"]`);
      await page.waitForSelector(`[data-testid="${editor.link.panel}"][data-link="active"]`);
      await page.click(`[data-testid="${editor.link.copy}"]`);
      await page.waitForSelector(`${failed}:has-text("Lien d’overlay invalide.")`);
      assert.equal(await page.locator(`${succeeded}:has-text("Lien d’overlay invalide.")`).count(), 0);
      // A copy that works afterwards is a success again.
      await page.evaluate(() => window.__fake.set("overlay_link", null));
      await page.click(`[data-testid="${editor.link.copy}"]`);
      await page.waitForSelector(`${succeeded}:has-text("Lien copié.")`);
      assert.equal(await page.locator(failed).count(), 0);
      await context.close();
    });
  }
});

describe("top gift preview", () => {
  it("keeps the demonstration's gift choices out of reach while the live is previewed", async () => {
    const { context, page } = await openHosted(hostedEditors.find((entry) => entry.name === "top gift"));
    const demoControls = ['[data-testid="top-gift-demo-gift"]', '[data-testid="top-gift-no-gift"]'];
    for (const selector of demoControls) assert.equal(await page.isDisabled(selector), false, selector);
    await page.click('[data-testid="top-gift-live"]');
    await page.waitForSelector('[data-testid="top-gift-live"][aria-pressed="true"]');
    for (const selector of demoControls) assert.equal(await page.isDisabled(selector), true, selector);
    await page.click('[data-testid="top-gift-demo"]');
    await page.waitForSelector('[data-testid="top-gift-demo"][aria-pressed="true"]');
    for (const selector of demoControls) assert.equal(await page.isDisabled(selector), false, selector);
    await context.close();
  });
});

describe("fusion number fields", () => {
  it("keep what is typed and save it, within its range, only once it is committed", async () => {
    const editor = hostedEditors.find((entry) => entry.name === "fusion");
    const { context, page } = await openHosted(editor);
    const cases = [
      // field, typed, commit key, shown and saved afterwards
      ["width", "1200", "Tab", 1200],
      ["height", "5000", "Enter", 1920],
      ["transitionDuration", "50", "Tab", 100],
      ["width", "abc", "Tab", 1200],
    ];
    for (const [key, typed, commit, expected] of cases) {
      const field = page.locator(`[data-testid="fusion-${key}"]`);
      const before = await saves(page, editor.operation);
      await field.click();
      await field.press("Control+a");
      await field.pressSequentially(typed);
      assert.equal(await field.inputValue(), /^\d+$/.test(typed) ? typed : "", `${key} ${typed} while typing`);
      assert.deepEqual(await saves(page, editor.operation), before, `${key} ${typed}: nothing saved while typing`);
      await field.press(commit);
      await waitInPage(page, ([testid, text]) => document.querySelector(`[data-testid="${testid}"]`).value === text, [`fusion-${key}`, String(expected)]);
      await page.waitForSelector(`[data-testid="${editor.status}"]:text-is("Modifications enregistrées automatiquement")`);
      const written = (await saves(page, editor.operation)).slice(before.length);
      if (before.at(-1)?.settings[key] === expected) assert.deepEqual(written, [], `${key} ${typed}: unchanged value not saved`);
      else assert.deepEqual(written.map((data) => data.settings[key]), [expected], `${key} ${typed}`);
    }
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("says the hosted copy is behind, and why, until it catches up", async () => {
    const editor = hostedEditors[0];
    const { context, page } = await openHosted(editor);
    await page.waitForSelector(`[data-testid="${editor.status}"]:text-is("Modifications enregistrées automatiquement")`);
    assert.equal(await page.locator('[data-testid="overlay-publication"]').count(), 0);
    const reason = "Le serveur d’overlays est injoignable. Nouvel essai automatique…";
    await push(page, "engine:event", { kind: "snapshot", data: { ...signedIn, generation: 5, overlays: { published: false, error: reason } } });
    await page.waitForSelector(`[data-testid="overlay-publication"]:has-text("${reason}")`);
    await page.waitForSelector(`[data-testid="overlay-publication-state"]:has-text("${reason}")`);
    // The editor's own save stays what it is: saved, not published.
    assert.equal(await page.textContent(`[data-testid="${editor.status}"]`), "Modifications enregistrées automatiquement");
    await push(page, "engine:event", { kind: "snapshot", data: { ...signedIn, generation: 6, overlays: { published: true, error: "" } } });
    await page.waitForSelector('[data-testid="overlay-publication"]', { state: "detached" });
    await page.waitForSelector('[data-testid="overlay-publication-state"]', { state: "detached" });
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

// The viewer cards: saved 400 ms after the last change, configured 70 ms after
// it, with their own link operations.
const setCards = (page, change) => page.evaluate((change) => Object.assign(window.__cardsEngine, change), change);
const configures = async (page) => (await received(page, "cards-frame")).filter((message) => message.type === "vey:cards:configure");

async function openCards(fail = {}) {
  const { context, page } = await mainWindow([["**/cards/preview.html*", "vey:cards"]], [installCardsEngine, [ACCOUNT, TOKEN, fail]]);
  await openGallery(page, "special");
  await page.click('[data-testid="cards-open"]');
  await page.waitForSelector('[data-testid="cards-panel"]');
  return { context, page };
}

describe("cards editor", () => {
  it("configures the preview with the newest of a burst only, saves it once, and plays the universe variant", async () => {
    const { context, page } = await openCards();
    await waitReceived(page, "cards-frame", (message) => message.type === "vey:cards:hello");
    await postFromForeignFrame(page, { type: "vey:cards:ready" });
    await postFromForeignFrame(page, { type: "vey:cards:ready" }, { opaque: true });
    assert.equal(await page.getAttribute('[data-testid="cards-panel"]', "data-ready"), "false");
    await announce(page, "cards-frame");
    await page.waitForSelector('[data-testid="cards-panel"][data-ready="true"]');
    await waitReceived(page, "cards-frame", (message) => message.type === "vey:cards:configure");
    const first = (await configures(page)).at(-1);
    assert.equal(first.settings.streamer, ACCOUNT);
    assert.equal(first.variant, "viewer");

    // Three moves of the slider in one go: one configure and one save, both with the last value.
    await page.evaluate(() => {
      const input = document.querySelector('[data-testid="cards-x"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      for (const value of ["20", "30", "40"]) {
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await waitReceived(page, "cards-frame", (message) => message.type === "vey:cards:configure" && message.settings.x === 40);
    await page.waitForSelector('[data-testid="cards-panel"][data-saved="true"]');
    const xs = (await configures(page)).map((message) => message.settings.x);
    assert.deepEqual(xs.filter((x) => x === 20 || x === 30), []);
    const written = (await callsOf(page, "engine_request", "engine_request:card_overlay")).filter((call) => call.args.data.action === "save");
    assert.deepEqual(written.map((call) => call.args.data.value.settings.x), [40]);

    // A status from a foreign frame is not the preview's.
    await postFromForeignFrame(page, { type: "vey:cards:status", connected: true });
    assert.equal(await page.locator("text=API connectée · cartes du live actives").count(), 0);

    // The universe variant: its own configure, volume messages, status and test button.
    await page.selectOption('[data-testid="cards-preview-variant"]', "universe");
    await waitReceived(page, "cards-frame", (message) => message.type === "vey:cards:configure" && message.variant === "universe");
    await page.waitForSelector('[data-testid="cards-universe-volume"]');
    await page.fill('[data-testid="cards-universe-volume"]', "35");
    await waitReceived(page, "cards-frame", (message) => message.type === "vey:cards:universe-volume" && message.volume === 35);
    assert.equal(await page.textContent('[data-testid="cards-universe-volume-value"]'), "35 %");
    await frameSays(page, "cards-frame", { type: "vey:cards:universe", phase: "loading" });
    await page.waitForSelector("text=Chargement de la vidéo Univers…");
    await frameSays(page, "cards-frame", { type: "vey:cards:universe", phase: "error" });
    await page.waitForSelector("text=Lecture vidéo impossible. Réessaie la carte Univers.");
    assert.equal((await page.textContent('[data-testid="cards-test"]')).trim(), "Relancer la carte Univers");
    await page.click('[data-testid="cards-test"]');
    await waitReceived(page, "cards-frame", (message) => message.type === "vey:cards:test");
    await page.waitForSelector('[data-testid="cards-panel"][data-saved="true"]');
    const last = (await callsOf(page, "engine_request", "engine_request:card_overlay")).filter((call) => call.args.data.action === "save").at(-1);
    assert.equal(last.args.data.value.settings.universeVolume, 35);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("creates, copies and revokes the link, and shows an unreachable overlay server", async () => {
    const { context, page } = await openCards();
    await page.waitForSelector('[data-testid="cards-issue"]:not([disabled])');
    await setCards(page, { fail: { link_issue: UNREACHABLE } });
    await page.click('[data-testid="cards-issue"]');
    await page.waitForSelector(`[role="alert"]:has-text("${UNREACHABLE}")`);
    assert.equal(await page.inputValue('[data-testid="cards-link"]'), "");

    await setCards(page, { fail: {} });
    await page.click('[data-testid="cards-issue"]');
    await page.waitForSelector("text=Lien protégé créé. Copie-le dans ta source navigateur.");
    const url = await page.inputValue('[data-testid="cards-link"]');
    assert.match(url, new RegExp(`^https://[^/?#]+/overlay\\?streamer=${ACCOUNT}&token=${TOKEN}$`));
    await page.click('[data-testid="cards-copy"]');
    const [copy] = await waitForCalls(page, "overlay_link");
    assert.deepEqual(copy.args, { action: "copy", link: url });
    await page.waitForSelector("text=Lien copié. Colle-le dans une source navigateur de ton logiciel de diffusion.");

    await page.click('[data-testid="cards-revoke"]');
    await page.click('[data-testid="confirmation-confirm"]');
    await page.waitForSelector("text=Lien révoqué. Les overlays qui l’utilisent seront déconnectés.");
    assert.equal(await page.inputValue('[data-testid="cards-link"]'), "");
    assert.equal(await page.isDisabled('[data-testid="cards-copy"]'), true);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("saves by itself without a Save button, and offers one with a status that says so once a save fails", async () => {
    const { context, page } = await openCards({ save: REFUSED_SAVE });
    await page.waitForSelector('[data-testid="cards-x"]:not([disabled])');
    const status = '[data-testid="cards-panel"] .editor-save-state';
    assert.equal(await page.locator('[data-testid="cards-save"]').count(), 0);
    await page.fill('[data-testid="cards-x"]', "40");
    await page.waitForSelector(`[role="alert"]:has-text("${REFUSED_SAVE}")`);
    await page.waitForSelector(`${status}:text-is("Réglages non enregistrés : réessaie avec Enregistrer.")`);
    await setCards(page, { fail: {} });
    await page.click('[data-testid="cards-save"]');
    await page.waitForSelector(`${status}:text-is("Réglages enregistrés")`);
    assert.equal(await page.locator('[data-testid="cards-save"]').count(), 0);
    assert.equal(await page.locator('[role="alert"]').count(), 0);
    await context.close();
  });

  it("a load the engine refuses leaves the controls locked with a reload", async () => {
    const { context, page } = await openCards({ load: "[ENGINE_REJECTED] Réglages des cartes indisponibles." });
    await page.waitForSelector('[role="alert"]:has-text("[ENGINE_REJECTED] Réglages des cartes indisponibles.")');
    assert.equal(await page.isDisabled('[data-testid="cards-x"]'), true);
    await setCards(page, { fail: {} });
    await page.click('[role="alert"] button:has-text("Recharger les réglages")');
    await page.waitForSelector('[data-testid="cards-x"]:not([disabled])');
    assert.equal(await page.locator('[role="alert"]').count(), 0);
    await context.close();
  });
});
