// Included by a page that runs inside a fusion slide: tells the carousel the
// page is up. Sent at once rather than on an animation frame, because a
// hidden cross-origin frame may never get one. Carries nothing but its type.
if (window.parent !== window) window.parent.postMessage({ type: "fusion:child-ready" }, "*");
