// The viewers page and the two viewer-tool windows against a fake shell whose
// engine keeps accounts, pending operations and applied operation ids in the
// page, and can lose a reply after it has applied the operation.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable } from "./fixtures.mjs";
import { installViewerEngine } from "./viewer-engine.mjs";
import { callsOf, openView, push, release, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const FR_SPACE = "\u202f"; // French digit groups
const fr = (digits) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, FR_SPACE);

async function toolWindow(kind, { locale = "fr-FR", bridge = true } = {}) {
  const context = await harness.browser.newContext({ locale });
  await context.addInitScript(installViewerEngine);
  const label = `viewer-${kind}`;
  const page = await openView(context, harness.url, {
    hash: `#${label}`,
    bridge: bridge ? { label, table: baseTable() } : null,
    width: 1000,
    height: 800,
  });
  if (bridge) await waitInPage(page, () => document.querySelector('[data-testid="viewer-streamer"]')?.value === "korrin");
  await waitIdle(page);
  return { context, page };
}

const waitIdle = (page) => waitInPage(page, () => !document.querySelector(".viewer-progress"));
const text = (page, selector) => page.locator(selector).first().textContent();
const viewerCalls = async (page) => (await callsOf(page, "viewer_request")).map((call) => call.args.data);
const engineState = (page) =>
  page.evaluate(() => ({
    balances: Object.fromEntries(window.__viewerEngine.accounts.slice(0, 2).map((a) => [a.viewer_username, a.points_balance])),
    pending: window.__viewerEngine.pending.length,
    merges: window.__viewerEngine.merges,
  }));
const loseNext = (page, action) => page.evaluate((action) => (window.__viewerEngine.lose = action), action);

async function search(page, side, query) {
  await page.fill(`[data-testid="viewer-${side}-query"]`, query);
  await page.click(`[data-testid="viewer-${side}-search"]`);
  await waitIdle(page);
}

async function creditReview(page, amount) {
  await search(page, "first", "alpha");
  await page.fill('[data-testid="viewer-amount"]', amount);
  await page.click('[data-testid="viewer-review-credit"]');
}

describe("viewers page", () => {
  it("opens each tool once at a time through the shell", async () => {
    const context = await harness.browser.newContext({ locale: "fr-FR" });
    const table = baseTable({ open_viewer_tool: { $hold: "open", value: null } });
    const page = await openView(context, harness.url, { bridge: { label: "main", table } });
    await page.click('[data-testid="nav-viewers"]');
    await page.waitForSelector('[data-testid="viewer-management"]');
    await page.click('[data-testid="open-viewer-merge"]');
    await waitInPage(page, () => document.querySelector('[data-testid="open-viewer-points"]').disabled);
    assert.equal(await release(page, "open"), 1);
    await waitInPage(page, () => !document.querySelector('[data-testid="open-viewer-points"]').disabled);
    await page.click('[data-testid="open-viewer-points"]');
    await release(page, "open");
    const calls = await waitForCalls(page, "open_viewer_tool", undefined, 2);
    assert.deepEqual(
      calls.map((call) => call.args),
      [{ kind: "merge" }, { kind: "points" }],
    );
    await context.close();
  });
});

describe("points window", () => {
  it("shows numbers above 2^53 exactly and refuses bad amounts before sending", async () => {
    const { context, page } = await toolWindow("points");
    await search(page, "first", "alpha");
    const result = await text(page, ".viewer-result.selected");
    assert.match(result, /ID TikTok : 9007199254740993/);
    assert.ok(result.includes(fr("9007199254741035")), result);
    for (const [amount, error] of [
      ["0", "Le montant doit être compris entre 1 et 9 223 372 036 854 775 807 points."],
      ["-5", "Saisis un nombre entier de points strictement positif."],
      ["2.5", "Saisis un nombre entier de points strictement positif."],
      ["1 000", "Saisis un nombre entier de points strictement positif."],
      ["9223372036854775000", "Le nouveau solde dépasserait la capacité de stockage. Réduis le montant."],
    ]) {
      await page.fill('[data-testid="viewer-amount"]', amount);
      await page.click('[data-testid="viewer-review-credit"]');
      assert.equal(await text(page, ".banner.error"), error);
      assert.equal(await page.locator(".viewer-confirmation").count(), 0);
    }
    assert.deepEqual((await viewerCalls(page)).map((data) => data.action), ["context", "search"]);
    await context.close();
  });

  it("a credit whose reply is lost is listed, resumed, and raises the balance once", async () => {
    const { context, page } = await toolWindow("points");
    await creditReview(page, "10");
    const review = await text(page, ".viewer-confirmation");
    assert.ok(review.includes(`solde estimé après ajout : ${fr("9007199254741045")} points.`), review);
    await loseNext(page, "credit");
    await page.click('[data-testid="viewer-confirm"]');
    await page.waitForSelector(".viewer-pending-row");
    await waitIdle(page);
    assert.match(await text(page, ".banner.error"), /^\[IPC_TIMEOUT\]/);
    assert.ok(await page.locator('[data-testid="viewer-first-query"]').isDisabled(), "form closed while a credit is pending");
    assert.match(await text(page, ".viewer-pending-row"), /@alpha · \+10 points chez @korrin/);

    await page.locator(".viewer-pending-row button").first().click();
    assert.equal(await text(page, ".viewer-confirmation h2"), "Vérifier l’envoi en attente");
    await page.click('[data-testid="viewer-confirm"]');
    await page.waitForSelector(".banner.notice");
    assert.equal(
      await text(page, ".banner.notice"),
      `Envoi déjà effectué, vérifié sans double crédit : +10 à @alpha. Solde actuel : ${fr("9007199254741045")} points.`,
    );
    assert.equal(await page.locator(".viewer-pending").count(), 0);
    assert.ok(await page.locator('[data-testid="viewer-first-query"]').isEnabled());
    assert.deepEqual(await engineState(page), { balances: { alpha: "9007199254741045", beta: "0" }, pending: 0, merges: 0 });
    const moving = (await viewerCalls(page)).filter((data) => ["credit", "retry"].includes(data.action));
    assert.deepEqual(moving, [
      { action: "credit", streamer: "korrin", viewer_account_id: "1", amount: "10" },
      { action: "retry", operation_id: "op-1" },
    ]);
    await context.close();
  });

  it("cancels a pending credit: a lost cancellation keeps it, applied and unapplied ones say which", async () => {
    const { context, page } = await toolWindow("points");
    const cancel = async () => {
      await page.click('[data-testid="viewer-cancel-pending"]');
      await page.waitForSelector('[data-testid="viewer-cancel-confirmation"]');
      await page.click('[data-testid="viewer-confirm-cancel"]');
      await waitIdle(page);
    };

    await loseNext(page, "credit-unapplied");
    await creditReview(page, "11");
    await page.click('[data-testid="viewer-confirm"]');
    await page.waitForSelector(".viewer-pending-row");
    await waitIdle(page);
    await loseNext(page, "cancel_credit!");
    await cancel();
    assert.equal(await page.locator(".viewer-pending-row").count(), 1, "a lost cancellation keeps the pending credit");
    await cancel();
    assert.equal(await text(page, ".banner.notice"), "Envoi annulé : les 11 points ne seront pas ajoutés à @alpha.");
    assert.equal(await page.locator(".viewer-pending-row").count(), 0);
    assert.ok(await page.locator('[data-testid="viewer-first-query"]').isEnabled());

    await loseNext(page, "credit");
    await creditReview(page, "12");
    await page.click('[data-testid="viewer-confirm"]');
    await page.waitForSelector(".viewer-pending-row");
    await waitIdle(page);
    await cancel();
    assert.match(await text(page, ".banner.notice"), /^Envoi déjà effectué : 12 points ont été ajoutés à @alpha\./);
    assert.deepEqual((await engineState(page)).balances.alpha, "9007199254741047");
    await context.close();
  });

  it("shows the shell's text when the window may not close yet", async () => {
    const { context, page } = await toolWindow("points");
    await push(page, "viewer:busy", "Attends la fin de l’opération de gestion viewers avant de fermer cette fenêtre.");
    await waitInPage(page, () => document.querySelector(".banner.error")?.textContent.includes("Attends la fin"));
    await context.close();
  });

  it("says how many results it keeps", async () => {
    const { context, page } = await toolWindow("points");
    await search(page, "first", "v");
    assert.equal(await page.locator(".viewer-result").count(), 40);
    assert.equal(await text(page, ".viewer-results .field-note"), "40 résultats maximum. Affine le pseudo si nécessaire.");
    await context.close();
  });
});

describe("merge window", () => {
  it("merges with the reviewed choices, and a lost reply is resumed without a second merge", async () => {
    const { context, page } = await toolWindow("merge");
    await search(page, "first", "alpha");
    await search(page, "second", "beta");
    assert.match(await text(page, ".viewer-results >> nth=1"), /Pseudo à confirmer/);
    await page.click('[data-testid="viewer-preview"]');
    await page.waitForSelector(".viewer-preview-table");
    await page.check('input[name="preserve"][value="2"]');
    await page.selectOption('[data-testid="viewer-final-username"]', "alpha");
    const cardRow = page.locator(".viewer-preview-table tr", { has: page.locator("th", { hasText: "Type de carte" }) });
    assert.match(await cardRow.textContent(), /water$/);
    const pointsRow = await page.locator(".viewer-preview-table tbody tr").first().textContent();
    assert.ok(pointsRow.endsWith(fr("9007199254741035")), pointsRow);
    await page.click('[data-testid="viewer-review-merge"]');
    assert.match(await text(page, ".viewer-confirmation"), /deviennent un seul compte : @alpha\.Attributs conservés : @beta\./);

    await loseNext(page, "merge");
    await page.click('[data-testid="viewer-confirm"]');
    await page.waitForSelector('[data-testid="pending-merge"]');
    await waitIdle(page);
    assert.ok(await page.locator('[data-testid="viewer-preview"]').isDisabled());
    await page.locator('[data-testid="pending-merge"] button').click();
    await page.waitForSelector(".banner.notice");
    assert.equal(
      await text(page, ".banner.notice"),
      `Fusion déjà effectuée, vérifiée sans double fusion : @alpha. ${fr("9007199254741035")} points. Sauvegarde conservée sur le serveur.`,
    );
    assert.equal((await engineState(page)).merges, 1);
    const merges = (await viewerCalls(page)).filter((data) => data.action.includes("merge"));
    assert.deepEqual(merges, [
      { action: "merge", plan_id: "m-1", preserve_id: "2", final_username: "alpha" },
      { action: "retry_merge", plan_id: "m-1" },
    ]);

    await page.click("text=Télécharger la sauvegarde");
    await waitInPage(page, () => document.querySelector(".banner.notice")?.textContent.startsWith("Sauvegarde téléchargée"));
    assert.equal(await text(page, ".banner.notice"), "Sauvegarde téléchargée : /home/lea/.tiktoklive_app/viewer-merges/korrin/7.json");
    assert.equal(await page.locator("text=Télécharger la sauvegarde").count(), 0);
    await page.click("text=Ouvrir les sauvegardes");
    await waitForCalls(page, "viewer_request", undefined, 9);
    assert.equal((await viewerCalls(page)).at(-1).action, "backups");
    await context.close();
  });

  it("refuses to preview with one account chosen", async () => {
    const { context, page } = await toolWindow("merge");
    await search(page, "first", "alpha");
    await page.fill('[data-testid="viewer-second-query"]', "be");
    await page.click('[data-testid="viewer-preview"]');
    assert.equal(await text(page, ".banner.error"), "Choisis les deux comptes dans les résultats de recherche.");
    assert.deepEqual((await viewerCalls(page)).map((data) => data.action), ["context", "search"]);
    await context.close();
  });

  it("reads in English with English number groups", async () => {
    const { context, page } = await toolWindow("merge", { locale: "en-US" });
    assert.equal(await text(page, "h1"), "Merge accounts");
    assert.equal(await page.title(), "Merge accounts · Brindle");
    await search(page, "first", "alpha");
    assert.match(await text(page, ".viewer-result.selected"), /@alpha · TikTok ID: 9007199254740993.*9,007,199,254,741,035 points/);
    await context.close();
  });
});

describe("outside the studio", () => {
  it("shows the preview notice and sends nothing", async () => {
    for (const kind of ["points", "merge"]) {
      const { context, page } = await toolWindow(kind, { bridge: false });
      assert.equal(
        await text(page, ".banner.preview"),
        "Aperçu de l’interface. La gestion viewers est disponible dans l’application de bureau.",
      );
      assert.ok(await page.locator('[data-testid="viewer-first-query"]').isDisabled());
      assert.equal(await page.locator(".viewer-progress").count(), 0);
      await context.close();
    }
  });
});
