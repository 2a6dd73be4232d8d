// Benchmark, not a test: the last follow page's continuous particle layer at
// 1920 × 1080 in Chromium's software renderer. Prints the frame intervals
// (p50, p95, max), the main thread's work per frame (the renderer's
// BeginMainFrame, which runs the page's frame callback and rasterises the
// canvas; p50, p95) and the share of the main thread the page keeps busy.
//   node overlays/test/bench/last-follow-embers.mjs [--dist DIR] [--seconds N] [--preset embers] [--count 150] [--size 12]
import { launchBrowser } from "../support/browser.mjs";
import { startStaticServer } from "../support/static-server.mjs";
import { benchOptions, DIST, percentile } from "./options.mjs";

const options = benchOptions({ dist: DIST, seconds: 10, preset: "embers", count: 150, size: 12 });


const server = await startStaticServer(options.dist);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.goto(`${server.origin}/follows/last-follow/preview.html`);
  // The preview is the top document here, so it is its own parent.
  await page.evaluate((settings) => postMessage({ type: "follow:settings", settings }, location.origin), {
    particlePreset: options.preset,
    particleCount: options.count,
    particleSize: options.size,
  });
  await page.waitForFunction(() => !document.getElementById("particles").hidden);
  await page.waitForTimeout(1000);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((metric) => [metric.name, metric.value]));
  await browser.startTracing(page, { categories: ["cc", "blink", "devtools.timeline"] });
  const start = await busy();
  const intervals = await page.evaluate(
    (seconds) =>
      new Promise((done) => {
        const times = [];
        const tick = (time) => {
          times.push(time);
          if (time - times[0] < seconds * 1000) requestAnimationFrame(tick);
          else done(times.slice(1).map((value, index) => value - times[index]));
        };
        requestAnimationFrame(tick);
      }),
    options.seconds,
  );
  const end = await busy();
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const work = events.filter((event) => event.name === "ProxyMain::BeginMainFrame" && event.ph === "X").map((event) => event.dur / 1000).sort((a, b) => a - b);

  const sorted = [...intervals].sort((a, b) => a - b);
  const wall = end.Timestamp - start.Timestamp;
  const main = (end.TaskDuration - start.TaskDuration) / wall;
  console.log(`preset ${options.preset}, ${options.count} particles of size ${options.size}, 1920x1080, ${options.seconds} s`);
  console.log(`frames ${intervals.length} (${(intervals.length / wall).toFixed(1)} per s)`);
  console.log(`frame interval ms: p50 ${percentile(sorted, 50).toFixed(2)}, p95 ${percentile(sorted, 95).toFixed(2)}, max ${sorted.at(-1).toFixed(2)}`);
  if (work.length > 0) console.log(`main-thread work per frame ms: p50 ${percentile(work, 50).toFixed(2)}, p95 ${percentile(work, 95).toFixed(2)}, max ${work.at(-1).toFixed(2)} (${work.length} frames)`);
  console.log(`main thread busy: ${(main * 100).toFixed(0)} %`);
} finally {
  await browser.close();
  await server.close();
}
