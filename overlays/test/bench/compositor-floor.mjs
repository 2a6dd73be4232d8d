// Benchmark, not a test: what Chromium's software renderer costs on this
// machine before any overlay code runs, at 1080 × 1920. Each case animates
// plain layers (gradients, no script work beyond one style write a frame)
// and prints the requestAnimationFrame intervals, p50 / p95. The overlay
// benches' numbers read against these: a transition that moves two
// stage-sized slides cannot be cheaper than "two stage layers" here.
//   node overlays/test/bench/compositor-floor.mjs [--seconds 4]
import { loadavg } from "node:os";
import { launchBrowser } from "../support/browser.mjs";
import { benchOptions, percentile } from "./options.mjs";

const options = benchOptions({ seconds: 4 });


// Each case builds its layers in the page and sets window.draw(time), called
// once per frame before the interval is taken.
const layers = (count, { size = [1080, 1920], motion, shadow = false }) => ({ count, size, motion, shadow });
const cases = [
  ["blank page", null],
  ["card-sized layer (600x900), rotated", layers(1, { size: [600, 900], motion: "rotate" })],
  ["one stage layer, sliding", layers(1, { motion: "slide" })],
  ["two stage layers, sliding", layers(2, { motion: "slide" })],
  ["two stage layers, cross-fading", layers(2, { motion: "fade" })],
  ["one stage layer, 3D turn", layers(1, { motion: "turn" })],
  ["two stage layers, 3D turn", layers(2, { motion: "turn" })],
  ["two stage layers, 3D turn with shadow", layers(2, { motion: "turn", shadow: true })],
  ["WebGL canvas 1080x1920, cleared", { canvas: "webgl", size: [1080, 1920] }],
  ["WebGL canvas 700x1000, cleared", { canvas: "webgl", size: [700, 1000] }],
  ["2D canvas 1080x1920, one fill", { canvas: "2d", size: [1080, 1920] }],
];

function build(setup) {
  document.body.replaceChildren();
  window.draw = null;
  if (!setup) return;
  const [width, height] = setup.size;
  if (setup.canvas) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    document.body.append(canvas);
    if (setup.canvas === "webgl") {
      const gl = canvas.getContext("webgl", { antialias: false });
      window.draw = (time) => {
        gl.clearColor(Math.sin(time / 300) * 0.5 + 0.5, 0.2, 0.4, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
      };
    } else {
      const context = canvas.getContext("2d");
      window.draw = (time) => {
        context.clearRect(0, 0, width, height);
        context.fillStyle = `hsl(${(time / 10) % 360} 80% 50%)`;
        context.fillRect(100, 100, 600, 900);
      };
    }
    return;
  }
  const elements = [];
  for (let index = 0; index < setup.count; index += 1) {
    const element = document.createElement("div");
    element.style.cssText = `position:absolute;left:0;top:0;width:${width}px;height:${height}px;will-change:transform,opacity;` +
      `background:linear-gradient(hsl(${index * 120} 70% 50%), #1b2a6b);${setup.shadow ? "box-shadow:0 0 60px rgba(0,0,0,.6);" : ""}`;
    document.body.append(element);
    elements.push(element);
  }
  const motions = {
    rotate: (element, index, time) => `rotate(${time / 100}deg)`,
    slide: (element, index, time) => `translateX(${((time / 5) + index * width) % width}px)`,
    turn: (element, index, time) => `rotateY(${((time / 20) + index * 90) % 90}deg)`,
  };
  window.draw = (time) => {
    if (setup.motion === "fade") elements.at(-1).style.opacity = String((Math.sin(time / 300) + 1) / 2);
    else elements.forEach((element, index) => { element.style.transform = motions[setup.motion](element, index, time); });
  };
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } });
  await page.setContent(`<!doctype html><html><body style="margin:0;background:transparent;perspective:2000px"></body></html>`);
  console.log(`Chromium ${browser.version()}, 1080x1920, load average (1 min) ${loadavg()[0].toFixed(2)}`);
  for (const [name, setup] of cases) {
    await page.evaluate(`(${build})(${JSON.stringify(setup)})`);
    const gaps = await page.evaluate((seconds) => new Promise((resolve) => {
      const gaps = [];
      let last = null;
      const end = performance.now() + seconds * 1000;
      const tick = (time) => {
        window.draw?.(time);
        if (last !== null) gaps.push(time - last);
        last = time;
        if (time < end) requestAnimationFrame(tick);
        else resolve(gaps);
      };
      requestAnimationFrame(tick);
    }), options.seconds);
    const sorted = gaps.sort((a, b) => a - b);
    console.log(`${name.padEnd(40)} p50 ${percentile(sorted, 50).toFixed(1).padStart(6)} ms, p95 ${percentile(sorted, 95).toFixed(1).padStart(6)} ms (${sorted.length} frames)`);
  }
} finally {
  await browser.close();
}
