// The pair every live suite opens: the hosted overlay server on loopback with
// the built pages, and a Chromium that reaches it under the overlay host's
// name (a certificate made for that host, so no warning is clicked through).
import { dist } from "../harness-fixture.mjs";
import { launchBrowser } from "./browser.mjs";
import { OVERLAY_HOST } from "./certificate.mjs";
import { startOverlayServer } from "./overlay-server.mjs";

/**
 * `isolated`: every other host is unreachable, so an off-domain address fails
 * fast and nothing leaves the machine.
 */
export async function openHosted({ isolated = false } = {}) {
  const server = await startOverlayServer(process.env.BRINDLE_OVERLAY_SERVER, dist);
  const rules = `MAP ${OVERLAY_HOST} 127.0.0.1:${server.port}${isolated ? ",MAP * ~NOTFOUND" : ""}`;
  try {
    const browser = await launchBrowser([`--host-resolver-rules=${rules}`, "--ignore-certificate-errors"]);
    return { server, browser };
  } catch (error) {
    await server.close();
    throw error;
  }
}

export async function closeHosted({ server, browser }) {
  await browser?.close();
  await server?.close();
}
