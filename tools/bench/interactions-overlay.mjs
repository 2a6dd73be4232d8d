// The interactions overlay editor in Debian's Chromium (built app in dist/,
// fake shell): the main-thread work of each drag step on a canvas of 100
// blocks, the frame intervals while a real mouse drags them, and the time from
// "Exporter en PNG" to the PNG bytes reaching the shell for an 1800 × 1800
// composition of 50 blocks. Prints numbers; asserts nothing.
//   node tools/bench/interactions-overlay.mjs [rounds]
import { baseTable } from "../../frontend/test/fixtures.mjs";
import { openView, startHarness } from "../../frontend/test/harness.mjs";

const rounds = Number(process.argv[2] ?? 5);
const FRAME = 1000 / 60;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const summary = (values) =>
  `p50 ${percentile(values, 50).toFixed(2)} ms · p95 ${percentile(values, 95).toFixed(2)} ms · max ${Math.max(...values).toFixed(2)} ms (${values.length} samples)`;

function blocks(count, columns, width, pictures) {
  return Array.from({ length: count }, (_, i) => ({
    id: `b${i}`,
    x: 16 + (i % columns) * Math.floor((width - 32) / columns),
    y: 16 + Math.floor(i / columns) * 170,
    scale: 0.5,
    images: Array.from({ length: 2 }, (_, k) => ({ id: `p${k}`, source: pictures[(i + k) % pictures.length] })),
    icon: "",
    text: `Merci ${i} pour le cadeau`,
    color: "#ffffff",
    stroke: "#000000",
    font: "Arial",
    fontSize: 28,
    strokeWidth: 2,
    align: "center",
    textPosition: "bottom",
  }));
}

async function open(harness, workspaceFor) {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const table = baseTable({ "engine_request:statistics": { $hold: "never" }, "engine_request:gift_overlay": { profiles: [] } });
  const page = await openView(context, harness.url, { bridge: { label: "main", table }, width: 1400, height: 1000 });
  await page.waitForSelector('[data-testid="live-status"]');
  const pictures = await page.evaluate(() =>
    ["#ff3366", "#33ccff", "#ffcc00", "#66ff66"].map((colour) => {
      const canvas = document.createElement("canvas");
      canvas.width = 112;
      canvas.height = 112;
      const context = canvas.getContext("2d");
      context.fillStyle = colour;
      context.beginPath();
      context.arc(56, 56, 50, 0, Math.PI * 2);
      context.fill();
      return canvas.toDataURL("image/png");
    }),
  );
  await page.evaluate(
    (workspace) =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open("brindle.gifts.v1", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("workspace");
        request.onerror = () => reject(String(request.error));
        request.onsuccess = () => {
          const transaction = request.result.transaction("workspace", "readwrite");
          transaction.objectStore("workspace").put(workspace, "current");
          transaction.oncomplete = () => {
            request.result.close();
            resolve();
          };
        };
      }),
    workspaceFor(pictures),
  );
  await page.reload();
  await page.waitForSelector('[data-testid="live-status"]');
  await page.click('[data-testid="nav-overlays"]');
  await page.click('[data-testid="nav-interactions-overlay"]');
  await page.waitForSelector('[data-testid="gifts-panel"][data-saved="true"]', { timeout: 30000 });
  return { context, page };
}

/** Main-thread work of each drag step: pointer move → React commit → style and layout. */
async function dragWork(page, selectAll) {
  const canvas = page.locator('[data-testid="gifts-canvas"]');
  const box = await canvas.boundingBox();
  if (selectAll) {
    await page.mouse.move(box.x + 2, box.y + 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height - 2, { steps: 3 });
    await page.mouse.up();
  }
  const start = await page.locator('[data-block-id="b0"] rect').first().boundingBox();
  await page.mouse.move(start.x + 5, start.y + 5);
  await page.mouse.down();
  const samples = await page.evaluate(async ([x, y]) => {
    const svg = document.querySelector('[data-testid="gifts-canvas"]');
    const times = [];
    for (let i = 1; i <= 120; i += 1) {
      const committed = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve();
        });
        observer.observe(svg, { attributes: true, subtree: true });
      });
      const t0 = performance.now();
      svg.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, pointerId: 1, pointerType: "mouse", isPrimary: true, clientX: x + i * 2, clientY: y + (i % 20) }));
      await committed;
      svg.getBoundingClientRect();
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }
    return times;
  }, [start.x + 5, start.y + 5]);
  await page.mouse.up();
  return samples;
}

/** Intervals between animation frames while the real mouse drags a block. */
async function frameIntervals(page) {
  const start = await page.locator('[data-block-id="b1"] rect').first().boundingBox();
  await page.evaluate(() => {
    window.__frames = [];
    const tick = (time) => {
      window.__frames.push(time);
      if (window.__frames.length < 100000) window.__frameRequest = requestAnimationFrame(tick);
    };
    window.__frameRequest = requestAnimationFrame(tick);
  });
  await page.mouse.move(start.x + 5, start.y + 5);
  await page.mouse.down();
  await page.evaluate(() => (window.__frames = []));
  await page.mouse.move(start.x + 400, start.y + 200, { steps: 120 });
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameRequest);
    return window.__frames;
  });
  await page.mouse.up();
  return frames.slice(1).map((time, i) => time - frames[i]);
}

async function exportTimes(page) {
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    await page.evaluate(() => {
      // The fake shell copies every argument through JSON, which for PNG bytes
      // costs more than the export itself: the real shell takes them as a raw body.
      if (!window.__rawBytes) {
        const stringify = JSON.stringify;
        JSON.stringify = (value, replacer, space) =>
          stringify(value, replacer ?? ((_key, member) => (member instanceof Uint8Array ? {} : member)), space);
        window.__rawBytes = true;
      }
      window.__exported = null;
      window.__fakeHandlers = {
        export_gifts_png: () => {
          window.__exported = performance.now();
          return "/tmp/bench.png";
        },
      };
      document.querySelector('[data-testid="gifts-export"]').addEventListener("click", () => (window.__clicked = performance.now()), { once: true, capture: true });
    });
    await page.click('[data-testid="gifts-export"]');
    await page.waitForFunction(() => window.__exported !== null, null, { timeout: 60000 });
    times.push(await page.evaluate(() => window.__exported - window.__clicked));
    await page.waitForSelector('[data-testid="gifts-notice"] [role="status"]');
  }
  return times;
}

const harness = await startHarness();
try {
  {
    const { context, page } = await open(harness, (pictures) => ({
      version: 1,
      selected: "drag",
      projects: [{ id: "drag", name: "Drag", width: 1800, height: 1800, background: "#101018", transparent: false, spacing: 28, blocks: blocks(100, 10, 1800, pictures) }],
    }));
    const one = await dragWork(page, false);
    console.log(`drag one block among 100, work per step: ${summary(one)} (goal p95 < ${FRAME.toFixed(1)} ms)`);
    const all = await dragWork(page, true);
    console.log(`drag all 100 blocks, work per step:      ${summary(all)}`);
    const intervals = await frameIntervals(page);
    console.log(`frame intervals during a mouse drag:     ${summary(intervals)}`);
    await context.close();
  }
  {
    const { context, page } = await open(harness, (pictures) => ({
      version: 1,
      selected: "png",
      projects: [{ id: "png", name: "Export", width: 1800, height: 1800, background: "#101018", transparent: false, spacing: 28, blocks: blocks(50, 5, 1800, pictures) }],
    }));
    const times = await exportTimes(page);
    console.log(`PNG render + export, 1800 × 1800, 50 blocks: ${summary(times)} (goal < ${(5 * FRAME).toFixed(1)} ms: one frame per 10 blocks)`);
    await context.close();
  }
} finally {
  await harness.close();
}
