// The page side of the shell's command bridge. The shell injects
// `window.__BRINDLE_IPC__` into the top frame of its own pages only; in a plain
// browser it is absent and the app runs as a preview.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface EventRecord<T = JsonValue> {
  event: string;
  id: number;
  payload: T;
  /** The sending window's label, or SHELL_SOURCE for the shell's own events. */
  source?: string;
}

/** The sender mark of the events the shell itself sends; no window has this label. */
export const SHELL_SOURCE = "@shell";

/**
 * The events only the shell sends. The shell refuses them from pages, and a
 * listener of one of them hears only the shell's, whatever the source asked.
 */
export const SHELL_EVENTS: readonly string[] = ["engine:event", "viewer:busy", "simulation:state", "app:update-progress"];

interface ShellBridge {
  label: string;
  invoke(command: string, args: unknown, options?: { headers?: Record<string, string> }): Promise<JsonValue>;
  listen(event: string, handler: (record: EventRecord) => void): number | Promise<number>;
  unlisten(id: number): void | Promise<void>;
}

declare global {
  interface Window {
    __BRINDLE_IPC__?: ShellBridge;
  }
}

function shell(): ShellBridge {
  const bridge = window.__BRINDLE_IPC__;
  if (!bridge) throw "Application de bureau requise.";
  return bridge;
}

export function isDesktop(): boolean {
  return typeof window !== "undefined" && window.__BRINDLE_IPC__ !== undefined;
}

export function windowLabel(): string {
  return window.__BRINDLE_IPC__?.label ?? "main";
}

export function invokeCommand<T = JsonValue>(
  command: string,
  args: Record<string, unknown> | ArrayBuffer | Uint8Array = {},
  options?: { headers?: Record<string, string> },
): Promise<T> {
  try {
    return shell().invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** `source`: hear only the events this window label sent (default: any sender). */
export async function listenEvent<T = JsonValue>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  source?: string,
): Promise<() => Promise<void>> {
  const bridge = shell();
  const from = SHELL_EVENTS.includes(event) ? SHELL_SOURCE : source;
  const id = await bridge.listen(event, (record) => {
    if (from === undefined || record.source === from) handler(record as EventRecord<T>);
  });
  return async () => {
    await bridge.unlisten(id);
  };
}

export async function listenEventOnce<T = JsonValue>(
  event: string,
  handler: (record: EventRecord<T>) => void,
  source?: string,
): Promise<() => Promise<void>> {
  let unlisten: (() => Promise<void>) | null = null;
  let done = false;
  unlisten = await listenEvent<T>(event, (record) => {
    if (done) return;
    done = true;
    void unlisten?.();
    handler(record);
  }, source);
  // The first event may come while the shell was still taking the subscription.
  if (done) await unlisten();
  return unlisten;
}

export function emitEvent(event: string, payload: JsonValue = null): Promise<void> {
  return invokeCommand("__page:event.emit", { event, payload }).then(() => undefined);
}

export type EmitTarget = string | { label: string };

export function emitEventTo(target: EmitTarget, event: string, payload: JsonValue = null): Promise<void> {
  const label = typeof target === "string" ? target : target.label;
  return invokeCommand("__page:event.emit_to", { label, event, payload }).then(() => undefined);
}

export function engineRequest<T = JsonValue>({ operation, data = {} }: { operation: string; data?: object }): Promise<T> {
  return invokeCommand<T>("engine_request", { operation, data });
}

export function simulationRequest<T = JsonValue>(data: { action: string } & Record<string, unknown>): Promise<T> {
  return invokeCommand<T>("simulation_request", { data });
}
