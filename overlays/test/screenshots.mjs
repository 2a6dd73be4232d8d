// Renders every preview page into PNGs for a person to look at.
//   node overlays/test/screenshots.mjs [out-dir]     (after the front-end build)
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, waitFor } from "./support/browser.mjs";
import { startStaticServer } from "./support/static-server.mjs";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");
const out = process.argv[2] ?? "/tmp/brindle-overlays";
mkdirSync(out, { recursive: true });

const shots = [
  { name: "follow-alerts", path: "/follows/follow-alerts/preview.html", width: 640, height: 440, ready: () => document.getElementById("widget")?.dataset.phase === "visible" },
  { name: "last-follow", path: "/follows/last-follow/preview.html", width: 640, height: 440, ready: () => !document.getElementById("widget").hidden },
  { name: "top-gift", path: "/gifts/top-gift/preview.html", width: 640, height: 640, ready: () => !document.getElementById("widget").hidden && document.fonts.status === "loaded" },
  { name: "top-gifters", path: "/gifts/top-gifters/preview.html", width: 440, height: 620, ready: () => document.querySelectorAll(".row").length === 24 },
  { name: "likes-leaderboard", path: "/likes/leaderboard/index.html?preview=1", width: 440, height: 620, ready: () => document.querySelectorAll(".row").length === 24 },
  { name: "likes-goals", path: "/likes/goals/preview.html", width: 720, height: 260, ready: () => !document.getElementById("goal").hidden },
  // Variants: the page is opened top-level, so it is its own parent and takes
  // the editor's messages from itself.
  {
    name: "follow-alerts-burst",
    path: "/follows/follow-alerts/preview.html",
    width: 640,
    height: 440,
    ready: () => document.getElementById("widget")?.dataset.phase === "visible",
    message: { type: "alert:settings", settings: { before: "Bienvenue", particlePreset: "confetti", particleCount: 120, motionDuration: 0.1 }, assets: [] },
    settle: 250,
  },
  {
    name: "last-follow-motion",
    path: "/follows/last-follow/preview.html",
    width: 640,
    height: 440,
    ready: () => !document.getElementById("widget").hidden,
    message: { type: "follow:settings", settings: { particlePreset: "sparkles", particleCount: 60, particleSize: 7, titleMotion: "wave", nameMotion: "glow", avatarMotion: "tilt", previewBackground: "#101627", scale: 1.3, titleFont: "bangers", nameFont: "pacifico", titleBorderWidth: 2 } },
  },
  {
    name: "top-gift-large",
    path: "/gifts/top-gift/preview.html",
    width: 640,
    height: 640,
    ready: () => !document.getElementById("widget").hidden,
    message: { type: "top-gift:render", settings: { giftSize: 420, giftMotion: "bouncy", textOffsetY: 250, titleOffsetY: -150, fontSize: 72, titleFontSize: 80, avatarSize: 120, titleFont: "bangers", particlePreset: "hearts", nameMode: "nickname" }, top: { id: "big", username: "un_pseudo_tres_long", nickname: "Un pseudo très long", giftName: "Lion", coins: "29999", image: "./preview-lion-v1.webp" } },
    settle: 400,
  },
  {
    name: "top-gifters-right",
    path: "/gifts/top-gifters/preview.html",
    width: 440,
    height: 620,
    ready: () => document.querySelectorAll(".row").length === 24,
    message: { type: "gifters:render", settings: { infoSide: "right", nameMode: "nickname", font: "righteous", top1Effect: "sparkle" }, rows: "demo" },
  },
  {
    name: "likes-goals-ring",
    path: "/likes/goals/preview.html",
    width: 720,
    height: 260,
    ready: () => !document.getElementById("goal").hidden,
    message: { type: "likes-goals:render", settings: { style: "ring", mode: "reset", font: "orbitron" }, total: "11400", room: "demo" },
  },
  {
    name: "likes-goals-segments",
    path: "/likes/goals/preview.html",
    width: 720,
    height: 260,
    ready: () => !document.getElementById("goal").hidden,
    message: { type: "likes-goals:render", settings: { style: "segments", title: "OBJECTIF LIKES", percentSize: 40 }, total: "7300", room: "demo" },
  },
];

const server = await startStaticServer(dist);
const browser = await launchBrowser();
try {
  for (const shot of shots) {
    const page = await browser.newPage({ viewport: { width: shot.width, height: shot.height } });
    page.on("pageerror", (error) => console.error(`${shot.name}: ${error.message}`));
    page.on("console", (message) => message.type() === "error" && console.error(`${shot.name}: ${message.text()}`));
    await page.goto(server.origin + shot.path);
    await waitFor(() => page.evaluate(shot.ready), { what: shot.name });
    if (shot.message) {
      await page.evaluate(async (message) => {
        if (message.rows === "demo") message.rows = (await import("./model.js?v=0.20.0")).demoRows;
        postMessage(message, location.origin);
      }, shot.message);
      await page.waitForTimeout(150);
      await waitFor(() => page.evaluate(shot.ready), { what: shot.name });
    }
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(shot.settle ?? 700);
    await page.screenshot({ path: join(out, `${shot.name}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${out}`);
