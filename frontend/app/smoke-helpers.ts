// Waiting, finding and typing as the self-test scenarios of the main window do
// it: conditions polled until a deadline, elements by test id, edits through
// the element's own setters so that the views see a user's edit.
import type { JsonValue } from "./bridge";

export function pause(ms: number): Promise<void> {
  return new Promise((done) => window.setTimeout(done, ms));
}

export function nextFrame(): Promise<void> {
  return new Promise((done) => requestAnimationFrame(() => done()));
}

// Tests `probe` until it yields a value, failing with `what` past the deadline.
// A probe that throws ends the wait with its failure.
export async function waitFor<T>(
  what: string,
  limitMs: number,
  pauseMs: number,
  probe: () => T | null | undefined | false | Promise<T | null | undefined | false>,
): Promise<T> {
  const deadline = performance.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await pause(pauseMs);
  }
}

export function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** Runs one part of a scenario; its failure becomes {"error": text} in the report. */
export async function part(run: () => Promise<JsonValue>): Promise<JsonValue> {
  try {
    return await run();
  } catch (failure) {
    return { error: failureMessage(failure) };
  }
}

export function byTestId<E extends HTMLElement = HTMLElement>(id: string): E | null {
  return document.querySelector<E>(`[data-testid="${id}"]`);
}

export function enabledButton(id: string): HTMLButtonElement | null {
  const button = byTestId<HTMLButtonElement>(id);
  return button && !button.disabled ? button : null;
}

export function chooseOption(select: HTMLSelectElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")?.set?.call(select, value);
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

export function asJson(value: unknown): JsonValue {
  return JSON.parse(JSON.stringify(value)) as JsonValue;
}
