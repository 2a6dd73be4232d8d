// The interactions overlay's hosted page: it shows the newest picture its
// project's link opens, follows each new revision, and empties on revocation.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { waitFor } from "../support/browser.mjs";
import { OVERLAY_HOST } from "../support/certificate.mjs";
import { closeHosted, openHosted } from "../support/hosted.mjs";

const binary = process.env.BRINDLE_OVERLAY_SERVER;
const STREAMER = "gifts_streamer";
const PROJECT = "0123456789abcdef0123456789abcdef";

describe("interactions overlay on the hosted overlay server", { skip: binary ? false : "no overlay-server binary given" }, () => {
  let server;
  let browser;

  before(async () => ({ server, browser } = await openHosted()));
  after(() => closeHosted({ server, browser }));

  test("a new revision replaces the picture, a revoked link empties the page", async () => {
    const { key } = await server.admin("POST", "/publish-keys", { streamer: STREAMER });
    // The studio's side: publish requests from a page of the server's own
    // origin, with the streamer's publish key.
    const studio = await browser.newPage();
    await studio.goto(`https://${OVERLAY_HOST}/overlays/gifts/overlay`);
    const call = (path, options) =>
      studio.evaluate(
        async ({ path, options, key }) => {
          const init = { method: options.method, headers: { Authorization: `Bearer ${key}` } };
          if (options.color) {
            const canvas = new OffscreenCanvas(400, 320);
            const context = canvas.getContext("2d");
            context.fillStyle = options.color;
            context.fillRect(0, 0, 400, 320);
            init.body = await canvas.convertToBlob({ type: "image/png" });
            init.headers["Content-Type"] = "image/png";
          }
          const response = await fetch(path, init);
          return { status: response.status, body: await response.json() };
        },
        { path, options, key },
      );
    const base = `/publish/${STREAMER}/gifts/${PROJECT}`;
    const linked = await call(`${base}/link`, { method: "POST" });
    assert.equal(linked.status, 200);
    assert.equal((await call(`${base}?base=0`, { method: "PUT", color: "#ff0080" })).status, 200);

    const viewer = await browser.newPage({ viewport: { width: 640, height: 480 } });
    const problems = [];
    viewer.on("pageerror", (error) => problems.push(error.message));
    await viewer.goto(`https://${OVERLAY_HOST}/overlays/gifts/overlay?streamer=${STREAMER}&token=${linked.body.token}`);
    const shown = () =>
      viewer.evaluate(() => {
        const image = document.getElementById("composition");
        if (image.hidden || !image.complete || image.naturalWidth === 0) return null;
        const canvas = document.createElement("canvas");
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        return { width: image.naturalWidth, height: image.naturalHeight, pixel: [...context.getImageData(10, 10, 1, 1).data] };
      });
    await waitFor(async () => (await shown())?.pixel[0] === 255, { what: "first picture" });
    assert.deepEqual(await shown(), { width: 400, height: 320, pixel: [255, 0, 128, 255] });

    // Another studio still at revision 0 is refused; the page keeps the picture.
    assert.equal((await call(`${base}?base=0`, { method: "PUT", color: "#00ff00" })).status, 409);
    assert.equal((await call(`${base}?base=1`, { method: "PUT", color: "#0000ff" })).status, 200);
    await waitFor(async () => (await shown())?.pixel[2] === 255, { what: "next revision" });
    assert.deepEqual((await shown()).pixel, [0, 0, 255, 255]);

    assert.equal((await call(`${base}/revoke`, { method: "POST" })).status, 200);
    await waitFor(async () => (await shown()) === null, { what: "revoked link empties the page" });
    assert.deepEqual(problems, []);
    await viewer.close();
    await studio.close();
  });
});
