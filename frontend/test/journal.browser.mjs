// The journal window: live log lines, search on the shown text, the errors-only
// filter, saving and clearing, against a fake shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, snapshot } from "./fixtures.mjs";
import { callsOf, openView, push, setAnswer, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const line = (id, text) => ({ id, time: "2026-10-12T12:00:00Z", text });
const logs = [
  line(1, "Moteur démarré."),
  line(2, "Connexion au live de @lea…"),
  line(3, "Connecté à @lea"),
  line(4, "Connexion au live de @lea impossible : aucun service TikTok n’est accessible depuis cet ordinateur."),
  line(5, "Déconnecté / live terminé"),
  line(6, "Démarrage impossible (relay) : port occupé"),
];

async function journal(locale, table = {}) {
  const context = await harness.browser.newContext({ locale });
  const page = await openView(context, harness.url, {
    hash: "#journal",
    bridge: { label: "journal", table: baseTable({ "engine_request:snapshot": snapshot({ logs }), ...table }) },
  });
  await waitInPage(page, (count) => document.querySelectorAll(".log-line").length === count, logs.length);
  return { context, page };
}

const shownTexts = (page) => page.locator(".log-line .log-text").allTextContents();

describe("journal window", () => {
  it("filters on the English text, on errors, and counts errors among all lines", async () => {
    const { context, page } = await journal("en-GB");
    assert.equal((await shownTexts(page))[1], "Connecting to @lea’s live…");
    const levels = await page.locator(".log-line").evaluateAll((lines) => lines.map((l) => l.className.replace("log-line level-", "")));
    assert.deepEqual(levels, ["info", "info", "success", "error", "warning", "error"]);

    await page.getByLabel("Search the logs").fill("CONNECTING");
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 1);
    assert.deepEqual(await shownTexts(page), ["Connecting to @lea’s live…"]);
    assert.match(await page.textContent(".log-footer"), /^.*1 line · limit 2,500$/);

    await page.getByLabel("Search the logs").fill("");
    const errors = page.getByRole("button", { name: /Errors/ });
    assert.equal(await errors.locator(".count-badge").textContent(), "2");
    await errors.click();
    assert.equal(await errors.getAttribute("aria-pressed"), "true");
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 2);
    await page.getByLabel("Search the logs").fill("nothing like this");
    await page.getByText("No matching message").waitFor();
    assert.equal(await errors.locator(".count-badge").textContent(), "2");
    await context.close();
  });

  it("merges live entries by id and keeps the newest 2,500", async () => {
    const { context, page } = await journal("fr-FR");
    await push(page, "engine:event", { kind: "logs", entries: [line(9, "plus récent"), line(3, "Connecté à @lea (bis)")] });
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 7);
    const texts = await shownTexts(page);
    assert.equal(texts[2], "Connecté à @lea (bis)");
    assert.equal(texts[6], "plus récent");

    const many = Array.from({ length: 2600 }, (_, index) => line(index + 100, `ligne ${index + 100}`));
    await push(page, "engine:event", { kind: "logs", entries: many });
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 2500);
    assert.equal((await shownTexts(page))[0], "ligne 200");
    const footer = (await page.textContent(".log-footer")).replace(/\s/g, " ");
    assert.match(footer, /2 500 lignes · limite de 2 500$/);
    await context.close();
  });

  it("clearing drops entries at or below the watermark, also when they arrive late", async () => {
    const { context, page } = await journal("fr-FR", { "engine_request:clear_logs": { watermark: 4 } });
    await page.getByRole("button", { name: "Effacer les logs" }).click();
    await page.click('[data-testid="confirmation-confirm"]');
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 2);
    await push(page, "engine:event", { kind: "logs", entries: [line(2, "ancienne"), line(4, "ancienne"), line(7, "nouvelle")] });
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 3);
    assert.deepEqual((await shownTexts(page)).at(-1), "nouvelle");
    assert.ok(!(await shownTexts(page)).includes("ancienne"));
    await context.close();
  });

  it("saving shows the path, a cancelled dialog shows nothing, a failure shows its text", async () => {
    const { context, page } = await journal("fr-FR", { export_logs: "/home/lea/vey-live-logs.txt" });
    const save = page.getByRole("button", { name: "Enregistrer les logs" });
    await save.click();
    await page.getByText("Logs enregistrés : /home/lea/vey-live-logs.txt").waitFor();
    assert.deepEqual((await callsOf(page, "export_logs"))[0].args, { language: "fr" });

    await setAnswer(page, "export_logs", null);
    await save.click();
    await waitForCalls(page, "export_logs", undefined, 2);
    await waitInPage(page, () => !document.querySelector(".log-actions button:disabled"));
    assert.equal(await page.locator(".banner").count(), 0);

    await setAnswer(page, "export_logs", { $error: "Logs indisponibles" });
    await save.click();
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"] .banner-text'), "Logs indisponibles");
    assert.equal(await page.locator(".log-line").count(), logs.length);
    await context.close();
  });

  it("follows the session and an engine error", async () => {
    const { context, page } = await journal("fr-FR");
    assert.match(await page.textContent(".session-state"), /En attente d’une session/);
    await push(page, "engine:event", {
      kind: "snapshot",
      data: snapshot({ generation: 5, states: { ...snapshot().states, tiktok: { status: "connected", text: "Connecté à @lea" } } }),
    });
    await waitInPage(page, () => document.querySelector(".session-state").textContent.includes("Session en cours"));
    await push(page, "engine:event", { kind: "engine_error", code: "IPC_STOPPED", error: "Moteur arrêté." });
    await waitInPage(page, () => document.querySelector(".session-state").textContent.includes("En attente d’une session"));
    assert.equal(await page.textContent('[role="alert"] .banner-text'), "Moteur arrêté.");
    await context.close();
  });

  it("in a journal self-test run, reports its view and the seven refused commands", async () => {
    const forbidden = { $error: "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre." };
    const { context, page } = await journal("fr-FR", {
      smoke_mode: true,
      smoke_page: "journal",
      "engine_request:set_settings": forbidden,
      "engine_request:auth_logout": forbidden,
      viewer_request: forbidden,
      follow_request: forbidden,
      interaction_file: forbidden,
      open_journal: forbidden,
      open_simulation: forbidden,
    });
    await waitInPage(page, () =>
      window.__fake.callsOf("__page:event.emit").some((call) => call.args.event === "journal:smoke" && call.args.payload.native_rejections === 7),
    );
    const reports = (await callsOf(page, "__page:event.emit")).filter((call) => call.args.event === "journal:smoke");
    const report = reports.at(-1).args.payload;
    assert.equal(report.heading, "Journal de session");
    assert.equal(report.sidebar, false);
    assert.equal(report.locale, "fr");
    assert.equal(report.language_preference, "system");
    assert.equal(report.theme, "dark");
    assert.equal(report.color_scheme, "dark");
    assert.equal(report.texts.length, logs.length);
    assert.ok(report.content_height >= 100);
    assert.ok(report.scroll_width <= report.viewport_width);
    await context.close();
  });

  it("in a browser preview both buttons are disabled", async () => {
    const context = await harness.browser.newContext({ locale: "fr-FR" });
    const page = await openView(context, harness.url, { hash: "#journal", bridge: null });
    await page.waitForSelector(".banner.preview");
    assert.equal(await page.getByRole("button", { name: "Enregistrer les logs" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Effacer les logs" }).isDisabled(), true);
    assert.equal(await page.textContent(".log-empty strong"), "Tout est prêt pour ton prochain live");
    await context.close();
  });
});
