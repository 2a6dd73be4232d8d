// The updates panel of the main window against a fake shell: an available
// version, the download's progress bar fed by the shell's events, then the
// installation; putting the update off; the settings page's own check.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable } from "./fixtures.mjs";
import { callsOf, openView, push, release, startHarness, waitForCalls, waitInPage, waitQuiet } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const available = { status: "available", version: "0.28.0", notes: "Corrections du carrousel." };
const panel = '[data-testid="app-updates"]';

async function mainWindow(extra) {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const table = baseTable({ "engine_request:statistics": { $hold: "never" }, ...extra });
  const page = await openView(context, harness.url, { bridge: { label: "main", table } });
  await page.waitForSelector('[data-testid="live-status"]');
  return { context, page };
}

const updateActions = async (page) => (await callsOf(page, "app_update")).map((call) => call.args.action);

describe("updates panel", () => {
  it("downloads with a moving progress bar, then installs", async () => {
    const { context, page } = await mainWindow({
      app_update: available,
    });
    await page.waitForSelector(panel);
    assert.equal(await page.textContent(`${panel} h2`), "Nouvelle version : 0.28.0");
    assert.deepEqual(await updateActions(page), ["check"]);
    await page.click(`${panel} summary`);
    assert.equal(await page.textContent(`${panel} .updates-notes p`), "Corrections du carrousel.");

    // Download and install answer from here on.
    await page.evaluate(() => {
      window.__fake.set("app_update", { $hold: "download", value: { status: "ready" } });
    });
    await page.click('[data-testid="update-install"]');
    const bar = `${panel} progress`;
    await page.waitForSelector(bar);
    assert.equal(await page.getAttribute(bar, "value"), null); // no size yet: indeterminate

    await push(page, "app:update-progress", { received: 1_572_864, total: null });
    await waitInPage(page, (selector) => document.querySelector(selector).textContent.includes("1,5 Mo"), `${panel} .update-progress`);
    await push(page, "app:update-progress", { received: 262_144, total: 1_048_576 });
    await waitInPage(page, (selector) => document.querySelector(selector).getAttribute("value") === "262144", bar);
    assert.equal(await page.getAttribute(bar, "max"), "1048576");
    assert.match(await page.textContent(`${panel} .update-progress`), /^Téléchargement de la mise à jour… 25 %$/);
    await push(page, "app:update-progress", { received: 786_432, total: 1_048_576 });
    await waitInPage(page, (selector) => document.querySelector(selector).getAttribute("value") === "786432", bar);
    assert.equal(await page.locator('[data-testid="update-install"]').isDisabled(), true);

    await page.evaluate(() => window.__fake.set("app_update", { $hold: "install", value: { status: "installing" } }));
    assert.equal(await release(page, "download"), 1);
    await waitForCalls(page, "app_update", undefined, 3);
    assert.deepEqual(await updateActions(page), ["check", "download", "install"]);
    // While the shell installs, a layer keeps the window's other controls out of reach.
    await page.waitForSelector(".update-wait-layer");
    assert.equal(await page.textContent(`${panel} [role="status"]`), "Sauvegarde et préparation de l’installation…");
    await assert.rejects(page.click('[data-testid="nav-settings"]', { timeout: 500 }));
    // The keyboard cannot reach them either, even on a control that has the focus.
    await page.evaluate(() => document.querySelector('[data-testid="nav-settings"]').focus());
    for (const key of ["Enter", " ", "Tab", "Enter"]) await page.keyboard.press(key);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await page.locator(".main-content.page-settings").count(), 0);
    await context.close();
  });

  it("refuses to install while the studio is live, and says why", async () => {
    const { snapshot } = await import("./fixtures.mjs");
    const { context, page } = await mainWindow({ app_update: available, "engine_request:snapshot": snapshot({ session_active: true }) });
    await page.waitForSelector(panel);
    await waitInPage(page, () => document.querySelector('[data-testid="update-install"]').disabled);
    assert.match(await page.textContent(panel), /Arrête le LIVE ou la simulation et termine les opérations en cours pour installer la mise à jour\./);
    await context.close();
  });

  it("« Plus tard » hides it outside the settings page until a check finds the update again", async () => {
    const { context, page } = await mainWindow({ app_update: available });
    await page.waitForSelector(panel);
    await page.getByRole("button", { name: "Plus tard" }).click();
    await page.waitForSelector(panel, { state: "detached" });

    await page.click('[data-testid="nav-settings"]');
    await page.waitForSelector(panel);
    assert.equal(await page.getByRole("button", { name: "Plus tard" }).count(), 0);
    await page.click('[data-testid="update-check"]');
    await waitForCalls(page, "app_update", undefined, 2);
    await page.getByRole("button", { name: "Plus tard" }).waitFor();
    await page.click('[data-testid="nav-live"]');
    await page.waitForSelector(panel);
    await context.close();
  });

  it("on the settings page shows a failed check; elsewhere a failure shows nothing", async () => {
    const failure = "Impossible de vérifier les mises à jour. Réessaie plus tard.";
    const { context, page } = await mainWindow({ app_update: { $error: failure } });
    await waitForCalls(page, "app_update");
    assert.equal(await page.locator(panel).count(), 0);
    await page.click('[data-testid="nav-settings"]');
    await page.waitForSelector(panel);
    assert.equal(await page.textContent(`${panel} [role="alert"]`), failure);
    await page.evaluate(() => window.__fake.set("app_update", { status: "current" }));
    await page.click('[data-testid="update-check"]');
    await waitInPage(page, (selector) => document.querySelector(selector).textContent.includes("L’application est à jour."), panel);
    assert.equal(await page.locator(`${panel} [role="alert"]`).count(), 0);
    await context.close();
  });

  it("in self-test mode checks nothing by itself", async () => {
    const { context, page } = await mainWindow({ smoke_mode: true, app_update: available });
    // Both the window and the panel ask; then nothing more may come.
    await waitForCalls(page, "smoke_mode", undefined, 2);
    await waitQuiet(page, 300);
    await page.click('[data-testid="nav-settings"]');
    await page.waitForSelector('[data-testid="update-check"]:not([disabled])');
    assert.deepEqual(await updateActions(page), []);
    await context.close();
  });
});
