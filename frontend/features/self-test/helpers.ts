// Waiting, finding, typing and confirming as every self-test scenario does it:
// conditions polled until a deadline, elements by test id, edits through the
// element's own value setter so that the views see a user's edit.
import type { JsonValue } from "../../app/bridge";

export function pause(ms: number): Promise<void> {
  return new Promise((done) => window.setTimeout(done, ms));
}

export function nextFrame(): Promise<void> {
  return new Promise((done) => requestAnimationFrame(() => done()));
}

export async function frames(count: number): Promise<void> {
  for (let index = 0; index < count; index += 1) await nextFrame();
}

type Probe<T> = () => T | null | undefined | false | Promise<T | null | undefined | false>;

/**
 * Tests `probe`, then again after `pauseMs`, until it yields a value; past the
 * deadline fails with `timeoutText` exactly. A probe that throws ends the wait
 * with its own failure.
 */
export async function waitUntil<T>(timeoutText: string, limitMs: number, pauseMs: number, probe: Probe<T>, step = ""): Promise<T> {
  const deadline = performance.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (performance.now() > deadline) {
      // The report keeps the scenario's own text; the page's console (shown
      // by the test driver) also names the step that never came.
      console.warn(`self-test wait: ${timeoutText}${step ? ` [step: ${step}]` : ""}`);
      throw new Error(timeoutText);
    }
    await pause(pauseMs);
  }
}

/** A scenario's waiting rule: its deadline, its pause and its time-out text, to which a step's name is appended. */
export interface Waiter {
  <T>(step: string, probe: Probe<T>): Promise<T>;
  limitMs: number;
  pauseMs: number;
}

export function waiter(timeoutText: string, limitMs: number, pauseMs: number, appendStep = true): Waiter {
  const wait = <T>(stepName: string, probe: Probe<T>) =>
    waitUntil(appendStep ? `${timeoutText}${stepName}` : timeoutText, limitMs, pauseMs, probe, stepName);
  return Object.assign(wait, { limitMs, pauseMs });
}

/** The older roads' wait: "Timed out waiting for " and what. */
export function waitFor<T>(what: string, limitMs: number, pauseMs: number, probe: Probe<T>): Promise<T> {
  return waitUntil(`Timed out waiting for ${what}`, limitMs, pauseMs, probe);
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

export function byTestId<E extends HTMLElement = HTMLElement>(id: string, root: ParentNode = document): E | null {
  return root.querySelector<E>(`[data-testid="${CSS.escape(id)}"]`);
}

export function enabledButton(id: string): HTMLButtonElement | null {
  const button = byTestId<HTMLButtonElement>(id);
  return button && !button.disabled ? button : null;
}

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

function valueSetter(field: Field): ((value: string) => void) | undefined {
  const prototype =
    field instanceof HTMLSelectElement
      ? HTMLSelectElement.prototype
      : field instanceof HTMLTextAreaElement
        ? HTMLTextAreaElement.prototype
        : HTMLInputElement.prototype;
  return Object.getOwnPropertyDescriptor(prototype, "value")?.set;
}

/**
 * Types a value the way a user's edit reaches the view: through the element
 * type's own value setter (React watches the instance's), then a bubbling
 * "input" event, or "change" for a select.
 */
export function typeInto(field: Field, value: string | number): void {
  valueSetter(field)?.call(field, String(value));
  field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

export function chooseOption(select: HTMLSelectElement, value: string): void {
  typeInto(select, value);
}

export function asJson(value: unknown): JsonValue {
  return JSON.parse(JSON.stringify(value)) as JsonValue;
}

const CONFIRMATION_TIMEOUT = "Confirmation modal did not update.";

function confirmationOpen(): HTMLElement | null {
  const dialog = byTestId("confirmation-dialog");
  if (!dialog) return null;
  if (dialog instanceof HTMLDialogElement) return dialog.open ? dialog : null;
  return dialog.getClientRects().length > 0 ? dialog : null;
}

/** Answers the open confirmation dialog: confirms, or cancels when `confirm` is false. */
export async function answerConfirmation(confirm = true): Promise<void> {
  await waitUntil(CONFIRMATION_TIMEOUT, 5000, 20, confirmationOpen);
  const button = await waitUntil(CONFIRMATION_TIMEOUT, 5000, 20, () =>
    byTestId<HTMLButtonElement>(confirm ? "confirmation-confirm" : "confirmation-cancel"),
  );
  button.click();
  await waitUntil(CONFIRMATION_TIMEOUT, 5000, 20, () => !confirmationOpen());
}
