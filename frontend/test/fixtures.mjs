// Engine and shell answers the browser tests start from.
export function snapshot(overrides = {}) {
  return {
    generation: 1,
    busy: false,
    session_active: false,
    simulation_mode: false,
    settings: {
      username: "",
      ws_url: "ws://127.0.0.1:8080",
      use_api: true,
      api_url: "https://points.korrin.fr",
      start_node: false,
      node_bin: "node",
      auto_connect: true,
    },
    states: {
      tiktok: { status: "idle", text: "Non connecté" },
      websocket: { status: "idle", text: "Non connecté" },
      api: { status: "idle", text: "Non connectée" },
    },
    metrics: { events: 0, likes: 0, comments: 0, gifts: 0, follows: 0, joins: 0, shares: 0 },
    interactions: { enabled: true, active: false, selected: "", profiles: [], rows: [], region: "" },
    auth: { status: "signed_out", message: "Connecte ton compte TikTok.", api_url: null, account: null },
    auto_connect: { status: "account", text: "Connecte ton compte TikTok pour activer la surveillance.", paused: false },
    logs: [],
    ...overrides,
  };
}

export const simulationIdle = {
  active: false,
  reserved: false,
  status: "idle",
  endpoint: "ws://127.0.0.1:8080",
  error: "",
  rates: { likes: 0, messages: 0, follows: 0 },
  counts: { likes: 0, messages: 0, follows: 0, gifts: 0, events: 0 },
};

export function baseTable(extra = {}) {
  return {
    smoke_mode: false,
    smoke_page: "live",
    "engine_request:snapshot": snapshot(),
    "simulation_request:state": simulationIdle,
    // The voice chat model of the main window switches its feature in the
    // engine and reads the local voice catalogue at start, like with the engine.
    "engine_request:tts_chat": { enabled: false },
    "engine_request:tts_voices": { runtimeInstalled: true, runtimeSize: 0, voices: [] },
    ...extra,
  };
}

/** A snapshot with this account signed in, the one the overlay editors work for. */
export function signedInAs(username) {
  return snapshot({
    settings: { ...snapshot().settings, username },
    auth: {
      status: "connected",
      message: "",
      api_url: null,
      account: { display_name: "Léa", username, avatar_url: "" },
    },
  });
}
