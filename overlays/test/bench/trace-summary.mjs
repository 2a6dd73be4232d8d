// Profiling aid, not a test: sums a Chromium trace's top-level work per
// thread and per event name, so a benchmark's slow frames can be traced to
// script, style, layout, paint, raster or compositing.
//   import { traceStart, traceStop } from "./trace-summary.mjs"
const CATEGORIES = [
  "devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "cc", "viz", "gpu", "benchmark", "toplevel",
].join(",");

export async function traceStart(page) {
  const session = await page.context().newCDPSession(page);
  const events = [];
  session.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await session.send("Tracing.start", { categories: CATEGORIES, transferMode: "ReportEvents" });
  return { session, events };
}

export async function traceStop({ session, events }, { top = 25 } = {}) {
  const done = new Promise((resolve) => session.once("Tracing.tracingComplete", resolve));
  await session.send("Tracing.end");
  await done;
  const threads = new Map();
  for (const event of events) {
    if (event.ph === "M" && event.name === "thread_name") threads.set(`${event.pid}:${event.tid}`, event.args.name);
  }
  // Only complete events with a duration; nested ones are counted too, so
  // the table reads as "time inside", not as a partition.
  const sums = new Map();
  for (const event of events) {
    if (event.ph !== "X" || typeof event.dur !== "number") continue;
    const thread = threads.get(`${event.pid}:${event.tid}`) ?? `${event.pid}:${event.tid}`;
    const key = `${thread.padEnd(26)} ${event.name}`;
    const entry = sums.get(key) ?? { total: 0, count: 0, max: 0 };
    entry.total += event.dur / 1000;
    entry.count += 1;
    entry.max = Math.max(entry.max, event.dur / 1000);
    sums.set(key, entry);
  }
  return [...sums.entries()].sort((a, b) => b[1].total - a[1].total).slice(0, top)
    .map(([key, { total, count, max }]) => `${total.toFixed(1).padStart(9)} ms ${String(count).padStart(5)}x max ${max.toFixed(1).padStart(7)}  ${key}`);
}
