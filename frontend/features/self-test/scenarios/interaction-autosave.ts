// The interactions page saves every edit by itself: a burst of typing ends with
// exactly the last values in the engine without moving the focus, a refused
// value leaves the stored profile alone until it is corrected, edits survive
// adding and deleting actions, switching profiles and leaving the page, the
// live page's profile selector protects an unsaved draft and follows the
// engine, and several actions can be edited at once.
import type { JsonValue } from "../../../app/bridge";
import { languagePreference, setLanguagePreference } from "../../../app/i18n/language";
import type { InteractionRow } from "../../interactions/types";
import type { ScenarioContext } from "../context";
import { answerConfirmation, asJson, byTestId, nextFrame, typeInto, waiter, type Waiter } from "../helpers";
import { checkViewLayouts } from "../layout";
import { deleteButton, selectRow } from "./game-profile";
import { interactionsPanel, press, rowButtons, saveState, storedRows } from "./interactions-shared";
import { checkReorder, ctrlClick, pressedIndexes, same } from "./reorder-check";
import { readSnapshot } from "./settings-shared";

const PROFILE = "AutoTest";
const EMPTY_PROFILE = "Untouched";

const wait = waiter("Interaction autosave timed out: ", 10_000, 25);
const bulkWait = waiter("Bulk interaction UI timed out", 10_000, 25, false);

type Field = HTMLInputElement | HTMLSelectElement;

/** Types as a user would, refusing a field that saving has locked, alone or through its fieldset. */
function edit(field: Field, value: string | number): void {
  if (field.disabled || field.closest("fieldset:disabled")) throw new Error("Saving locked the editor");
  typeInto(field, value);
}

const inEditor = <E extends Element>(selector: string): E | null =>
  document.querySelector<E>(`.interaction-details:not(.interaction-bulk-details) ${selector}`);

const editorField = (wanted: string) => wait(wanted, () => inEditor<HTMLInputElement>(`[data-testid="${wanted}"]`));

/** One animation frame, then saved; `check` reads the engine once the page says so. */
async function saved<T>(step: string, check?: () => Promise<T | null | false | undefined>): Promise<T | true> {
  await nextFrame();
  return wait(step, async () => {
    if (saveState() !== "saved") return null;
    return check ? check() : true;
  });
}

async function firstRow(): Promise<InteractionRow | undefined> {
  return (await storedRows())[0];
}

function manualSaveButton(): Element | null {
  return document.querySelector(".interaction-footer .button.primary, .interaction-footer button.primary");
}

function profileBarSelect(): HTMLSelectElement | null {
  return document.querySelector<HTMLSelectElement>(".interaction-profile-bar select");
}

function liveSelect(): HTMLSelectElement | null {
  return byTestId<HTMLSelectElement>("live-interaction-profile-select");
}

async function showPage(ctx: ScenarioContext, page: "live" | "interactions", step: string, waiting: Waiter = wait): Promise<void> {
  ctx.setPage(page);
  await waiting(step, () => (page === "live" ? liveSelect() : interactionsPanel()?.hidden === false));
}

/** Chooses a profile in a select and waits until the engine and the page show it. */
async function chooseProfile(select: () => HTMLSelectElement | null, name: string, step: string, waiting: Waiter = wait): Promise<void> {
  const field = await waiting(`${step} select`, () => {
    const found = select();
    return found && !found.disabled ? found : null;
  });
  typeInto(field, name);
  await waiting(step, async () => {
    const shown = select();
    if (!shown || shown.disabled || shown.value !== name || saveState() === "saving") return null;
    return (await readSnapshot()).interactions.selected === name;
  });
}

async function addAction(waiting: Waiter, count: number, step: string): Promise<void> {
  const add = await waiting(`${step} add`, () => {
    const button = byTestId<HTMLButtonElement>("add-custom-action");
    return button && !button.disabled ? button : null;
  });
  add.click();
  await waiting(step, () => rowButtons().length === count);
  await nextFrame();
  await waiting(`${step} saved`, async () => saveState() === "saved" && (await storedRows()).length === count);
}

async function deleteCurrent(waiting: Waiter, count: number, step: string): Promise<void> {
  const remove = await waiting(`${step} delete`, deleteButton);
  remove.click();
  await answerConfirmation(true);
  await nextFrame();
  await waiting(step, async () => rowButtons().length === count && saveState() === "saved" && (await storedRows()).length === count);
}

// ---- Group editing -----------------------------------------------------------

function bulkField<E extends HTMLElement>(id: string): E | null {
  return document.querySelector<E>(`.interaction-bulk-details [data-testid="${id}"]`);
}

async function usableBulkField<E extends HTMLInputElement | HTMLSelectElement>(id: string): Promise<E> {
  const field = await bulkWait(id, () => bulkField<E>(id));
  if (field.disabled || field.closest("fieldset:disabled")) throw new Error(`Bulk field unavailable: [data-testid="${id}"]`);
  return field;
}

async function bulkSaved<T>(check: () => Promise<T | null | false>): Promise<T> {
  await nextFrame();
  return bulkWait("saved", async () => (saveState() === "saved" ? check() : null));
}

async function groupEditing(): Promise<JsonValue> {
  const original = (await storedRows())[0];
  await addAction(bulkWait, 2, "second action");
  await addAction(bulkWait, 3, "third action");
  await selectRow(bulkWait, 1);
  edit(await bulkWait("key", () => inEditor<HTMLInputElement>('[data-testid="interaction-key"]')), "j");
  await bulkSaved(async () => (await storedRows())[1]?.key === "j");

  // The first and the third, Ctrl-clicked: a group whose volumes differ.
  await selectRow(bulkWait, 0);
  ctrlClick(rowButtons()[2]);
  await bulkWait("pressed", () => same(pressedIndexes(), [0, 2]) && bulkField("bulk-volume")).catch(() => {
    throw new Error("Ctrl click did not select both actions");
  });
  const volume = await usableBulkField<HTMLInputElement>("bulk-volume");
  if (volume.value !== "" || volume.placeholder === "") throw new Error("Mixed values are not visible");
  const before = await storedRows();
  edit(volume, 81);
  edit(await usableBulkField<HTMLInputElement>("bulk-key"), "q");
  const grouped = await bulkSaved(async () => {
    const rows = await storedRows();
    return rows[0]?.key === "q" && rows[2]?.key === "q" && rows[0]?.volume === 0.81 && rows[2]?.volume === 0.81 ? rows : null;
  });
  if (!same(grouped[1], before[1]) || grouped[0].match !== before[0].match || grouped[2].match !== before[2].match) {
    throw new Error("Bulk edit overwrote individual or unselected values");
  }

  const appearance = await checkViewLayouts(".interactions-panel");

  // Overlays of the group: each row its own block, with the group's settings.
  (await bulkWait("overlays tab", () => bulkField<HTMLButtonElement>("bulk-tab-overlays"))).click();
  const enabled = await usableBulkField<HTMLInputElement>("bulk-overlay:enabled");
  if (!enabled.checked) enabled.click();
  edit(await usableBulkField<HTMLSelectElement>("bulk-overlay:tone"), "malus");
  const overlays = await bulkSaved(async () => {
    const rows = await storedRows();
    const blocks = [rows[0]?.overlay, rows[2]?.overlay];
    return blocks.every((block) => block?.enabled === true && block.tone === "malus") ? blocks : null;
  });
  if (!overlays[0]?.id || overlays[0].id === overlays[1]?.id) throw new Error("Bulk overlays shared identities or lost settings");

  // Ctrl on a pressed row takes it out again; Ctrl+A and Escape from the keyboard.
  ctrlClick(rowButtons()[2]);
  await bulkWait("single", () => same(pressedIndexes(), [0]) && !bulkField("interaction-bulk-details") && inEditor("[data-testid='interaction-key']")).catch(() => {
    throw new Error("Ctrl deselection did not restore the single editor");
  });
  press(rowButtons()[0], "a", { ctrlKey: true });
  await bulkWait("all", () => same(pressedIndexes(), [0, 1, 2])).catch(() => {
    throw new Error("Ctrl+A did not select the list");
  });
  press(rowButtons()[0], "Escape");
  await bulkWait("one", () => pressedIndexes().length === 1 && !byTestId("interaction-bulk-details")).catch(() => {
    throw new Error("Escape did not return to one action");
  });
  press(rowButtons()[0], "a", { ctrlKey: true });
  await bulkWait("all again", () => same(pressedIndexes(), [0, 1, 2]));
  await chooseProfile(profileBarSelect, EMPTY_PROFILE, "group switch", bulkWait);
  await chooseProfile(profileBarSelect, PROFILE, "group switch back", bulkWait);
  await bulkWait("reset", () => rowButtons().length === 3 && same(pressedIndexes(), [0]) && !byTestId("interaction-bulk-details")).catch(() => {
    throw new Error("Profile switch kept the previous selection");
  });

  const order = await checkReorder();

  // Back to the one action the scenario started the group with.
  await selectRow(bulkWait, 2);
  await deleteCurrent(bulkWait, 2, "third deleted");
  await selectRow(bulkWait, 1);
  await deleteCurrent(bulkWait, 1, "second deleted");
  await selectRow(bulkWait, 0);
  edit(await bulkWait("key", () => inEditor<HTMLInputElement>('[data-testid="interaction-key"]')), original.key);
  edit(await bulkWait("volume", () => inEditor<HTMLInputElement>('[data-testid="interaction-volume"]')), original.volume);
  await bulkSaved(async () => {
    const row = (await storedRows())[0];
    return row?.key === original.key && row.volume === original.volume;
  });

  return {
    ctrl_click: true,
    mixed_values: true,
    unselected_preserved: true,
    autosave: true,
    unique_overlay_ids: true,
    keyboard: true,
    profile_reset: true,
    order,
    appearance,
  };
}

// ---- The scenario ------------------------------------------------------------

export async function interactionAutosaveScenario(ctx: ScenarioContext): Promise<JsonValue> {
  const start = await readSnapshot();
  const initialSelection = start.interactions.selected;
  const rerun = initialSelection === EMPTY_PROFILE;
  if (rerun) {
    // The last run left "Untouched" chosen from "Mon live": it must come back.
    await showPage(ctx, "live", "live selector");
    await wait("restored selection", () => {
      const select = liveSelect();
      return select && !select.disabled && select.value === EMPTY_PROFILE;
    }).catch(() => {
      throw new Error("The profile chosen from Mon live was lost on restart");
    });
    await chooseProfile(liveSelect, PROFILE, "choose AutoTest");
  }
  await showPage(ctx, "interactions", "interactions");

  await wait("one row", () => rowButtons().length === 1 && saveState() === "saved");
  if (manualSaveButton()) throw new Error("Manual save button remains");
  await selectRow(wait, 0);
  const initialKey = (await firstRow())?.key ?? "";

  // A burst of edits: only the last values reach the engine, the field keeps its focus.
  const match = await editorField("interaction-match");
  match.focus();
  for (let index = 0; index < 40; index += 1) {
    edit(match, `rapid-${index}`);
    await Promise.resolve();
  }
  const key = await editorField("interaction-key");
  for (let length = 1; length <= "space".length; length += 1) edit(key, "space".slice(0, length));
  edit(await editorField("interaction-hold"), "0.45");
  edit(await editorField("interaction-volume"), "1.43");
  await nextFrame();
  let latest: InteractionRow | undefined;
  await wait("rapid edits", async () => {
    if (saveState() !== "saved") return null;
    latest = await firstRow();
    return latest?.match === "rapid-39" && latest.key === "space" && latest.hold === 0.45 && latest.volume === 1.43;
  }).catch((failure: unknown) => {
    if (saveState() === "saved") throw new Error(`Newer edits were lost: ${JSON.stringify(latest ?? null)}`);
    throw failure;
  });
  if (inEditor('[data-testid="interaction-match"]') !== match || document.activeElement !== match) {
    throw new Error("Autosave remounted or defocused the current input");
  }

  // A key the engine refuses: an error, the text kept, the stored key untouched.
  edit(await editorField("interaction-key"), "invalid_key");
  await wait("invalid key", () => saveState() === "error");
  const refusedKey = await editorField("interaction-key");
  if (refusedKey.value !== "invalid_key" || (await firstRow())?.key !== "space") {
    throw new Error("Invalid edit replaced the saved profile");
  }

  // "Mon live" keeps the profile while the draft cannot be saved.
  await showPage(ctx, "live", "live while unsaved");
  const draftSelect = await wait("live select", liveSelect);
  if (!draftSelect.disabled || draftSelect.value !== PROFILE) {
    throw new Error("The live selector must protect an unsaved interaction draft");
  }
  if (document.querySelector(".metrics-strip")) throw new Error("The old live counters are still present");

  await showPage(ctx, "interactions", "back to interactions");
  edit(await editorField("interaction-key"), "k");
  await saved("corrected key", async () => (await firstRow())?.key === "k").catch(() => {
    throw new Error("Corrected value was not automatically saved");
  });
  await addAction(wait, 2, "row added");
  await deleteCurrent(wait, 1, "row deleted");
  await chooseProfile(profileBarSelect, EMPTY_PROFILE, "switch to Untouched");
  await wait("empty profile", () => rowButtons().length === 0);
  await chooseProfile(profileBarSelect, PROFILE, "switch back");
  await selectRow(wait, 0);
  const switchedKey = await editorField("interaction-key");
  if (switchedKey.value !== "k") throw new Error("Profile switch lost saved edits");

  const bulk = await groupEditing();

  // The last edit made just before leaving the page is still saved.
  edit(await editorField("interaction-key"), "m");
  ctx.setPage("live");
  await saved("navigation", async () => (await firstRow())?.key === "m").catch(() => {
    throw new Error("Navigating away lost the last edit");
  });
  const engineSelected = (await readSnapshot()).interactions.selected;
  await wait("live selector", () => {
    const select = liveSelect();
    return select && !select.disabled && select.value === engineSelected;
  }).catch(() => {
    throw new Error("The live selector does not show the engine's selected profile");
  });

  // Switching from "Mon live" moves the editor and the engine along.
  const follows = async (name: string) => {
    await chooseProfile(liveSelect, name, `live ${name}`);
    await wait(`editor ${name}`, () => profileBarSelect()?.value === name);
  };
  await follows(EMPTY_PROFILE).then(() => follows(PROFILE)).catch(() => {
    throw new Error("The live selector did not change the engine profile");
  });
  const switched = await readSnapshot();
  if (switched.interactions.rows[0]?.key !== "m" || switched.interactions.enabled !== false) {
    throw new Error("Switching from Mon live lost edits or enabled disabled actions");
  }

  // The inactive profile's line, in both languages.
  const strip = await wait("live strip", () => byTestId("live-interaction-profile"));
  const preference = languagePreference();
  try {
    for (const [language, wanted] of [["fr", "sélectionné"], ["en", "Selected interaction profile"]] as const) {
      setLanguagePreference(language);
      await nextFrame();
      await nextFrame();
      if (!(strip.textContent ?? "").includes(wanted)) throw new Error("Inactive profile status is missing or not translated");
    }
  } finally {
    setLanguagePreference(preference);
    await nextFrame();
  }
  const liveAppearance = await checkViewLayouts(".live-interaction-strip");
  await showPage(ctx, "interactions", "panel layouts");
  const appearance = await checkViewLayouts(".interactions-panel");

  // The next run starts with "Untouched" chosen on "Mon live".
  await showPage(ctx, "live", "final selection");
  await chooseProfile(liveSelect, EMPTY_PROFILE, "leave Untouched");

  return asJson({
    appearance,
    bulk,
    initial_key: initialKey,
    rapid_edits: true,
    error_recovered: true,
    row_add_delete_saved: true,
    profile_switch_preserved: true,
    navigation_preserved: true,
    manual_save_removed: true,
    live_profile: {
      appearance: liveAppearance,
      changed: true,
      synchronized: true,
      draft_protected: true,
      inactive_preserved: true,
      counters_removed: true,
      initial_selection: initialSelection,
      persisted: rerun,
    },
    final_rows: switched.interactions.rows,
  });
}
