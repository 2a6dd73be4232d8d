// Renders the studio's windows at the smallest main-window size (900 × 660)
// with a fake shell, in both themes and languages, into /tmp/brindle-shots.
import { mkdirSync } from "node:fs";
import { baseTable, simulationIdle, snapshot } from "./fixtures.mjs";
import { openView, startHarness, waitInPage } from "./harness.mjs";

const out = process.env.BRINDLE_SHOTS ?? "/tmp/brindle-shots";
mkdirSync(out, { recursive: true });

const signedIn = snapshot({
  generation: 3,
  session_active: true,
  settings: { ...snapshot().settings, username: "lea_live" },
  states: {
    tiktok: { status: "connected", text: "Connecté à @lea_live" },
    websocket: { status: "connected", text: "Flux de simulation connecté" },
    api: { status: "waiting", text: "En attente" },
  },
  auth: {
    status: "connected",
    message: "Connecte ton compte TikTok.",
    api_url: null,
    account: { display_name: "Léa", username: "lea_live", avatar_url: "https://p16.tiktokcdn.com/a.jpg" },
  },
  auto_connect: { status: "watching", text: "En attente de ton live · vérification toutes les 10 s.", paused: false },
});

const logs = [
  { id: 1, time: "2026-10-12T12:00:00Z", text: "Moteur démarré." },
  { id: 2, time: "2026-10-12T12:00:05Z", text: "Connexion au live de @lea_live…" },
  { id: 3, time: "2026-10-12T12:00:06Z", text: "Connecté à @lea_live" },
  { id: 4, time: "2026-10-12T12:01:00Z", text: "Message de @ami : Salut tout le monde !" },
  { id: 5, time: "2026-10-12T12:02:00Z", text: "Serveur de simulation injoignable (ws://127.0.0.1:8080), nouvelle tentative en cours." },
  { id: 6, time: "2026-10-12T12:03:00Z", text: "Déconnecté / live terminé" },
  { id: 7, time: "2026-10-12T12:04:00Z", text: "Démarrage impossible (relay) : port occupé" },
];

const harness = await startHarness();
try {
  const shots = [];
  for (const theme of ["dark", "light"]) {
    for (const language of ["fr", "en"]) {
      const context = await harness.browser.newContext({ locale: language === "fr" ? "fr-FR" : "en-GB" });
      await context.addInitScript(
        ([theme, language]) => {
          localStorage.setItem("brindle.theme", theme);
          localStorage.setItem("brindle.language", language);
        },
        [theme, language],
      );
      const table = baseTable({ "engine_request:snapshot": signedIn });
      for (const [name, pageId] of [
        ["live", null],
        ["settings", "settings"],
        ["account", "account"],
        ["overlays", "special"],
      ]) {
        const page = await openView(context, harness.url, { bridge: { label: "main", table }, width: 900, height: 660 });
        await page.waitForSelector('[data-testid="live-status"]');
        if (pageId) await page.click(`[data-testid="nav-${pageId === "special" ? "overlays" : pageId}"]`);
        if (pageId === "special") await page.click('[data-testid="nav-special"]');
        await page.waitForTimeout(300);
        shots.push(`${out}/main-${name}-${theme}-${language}.png`);
        await page.screenshot({ path: shots.at(-1) });
        await page.close();
      }
      const journal = await openView(context, harness.url, {
        hash: "#journal",
        bridge: { label: "journal", table: baseTable({ "engine_request:snapshot": { ...signedIn, logs } }) },
        width: 900,
        height: 660,
      });
      await waitInPage(journal, () => document.querySelectorAll(".log-line").length === 7);
      shots.push(`${out}/journal-${theme}-${language}.png`);
      await journal.screenshot({ path: shots.at(-1) });
      await journal.close();

      const simulation = await openView(context, harness.url, {
        hash: "#simulation",
        bridge: {
          label: "simulation",
          table: baseTable({
            "simulation_request:state": {
              ...simulationIdle,
              active: true,
              reserved: true,
              status: "running",
              rates: { likes: 50, messages: 2, follows: 0.5 },
              counts: { likes: 12840, messages: 312, follows: 41, gifts: 0, events: 0 },
            },
          }),
        },
        width: 900,
        height: 660,
      });
      await simulation.waitForSelector('[data-testid="simulation-window"][data-active="true"]');
      shots.push(`${out}/simulation-${theme}-${language}.png`);
      await simulation.screenshot({ path: shots.at(-1), fullPage: true });
      await simulation.close();
      await context.close();
    }
  }
  // The preview (no shell) and the narrow main window.
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const preview = await openView(context, harness.url, { bridge: null, width: 900, height: 660 });
  await preview.waitForSelector(".banner.preview");
  shots.push(`${out}/main-preview.png`);
  await preview.screenshot({ path: shots.at(-1) });
  await preview.setViewportSize({ width: 700, height: 660 });
  shots.push(`${out}/main-narrow.png`);
  await preview.screenshot({ path: shots.at(-1) });
  await preview.close();
  await context.close();
  console.log(shots.join("\n"));
} finally {
  await harness.close();
}
