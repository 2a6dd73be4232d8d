// Benchmark, not a test: one universe card played whole at 1080 × 1920 in
// Chromium's software renderer. Prints the page's frame intervals (p50, p95,
// max, from requestAnimationFrame), the effects' own draw times (mean, p95,
// max) and their frame cap at the end, and the portrait's render times.
// With --trace 1 a Chromium trace of the card's run is summed per thread and
// event (trace-summary), to tell script from raster and compositing.
//   node overlays/test/bench/universe-card.mjs [--scale 2.5] [--trace 1]
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, waitFor } from "../support/browser.mjs";
import { startStaticServer } from "../support/static-server.mjs";
import { traceStart, traceStop } from "./trace-summary.mjs";
import { benchOptions, percentile } from "./options.mjs";

const options = benchOptions({ scale: 2.5, trace: 0 });

const server = await startStaticServer(join(dirname(fileURLToPath(import.meta.url)), "..", ".."));
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } });
  await page.goto(`${server.origin}/__harness__/universe.html`);
  await page.waitForFunction(() => window.universeHost !== undefined);
  const trace = options.trace ? await traceStart(page) : null;
  await page.evaluate((scale) => {
    const { universe } = window.universeHost;
    window.frameGaps = [];
    let last = null;
    const tick = (stamp) => {
      if (last !== null) window.frameGaps.push(stamp - last);
      last = stamp;
      if (universe.state.phase !== "ended") requestAnimationFrame(tick);
    };
    universe.activate(true);
    universe.configure({ x: 50, y: 50, scale, streamer: "bench" }, { viewer_username: "bench_viewer", likes_count: 21540, comments_count: 342, points_balance: 124580 });
    universe.subscribe(({ phase }) => {
      if (phase === "playing") requestAnimationFrame(tick);
    });
    universe.play();
  }, options.scale);
  await waitFor(() => page.evaluate(() => window.universeHost.universe.state.phase === "ended"), { timeout: 60000, what: "the card's end" });
  const summary = trace ? await traceStop(trace, { top: 40 }) : [];
  const result = await page.evaluate(() => ({ gaps: window.frameGaps, state: window.universeHost.universe.state }));
  const gaps = result.gaps.slice().sort((a, b) => a - b);
  const { vfx, portrait } = result.state;
  console.log(`frames ${gaps.length}: interval p50 ${percentile(gaps, 50).toFixed(2)} ms, p95 ${percentile(gaps, 95).toFixed(2)} ms, max ${gaps.at(-1).toFixed(2)} ms`);
  console.log(`effects: ${vfx.frames} draws, mean ${vfx.averageMs.toFixed(2)} ms, p95 ${vfx.p95Ms.toFixed(2)} ms, max ${vfx.maxMs.toFixed(2)} ms, cap ${vfx.fpsLimit} fps, raster edge ${vfx.maxEdge}`);
  console.log(`portrait: ${portrait.updates} renders, mean ${portrait.averageMs.toFixed(3)} ms, max ${portrait.maxMs.toFixed(3)} ms`);
  console.log(`load average (1 min) ${loadavg()[0].toFixed(2)}`);
  for (const line of summary) console.log(line);
} finally {
  await browser.close();
  await server.close();
}
