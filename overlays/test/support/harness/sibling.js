// A same-origin window that is not the preview's parent.
window.relay = (target, message) => target.postMessage(message, location.origin);
