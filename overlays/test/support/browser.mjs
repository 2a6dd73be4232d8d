// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium } from "playwright-core";

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchBrowser(extra = []) {
  return chromium.launch({
    executablePath: process.env.BRINDLE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [...chromiumFlags, ...extra],
  });
}

// A two-core CI machine running two browser suites at once boots a WebGL
// page several times slower than a workstation; the deadlines written beside
// each wait are for a workstation and are stretched here, since a deadline
// only bounds a failure and never slows a passing test.
const SLOW_MACHINE = 4;

// Polls a condition with a generous deadline; never a fixed sleep.
export async function waitFor(check, { timeout = 15000, interval = 25, what = "condition" } = {}) {
  const deadline = Date.now() + timeout * SLOW_MACHINE;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
