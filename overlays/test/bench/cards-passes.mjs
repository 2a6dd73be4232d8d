// Benchmark, not a test: where a diamond card's frame time goes, layer by
// layer. The bench card of cards-frames.mjs rests on stage while each of its
// effects in turn is hidden (then the whole card), and every variant reports
// its requestAnimationFrame intervals and the CPU time that Chromium's
// processes spent per frame (the GPU process is SwiftShader's work). All
// variants run twice, interleaved, since a shared machine drifts.
//   node overlays/test/bench/cards-passes.mjs [webgl|canvas] [seconds] [variant,variant...]
// The environment variable SCALE sets the card's scale (2.5 by default).
import { readdirSync, readFileSync } from "node:fs";
import { launchBrowser, waitFor } from "../support/browser.mjs";
import { startStaticServer } from "../support/static-server.mjs";
import { DIST as dist, percentile } from "./options.mjs";
const renderer = process.argv[2] === "canvas" ? "&renderer=canvas" : "";
const seconds = Number(process.argv[3] ?? 3);
const only = process.argv[4] ? process.argv[4].split(",") : null;

// CPU seconds of every process started from this one, by Chromium process
// type. A process may end while it is read: it is then left out.
function cpu() {
  const processes = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const command = readFileSync(`/proc/${name}/cmdline`, "utf8");
      processes.set(Number(name), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), type: /--type=([a-z-]+)/.exec(command)?.[1] ?? "browser" });
    } catch {
      // Gone meanwhile.
    }
  }
  const mine = new Set([process.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, entry] of processes) if (!mine.has(pid) && mine.has(entry.parent)) {
      mine.add(pid);
      grew = true;
    }
  }
  const seconds = {};
  for (const pid of mine) {
    const entry = processes.get(pid);
    if (entry && pid !== process.pid) seconds[entry.type] = (seconds[entry.type] ?? 0) + entry.ticks / 100;
  }
  return seconds;
}

const variants = {
  all: [], noAura: ["diamond-aura"], noFrame: ["diamond-frame"], noParticles: ["diamond-particles"], noGlints: ["diamond-glint"],
  noPremium: ["premium"], noAvatar: ["viewer-avatar"], noText: ["viewer-name", "viewer-stats"], noCard: ["*"],
};

const server = await startStaticServer(dist);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } });
  await page.goto(`${server.origin}/cards/preview.html?test=1&x=50&y=50&scale=${process.env.SCALE ?? 2.5}&particles=150&diamondGlow=100&diamondFacetIntensity=300${renderer}`);
  await waitFor(() => page.evaluate(() => Boolean(window.cardsOverlay?.scene?.card)), { what: "card", timeout: 120000 });
  const diamond = { viewer_username: "bench_viewer", points_balance: 124580, likes_count: 21540, comments_count: 342, is_premium: true, card_settings: { is_diamond: true } };
  await page.evaluate((viewer) => window.cardsOverlay.scene.show(viewer, true), diamond);
  for (let round = 0; round < 2; round += 1) for (const [label, hidden] of Object.entries(variants)) {
    if (only && !only.includes(label)) continue;
    await page.evaluate((names) => {
      const card = window.cardsOverlay.scene.card;
      window.showHidden = (visible) => {
        if (names.includes("*")) card.setVisible(visible);
        for (const child of card.list) if (names.includes(child.name)) child.setVisible(visible);
      };
      window.showHidden(false);
    }, hidden);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const before = cpu();
    const gaps = await page.evaluate((seconds) => new Promise((resolve) => {
      const gaps = [];
      let last = null;
      const end = performance.now() + seconds * 1000;
      const tick = (stamp) => {
        if (last !== null) gaps.push(stamp - last);
        last = stamp;
        if (stamp < end) requestAnimationFrame(tick);
        else resolve(gaps);
      };
      requestAnimationFrame(tick);
    }), seconds);
    gaps.sort((a, b) => a - b);
    const [p50, p95, frames] = [percentile(gaps, 50), percentile(gaps, 95), gaps.length];
    const after = cpu();
    await page.evaluate(() => window.showHidden(true));
    const per = ["gpu-process", "renderer"].filter((type) => type in after).map((type) => `${type} ${((1000 * (after[type] - (before[type] ?? 0))) / frames).toFixed(1)}`).join(", ");
    console.log(`${label.padEnd(12)} interval p50 ${p50.toFixed(1)} p95 ${p95.toFixed(1)} (${frames} frames) | cpu ms/frame: ${per}`);
  }
} finally {
  await browser.close();
  await server.close();
}
