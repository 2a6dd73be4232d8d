// Renders every overlay editor with its real preview page (the five hosted
// overlays and the viewer cards in the main window, the two follow windows)
// against a fake shell and engine, in both themes and languages, into
// $BRINDLE_SHOTS (default build/editor-shots). The main window is drawn at its
// default size; in two of the looks also at its smallest and tall enough to
// show each editor whole. BRINDLE_SHOTS_ONLY (a regular expression on the
// editor's name) draws only some of them.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { baseTable, signedInAs } from "./fixtures.mjs";
import { openView, startHarness, waitInPage } from "./harness.mjs";
import { installCardsEngine, installOverlayEngine } from "./overlay-engines.mjs";

const out = resolve(process.env.BRINDLE_SHOTS ?? "build/editor-shots");
mkdirSync(out, { recursive: true });

const only = new RegExp(process.env.BRINDLE_SHOTS_ONLY ?? "");
const ACCOUNT = "lea_live";
const TOKEN = `ovl_${"Ab_-".repeat(10)}xyz`;

// What each editor of the main window needs: where its tile is, its engine, and what shows it ready.
const mainEditors = [
  { name: "likes-leaderboard", gallery: "likes", tile: "likes-open", operation: "likes_overlay", scope: "likes-leaderboard", ready: '[data-testid="likes-editor"][data-ready="true"]' },
  { name: "top-gifters", gallery: "gifts", tile: "gifters-open", operation: "gifters_overlay", scope: "top-gifters", ready: '[data-testid="gifters-editor"][data-ready="true"]' },
  { name: "likes-goals", gallery: "likes", tile: "goals-open", operation: "likes_goals", scope: "likes-goals", ready: '[data-testid="goals-editor"][data-ready="true"]' },
  { name: "top-gift", gallery: "gifts", tile: "top-gift-open", operation: "top_gift_overlay", scope: "top-gift", ready: '[data-testid="top-gift-editor"][data-ready="true"]' },
  {
    name: "fusion",
    gallery: "special",
    tile: "fusion-open",
    operation: "fusion_overlay",
    scope: "fusion",
    ready: '[data-testid="fusion-editor"] .overlay-stage[data-ready="true"]',
    // The engine's list of the streamer's overlays, all published.
    state: {
      sources: [],
      available: [
        ["likes-leaderboard", "Top likers", 440, 620],
        ["top-gifters", "Top gifters", 440, 620],
        ["last-follow", "Last follow", 640, 440],
        ["top-gift", "Top gift", 640, 640],
        ["cards", "Cartes viewers", 1080, 1920],
        ["follow-alerts", "Alertes follows", 640, 440],
      ].map(([id, label, width, height]) => ({ id, scope: id, label, available: true, width, height, path: `/special/fusion/demo-${id}.html` })),
    },
    // The demonstration shows slides without a live engine behind them.
    after: (page) => page.click('[data-testid="fusion-demo"]'),
  },
  { name: "cards", gallery: "special", tile: "cards-open", cards: true, ready: '[data-testid="cards-panel"][data-ready="true"]' },
  {
    name: "cards-universe",
    gallery: "special",
    tile: "cards-open",
    cards: true,
    ready: '[data-testid="cards-panel"][data-ready="true"]',
    after: (page) => page.selectOption('[data-testid="cards-preview-variant"]', "universe"),
  },
];

const followWindows = [
  {
    name: "last-follow",
    hash: "#overlay-last-follow",
    ready: '[data-testid="follow-editor"][data-ready="true"]',
    handlers: () => {
      window.__fakeHandlers = {
        follow_request: ({ data }) => {
          if (data.action === "context") return { streamer: "lea_live", account_id: "7", settings: {} };
          // Without a link the preview plays its demonstration rather than wait for a live follow.
          return null;
        },
      };
    },
  },
  {
    name: "follow-alerts",
    hash: "#overlay-follow-alerts",
    ready: '[data-testid="alert-editor"][data-ready="true"]',
    handlers: ([token]) => {
      window.__fakeHandlers = {
        follow_alert_request: ({ data }) => {
          if (data.action === "context") {
            const link = `https://overlays.example/overlays/follow-alerts/overlay?streamer=lea_live&token=${token}`;
            return { streamer: "lea_live", settings: { before: "Bienvenue" }, assets: [], link };
          }
          return null;
        },
      };
    },
  },
];

async function newContext(harness, theme, language) {
  const context = await harness.browser.newContext({ locale: language === "fr" ? "fr-FR" : "en-GB" });
  await context.addInitScript(
    ([theme, language]) => {
      localStorage.setItem("brindle.theme", theme);
      localStorage.setItem("brindle.language", language);
    },
    [theme, language],
  );
  return context;
}

/** Waits until the preview frame has painted its fonts and pictures, then a little while its entrance animations run. */
async function settle(page) {
  await waitInPage(page, () => document.fonts.status === "loaded", undefined, 60000);
  await page.waitForTimeout(1200);
}

const harness = await startHarness();
const shots = [];
try {
  for (const theme of ["dark", "light"]) {
    for (const language of ["fr", "en"]) {
      const dark = theme === "dark" && language === "fr";
      const whole = dark || (theme === "light" && language === "en");
      const sizes = [[1240, 860], ...(dark ? [[900, 660]] : []), ...(whole ? [[1240, 2600]] : [])];
      for (const editor of mainEditors.filter((entry) => only.test(entry.name))) {
        for (const [width, height] of sizes) {
          const context = await newContext(harness, theme, language);
          if (editor.cards) await context.addInitScript(installCardsEngine, [ACCOUNT, TOKEN, {}]);
          else await context.addInitScript(installOverlayEngine, [editor.operation, editor.scope, ACCOUNT, TOKEN, editor.state ?? { rows: [], room: null, total: "0", top: null }]);
          const table = baseTable({ "engine_request:snapshot": signedInAs(ACCOUNT), overlay_link: { link: "" } });
          const page = await openView(context, harness.url, { bridge: { label: "main", table }, width, height });
          await page.waitForSelector('[data-testid="live-status"]');
          await page.evaluate(
            ([cards, scope, token]) => {
              const link = cards ? { streamer: "lea_live", token } : { overlay_id: scope, streamer: "lea_live", token };
              (cards ? window.__cardsEngine : window.__overlayEngine).link = link;
            },
            [Boolean(editor.cards), editor.scope, TOKEN],
          );
          if (!(await page.locator(`[data-testid="nav-${editor.gallery}"]`).isVisible())) await page.click('[data-testid="nav-overlays"]');
          await page.click(`[data-testid="nav-${editor.gallery}"]`);
          await page.click(`[data-testid="${editor.tile}"]`);
          await page.waitForSelector(editor.ready, { timeout: 120000 });
          if (editor.after) await editor.after(page);
          await settle(page);
          const path = `${out}/${editor.name}-${theme}-${language}${height === 860 ? "" : `-${width}x${height}`}.png`;
          await page.screenshot({ path });
          shots.push(path);
          await context.close();
        }
      }
      for (const [view, height] of followWindows.filter((entry) => only.test(entry.name)).flatMap((entry) => [[entry, 780], ...(whole ? [[entry, 2000]] : [])])) {
        const context = await newContext(harness, theme, language);
        await context.addInitScript(view.handlers, [TOKEN]);
        const label = view.hash.slice(1);
        const page = await openView(context, harness.url, {
          hash: view.hash,
          bridge: { label, table: { smoke_mode: false, copy_follow_alert_link: null } },
          width: 1000,
          height,
        });
        await page.waitForSelector(view.ready, { timeout: 120000 });
        await settle(page);
        const path = `${out}/${view.name}-${theme}-${language}${height === 780 ? "" : `-1000x${height}`}.png`;
        await page.screenshot({ path });
        shots.push(path);
        await context.close();
      }
    }
  }
} finally {
  await harness.close();
}
console.log(shots.join("\n"));
