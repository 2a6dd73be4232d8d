// Benchmark, not a test: the fusion carousel at 1080 × 1920 in Chromium's
// software renderer, rotating the studio's demo slides back to back with one
// transition. Prints the frame intervals measured by requestAnimationFrame
// while transitions run (p50, p95, max) and the DOM node count before and
// after, which must not grow from one step to the next.
//   node overlays/test/bench/fusion-transitions.mjs [--dist DIR] [--transition cube] [--steps 12] [--duration 700] [--trace 1]
import { loadavg } from "node:os";
import { launchBrowser, waitFor } from "../support/browser.mjs";
import { startStaticServer } from "../support/static-server.mjs";
import { demoSources } from "../../special/fusion/model.js";
import { traceStart, traceStop } from "./trace-summary.mjs";
import { benchOptions, DIST, percentile } from "./options.mjs";

const options = benchOptions({ dist: DIST, transition: "cube", steps: 12, duration: 700, trace: 0 });

const ids = ["likes-leaderboard", "top-gifters", "last-follow", "top-gift", "follow-alerts"];

const server = await startStaticServer(options.dist);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } });
  await page.goto(`${server.origin}/special/fusion/preview.html`);
  // The preview is the top document here, so it is its own parent.
  await page.evaluate(([settings, sources]) => postMessage({ type: "fusion:render", settings, sources }, location.origin), [
    { overlays: ids, width: 1080, height: 1920, interval: 300, transition: options.transition, transitionDuration: options.duration },
    demoSources(ids),
  ]);
  await waitFor(() => page.evaluate((count) => document.querySelectorAll('[data-ready="true"]').length === count, ids.length), { what: "slides ready", timeout: 60000 });
  const nodes = () => page.evaluate(() => document.getElementsByTagName("*").length);
  const before = await nodes();
  const intervals = [];
  const trace = options.trace ? await traceStart(page) : null;
  for (let step = 0; step < options.steps; step += 1) {
    const active = await page.evaluate(() => document.getElementById("stage").dataset.active);
    const measured = page.evaluate(
      () =>
        new Promise((done) => {
          const times = [];
          const tick = (time) => {
            times.push(time);
            const running = document.getAnimations().some((animation) => animation.effect?.target?.classList?.contains("slide"));
            if (running || times.length < 3) requestAnimationFrame(tick);
            else done(times.slice(1).map((value, index) => value - times[index]));
          };
          requestAnimationFrame(tick);
          postMessage({ type: "fusion:control", action: "next" }, location.origin);
        }),
    );
    intervals.push(...(await measured));
    await waitFor(() => page.evaluate((old) => document.getElementById("stage").dataset.active !== old, active), { what: `step ${step}` });
  }
  const summary = trace ? await traceStop(trace, { top: 40 }) : [];
  const after = await nodes();
  const sorted = [...intervals].sort((a, b) => a - b);
  console.log(`transition ${options.transition}, ${options.duration} ms, ${options.steps} steps, 1080x1920`);
  console.log(`frame interval ms: p50 ${percentile(sorted, 50).toFixed(2)}, p95 ${percentile(sorted, 95).toFixed(2)}, max ${sorted.at(-1).toFixed(2)} (${sorted.length} frames)`);
  console.log(`DOM nodes of the carousel page: ${before} before, ${after} after`);
  console.log(`load average (1 min) ${loadavg()[0].toFixed(2)}`);
  for (const line of summary) console.log(line);
} finally {
  await browser.close();
  await server.close();
}
