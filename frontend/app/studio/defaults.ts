import { POINTS_API_URL } from "../deployment";
import type { LiveSettings, SimulationState, Snapshot } from "./types";

export const defaultSettings: LiveSettings = {
  username: "",
  ws_url: "ws://127.0.0.1:8080",
  use_api: true,
  api_url: POINTS_API_URL,
  start_node: false,
  node_bin: "node",
  auto_connect: true,
};

export const defaultSnapshot: Snapshot = {
  generation: 0,
  busy: false,
  session_active: false,
  settings: defaultSettings,
  states: {
    tiktok: { status: "idle", text: "Non connecté" },
    websocket: { status: "idle", text: "Non connecté" },
    api: { status: "idle", text: "Non connectée" },
  },
  metrics: { events: 0, likes: 0, comments: 0, gifts: 0, follows: 0, joins: 0, shares: 0 },
  interactions: { enabled: true, active: false, selected: "", profiles: [], rows: [], region: "" },
  auth: { status: "signed_out", message: "Connecte ton compte TikTok.", account: null, api_url: null },
  auto_connect: { status: "account", text: "Connecte ton compte TikTok pour activer la surveillance.", paused: false },
};

export const defaultSimulationState: SimulationState = {
  active: false,
  reserved: false,
  status: "idle",
  endpoint: "ws://127.0.0.1:8080",
  error: "",
  rates: { likes: 0, messages: 0, follows: 0 },
  counts: { likes: 0, messages: 0, follows: 0, gifts: 0, events: 0 },
};
