// Renders the viewer card in each of its looks into PNGs for a person to look
// at: every card type, the holographic foil (WebGL and Canvas), gold, diamond,
// the Canvas fallback's tints and the still frame shown under reduced motion;
// the moving effects at three moments each. The universe card's shots are
// taken by perf-shots.mjs.
//   node overlays/test/cards-screenshots.mjs [out-dir]     (after the front-end build)
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, waitFor } from "./support/browser.mjs";
import { startStaticServer } from "./support/static-server.mjs";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");
const out = process.argv[2] ?? "/tmp/brindle-overlay-shots/cards";
mkdirSync(out, { recursive: true });

const TYPES = ["normal", "water", "plant", "fight", "psy", "dragon", "electric", "dark", "fire", "fairy", "acier"];
const viewer = (extra) => ({ viewer_username: "lumeva_tiktok", points_balance: 124580, likes_count: 21540, comments_count: 342, ...extra });
const shots = [
  ...TYPES.map((type) => ({ name: `type-${type}`, viewer: viewer({ card_type: type }) })),
  { name: "holo-webgl", viewer: viewer({ card_type: "psy", is_holographic: true, is_premium: true }) },
  { name: "holo-canvas", query: "&renderer=canvas", viewer: viewer({ card_type: "psy", is_holographic: true, is_premium: true }) },
  { name: "holo-water-bordered", viewer: viewer({ card_type: "water", is_holographic: true, card_settings: { border_color: "bleuciel" } }) },
  { name: "holo-water-bordered-canvas", query: "&renderer=canvas", viewer: viewer({ card_type: "water", is_holographic: true, card_settings: { border_color: "bleuciel" } }) },
  { name: "type-fairy-canvas", query: "&renderer=canvas", viewer: viewer({ card_type: "fairy" }) },
  { name: "gold", viewer: viewer({ card_settings: { is_gold: true } }) },
  { name: "gold-canvas", query: "&renderer=canvas", viewer: viewer({ card_settings: { is_gold: true } }) },
  { name: "gold-holo", viewer: viewer({ is_holographic: true, is_premium: true, card_settings: { is_gold: true } }) },
  { name: "diamond", viewer: viewer({ is_premium: true, card_settings: { is_diamond: true } }) },
  { name: "diamond-canvas", query: "&renderer=canvas", viewer: viewer({ is_premium: true, card_settings: { is_diamond: true } }) },
  { name: "diamond-facets-300", query: "&diamondFacetIntensity=300&diamondGlow=100", viewer: viewer({ card_settings: { is_diamond: true } }) },
  { name: "diamond-reduced-motion", reducedMotion: true, viewer: viewer({ is_premium: true, card_settings: { is_diamond: true } }) },
  { name: "holo-reduced-motion", reducedMotion: true, viewer: viewer({ card_type: "fairy", is_holographic: true }) },
];

const server = await startStaticServer(dist);
const browser = await launchBrowser();
try {
  for (const shot of shots) {
    const page = await browser.newPage({ viewport: { width: 540, height: 960 } });
    page.on("pageerror", (error) => console.error(`${shot.name}: ${error.message}`));
    if (shot.reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(`${server.origin}/cards/preview.html?test=1&x=50&y=50&scale=2.4${shot.query ?? ""}`);
    await waitFor(() => page.evaluate(() => Boolean(window.cardsOverlay?.scene?.card)), { what: shot.name, timeout: 120000 });
    await page.evaluate((record) => window.cardsOverlay.scene.show(record, true), shot.viewer);
    await page.evaluate(() => document.fonts.ready);
    // Moving effects are taken at several moments, so a band or a spark that
    // only shows at one point of its path, or that never moves, is seen.
    const moving = !shot.reducedMotion && /holo|gold|diamond/.test(shot.name);
    let waited = 0;
    for (const at of moving ? [600, 1800, 3200] : [1800]) {
      await page.waitForTimeout(at - waited);
      waited = at;
      await page.screenshot({ path: join(out, moving ? `${shot.name}-${at}ms.png` : `${shot.name}.png`) });
    }
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${out}`);
