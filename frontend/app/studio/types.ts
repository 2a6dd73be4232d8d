// The engine's picture of the studio as the front end reads it. The shell checks
// every snapshot before relaying it; members the views do not read are kept as
// they came.
import type { InteractionsModel } from "../../features/interactions/types";

export type ServiceStatus = "idle" | "connecting" | "waiting" | "connected" | "error" | "disabled";
export type AuthStatus = "signed_out" | "connecting" | "connected" | "error" | "expired" | "unverified" | "unavailable";

export interface ServiceState {
  status: ServiceStatus;
  text: string;
}

export interface LiveSettings {
  username: string;
  ws_url: string;
  use_api: boolean;
  api_url: string;
  start_node: boolean;
  node_bin: string;
  auto_connect: boolean;
}

export interface Metrics {
  events: number;
  likes: number;
  comments: number;
  gifts: number;
  follows: number;
  joins: number;
  shares: number;
}

export interface Account {
  display_name: string;
  username?: string | null;
  avatar_url?: string | null;
}

export interface AuthState {
  status: AuthStatus | string;
  message: string;
  api_url?: string | null;
  account?: Account | null;
}

export interface AutoConnectState {
  status: string;
  text: string;
  paused: boolean;
}

export interface LogEntry {
  id: number;
  time: string;
  text: string;
}

/** The snapshot's interactions: replaced whole by every reply of the engine's `interactions` operation. */
export type InteractionsState = InteractionsModel;

export interface Snapshot {
  generation: number;
  busy: boolean;
  session_active: boolean;
  simulation_mode?: boolean;
  settings: LiveSettings;
  states: { tiktok: ServiceState; websocket: ServiceState; api: ServiceState };
  metrics: Metrics;
  interactions: InteractionsState;
  auth: AuthState;
  auto_connect: AutoConnectState;
  logs?: LogEntry[];
  [member: string]: unknown;
}

export type EngineEvent = { kind: string; [member: string]: unknown };

export interface SimulationRates {
  likes: number;
  messages: number;
  follows: number;
}

export interface SimulationState {
  active: boolean;
  reserved: boolean;
  status: string;
  endpoint: string;
  error: string;
  rates: SimulationRates;
  counts: { likes: number; messages: number; follows: number; gifts: number; events: number };
}
