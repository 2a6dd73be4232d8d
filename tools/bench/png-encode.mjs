// The parts of a PNG export in Debian's Chromium, on compositions like the
// interactions overlay's: drawing, reading the pixels back, and encoding them
// with the browser's `toBlob`, with `CompressionStream("deflate")` over the
// unfiltered rows, and with the app's own encoder, from the whole canvas or
// from the rectangles around the blocks over the known background (as the
// export does). Prints times and sizes; asserts nothing.
//   node tools/bench/png-encode.mjs [rounds]
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS } from "../../frontend/test/harness.mjs";

const rounds = Number(process.argv[2] ?? 8);

const bundle = await build({
  entryPoints: [new URL("../../frontend/features/interactions-overlay/png-encoder.ts", import.meta.url).pathname],
  bundle: true,
  write: false,
  format: "iife",
  globalName: "__encoder",
  target: "es2022",
});

const browser = await chromium.launch({ executablePath: process.env.BRINDLE_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const cases = [
    { name: "50 blocks, solid background", blocks: 50, transparent: false, photos: false },
    { name: "50 blocks, transparent", blocks: 50, transparent: true, photos: false },
    { name: "100 blocks of 4 photo-like pictures", blocks: 100, transparent: false, photos: true },
  ];
  for (const scenario of cases) {
    const result = await page.evaluate(
      async ({ scenario, rounds }) => {
        const size = 1800;
        const pictures = ["#ff3366", "#33ccff", "#ffcc00", "#66ff66"].map((colour, index) => {
          const canvas = document.createElement("canvas");
          canvas.width = 112;
          canvas.height = 112;
          const context = canvas.getContext("2d");
          if (scenario.photos) {
            const image = context.createImageData(112, 112);
            for (let i = 0; i < image.data.length; i += 4) {
              const x = (i / 4) % 112;
              const y = Math.floor(i / 4 / 112);
              image.data[i] = (x * 2 + index * 40 + ((x * y) % 7)) & 255;
              image.data[i + 1] = (y * 2 + ((x ^ y) % 5)) & 255;
              image.data[i + 2] = (x + y + index * 60) & 255;
              image.data[i + 3] = 255;
            }
            context.putImageData(image, 0, 0);
          } else {
            context.fillStyle = colour;
            context.beginPath();
            context.arc(56, 56, 50, 0, Math.PI * 2);
            context.fill();
          }
          return canvas;
        });
        const canvas = document.createElement("canvas");
        const context = canvas.getContext("2d");
        const columns = scenario.blocks > 50 ? 10 : 5;
        const draw = () => {
          canvas.width = size;
          canvas.height = size;
          if (!scenario.transparent) {
            context.fillStyle = "#101018";
            context.fillRect(0, 0, size, size);
          }
          for (let i = 0; i < scenario.blocks; i += 1) {
            context.save();
            context.translate(16 + (i % columns) * Math.floor((size - 32) / columns), 16 + Math.floor(i / columns) * 170);
            context.scale(scenario.photos ? 0.6 : 0.5, scenario.photos ? 0.6 : 0.5);
            const count = scenario.photos ? 4 : 2;
            for (let k = 0; k < count; k += 1) context.drawImage(pictures[(i + k) % 4], k * 120, 0, 112, 112);
            context.font = "bold 28px Arial";
            context.textAlign = "center";
            context.textBaseline = "top";
            context.lineJoin = "round";
            context.lineWidth = 4;
            context.strokeStyle = "#000000";
            context.fillStyle = "#ffffff";
            context.strokeText(`Merci ${i} pour le cadeau`, 116, 126);
            context.fillText(`Merci ${i} pour le cadeau`, 116, 126);
            context.restore();
          }
        };
        const scale = scenario.photos ? 0.6 : 0.5;
        const rects = Array.from({ length: scenario.blocks }, (_, i) => [
          Math.max(0, 16 + (i % columns) * Math.floor((size - 32) / columns) - 8),
          Math.max(0, 16 + Math.floor(i / columns) * 170 - 8),
          Math.ceil((scenario.photos ? 4 : 2) * 120 * scale) + 16,
          Math.ceil(170 * scale) + 16,
        ]);
        const background = scenario.transparent ? [0, 0, 0, 0] : [16, 16, 24, 255];
        const times = { draw: [], readback: [], toBlob: [], compressionStream: [], encoder: [], regionReadback: [], sparseEncoder: [] };
        const sizes = {};
        const timed = async (key, run) => {
          const t0 = performance.now();
          const value = await run();
          times[key].push(performance.now() - t0);
          return value;
        };
        for (let round = 0; round < rounds; round += 1) {
          await timed("draw", () => {
            draw();
            context.getImageData(0, 0, 1, 1);
          });
          const image = await timed("readback", () => context.getImageData(0, 0, size, size));
          const blob = await timed("toBlob", () => new Promise((resolve) => canvas.toBlob(resolve, "image/png")));
          sizes.toBlob = blob.size;
          const deflated = await timed("compressionStream", async () => {
            const stride = size * 4;
            const raw = new Uint8Array((stride + 1) * size);
            for (let y = 0; y < size; y += 1) raw.set(image.data.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
            return new Response(new Blob([raw]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer();
          });
          sizes.compressionStream = deflated.byteLength;
          const file = await timed("encoder", () => window.__encoder.encodePng(image.data, size, size));
          sizes.encoder = file.length;
          const regions = await timed("regionReadback", () => rects.map(([x, y, width, height]) => ({ x, y, width, height, data: context.getImageData(x, y, width, height).data })));
          const sparse = await timed("sparseEncoder", () => window.__encoder.encodeSparsePng(size, size, background, regions));
          sizes.sparseEncoder = sparse.length;
        }
        return { times, sizes };
      },
      { scenario, rounds },
    );
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    console.log(`${scenario.name} (1800 × 1800, ${rounds} rounds, medians):`);
    for (const [key, values] of Object.entries(result.times)) {
      const size = result.sizes[key] === undefined ? "" : ` · ${(result.sizes[key] / 1024).toFixed(0)} KiB`;
      console.log(`  ${key.padEnd(18)} ${median(values).toFixed(1).padStart(7)} ms${size}`);
    }
  }
} finally {
  await browser.close();
}
