// The interactions overlay's PNG in Chromium: the export draws, reads back and
// encodes only the parts of the canvas its blocks can reach, and the file must
// still hold, pixel for pixel, the whole composition as the canvas draws it:
// texts whose ink and outline reach past their box, blocks cut by the edges,
// overlapping blocks, half-transparent pictures, on a solid or transparent
// background. The file is decoded here, in Node, by zlib and a small reader.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { build } from "esbuild";
import { CHROMIUM_ARGS } from "./harness.mjs";
import { chromium } from "playwright-core";
import { decodePng } from "./png-decode.mjs";

let browser;
let page;
before(async () => {
  const bundle = await build({
    stdin: {
      contents: `export { renderProjectPng, drawComposition } from "./features/interactions-overlay/png.ts"; export { loadPicture } from "./features/interactions-overlay/canvas.ts";`,
      resolveDir: new URL("..", import.meta.url).pathname,
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "__png",
    target: "es2022",
    logLevel: "silent",
  });
  browser = await chromium.launch({ executablePath: process.env.BRINDLE_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS });
  page = await browser.newPage();
  await page.setContent("<!doctype html><meta charset=utf-8><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
});
after(() => browser?.close());

let ids = 0;
function block(fields) {
  ids += 1;
  return {
    id: `b${ids}`,
    x: 32,
    y: 32,
    scale: 1,
    images: [],
    icon: "",
    text: "",
    color: "#ffffff",
    stroke: "#000000",
    font: "Arial",
    fontSize: 22,
    strokeWidth: 0,
    align: "center",
    textPosition: "right",
    ...fields,
  };
}

const project = (fields) => ({ id: "p", name: "P", width: 900, height: 600, background: "#123456", transparent: false, spacing: 28, ...fields });

// Texts that reach past their box: accents above the first line, descenders
// and a thick outline below the last, emoji, a word cut letter by letter.
const reaching = [
  block({ x: 20, y: 10, text: "ÉÂÇ jpgqy", fontSize: 96, strokeWidth: 12, align: "left", textPosition: "right", images: ["red"] }),
  block({ x: 400, y: 0, text: "Àÿ\nQjÿ", fontSize: 72, strokeWidth: 12, stroke: "#ff00ff", align: "right", textPosition: "left", scale: 0.75 }),
  block({ x: 60, y: 300, text: "🎁🎉 Wy", fontSize: 64, strokeWidth: 6, textPosition: "top", align: "center", images: ["glass", "red"] }),
  block({ x: 500, y: 330, text: "Anticonstitutionnellement", fontSize: 40, strokeWidth: 3, textPosition: "bottom", color: "#00ff88", icon: "icon" }),
];

const cases = [
  ["texts reaching past their box, solid background", project({ blocks: reaching })],
  ["texts reaching past their box, transparent background", project({ transparent: true, blocks: reaching })],
  [
    "blocks cut by every edge, overlapping, scaled",
    project({
      width: 640,
      height: 480,
      blocks: [
        block({ x: -120, y: -60, scale: 2, text: "Coin", fontSize: 48, strokeWidth: 4, images: ["glass"] }),
        block({ x: 560, y: 420, scale: 3, text: "Bord", fontSize: 30, images: ["red", "glass"] }),
        block({ x: 100, y: 100, scale: 0.25, text: "petit", fontSize: 8 }),
        block({ x: 150, y: 150, text: "Dessus", fontSize: 36, strokeWidth: 5, images: ["glass"] }),
        block({ x: 170, y: 160, text: "Dessous", fontSize: 36, strokeWidth: 5, color: "#ffcc00", images: ["red"] }),
      ],
    }),
  ],
  [
    "a hidden block leaves no trace",
    project({ width: 400, height: 320, transparent: true, blocks: [block({ text: "Caché", fontSize: 60, link: { profileId: "x", actionId: "a", state: "disabled" } }), block({ x: 200, y: 200, text: "Vu" })] }),
  ],
  [
    "a hundred blocks on the largest canvas",
    project({
      width: 1800,
      height: 1800,
      background: "#101018",
      blocks: Array.from({ length: 100 }, (_, i) =>
        block({ x: (i % 10) * 175 - 10, y: Math.floor(i / 10) * 178, scale: 0.5 + (i % 4) * 0.25, text: `Merci ${i} pour le cadeau`, fontSize: 28, strokeWidth: i % 3, images: [i % 2 ? "red" : "glass", "glass"] }),
      ),
    }),
  ],
  // Far too much detail for the app's encoder: the browser's takes over.
  [
    "detailed pictures all over a solid background",
    project({
      width: 1800,
      height: 1200,
      background: "#203040",
      blocks: Array.from({ length: 60 }, (_, i) => block({ x: 10 + (i % 6) * 300, y: 10 + Math.floor(i / 6) * 118, scale: 0.6, text: `Don ${i}`, images: ["noise", "noise", "noise", "noise"], imageColumns: 4 })),
    }),
    { browserEncoder: true },
  ],
];

/** The exported file and the whole canvas as the composition draws on it, from the page. */
function renderBoth(project) {
  return page.evaluate(async (project) => {
    const picture = (width, height, paint) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      paint(canvas.getContext("2d"));
      return canvas.toDataURL("image/png");
    };
    const sources = {
      red: picture(112, 112, (c) => {
        c.fillStyle = "#ff0000";
        c.fillRect(0, 0, 112, 112);
      }),
      // Half-transparent, and wider than high: fitted with a letterbox.
      glass: picture(200, 120, (c) => {
        const gradient = c.createLinearGradient(0, 0, 200, 0);
        gradient.addColorStop(0, "rgba(0, 200, 255, 0.1)");
        gradient.addColorStop(1, "rgba(255, 255, 0, 0.8)");
        c.fillStyle = gradient;
        c.beginPath();
        c.arc(100, 60, 58, 0, Math.PI * 2);
        c.fill();
      }),
      noise: picture(112, 112, (c) => {
        const image = c.createImageData(112, 112);
        let state = 7;
        for (let i = 0; i < image.data.length; i += 1) {
          state = (Math.imul(state, 1103515245) + 12345) >>> 0;
          image.data[i] = i % 4 === 3 ? 255 : state >>> 24;
        }
        c.putImageData(image, 0, 0);
      }),
      icon: picture(20, 20, (c) => {
        c.fillStyle = "#ffffff";
        c.fillRect(4, 4, 12, 12);
      }),
    };
    const filled = {
      ...project,
      blocks: project.blocks.map((block) => ({
        ...block,
        icon: block.icon ? sources[block.icon] : "",
        images: block.images.map((name, k) => ({ id: `i${k}`, source: sources[name] })),
      })),
    };
    const file = await window.__png.renderProjectPng(filled, { fonts: async () => {} });
    const pictures = new Map(await Promise.all(Object.values(sources).map(async (source) => [source, await window.__png.loadPicture(source)])));
    const canvas = document.createElement("canvas");
    canvas.width = project.width;
    canvas.height = project.height;
    const context = canvas.getContext("2d");
    if (!project.transparent) {
      context.fillStyle = project.background;
      context.fillRect(0, 0, project.width, project.height);
    }
    window.__png.drawComposition(context, filled, pictures);
    const whole = context.getImageData(0, 0, project.width, project.height).data;
    const base64 = (bytes) => {
      let text = "";
      for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      return btoa(text);
    };
    return { file: base64(file), whole: base64(whole) };
  }, project);
}

describe("PNG export of a composition", () => {
  for (const [name, project, { browserEncoder = false } = {}] of cases) {
    it(`${name}: the file holds the whole composition`, async () => {
      const { file, whole } = await renderBoth(project);
      const bytes = Buffer.from(file, "base64");
      const decoded = decodePng(bytes);
      // The app's encoder writes its stream as one IDAT chunk; Chromium's cuts it in pieces of 4 KiB.
      assert.equal(decoded.chunks.filter((type) => type === "IDAT").length > 1, browserEncoder, "encoder used");
      const expected = Buffer.from(whole, "base64");
      assert.deepEqual([decoded.width, decoded.height], [project.width, project.height]);
      if (!decoded.pixels.equals(expected)) {
        let differing = 0;
        let first = -1;
        for (let i = 0; i < expected.length; i += 4) {
          if (decoded.pixels.compare(expected, i, i + 4, i, i + 4) !== 0) {
            differing += 1;
            if (first < 0) first = i / 4;
          }
        }
        assert.fail(`${differing} pixels differ, the first at (${first % project.width}, ${Math.floor(first / project.width)})`);
      }
    });
  }
});
