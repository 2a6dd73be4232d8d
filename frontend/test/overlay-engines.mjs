// Engines of the overlay editors played in the page, installed as init
// scripts (they answer through window.__fakeHandlers of the fake bridge). Init
// scripts run in every frame; only the window itself gets an engine.

// The engine's side of one overlay: settings it keeps, a link it issues and
// revokes, saves it can hold back, and actions it can refuse.
export function installOverlayEngine([operation, scope, account, token, state]) {
  if (window !== window.top) return;
  const engine = {
    settings: {},
    link: null,
    hold: false,
    held: [],
    fail: {},
    release() {
      const waiting = engine.held.splice(0);
      for (const resolve of waiting) resolve(null);
    },
  };
  window.__overlayEngine = engine;
  window.__fakeHandlers = {
    [`engine_request:${operation}`]: ({ data }) => {
      if (engine.fail[data.action]) return Promise.reject(engine.fail[data.action]);
      switch (data.action) {
        case "context":
          return { settings: engine.settings, streamer: account };
        case "link_context":
          return engine.link;
        case "save":
          engine.settings = data.settings;
          return engine.hold ? new Promise((resolve) => engine.held.push(resolve)) : null;
        case "state":
          return state;
        case "link_issue":
          engine.link = { overlay_id: scope, streamer: account, token };
          return engine.link;
        case "link_revoke":
          engine.link = null;
          return null;
        case "test":
          return { expiresAt: new Date(Date.now() + 15_000).toISOString() };
        default:
          return null;
      }
    },
  };
}

export function installCardsEngine([account, token, fail]) {
  if (window !== window.top) return;
  const engine = { value: null, link: null, fail };
  window.__cardsEngine = engine;
  window.__fakeHandlers = {
    "engine_request:card_overlay": ({ data }) => {
      if (engine.fail[data.action]) return Promise.reject(engine.fail[data.action]);
      switch (data.action) {
        case "load":
          return engine.value;
        case "save":
          engine.value = data.value;
          return null;
        case "link_context":
          return engine.link;
        case "link_issue":
          engine.link = { streamer: account, token, overlay_id: "cards" };
          return engine.link;
        case "link_revoke":
          engine.link = null;
          return null;
        default:
          return null;
      }
    },
  };
}

