// Renders the viewers page and both viewer-tool windows in each of their states
// (start, results and review, pending after a lost reply, cancellation, done,
// browser preview) with a fake shell, in both languages and themes, into
// $BRINDLE_SHOTS (default /tmp/brindle-viewer-shots).
import { mkdirSync } from "node:fs";
import { baseTable } from "./fixtures.mjs";
import { openView, startHarness, waitInPage } from "./harness.mjs";
import { installViewerEngine } from "./viewer-engine.mjs";

const out = process.env.BRINDLE_SHOTS ?? "/tmp/brindle-viewer-shots";
mkdirSync(out, { recursive: true });

const idle = (page) => waitInPage(page, () => !document.querySelector(".viewer-progress"));
const lose = (page, action) => page.evaluate((action) => (window.__viewerEngine.lose = action), action);

async function search(page, side, query) {
  await page.fill(`[data-testid="viewer-${side}-query"]`, query);
  await page.click(`[data-testid="viewer-${side}-search"]`);
  await idle(page);
}

async function tool(context, kind, bridge = true) {
  const label = `viewer-${kind}`;
  const page = await openView(context, harness.url, {
    hash: `#${label}`,
    bridge: bridge ? { label, table: baseTable() } : null,
    width: 1000,
    height: 800,
  });
  if (bridge) await waitInPage(page, () => document.querySelector('[data-testid="viewer-streamer"]')?.value === "korrin");
  await idle(page);
  return page;
}

const harness = await startHarness();
const shots = [];
try {
  for (const theme of ["dark", "light"]) {
    for (const language of ["fr", "en"]) {
      const context = await harness.browser.newContext({ locale: language === "fr" ? "fr-FR" : "en-GB" });
      await context.addInitScript(
        ([theme, language]) => {
          localStorage.setItem("brindle.theme", theme);
          localStorage.setItem("brindle.language", language);
        },
        [theme, language],
      );
      await context.addInitScript(installViewerEngine);
      const shot = async (page, name) => {
        const path = `${out}/${name}-${theme}-${language}.png`;
        await page.screenshot({ path, fullPage: true });
        shots.push(path);
      };

      const main = await openView(context, harness.url, { bridge: { label: "main", table: baseTable() }, width: 900, height: 660 });
      await main.click('[data-testid="nav-viewers"]');
      await main.waitForSelector('[data-testid="viewer-management"]');
      await shot(main, "viewers-page");
      await main.close();

      const points = await tool(context, "points");
      await shot(points, "points-start");
      await search(points, "first", "alpha");
      await points.fill('[data-testid="viewer-amount"]', "10");
      await points.click('[data-testid="viewer-review-credit"]');
      await shot(points, "points-review");
      await lose(points, "credit");
      await points.click('[data-testid="viewer-confirm"]');
      await points.waitForSelector(".viewer-pending-row");
      await idle(points);
      await shot(points, "points-pending");
      await points.click('[data-testid="viewer-cancel-pending"]');
      await shot(points, "points-cancelling");
      await points.click("text=" + (language === "fr" ? "Conserver l’envoi" : "Keep the addition"));
      await points.locator(".viewer-pending-row button").first().click();
      await shot(points, "points-resume-review");
      await points.click('[data-testid="viewer-confirm"]');
      await points.waitForSelector(".banner.notice");
      await shot(points, "points-done");
      await search(points, "first", "v");
      await shot(points, "points-forty-results");
      await points.close();

      const merge = await tool(context, "merge");
      await shot(merge, "merge-start");
      await search(merge, "first", "alpha");
      await search(merge, "second", "beta");
      await merge.click('[data-testid="viewer-preview"]');
      await merge.waitForSelector(".viewer-preview-table");
      await idle(merge);
      await shot(merge, "merge-preview");
      await merge.click('[data-testid="viewer-review-merge"]');
      await shot(merge, "merge-review");
      await lose(merge, "merge");
      await merge.click('[data-testid="viewer-confirm"]');
      await merge.waitForSelector('[data-testid="pending-merge"]');
      await idle(merge);
      await shot(merge, "merge-pending");
      await merge.locator('[data-testid="pending-merge"] button').click();
      await merge.waitForSelector(".banner.notice");
      await idle(merge);
      await shot(merge, "merge-done");
      await merge.close();

      for (const kind of ["points", "merge"]) {
        const preview = await tool(context, kind, false);
        await shot(preview, `${kind}-browser-preview`);
        await preview.close();
      }
      await context.close();
    }
  }
} finally {
  await harness.close();
}
console.log(shots.join("\n"));
