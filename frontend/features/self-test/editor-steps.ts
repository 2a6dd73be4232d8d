// The steps every overlay-editor scenario repeats: open an editor from its
// gallery tile, wait for its preview frame's ready/render handshake, change a
// setting through its control as a user would, see that the preview got the
// render message, wait for the save, and use the link panel.
//
// Each step takes the scenario's `Waiter` (helpers.ts), so a step that does not
// come in time fails with the scenario's own time-out text and the step's name.
//
//   const wait = waiter("Goals: ", 12_000, 40);
//   const editor = await openEditor(wait, ctx.setPage, { page: "likes", tile: "goals-open", editor: "goals-editor" });
//   const frame = await previewFrame(wait, editor);
//   const renders = watchRenders(frame, "likes-goals");
//   await setControl(wait, "goals-percentSize", 64);
//   await renders.next(wait, "percentSize", (message) => message.settings?.percentSize === 64);
//   await saved(wait, "goals-save-status");
import { engineRequest, invokeCommand, type JsonValue } from "../../app/bridge";
import type { PageId } from "../../pages/navigation";
import { answerConfirmation, byTestId, nextFrame, typeInto, type Waiter } from "./helpers";

type Control = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** An element the user can act on: present, enabled and not inside a disabled fieldset. */
export function usable<E extends HTMLElement>(element: E | null | undefined): E | null {
  if (!element) return null;
  if ((element as unknown as { disabled?: boolean }).disabled === true) return null;
  return element.closest("fieldset:disabled") ? null : element;
}

/** Waits until the control with this test id can be used, and answers it. */
export function control<E extends HTMLElement = Control>(wait: Waiter, testid: string): Promise<E> {
  return wait(`${testid} usable`, () => usable(byTestId<E>(testid)));
}

/** Clicks the button (or check box) with this test id once it can be used, then lets one frame pass. */
export async function click(wait: Waiter, testid: string): Promise<void> {
  (await control<HTMLElement>(wait, testid)).click();
  await nextFrame();
}

/**
 * Sets a setting through its control the way a user's edit reaches the view:
 * a check box is clicked when it must change, any other field is typed into
 * through its own value setter. One animation frame follows.
 */
export async function setControl(wait: Waiter, testid: string, value: string | number | boolean): Promise<void> {
  const field = await control<Control>(wait, testid);
  if (typeof value === "boolean") {
    if (!(field instanceof HTMLInputElement) || field.type !== "checkbox") throw new Error(`${testid} is not a check box`);
    if (field.checked !== value) field.click();
  } else {
    typeInto(field, value);
  }
  await nextFrame();
  // A number field applies what was typed once it is left, as the user's next
  // click elsewhere would.
  if (field instanceof HTMLInputElement && field.type === "number") {
    field.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    await nextFrame();
  }
}

/** Several settings, in the order given. */
export async function setControls(wait: Waiter, prefix: string, values: readonly (readonly [string, string | number | boolean])[]): Promise<void> {
  for (const [key, value] of values) await setControl(wait, `${prefix}${key}`, value);
}

/** The value a control shows now (a check box: "true" or "false"). */
export function controlValue(testid: string): string | null {
  const field = byTestId<Control>(testid);
  if (!field) return null;
  return field instanceof HTMLInputElement && field.type === "checkbox" ? String(field.checked) : field.value;
}

export interface EditorOpening {
  /** The main window's page that holds the gallery. */
  page: PageId;
  /** Test id of the gallery tile that opens the editor. */
  tile: string;
  /** Test id of the editor's section. */
  editor: string;
}

/** Shows the gallery's page, clicks the editor's tile and waits for the editor. */
export async function openEditor(
  wait: Waiter,
  setPage: (page: PageId) => void,
  { page, tile, editor }: EditorOpening,
): Promise<HTMLElement> {
  setPage(page);
  await click(wait, tile);
  return wait(`${editor} open`, () => byTestId(editor));
}

/**
 * The editor's preview frame once the handshake is done: the page inside has
 * announced itself ("<prefix>:ready", which the editor's stage marks with
 * data-ready="true") and its document has loaded.
 */
export async function previewFrame(wait: Waiter, editor: HTMLElement | string): Promise<HTMLIFrameElement> {
  return wait("preview ready", () => {
    const section = typeof editor === "string" ? byTestId(editor) : editor;
    if (!section?.isConnected) return null;
    const frame = section.querySelector<HTMLIFrameElement>(".overlay-stage[data-ready='true'] iframe");
    const doc = frame?.contentDocument;
    return frame && doc && doc.readyState === "complete" ? frame : null;
  });
}

/** The document inside a preview frame (same origin); fails when it is gone. */
export function frameDocument(frame: HTMLIFrameElement): Document {
  const doc = frame.contentDocument;
  if (!doc) throw new Error(`Preview frame "${frame.title}" has no document`);
  return doc;
}

/** An element of the preview frame's document by id. */
export function inFrame<E extends Element = HTMLElement>(frame: HTMLIFrameElement, id: string): E | null {
  return (frame.contentDocument?.getElementById(id) as E | null) ?? null;
}

export type RenderMessage = { type: string; settings?: Record<string, unknown> } & Record<string, unknown>;

export interface RenderWatch {
  /** Render messages the frame received since the watch began, oldest first. */
  readonly messages: readonly RenderMessage[];
  /** The newest one, or null. */
  last(): RenderMessage | null;
  /**
   * Waits for a render message that came after this call (or after `since`,
   * a count of messages) and satisfies the test; answers it.
   */
  next(wait: Waiter, step: string, test?: (message: RenderMessage) => boolean, since?: number): Promise<RenderMessage>;
  /** Stops listening. */
  stop(): void;
}

/**
 * Listens, inside the frame's window, for the editor's "<prefix>:render"
 * messages, so that a step can check the preview was sent what it shows. A
 * frame that reloads loses the listener: watch it again after a reload.
 */
export function watchRenders(frame: HTMLIFrameElement, prefix: string): RenderWatch {
  const target = frame.contentWindow;
  if (!target) throw new Error(`Preview frame "${frame.title}" has no window`);
  const messages: RenderMessage[] = [];
  const type = `${prefix}:render`;
  const listener = (event: MessageEvent) => {
    const data: unknown = event.data;
    if (data && typeof data === "object" && (data as { type?: unknown }).type === type) messages.push(data as RenderMessage);
  };
  target.addEventListener("message", listener);
  return {
    messages,
    last: () => messages[messages.length - 1] ?? null,
    next(wait, step, test = () => true, since = messages.length) {
      return wait(`${step} rendered`, () => messages.slice(since).reverse().find(test) ?? null);
    },
    stop: () => target.removeEventListener("message", listener),
  };
}

/** Waits until the save status (its test id) reports the edits saved. */
export async function saved(wait: Waiter, statusTestid: string): Promise<void> {
  await nextFrame();
  await wait("saved", () => byTestId(statusTestid)?.classList.contains("saved") === true);
}

/** The engine's stored settings and streamer of an overlay ("context"). */
export async function storedContext(operation: string): Promise<{ settings: Record<string, unknown>; streamer: string }> {
  const reply = await engineRequest<{ settings?: unknown; streamer?: unknown } | null>({ operation, data: { action: "context" } });
  const settings = reply?.settings && typeof reply.settings === "object" && !Array.isArray(reply.settings) ? reply.settings : {};
  return { settings: settings as Record<string, unknown>, streamer: typeof reply?.streamer === "string" ? reply.streamer : "" };
}

/** Which settings of `expected` differ from `actual`, as "key: actual ≠ expected" texts. */
export function differences(actual: Record<string, unknown>, expected: Record<string, unknown>): string[] {
  return Object.entries(expected)
    .filter(([key, value]) => JSON.stringify(actual[key]) !== JSON.stringify(value))
    .map(([key, value]) => `${key}: ${JSON.stringify(actual[key])} ≠ ${JSON.stringify(value)}`);
}

// ---- The link panel ---------------------------------------------------------

/**
 * The link panel of an editor (test ids "<prefix>-link-panel", "-renew",
 * "-copy"): issues a link when there is none ("Renouveler le lien", then the
 * confirmation), and answers whether one had to be issued.
 */
export async function ensureLink(wait: Waiter, prefix: string): Promise<boolean> {
  const panel = await wait("link panel", () => byTestId(`${prefix}-link-panel`));
  if (panel.dataset.link === "active") return false;
  await click(wait, `${prefix}-renew`);
  await answerConfirmation(true);
  await wait("link issued", () => byTestId(`${prefix}-link-panel`)?.dataset.link === "active");
  return true;
}

const COPIED = /copié|copied/i;

/**
 * Copies the link with the panel's copy button and waits for the notice that
 * says so (the role "status" element of the editor); answers that notice.
 */
export async function copyLink(wait: Waiter, copyTestid: string, editor?: HTMLElement): Promise<string> {
  await click(wait, copyTestid);
  return wait("link copied", () => {
    const root: ParentNode = editor ?? document;
    const notice = Array.from(root.querySelectorAll<HTMLElement>("[role='status']"))
      .map((element) => element.textContent ?? "")
      .find((text) => COPIED.test(text));
    return notice ?? null;
  });
}

/** The shell's link check, as a copy of `link` by the main window: null when accepted, else its refusal text. */
export async function copyRefusal(link: string): Promise<string | null> {
  try {
    await invokeCommand("overlay_link", { action: "copy", link });
    return null;
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
}

/** Query keys of a link, in order. */
export function linkKeys(link: string): string[] {
  return [...new URL(link).searchParams.keys()];
}

export function jsonOf(value: unknown): JsonValue {
  return JSON.parse(JSON.stringify(value ?? null)) as JsonValue;
}
