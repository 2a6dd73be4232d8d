// Included by a page that may run inside a fusion slide: tells the carousel
// the page is up. Sent at once rather than on an animation frame, because a
// hidden cross-origin frame may never get one. Carries nothing but its type;
// a page opened on its own posts it to itself, where nothing listens for it.
window.parent.postMessage({ type: "fusion:child-ready" }, "*");
