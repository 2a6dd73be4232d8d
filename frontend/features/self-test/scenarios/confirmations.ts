// Deleting a profile or an action always asks first: the dialog is centred,
// inside the window, named for what it deletes, starts on "Annuler", and every
// way of cancelling it (button, Escape, backdrop) keeps the data.
import type { JsonValue } from "../../../app/bridge";
import { translate } from "../../../app/i18n/language";
import type { InteractionsModel } from "../../../features/interactions/types";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, waiter } from "../helpers";
import { bounds, readSnapshot } from "./settings-shared";
import { rowButtons, saved } from "./interactions-shared";

const wait = waiter("Delete confirmation timed out.", 10_000, 30, false);
const KEPT_PROFILE = "Conserver";

function openDialog(): HTMLDialogElement | null {
  const dialog = byTestId<HTMLDialogElement>("confirmation-dialog");
  return dialog && dialog.open ? dialog : null;
}

/** What must hold each time the dialog opens; answers its box. */
function checkDialog(dialog: HTMLDialogElement, profile: string): DOMRect {
  const box = dialog.getBoundingClientRect();
  const view = { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
  const offX = Math.abs(box.left + box.width / 2 - (view.left + view.width / 2));
  const offY = Math.abs(box.top + box.height / 2 - (view.top + view.height / 2));
  if (offX > 2 || offY > 2) {
    throw new Error(`The confirmation must be centered in the content viewport: ${JSON.stringify({ dialog: box, viewport: view })}`);
  }
  if (box.left < 0 || box.top < 0 || box.right > view.width || box.bottom > view.height) {
    throw new Error("Clipped confirmation dialog.");
  }
  if (document.activeElement !== byTestId("confirmation-cancel")) throw new Error("Cancel must receive initial focus.");
  if (
    !(dialog.textContent ?? "").includes(profile) ||
    dialog.getAttribute("role") !== "alertdialog" ||
    !dialog.matches(":modal")
  ) {
    throw new Error("The confirmation does not identify its target accessibly.");
  }
  return box;
}

function profileDeleteButton(): HTMLButtonElement | null {
  return document.querySelector<HTMLButtonElement>(
    `.interaction-profile-bar button[title="${CSS.escape(translate("Supprimer le profil"))}"]:not([disabled])`,
  );
}

function actionDeleteButton(): HTMLButtonElement | null {
  return document.querySelector<HTMLButtonElement>(
    `button[aria-label="${CSS.escape(translate("Supprimer cette action"))}"]:not([disabled])`,
  );
}

async function opened(button: HTMLButtonElement, profile: string): Promise<{ dialog: HTMLDialogElement; box: DOMRect }> {
  // A pointer's click focuses the button first; the dialog gives it back.
  button.focus();
  button.click();
  const dialog = await wait("open", () => openDialog());
  return { dialog, box: checkDialog(dialog, profile) };
}

const closed = () => wait("close", () => !openDialog());

const profilesOf = (model: InteractionsModel) => JSON.stringify({ profiles: model.profiles, rows: model.rows });

export async function confirmationsScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("interactions");
  await wait("rows", () => rowButtons().length === 2);
  const before = (await readSnapshot()).interactions;
  const profile = before.selected;
  const unchanged = async (failure: string) => {
    if (profilesOf((await readSnapshot()).interactions) !== profilesOf(before)) throw new Error(failure);
  };

  const deleteProfile = await wait("profile delete", () => profileDeleteButton());
  const first = await opened(deleteProfile, profile);
  await unchanged("Opening the modal deleted the profile.");
  byTestId<HTMLButtonElement>("confirmation-cancel")?.click();
  await closed();
  await unchanged("Cancelling deleted the profile.");
  await waitUntilFocus(deleteProfile);

  const escape = await opened(deleteProfile, profile);
  escape.dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
  await closed();
  await unchanged("Escape-style cancellation deleted a profile.");

  const backdrop = await opened(deleteProfile, profile);
  backdrop.dialog.dispatchEvent(
    new MouseEvent("click", { bubbles: true, cancelable: true, clientX: 1, clientY: 1 }),
  );
  await closed();
  await unchanged("Backdrop cancellation deleted a profile.");

  await opened(await wait("action delete", () => actionDeleteButton()), profile);
  byTestId<HTMLButtonElement>("confirmation-cancel")?.click();
  await closed();
  await saved(wait);
  await unchanged("Cancelled action deletion was saved.");
  await opened(await wait("action delete", () => actionDeleteButton()), profile);
  byTestId<HTMLButtonElement>("confirmation-confirm")?.click();
  await closed();
  await wait("one row", () => rowButtons().length === 1);
  await saved(wait);
  await wait("stored row", async () => (await readSnapshot()).interactions.rows.length === 1);

  await opened(await wait("profile delete", () => profileDeleteButton()), profile);
  byTestId<HTMLButtonElement>("confirmation-confirm")?.click();
  await closed();
  const after = await wait("profile deleted", async () => {
    const model = (await readSnapshot()).interactions;
    return model.profiles.length === 1 ? model : null;
  });
  if (after.selected !== KEPT_PROFILE || after.profiles[0] !== KEPT_PROFILE || after.rows[0]?.match !== "bonjour") {
    throw new Error("Profile deletion changed another profile.");
  }

  return asJson({
    centered: true,
    cancel_default_focus: true,
    focus_restored: true,
    cancellation_preserved_data: true,
    cancel_event_preserved_data: true,
    action_deletion_saved: true,
    profile_deletion_confirmed: true,
    other_profile_preserved: true,
    bounds: bounds(first.box),
    profile: KEPT_PROFILE,
  });
}

async function waitUntilFocus(button: HTMLButtonElement): Promise<void> {
  try {
    await wait("focus", () => document.activeElement === button);
  } catch {
    throw new Error("Cancel did not restore focus to the delete button.");
  }
}
