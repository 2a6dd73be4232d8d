// Renders the fusion carousel and a frame from the middle of each transition
// into PNGs for a person to look at.
//   node overlays/test/fusion-frames.mjs [out-dir]     (after the front-end build)
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, waitFor } from "./support/browser.mjs";
import { startStaticServer } from "./support/static-server.mjs";
import { demoSources } from "../special/fusion/model.js";
import schema from "../special/fusion/schema.js";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");
const out = process.argv[2] ?? "/tmp/brindle-fusion";
mkdirSync(out, { recursive: true });
const ids = ["top-gift", "last-follow", "likes-leaderboard", "top-gifters", "follow-alerts"];

const server = await startStaticServer(dist);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 960, height: 640 } });
  await page.goto(`${server.origin}/special/fusion/preview.html`);
  // Opened top-level, the page is its own parent and takes the editor's messages from itself.
  const render = (transition) =>
    page.evaluate(([settings, sources]) => window.postMessage({ type: "fusion:render", settings, sources }, location.origin),
      [{ overlays: ids, interval: 300, transition, transitionDuration: 1000 }, demoSources(ids)]);
  await render("none");
  await waitFor(() => page.evaluate((count) => document.querySelectorAll('[data-ready="true"]').length === count, ids.length), { what: "slides ready", timeout: 30000 });
  await page.waitForTimeout(1500);
  await page.screenshot({ path: join(out, "fusion.png") });
  for (const transition of schema.transitions.filter((name) => name !== "none")) {
    await render(transition);
    await page.evaluate(() => window.postMessage({ type: "fusion:control", action: "next" }, location.origin));
    await waitFor(() => page.evaluate(() => document.getAnimations().filter((a) => a.effect?.target?.classList?.contains("slide")).length === 2), { what: transition });
    await page.evaluate(() => {
      for (const animation of document.getAnimations()) {
        if (!animation.effect?.target?.classList?.contains("slide")) continue;
        animation.pause();
        animation.currentTime = 420;
      }
    });
    await page.screenshot({ path: join(out, `fusion-${transition}.png`) });
    await page.evaluate(() => document.getAnimations().forEach((a) => a.effect?.target?.classList?.contains("slide") && a.finish()));
    await waitFor(() => page.evaluate(() => document.getAnimations().filter((a) => a.effect?.target?.classList?.contains("slide")).length === 0), { what: `${transition} end` });
  }
} finally {
  await browser.close();
  await server.close();
}
