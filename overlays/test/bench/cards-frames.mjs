// Benchmark, not a test: the viewer cards page at 1080 × 1920 in Chromium's
// software renderer.
// 1. Frame time while a diamond premium card with every effect rests on stage
//    (particles 150, glow and facets at their strongest): requestAnimationFrame
//    intervals and the game's own step-to-render time (performance marks),
//    p50 / p95 / max.
// 2. Memory over 1,000 consecutive cards shown as fast as the page takes them:
//    JSHeapUsedSize and Nodes (CDP Performance.getMetrics, after a garbage
//    collection) every 100 cards.
// With --trace 1 a Chromium trace of the frame-time run is summed per thread
// and event (trace-summary), to tell script from raster and compositing.
//   node overlays/test/bench/cards-frames.mjs [--seconds 8] [--cards 1000] [--renderer webgl|canvas] [--trace 1] [--dist DIR]
import { loadavg } from "node:os";
import { launchBrowser, waitFor } from "../support/browser.mjs";
import { startStaticServer } from "../support/static-server.mjs";
import { traceStart, traceStop } from "./trace-summary.mjs";
import { benchOptions, DIST, percentile } from "./options.mjs";

const options = benchOptions({ seconds: 8, cards: 1000, renderer: "webgl", trace: 0, dist: DIST });

const summary = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return `p50 ${percentile(sorted, 50).toFixed(2)} ms, p95 ${percentile(sorted, 95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms (${sorted.length} frames)`;
};

const server = await startStaticServer(options.dist);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } });
  const renderer = options.renderer === "canvas" ? "&renderer=canvas" : "";
  await page.goto(`${server.origin}/cards/preview.html?test=1&x=50&y=50&scale=2.5&particles=150&diamondGlow=100&diamondFacetIntensity=300${renderer}`);
  await waitFor(() => page.evaluate(() => Boolean(window.cardsOverlay?.scene?.card)), { what: "the resting card", timeout: 120000 });
  const diamond = { viewer_username: "bench_viewer", points_balance: 124580, likes_count: 21540, comments_count: 342, is_premium: true, card_settings: { is_diamond: true } };
  await page.evaluate((viewer) => window.cardsOverlay.scene.show(viewer, true), diamond);
  const trace = options.trace ? await traceStart(page) : null;
  const frames = await page.evaluate((seconds) => new Promise((resolve) => {
    const { game } = window.cardsOverlay;
    const gaps = [];
    const work = [];
    const onStep = () => performance.mark("cards-step");
    const onRender = () => {
      performance.mark("cards-rendered");
      work.push(performance.measure("cards-frame", "cards-step", "cards-rendered").duration);
    };
    game.events.on("prestep", onStep);
    game.events.on("postrender", onRender);
    let last = null;
    const end = performance.now() + seconds * 1000;
    const tick = (stamp) => {
      if (last !== null) gaps.push(stamp - last);
      last = stamp;
      if (stamp < end) requestAnimationFrame(tick);
      else {
        game.events.off("prestep", onStep);
        game.events.off("postrender", onRender);
        resolve({ gaps, work, effects: window.cardsOverlay.effects });
      }
    };
    requestAnimationFrame(tick);
  }), options.seconds);
  console.log(`effects: ${JSON.stringify(frames.effects)}`);
  // The machine's load beside the numbers: a busy machine stretches them.
  console.log(`load average (1 min) ${loadavg()[0].toFixed(2)}`);
  console.log(`frame interval: ${summary(frames.gaps)}`);
  console.log(`game step + render: ${summary(frames.work)}`);
  if (trace) for (const line of await traceStop(trace, { top: Number(process.env.TRACE_TOP ?? 40) })) console.log(line);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const sample = async (label) => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? NaN;
    console.log(`${label}: JSHeapUsedSize ${(value("JSHeapUsedSize") / 1048576).toFixed(2)} MiB, Nodes ${value("Nodes")}`);
  };
  await sample("cards 0");
  const looks = [
    { card_settings: { is_diamond: true }, is_premium: true },
    { is_holographic: true, card_type: "fire" },
    { is_holographic: true, card_settings: { is_gold: true } },
    { card_type: "water", card_settings: { border_color: "rouge" } },
    { card_type: "dark", is_premium: true },
  ];
  for (let done = 0; done < options.cards; done += 100) {
    await page.evaluate(async ([from, count, variants]) => {
      for (let i = from; i < from + count; i += 1) {
        await window.cardsOverlay.scene.show({ viewer_username: `viewer_${i}`, points_balance: i, likes_count: 2 * i, comments_count: 3 * i, ...variants[i % variants.length] }, true);
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
    }, [done, Math.min(100, options.cards - done), looks]);
    await sample(`cards ${Math.min(options.cards, done + 100)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
