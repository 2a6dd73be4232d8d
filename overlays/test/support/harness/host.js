// Stands in for a studio editor: frames one preview page, records what the
// page posts and posts editor messages to it, with the studio's own checks
// (source is the frame, origin is ours).
const received = [];
let frame = null;

window.harness = {
  received,
  load(src, width, height) {
    received.length = 0;
    for (const old of document.querySelectorAll("iframe")) old.remove();
    frame = document.createElement("iframe");
    frame.id = "preview";
    frame.width = String(width);
    frame.height = String(height);
    frame.src = src;
    document.body.append(frame);
  },
  post(message) {
    frame.contentWindow.postMessage(message, location.origin);
  },
  // A message from a window that is not the page's parent: must be ignored.
  postFromSibling(message) {
    return new Promise((resolve) => {
      const sibling = document.createElement("iframe");
      sibling.src = "./sibling.html";
      sibling.addEventListener("load", () => {
        sibling.contentWindow.relay(frame.contentWindow, message);
        resolve();
        setTimeout(() => sibling.remove(), 1000);
      });
      document.body.append(sibling);
    });
  },
};

addEventListener("message", (event) => {
  if (!frame || event.source !== frame.contentWindow || event.origin !== location.origin) return;
  received.push(event.data);
});
