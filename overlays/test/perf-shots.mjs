// Renders, at 1080 × 1920, a frame from the middle of every fusion transition
// and the universe card at several clip times, into PNGs for a person to
// compare before and after a change to how they are drawn.
//   node overlays/test/perf-shots.mjs [out-dir] [dist-dir]     (after the front-end build)
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, waitFor } from "./support/browser.mjs";
import { startStaticServer } from "./support/static-server.mjs";
import { demoSources } from "../special/fusion/model.js";
import schema from "../special/fusion/schema.js";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? "/tmp/brindle-overlay-shots/perf";
mkdirSync(out, { recursive: true });
const ids = ["top-gift", "last-follow", "likes-leaderboard", "top-gifters", "follow-alerts"];
const viewport = { width: 1080, height: 1920 };
const onSlides = (animation) => animation.effect?.target?.closest?.(".slide") !== null;

const browser = await launchBrowser();
const dist = await startStaticServer(process.argv[3] ?? join(here, "..", "..", "dist"));
const sources = await startStaticServer(join(here, ".."));
try {
  const page = await browser.newPage({ viewport });
  await page.goto(`${dist.origin}/special/fusion/preview.html`);
  // Opened top-level, the page is its own parent and takes the editor's messages from itself.
  const render = (transition) =>
    page.evaluate(([settings, list]) => window.postMessage({ type: "fusion:render", settings, sources: list }, location.origin),
      [{ overlays: ids, width: 1080, height: 1920, interval: 300, transition, transitionDuration: 1000 }, demoSources(ids)]);
  // The carousel is transparent; a dark backdrop, as a stream would give it,
  // instead of the browser's white, so the shots show what a viewer sees.
  await page.addStyleTag({ content: "html { background: #1d2129; }" });
  await render("none");
  await waitFor(() => page.evaluate((count) => document.querySelectorAll('[data-ready="true"]').length === count, ids.length), { what: "slides ready", timeout: 60000 });
  for (const transition of schema.transitions.filter((name) => name !== "none")) {
    await render(transition);
    await page.evaluate(() => window.postMessage({ type: "fusion:control", action: "next" }, location.origin));
    await waitFor(() => page.evaluate((source) => document.getAnimations().some(new Function(`return ${source}`)()), onSlides.toString()), { what: transition });
    for (const at of [300, 500]) {
      await page.evaluate(([time, source]) => {
        const mine = new Function(`return ${source}`)();
        for (const animation of document.getAnimations().filter(mine)) {
          animation.pause();
          animation.currentTime = time;
        }
      }, [at, onSlides.toString()]);
      await page.screenshot({ path: join(out, `fusion-${transition}-${at}.png`) });
    }
    await page.evaluate((source) => document.getAnimations().filter(new Function(`return ${source}`)()).forEach((a) => a.finish()), onSlides.toString());
    await waitFor(() => page.evaluate((source) => !document.getAnimations().some(new Function(`return ${source}`)()), onSlides.toString()), { what: `${transition} end` });
  }

  const card = await browser.newPage({ viewport });
  await card.goto(`${sources.origin}/__harness__/universe.html`);
  await card.waitForFunction(() => window.universeHost !== undefined);
  await card.evaluate(() => {
    const { universe } = window.universeHost;
    universe.activate(true);
    universe.configure({ x: 50, y: 50, scale: 2.5, streamer: "shots" }, { viewer_username: "shots_viewer", likes_count: 21540, comments_count: 342, points_balance: 124580 });
    universe.play();
  });
  await waitFor(() => card.evaluate(() => window.universeHost.universe.state.phase === "playing"), { timeout: 60000, what: "the card playing" });
  // Taken as soon as the clip passes each time. A full-size screenshot on a
  // software renderer takes seconds, longer than the clip has left, so the
  // clip is paused for each one (every layer draws on the clip's clock and
  // holds its last frame while paused) and then played on; otherwise the
  // card has ended and slid away before the later shots are taken.
  const clip = (action) => card.evaluate((what) => document.querySelector("#universe-preview video")[what](), action);
  for (const time of [0.8, 2, 4.2, 6.8, 9]) {
    await waitFor(() => card.evaluate((at) => window.universeHost.universe.state.currentTime >= at, time), { timeout: 60000, what: `clip time ${time}` });
    await clip("pause");
    // One painted frame after the pause, so the portrait and counters have rendered it.
    await card.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await card.screenshot({ path: join(out, `universe-${time.toFixed(1)}s.png`) });
    await clip("play");
  }
} finally {
  await browser.close();
  await dist.close();
  await sources.close();
}
console.log(`shots in ${out}`);
