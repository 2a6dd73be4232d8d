// The broadcasting tool's side of the interactions overlay's road: Debian's
// Chromium opens the project's protected link under the overlay host mapped
// to the local overlay server and checks that the page shows the picture the
// studio published, byte for byte, then the next one after the studio changed
// a block. It takes turns with the studio as the overlay road does.
//
// usage: node gifts_road_browser.mjs <studio output> <overlay port> <spki> <result json>
import { writeFileSync } from "node:fs";
import { launchBrowser, waitFor } from "../../overlays/test/support/browser.mjs";
import { OVERLAY_HOST } from "../../overlays/test/support/certificate.mjs";
import { roadTurns } from "./road_turns.mjs";

const [output, port, spki, resultPath] = process.argv.slice(2);
// Generous: the studio, its engine and the browser share a busy machine.
const STAGE_LIMIT = 60_000;
const { nextStage, done } = roadTurns(output, { main: "main" });

// What the page shows: the shown picture's size and the SHA-256 of its bytes.
const shownPicture = (page) =>
  page.evaluate(async () => {
    const image = document.getElementById("composition");
    if (!image || image.hidden || !image.complete || image.naturalWidth === 0 || !image.src) return null;
    const bytes = await (await fetch(image.src)).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return {
      width: image.naturalWidth,
      height: image.naturalHeight,
      sha256: Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join(""),
    };
  });

const result = { checks: {} };
const browser = await launchBrowser([
  `--host-resolver-rules=MAP ${OVERLAY_HOST} 127.0.0.1:${port}`,
  `--ignore-certificate-errors-spki-list=${spki}`,
]);
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const problems = [];

  // 1. The published composition, as the studio rendered it.
  let stage = await nextStage("gifts-published");
  const link = new URL(stage.link);
  if (link.hostname !== OVERLAY_HOST || link.pathname !== "/overlays/gifts/overlay") throw new Error(`interactions overlay link ${stage.link}`);
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(stage.link);
  const first = await waitFor(async () => {
    const shown = await shownPicture(page);
    return shown?.sha256 === stage.sha256 ? shown : null;
  }, { timeout: STAGE_LIMIT, what: `the published picture ${stage.sha256} on the live page` });
  if (first.width !== stage.width || first.height !== stage.height) {
    throw new Error(`the page shows ${first.width} × ${first.height} for a ${stage.width} × ${stage.height} project`);
  }
  result.checks.published = first;
  await done(stage);

  // 2. A block changed in the studio: the page follows without a reload.
  stage = await nextStage("gifts-changed");
  const started = Date.now();
  result.checks.changed = await waitFor(async () => {
    const shown = await shownPicture(page);
    return shown?.sha256 === stage.sha256 ? shown : null;
  }, { timeout: STAGE_LIMIT, what: `the changed picture ${stage.sha256} on the live page` });
  result.checks.changed.seen_after_ms = Date.now() - started;
  if (problems.length > 0) throw new Error(`the live page failed: ${problems.join("; ")}`);
  await done(stage);
  result.ok = true;
} catch (failure) {
  result.error = failure instanceof Error ? failure.message : String(failure);
} finally {
  await browser.close();
  writeFileSync(resultPath, JSON.stringify(result, null, 2));
}
process.exit(result.ok ? 0 : 1);
