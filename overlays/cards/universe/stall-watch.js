// Keeps a playing clip moving. WebKit's media player, loading a clip over
// HTTP with its on-disk buffering, can pause itself "for buffering" on a busy
// machine and never resume, although the whole clip has arrived: the card
// would then sit frozen on stage. When the clip's time has not moved for
// `stallMs` while it should be playing, the watch pauses and plays it again,
// which makes the player look at its buffer afresh. A clip that moves, is
// paused on purpose, has ended or sits in a hidden page is left alone.
export const STALL_MS = 3000;

export function createStallWatch(video, { view = window, doc = document, stallMs = STALL_MS, tickMs = 500 } = {}) {
  let timer = null;
  let lastTime = -1;
  let since = 0;

  function tick() {
    const now = view.performance?.now?.() ?? Date.now();
    if (video.paused || video.ended || doc.visibilityState === "hidden" || video.currentTime !== lastTime) {
      lastTime = video.currentTime;
      since = now;
      return;
    }
    if (now - since < stallMs) return;
    since = now;
    video.pause();
    const played = video.play();
    played?.catch?.(() => {});
  }

  return {
    start() {
      if (timer !== null) return;
      lastTime = -1;
      timer = view.setInterval(tick, tickMs);
    },
    stop() {
      if (timer === null) return;
      view.clearInterval(timer);
      timer = null;
    },
  };
}
