// The main window: navigation, the live page's actions, the account and
// settings pages, engine events and the closing state, against a fake shell.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { baseTable, snapshot } from "./fixtures.mjs";
import { callsOf, distDir, openView, push, release, setAnswer, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const signedIn = (overrides = {}) =>
  snapshot({
    auth: {
      status: "connected",
      message: "Compte vérifié.",
      api_url: "https://api.example.test",
      account: { display_name: "Léa", username: "@lea_live", avatar_url: "https://p16.tiktokcdn.com/a.jpg" },
    },
    ...overrides,
  });

async function mainWindow(table = baseTable(), size = {}) {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const page = await openView(context, harness.url, { bridge: { label: "main", table }, ...size });
  await waitForCalls(page, "engine_request", "engine_request:snapshot");
  await page.waitForSelector('[data-testid="live-status"]');
  return { context, page };
}

const shownPage = (page) => page.evaluate(() => document.querySelector(".main-content").className.replace("main-content page-", ""));

describe("sidebar", () => {
  it("shows icons only at 700 px and keeps the page title", async () => {
    const { context, page } = await mainWindow(baseTable(), { width: 700, height: 660 });
    const box = await page.locator(".sidebar").boundingBox();
    assert.equal(box.width, 68);
    assert.equal(await page.locator('[data-testid="nav-live"] .nav-text').isVisible(), false);
    assert.equal(await page.locator('[data-testid="nav-live"] svg').first().isVisible(), true);
    assert.equal(await page.locator(".brand-logo").isVisible(), false);
    assert.equal(await page.locator(".brand-symbol").isVisible(), true);
    assert.equal(await page.locator(".nav-label").isVisible(), false);
    assert.equal(await page.locator("h1").textContent(), "Prêt pour le live ?");
    assert.equal(await page.locator("h1").isVisible(), true);
    assert.ok((await page.evaluate(() => document.body.scrollWidth)) <= 700);
    await page.setViewportSize({ width: 900, height: 660 });
    await waitInPage(page, () => document.querySelector(".sidebar").getBoundingClientRect().width === 170);
    assert.equal(await page.locator('[data-testid="nav-live"] .nav-text').isVisible(), true);
    await context.close();
  });

  it("opens groups as the navigation table says", async () => {
    const { context, page } = await mainWindow();
    const region = page.locator("#nav-interaction-tools-children");
    assert.equal(await region.isHidden(), true);

    await page.click('[data-testid="nav-interactions"]');
    assert.equal(await shownPage(page), "interactions");
    assert.equal(await region.isVisible(), true);
    await page.click('[data-testid="nav-tts-chat"]');
    assert.equal(await shownPage(page), "tts-chat");
    assert.deepEqual(await page.locator(".breadcrumb > span").allTextContents(), ["Studio ", "Interactions", "TTS Chat voice"]);

    // From a child that is not the landing page: the landing page shows and the group stays open.
    await page.click('[data-testid="nav-interactions"]');
    assert.equal(await shownPage(page), "interactions");
    assert.equal(await region.isVisible(), true);
    // On the landing page a second click folds the group and stays.
    await page.click('[data-testid="nav-interactions"]');
    assert.equal(await shownPage(page), "interactions");
    assert.equal(await region.isHidden(), true);
    assert.equal(await page.locator("#nav-interaction-tools-children").getAttribute("inert"), "");

    // A group without a landing page only folds and unfolds.
    await page.click('[data-testid="nav-overlays"]');
    assert.equal(await shownPage(page), "interactions");
    await page.click('[data-testid="nav-special"]');
    assert.equal(await shownPage(page), "special");
    assert.equal(await page.getAttribute('[data-testid="nav-special"]', "aria-current"), "page");
    assert.equal(await page.locator('[data-testid="nav-cards"]').count(), 0);
    await context.close();
  });
});

describe("live page", () => {
  it("signed out: the main button signs in from the account page", async () => {
    const { context, page } = await mainWindow(baseTable({ "engine_request:auth_begin": { started: true } }));
    const button = page.locator('[data-testid="tiktok-login"]');
    assert.equal(await button.textContent(), "Se connecter avec TikTok");
    await button.click();
    const [call] = await waitForCalls(page, "engine_request", "engine_request:auth_begin");
    assert.deepEqual(call.args.data, { api_url: "https://points.korrin.fr" });
    assert.equal(await shownPage(page), "account");
    assert.equal(await page.textContent("h1"), "Ton compte TikTok");
    await context.close();
  });

  it("signed in: connects with the account's name, then reconnects during the session", async () => {
    const table = baseTable({ "engine_request:snapshot": signedIn(), "engine_request:connect": null });
    const { context, page } = await mainWindow(table);
    await page.waitForSelector('[data-testid="connect"]:not([disabled])');
    assert.equal(await page.inputValue(".username-field input"), "lea_live");
    assert.equal(await page.textContent('[data-testid="tiktok-identity-status"]'), "@lea_live");
    await page.click('[data-testid="connect"]');
    const [call] = await waitForCalls(page, "engine_request", "engine_request:connect");
    assert.equal(call.args.data.username, "lea_live");
    assert.equal(call.args.data.api_url, "https://api.example.test");
    assert.equal(call.args.data.ws_url, "ws://127.0.0.1:8080");

    await push(page, "engine:event", {
      protocol: 1,
      kind: "snapshot",
      data: signedIn({ generation: 2, session_active: true, states: { ...signedIn().states, tiktok: { status: "connected", text: "Connecté à @lea_live" } } }),
    });
    await waitInPage(page, () => document.querySelector('[data-testid="connect"]')?.textContent === "Reconnexion");
    assert.equal(await page.textContent('[data-testid="live-status"]'), "LIVE CONNECTÉ");
    await context.close();
  });

  it("an account whose sign-in failed cannot connect", async () => {
    const table = baseTable({
      "engine_request:snapshot": signedIn({ auth: { ...signedIn().auth, status: "error", message: "Connexion TikTok refusée. Réessaie quand tu veux." } }),
    });
    const { context, page } = await mainWindow(table);
    const button = page.locator('[data-testid="connect"]');
    assert.equal(await button.textContent(), "Connexion");
    assert.equal(await button.isDisabled(), false);
    await button.click();
    assert.equal((await callsOf(page, "engine_request", "engine_request:connect")).length, 0);
    await context.close();
  });

  it("an engine error marks TikTok failed and shows the shell's message", async () => {
    const { context, page } = await mainWindow();
    await push(page, "engine:event", { kind: "engine_error", code: "IPC_STOPPED", error: "Le moteur s’est arrêté. Vérifie les opérations en cours, puis relance l’application." });
    await page.waitForSelector('.service-card[data-service="tiktok"].status-error');
    assert.equal(await page.textContent('.service-card[data-service="tiktok"] .service-text'), "Moteur indisponible");
    assert.equal(
      await page.textContent('[role="alert"] .banner-text'),
      "Le moteur s’est arrêté. Vérifie les opérations en cours, puis relance l’application.",
    );
    await context.close();
  });

  it("closing covers the window and locks it", async () => {
    const { context, page } = await mainWindow(baseTable({ "engine_request:snapshot": signedIn() }));
    await push(page, "engine:event", { kind: "closing" });
    await page.waitForSelector(".closing-overlay");
    assert.equal(await page.textContent('[data-testid="live-status"]'), "Fermeture…");
    assert.match(await page.textContent(".app-footer"), /Arrêt des connexions et du serveur…/);
    assert.equal(await page.locator('[data-testid="connect"]').isDisabled(), true);
    await context.close();
  });

  it("in a browser preview the journal opens as a 1000 × 700 pop-up", async () => {
    const context = await harness.browser.newContext({ locale: "fr-FR" });
    const page = await openView(context, harness.url, { bridge: null });
    await page.waitForSelector(".banner.preview");
    const [popup] = await Promise.all([context.waitForEvent("page"), page.click('[data-testid="open-journal"]')]);
    await popup.waitForSelector(".journal-window");
    assert.deepEqual(await popup.evaluate(() => [innerWidth, innerHeight, location.hash]), [1000, 700, "#journal"]);
    assert.equal(await popup.locator(".banner.preview").count(), 1);
    await context.close();
  });
});

describe("settings page", () => {
  it("the automatic connection switch saves only that setting and keeps other edits", async () => {
    const saved = { ...snapshot().settings, auto_connect: false };
    const table = baseTable({ "engine_request:snapshot": signedIn(), "engine_request:set_settings": saved });
    const { context, page } = await mainWindow(table);
    await page.click('[data-testid="nav-settings"]');
    const address = page.getByLabel("Serveur WebSocket");
    await address.fill("ws://127.0.0.1:9090");
    await page.click('[data-testid="auto-live-toggle"]');
    const [first] = await waitForCalls(page, "engine_request", "engine_request:set_settings");
    assert.deepEqual(first.args.data, { auto_connect: false });
    await page.waitForSelector('[role="status"].banner.success');
    assert.equal(await address.inputValue(), "ws://127.0.0.1:9090");

    await setAnswer(page, "engine_request:set_settings", { ...saved, ws_url: "ws://127.0.0.1:9090" });
    await page.click('[data-testid="save-live-settings"]');
    const calls = await waitForCalls(page, "engine_request", "engine_request:set_settings", 2);
    assert.equal(calls[1].args.data.ws_url, "ws://127.0.0.1:9090");
    assert.equal(calls[1].args.data.username, "lea_live");
    assert.equal(calls[1].args.data.auto_connect, false);
    await context.close();
  });

  it("takes the account's identity even when a snapshot event overtakes the first reply", async () => {
    // The engine announces itself with a snapshot event before it answers the
    // window's first request; both carry the signed-in account, while the
    // stored settings still hold an older name and the default address.
    const stored = { ...snapshot().settings, username: "old_name" };
    const table = baseTable({
      "engine_request:snapshot": { $hold: "first", value: signedIn({ settings: stored }) },
      "engine_request:set_settings": stored,
    });
    const context = await harness.browser.newContext({ locale: "fr-FR" });
    const page = await openView(context, harness.url, { bridge: { label: "main", table } });
    await waitForCalls(page, "engine_request", "engine_request:snapshot");
    await push(page, "engine:event", { protocol: 1, kind: "snapshot", data: signedIn({ generation: 1, settings: stored }) });
    await page.waitForSelector('[data-testid="tiktok-identity-status"].account-profile-pill');
    assert.equal(await release(page, "first"), 1);

    await page.click('[data-testid="nav-settings"]');
    await page.click('[data-testid="save-live-settings"]:not([disabled])');
    const [save] = await waitForCalls(page, "engine_request", "engine_request:set_settings");
    assert.equal(save.args.data.username, "lea_live");
    assert.equal(save.args.data.api_url, "https://api.example.test");
    await context.close();
  });

  it("a refused save leaves the draft and shows the refusal", async () => {
    const table = baseTable({
      "engine_request:snapshot": signedIn(),
      "engine_request:set_settings": { $error: "Adresse WebSocket invalide : elle doit commencer par ws:// ou wss://." },
    });
    const context = await harness.browser.newContext({ locale: "en-GB" });
    const page = await openView(context, harness.url, { bridge: { label: "main", table } });
    await page.click('[data-testid="nav-settings"]');
    await page.getByLabel("WebSocket server").fill("http://bad");
    await page.click('[data-testid="save-live-settings"]');
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"] .banner-text'), "Invalid WebSocket address: it must start with ws:// or wss://.");
    assert.equal(await page.getByLabel("WebSocket server").inputValue(), "http://bad");
    await context.close();
  });
});

describe("account page", () => {
  it("an expired session keeps the identity and offers to sign in again", async () => {
    const expired = signedIn({ auth: { ...signedIn().auth, status: "expired", account: { display_name: "", username: "lea_live", avatar_url: "http://evil.example/a.png" } } });
    const { context, page } = await mainWindow(baseTable({ "engine_request:snapshot": expired }));
    await page.click('[data-testid="nav-account"]');
    await page.waitForSelector(".account-panel");
    assert.equal(await page.textContent(".account-identity h3"), "lea_live");
    assert.equal(await page.locator(".account-identity img").count(), 0, "an untrusted avatar shows the user icon");
    assert.equal(await page.getByRole("button", { name: "Se reconnecter avec TikTok" }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Déconnecter mon compte" }).count(), 1);
    assert.equal(await page.locator('[data-testid="tiktok-login"]').count(), 0);
    await context.close();
  });
});

describe("identity pill", () => {
  it("shows the user icon for an avatar that fails and tries a new address", async () => {
    const context = await harness.browser.newContext({ locale: "fr-FR" });
    const picture = await readFile(join(distDir, "favicon.png"));
    await context.route("https://p16.tiktokcdn.com/**", (route) =>
      route.request().url().endsWith("/good.png")
        ? route.fulfill({ status: 200, contentType: "image/png", body: picture })
        : route.abort(),
    );
    const broken = signedIn({ auth: { ...signedIn().auth, account: { display_name: "Léa", username: "lea_live", avatar_url: "https://p16.tiktokcdn.com/broken.png" } } });
    const page = await openView(context, harness.url, { bridge: { label: "main", table: baseTable({ "engine_request:snapshot": broken }) } });
    const pill = page.locator('[data-testid="tiktok-identity-status"]');
    await pill.locator("svg").waitFor();
    assert.equal(await pill.locator("img").count(), 0);
    assert.match(await pill.getAttribute("class"), /account-profile-pill/);

    const fixed = signedIn({ generation: 2, auth: { ...broken.auth, account: { ...broken.auth.account, avatar_url: "https://p16.tiktokcdn.com/good.png" } } });
    await push(page, "engine:event", { kind: "snapshot", data: fixed });
    await waitInPage(page, () => document.querySelector('[data-testid="tiktok-identity-status"] img')?.naturalWidth > 0);
    assert.equal(await pill.locator("img").getAttribute("referrerpolicy"), "no-referrer");
    await context.close();
  });
});
