// Shared set-up of the browser tests: Debian's Chromium, the built app on a
// loopback port, and pages with the fake bridge installed.
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installFakeBridge } from "./fake-bridge.mjs";
import { startStaticServer } from "./static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, "../../dist");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function startHarness() {
  if (!existsSync(resolve(distDir, "index.html"))) throw new Error("dist/ is not built: run npm run build first");
  const server = await startStaticServer(distDir);
  const browser = await chromium.launch({
    executablePath: process.env.BRINDLE_CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
  return {
    url: server.url,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * A page of the app in a given context. `bridge` is {label, table} for a studio
 * window, or null for a plain-browser preview.
 */
export async function openView(context, baseUrl, { hash = "", bridge, width = 1240, height = 860 } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.pageErrors = errors;
  await page.goto(baseUrl + hash);
  return page;
}

/** Waits for a condition evaluated in the page; generous deadline, no fixed sleeps. */
export async function waitInPage(page, predicate, arg, timeout = 10000) {
  await page.waitForFunction(predicate, arg, { timeout, polling: 20 });
}

export function push(page, event, payload) {
  return page.evaluate(([event, payload]) => window.__fake.push(event, payload), [event, payload]);
}

/** Calls the page made to the fake shell, by command and, for the relays, "<command>:<operation or action>". */
export function callsOf(page, command, key) {
  return page.evaluate(([command, key]) => window.__fake.callsOf(command, key), [command, key]);
}

/** Answers the calls held under `name` (a table entry {"$hold": name, …}); returns how many there were. */
export function release(page, name) {
  return page.evaluate((name) => window.__fake.release(name), name);
}

export function setAnswer(page, key, value) {
  return page.evaluate(([key, value]) => window.__fake.set(key, value), [key, value]);
}

/** Waits until at least `count` matching calls were made, then returns them. */
export async function waitForCalls(page, command, key, count = 1) {
  await waitInPage(page, ([command, key, count]) => window.__fake.callsOf(command, key).length >= count, [command, key, count]);
  return callsOf(page, command, key);
}

/** Waits until `ms` have passed in the page since the last recorded call (a quiet period, not a sleep). */
export async function waitQuiet(page, ms) {
  await waitInPage(page, (ms) => Date.now() - Math.max(0, ...window.__fake.calls.map((call) => call.at)) >= ms, ms);
}
