// Shared set-up of the preview browser tests: a static server of dist/, a
// stand-in for the hosted follow stream, Chromium with the hosted overlay
// host mapped to that stand-in, and the harness page that frames previews.
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, waitFor } from "./support/browser.mjs";
import { OVERLAY_HOST, makeCertificate } from "./support/certificate.mjs";
import { startSocketServer } from "./support/socket-server.mjs";
import { startStaticServer } from "./support/static-server.mjs";

export const dist = process.env.BRINDLE_DIST ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");

export async function startHarness() {
  if (!existsSync(join(dist, "follows", "follow-alerts", "preview.html"))) {
    throw new Error(`${dist} holds no overlay pages: build the front end first (npm run build)`);
  }
  const certificate = makeCertificate();
  const sockets = await startSocketServer(certificate);
  const server = await startStaticServer(dist);
  const browser = await launchBrowser([`--host-resolver-rules=MAP ${OVERLAY_HOST} 127.0.0.1:${sockets.port}`, "--ignore-certificate-errors"]);
  const page = await browser.newPage({ viewport: { width: 1700, height: 1300 } });
  const problems = [];
  let allowed = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Refused|Content Security Policy/i.test(message.text())) problems.push(`console: ${message.text()}`);
  });
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== "/favicon.ico" && !allowed.some((path) => url.pathname.endsWith(path))) {
      problems.push(`${response.status()} ${url.pathname}`);
    }
  });
  await page.goto(`${server.origin}/__harness__/host.html`);
  await page.waitForFunction(() => window.harness !== undefined);

  return {
    page,
    sockets,
    origin: server.origin,
    // Frames a preview page and returns its frame once its document loaded.
    async open(path, width, height, { allow = [] } = {}) {
      allowed = allow;
      await page.evaluate(([src, w, h]) => window.harness.load(src, w, h), [path, width, height]);
      const element = await page.$("iframe#preview");
      const frame = await waitFor(async () => {
        const candidate = await element.contentFrame();
        return candidate && candidate.url() === server.origin + path ? candidate : null;
      }, { what: `frame ${path}` });
      await frame.waitForLoadState("load");
      return frame;
    },
    post: (message) => page.evaluate((value) => window.harness.post(value), message),
    postFromSibling: (message) => page.evaluate((value) => window.harness.postFromSibling(value), message),
    received: () => page.evaluate(() => window.harness.received.slice()),
    takeProblems: () => problems.splice(0),
    async close() {
      await browser.close();
      await server.close();
      await sockets.close();
      certificate.remove();
    },
  };
}

export { waitFor };
