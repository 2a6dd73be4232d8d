// The screenshot tour of the interactions page, played in self-test mode for
// tests/e2e/screenshots-interactions.sh, which reads the file of each import
// beside the report and captures each state. The page names the state it shows
// in the window title ("Brindle · <state>"), then waits for the harness to press
// F8 on the window before it moves on; the title is outside the captured area.
//
// States: page-key (the imported custom profile, its key row open),
// editor-sound, editor-webhook, bulk (every row selected), import-new,
// editor-native (the game profile imported, a native row open), import-merge,
// import-update (with its review). The tour ends with the report.
import { engineRequest, type JsonValue } from "./bridge";
import { translate } from "./i18n/language";
import { setWindowTitle } from "./native-window";
import type { Snapshot } from "./studio/types";

const DEADLINE_MS = 120_000;
const POLL_MS = 50;
const CUSTOM_PROFILE = "Démo";
const GAME_PROFILE = "Balloon Party";

function pause(ms: number): Promise<void> {
  return new Promise((done) => window.setTimeout(done, ms));
}

async function waitFor<T>(what: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>): Promise<T> {
  const deadline = performance.now() + DEADLINE_MS;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await pause(POLL_MS);
  }
}

function panel(): HTMLElement {
  const found = document.querySelector<HTMLElement>('[data-testid="interactions-panel"]');
  if (!found || found.hidden) throw new Error("The interactions page is not shown");
  return found;
}

function usable<E extends HTMLButtonElement | HTMLInputElement | HTMLSelectElement>(element: E | null): E | null {
  return element && !element.disabled ? element : null;
}

function buttonNamed(text: string): HTMLButtonElement | null {
  const wanted = translate(text);
  return Array.from(panel().querySelectorAll<HTMLButtonElement>("button")).find((button) => button.textContent?.trim() === wanted) ?? null;
}

async function click(what: string, find: () => HTMLButtonElement | null): Promise<void> {
  (await waitFor(what, () => usable(find()))).click();
}

function typeInto(input: HTMLInputElement, value: string): void {
  // Through the element's own setter, so that the view sees a user's edit.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function rowButton(index: number): HTMLButtonElement | null {
  return panel().querySelector<HTMLButtonElement>(`[data-interaction-index="${index}"] .interaction-row`);
}

// Opens a row; `field` is the editor's field the shot is about, brought into
// view when the page has to scroll for it.
async function openRow(index: number, field: string): Promise<void> {
  await click(`row ${index + 1}`, () => rowButton(index));
  const shown = await waitFor(`row ${index + 1} to open`, () => rowButton(index)?.dataset.current === "true" && panel().querySelector(field));
  shown.scrollIntoView({ block: "nearest" });
}

function dialog(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-testid="profile-import-dialog"]');
}

async function importFile(): Promise<void> {
  await click("the button “Importer”", () => buttonNamed("Importer"));
}

// Shows a state to the harness and waits for its F8.
async function show(state: string): Promise<void> {
  // Two frames: the state is painted before the harness is told.
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const pressed = new Promise<void>((done) => {
    window.addEventListener("keydown", function onKey(event) {
      if (event.key !== "F8") return;
      event.preventDefault();
      window.removeEventListener("keydown", onKey, true);
      done();
    }, true);
  });
  await setWindowTitle(`Brindle · ${state}`);
  await pressed;
  await setWindowTitle("Brindle");
}

const selected = async () => (await engineRequest<Snapshot>({ operation: "snapshot", data: {} })).interactions.selected;

export async function runInteractionsShots(): Promise<JsonValue> {
  await waitFor("the interactions page", () => {
    const shown = document.querySelector<HTMLElement>('[data-testid="interactions-panel"]');
    return shown !== null && !shown.hidden;
  });
  // The custom profile: our own export, imported and selected at once.
  await importFile();
  await waitFor("the custom profile", async () => (await selected()) === CUSTOM_PROFILE && rowButton(3));
  await openRow(0, '[data-testid="interaction-key"]');
  await show("page-key");
  await openRow(1, '[data-testid="interaction-volume"]');
  await show("editor-sound");
  await openRow(2, '[data-testid="webhook-url"]');
  await show("editor-webhook");
  // Ctrl + click adds rows to the selection, as a user does.
  for (const index of [0, 1, 3]) {
    const row = await waitFor(`row ${index + 1}`, () => usable(rowButton(index)));
    row.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));
    await waitFor(`row ${index + 1} in the selection`, () => rowButton(index)?.getAttribute("aria-pressed") === "true");
  }
  await waitFor("the bulk editor", () => panel().querySelectorAll(".interaction-entry.selected").length === 4);
  await show("bulk");

  // The game profile (with its complement): a new profile.
  await importFile();
  await click("the mode “new”", () => dialog()?.querySelector<HTMLButtonElement>('[data-testid="profile-import-new-mode"]') ?? null);
  const name = await waitFor("the name field", () => usable(dialog()?.querySelector<HTMLInputElement>('[data-testid="profile-import-name"]') ?? null));
  typeInto(name, GAME_PROFILE);
  await show("import-new");
  await click("the import button", () => dialog()?.querySelector<HTMLButtonElement>('[data-testid="profile-import-submit"]') ?? null);
  await waitFor("the game profile", async () => !dialog() && (await selected()) === GAME_PROFILE && rowButton(0));
  await openRow(0, '[data-testid="native-event"]');
  await show("editor-native");

  // Its next version: merged with the custom profile, then as an update.
  await importFile();
  await click("the mode “merge”", () => dialog()?.querySelector<HTMLButtonElement>('[data-testid="profile-import-merge-mode"]') ?? null);
  const target = await waitFor("the merge target", () => usable(dialog()?.querySelector<HTMLInputElement>('[data-testid="profile-import-merge-target"]') ?? null));
  typeInto(target, CUSTOM_PROFILE);
  await show("import-merge");
  await click("the mode “update”", () => dialog()?.querySelector<HTMLButtonElement>('[data-testid="profile-import-update-mode"]') ?? null);
  const list = await waitFor("the update target", () => usable(dialog()?.querySelector<HTMLSelectElement>('[data-testid="profile-import-update-target"]') ?? null));
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")?.set?.call(list, GAME_PROFILE);
  list.dispatchEvent(new Event("change", { bubbles: true }));
  // "Vérifier les changements" asks the engine for the review.
  await click("the review button", () => dialog()?.querySelector<HTMLButtonElement>('[data-testid="profile-import-submit"]') ?? null);
  await waitFor("the update review", () => dialog()?.querySelector('[data-testid="profile-update-review"]'));
  await show("import-update");
  await click("the button “Annuler”", () => dialog()?.querySelector<HTMLButtonElement>('[data-testid="profile-import-cancel"]') ?? null);
  await waitFor("the dialog to close", () => !dialog());
  return { shots: 8 };
}
