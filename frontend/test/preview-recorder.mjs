// Stand-ins for the overlay pages the editors show as previews. A recorder
// keeps every message its parent posts, announces itself like the real page
// ("<prefix>:ready") either at once or when the test says so, and can post any
// message of the page's own; a foreign frame posts a message the editors must
// ignore. Frames are found by their test id.
import { waitInPage } from "./harness.mjs";

const RECORDER_JS = `
const params = new URL(document.currentScript.src).searchParams;
const prefix = params.get("prefix");
window.received = [];
addEventListener("message", (event) => { if (event.source === parent) window.received.push(event.data); });
window.say = (message) => parent.postMessage(message, location.origin);
window.announce = () => window.say({ type: prefix + ":ready" });
if (params.get("announce") !== "0") window.announce();
`;

/** Serves the recorder in place of the preview pages matching `pattern` (a Playwright URL glob). */
export async function routeRecorder(context, pattern, prefix, { announce = true } = {}) {
  await context.route("**/__recorder.js*", (route) => route.fulfill({ contentType: "text/javascript", body: RECORDER_JS }));
  const body = `<!doctype html><html><body><script src="/__recorder.js?prefix=${encodeURIComponent(prefix)}&announce=${announce ? 1 : 0}"></script></body></html>`;
  await context.route(pattern, (route) => route.fulfill({ contentType: "text/html", body }));
}

/** What the frame with this test id received so far. */
export const received = (page, testid) =>
  page.evaluate((testid) => document.querySelector(`[data-testid="${testid}"]`)?.contentWindow?.received ?? [], testid);

/** Waits until the frame received a message that `predicate` (a self-contained function) accepts. */
export async function waitReceived(page, testid, predicate) {
  await waitInPage(
    page,
    ([testid, source]) => {
      const list = document.querySelector(`[data-testid="${testid}"]`)?.contentWindow?.received ?? [];
      return list.some(new Function("message", `return (${source})(message)`));
    },
    [testid, predicate.toString()],
  );
}

/** The recorder in that frame posts a message to the editor, as the real page would. */
export async function frameSays(page, testid, message) {
  await waitInPage(page, (testid) => typeof document.querySelector(`[data-testid="${testid}"]`)?.contentWindow?.say === "function", testid);
  await page.evaluate(([testid, message]) => document.querySelector(`[data-testid="${testid}"]`).contentWindow.say(message), [testid, message]);
}

export const announce = (page, testid) =>
  page.evaluate((testid) => document.querySelector(`[data-testid="${testid}"]`).contentWindow.announce(), testid);

let nonce = 0;
/**
 * A frame that is not the preview posts `message` to the editor's window:
 * of the page's own origin, or of an opaque one when `opaque`. Returns once the
 * editor's window has dispatched it to every listener, so a test can then check
 * that nothing changed.
 */
export async function postFromForeignFrame(page, message, { opaque = false } = {}) {
  nonce += 1;
  const mark = `foreign-${nonce}`;
  await page.evaluate(
    ([message, mark, opaque]) => {
      window.__foreignSeen ??= new Set();
      addEventListener("message", (event) => {
        // Listeners run in the order they were added: the editor's came first.
        if (event.data?.mark === mark) setTimeout(() => window.__foreignSeen.add(mark));
      });
      const frame = document.createElement("iframe");
      if (opaque) frame.sandbox = "allow-scripts";
      frame.srcdoc = `<script>parent.postMessage(${JSON.stringify({ ...message, mark })}, "*")</script>`;
      document.body.append(frame);
    },
    [message, mark, opaque],
  );
  await waitInPage(page, (mark) => window.__foreignSeen?.has(mark) === true, mark);
}
