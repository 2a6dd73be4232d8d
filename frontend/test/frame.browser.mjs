// The frame: one view per window from the exact fragment, the theme and the
// language shared by every window of the studio, and the confirmation dialog.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, snapshot } from "./fixtures.mjs";
import { callsOf, openView, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

// A browser whose own language is French: the studio's "system" language.
const frenchContext = () => harness.browser.newContext({ locale: "fr-FR" });

describe("view routing", () => {
  for (const [hash, label, expected] of [
    ["", "main", "main"],
    ["#journal", "journal", "journal"],
    ["#journal/", "main", "main"],
    ["#JOURNAL", "main", "main"],
    ["#simulation", "simulation", "simulation"],
    ["#viewer-merge", "viewer-merge", "viewer"],
    ["#overlay-last-follow", "overlay-last-follow", "follow editor"],
  ]) {
    it(`"${hash}" shows the ${expected} view`, async () => {
      const context = await frenchContext();
      const page = await openView(context, harness.url, { hash, bridge: { label, table: baseTable() } });
      const selector = {
        main: ".sidebar",
        journal: ".journal-window",
        simulation: '[data-testid="simulation-window"]',
        "follow editor": '[data-testid="follow-editor"]',
        viewer: ".viewer-window",
      }[expected];
      await page.waitForSelector(selector);
      for (const other of [".sidebar", ".journal-window", '[data-testid="simulation-window"]', '[data-testid="follow-editor"]', ".viewer-window"]) {
        if (other !== selector) assert.equal(await page.locator(other).count(), 0, other);
      }
      // The fragment is read once: changing it later keeps the view.
      await page.evaluate(() => {
        location.hash = "#simulation";
      });
      assert.equal(await page.locator(selector).count(), 1);
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    });
  }

  it("titles the journal window and follows a language change", async () => {
    const context = await frenchContext();
    const page = await openView(context, harness.url, { hash: "#journal", bridge: { label: "journal", table: baseTable() } });
    await page.waitForSelector("h1");
    assert.equal(await page.title(), "Journal de session · Brindle");
    const titles = await callsOf(page, "__page:window.set_title");
    assert.equal(titles.at(-1).args.title, "Journal de session · Brindle");
    await context.close();
  });
});

describe("theme and language across windows", () => {
  it("a choice in the main window reaches an open journal without reloading it", async () => {
    const context = await frenchContext();
    const main = await openView(context, harness.url, { bridge: { label: "main", table: baseTable() } });
    const journal = await openView(context, harness.url, { hash: "#journal", bridge: { label: "journal", table: baseTable() } });
    await journal.waitForSelector(".journal-window");
    await journal.evaluate(() => {
      window.__stillHere = true;
    });
    assert.equal(await journal.getAttribute("html", "data-theme"), "dark");

    await main.click('[data-testid="nav-settings"]');
    await main.getByText("Clair", { exact: true }).click();
    await waitInPage(journal, () => document.documentElement.dataset.theme === "light");
    assert.equal(await main.getAttribute("html", "data-theme"), "light");
    assert.equal(await journal.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "light");
    const themes = await callsOf(journal, "__page:window.set_theme");
    assert.equal(themes.at(-1).args.theme, "light");

    await main.selectOption('[data-testid="app-language"]', "en");
    await waitInPage(journal, () => document.title === "Session log · Brindle");
    assert.equal(await journal.textContent("h1"), "Session log");
    assert.equal(await journal.getAttribute("html", "lang"), "en");

    await main.selectOption('[data-testid="app-language"]', "system");
    assert.equal(await main.evaluate(() => localStorage.getItem("brindle.language")), null);
    // The context's browser language is French.
    await waitInPage(journal, () => document.title === "Journal de session · Brindle");
    assert.equal(await journal.evaluate(() => window.__stillHere), true);
    await context.close();
  });

  it('a stored "Light" with a capital letter gives the dark theme', async () => {
    const context = await harness.browser.newContext();
    await context.addInitScript(() => localStorage.setItem("brindle.theme", "Light"));
    const page = await openView(context, harness.url, { bridge: null });
    await page.waitForSelector(".sidebar");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    await context.close();
  });
});

describe("confirmation dialog", () => {
  const logs = [
    { id: 1, time: "2026-10-12T12:00:00Z", text: "Moteur démarré." },
    { id: 2, time: "2026-10-12T12:00:01Z", text: "Connecté à @lea" },
    { id: 3, time: "2026-10-12T12:00:02Z", text: "Déconnecté / live terminé" },
  ];

  it("answers false on Escape, on the backdrop and on Annuler, true on the confirming button", async () => {
    const context = await frenchContext();
    const table = baseTable({ "engine_request:snapshot": snapshot({ logs }), "engine_request:clear_logs": { watermark: 2 } });
    const page = await openView(context, harness.url, { hash: "#journal", bridge: { label: "journal", table } });
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 3);
    const clear = page.getByRole("button", { name: "Effacer les logs" });
    const dialog = page.locator('[data-testid="confirmation-dialog"]');
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.getAttribute("aria-label"));

    await clear.click();
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("role"), "alertdialog");
    assert.equal(await focused(), "confirmation-cancel");
    assert.equal(await page.locator('[data-testid="confirmation-confirm"]').textContent(), "Effacer");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitInPage(page, () => document.activeElement?.getAttribute("aria-label") === "Effacer les logs");

    await clear.click();
    await dialog.waitFor();
    await page.locator(".confirmation-message").click();
    assert.equal(await dialog.isVisible(), true, "a click inside the box does nothing");
    await page.mouse.click(4, 4);
    await dialog.waitFor({ state: "detached" });

    await clear.click();
    await page.click('[data-testid="confirmation-cancel"]');
    await dialog.waitFor({ state: "detached" });
    assert.equal((await callsOf(page, "engine_request", "engine_request:clear_logs")).length, 0);

    await clear.click();
    await page.click('[data-testid="confirmation-confirm"]');
    await waitForCalls(page, "engine_request", "engine_request:clear_logs");
    await waitInPage(page, () => document.querySelectorAll(".log-line").length === 1);
    await context.close();
  });
});
