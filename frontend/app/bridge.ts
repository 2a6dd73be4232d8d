// The page side of the shell's command bridge. The shell injects
// `window.__BRINDLE_IPC__` into the top frame of its own pages only; in a plain
// browser it is absent and the app runs as a preview.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface EventRecord<T = JsonValue> {
  event: string;
  id: number;
  payload: T;
}

interface ShellBridge {
  label: string;
  invoke(command: string, args: unknown, options?: { headers?: Record<string, string> }): Promise<JsonValue>;
  listen(event: string, handler: (record: EventRecord) => void): number;
  unlisten(id: number): void;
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

export async function listenEvent<T = JsonValue>(
  event: string,
  handler: (record: EventRecord<T>) => void,
): Promise<() => Promise<void>> {
  const bridge = shell();
  const id = bridge.listen(event, handler as (record: EventRecord) => void);
  return async () => bridge.unlisten(id);
}

export async function listenEventOnce<T = JsonValue>(
  event: string,
  handler: (record: EventRecord<T>) => void,
): Promise<() => Promise<void>> {
  let unlisten: (() => Promise<void>) | null = null;
  let done = false;
  unlisten = await listenEvent<T>(event, (record) => {
    if (done) return;
    done = true;
    void unlisten?.();
    handler(record);
  });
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
