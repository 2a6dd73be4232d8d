// The game profile: its four native actions carry the game's mark and cannot be
// deleted, their triggers are edited and saved like any action, a custom
// action added beside them is deletable, and the game keeps reporting the
// configuration as applied.
import type { JsonValue } from "../../../app/bridge";
import type { GameTrigger, InteractionRow, InteractionsModel } from "../../interactions/types";
import type { ScenarioContext } from "../context";
import { asJson, typeInto, waiter, type Waiter } from "../helpers";
import { readSnapshot } from "./settings-shared";
import { interactionsPanel, press, rowButtons, saved } from "./interactions-shared";

const APPLIED = "Configuration appliquée";

export const gameProfileWait = waiter("Profil de jeu : délai dépassé.", 10_000, 30, false);

export function syncText(): string {
  return document.querySelector(".game-profile-sync")?.textContent ?? "";
}

function details(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".interaction-details");
}

export function deleteButton(): HTMLButtonElement | null {
  return (
    Array.from(details()?.querySelectorAll<HTMLButtonElement>("button") ?? []).find(
      (button) => button.getAttribute("aria-label") === "Supprimer cette action",
    ) ?? null
  );
}

/** Saved, and the footer still offers no save button of its own. */
export async function savedWithoutButton(wait: Waiter, step = "saved"): Promise<void> {
  await saved(wait, step);
  if (document.querySelector(".interaction-footer .button.primary, .interaction-footer button.primary")) {
    throw new Error("Manual save button is still visible");
  }
}

/** Selects a row and waits until the editor shows it. */
export async function selectRow(wait: Waiter, index: number): Promise<void> {
  // A row stays disabled while the page waits for a reply: a click there is lost.
  const row = await wait(`row ${index}`, () => {
    const found = rowButtons()[index];
    return found && !found.disabled ? found : null;
  });
  row.click();
  await wait(`row ${index} selected`, () => rowButtons()[index]?.getAttribute("aria-pressed") === "true" && details());
}

function field<E extends HTMLElement>(selector: string): E | null {
  return details()?.querySelector<E>(selector) ?? null;
}

/** The first select inside a direct label child of the parameters: a custom action's event. */
function customEventSelect(): HTMLSelectElement | null {
  const parameters = field<HTMLElement>(".interaction-parameters");
  for (const label of Array.from(parameters?.children ?? [])) {
    if (label.tagName !== "LABEL") continue;
    const select = label.querySelector("select");
    if (select) return select;
  }
  return null;
}

export async function gameProfileScenario(ctx: ScenarioContext): Promise<JsonValue> {
  const wait = gameProfileWait;
  ctx.setPage("interactions");
  await wait("rows", () => rowButtons().length === 4 && syncText().includes(APPLIED));
  const marks = document.querySelectorAll(".interaction-row .interaction-native-mark").length;
  if (marks !== 4) throw new Error("Logo natif absent.");

  // The special gift: the game's own action shows its gift list and stays.
  await selectRow(wait, 2);
  await wait("gift list", () => field(".native-gift-list"));
  if (deleteButton()) throw new Error("Action native supprimable.");
  const gift = await wait("gift field", () => field<HTMLInputElement>(".native-gift-list input[role='combobox']"));
  gift.focus();
  typeInto(gift, "Rose");
  press(gift, "Escape");
  await savedWithoutButton(wait);

  // The welcome pack: fired every 50 likes instead of on a follow.
  await selectRow(wait, 3);
  await wait("welcome heading", () => field(".interaction-detail-heading h3")?.textContent === "Lot de bienvenue");
  typeInto(await wait("native event", () => field<HTMLSelectElement>("[data-testid='native-event']")), "NewLikes");
  const likes = await wait("likes every", () => field<HTMLInputElement>("[data-testid='native-likes-every']"));
  typeInto(likes, 50);
  likes.blur();
  await savedWithoutButton(wait);

  // A custom action beside the game's: deletable, edited like any other.
  const add = await wait("add", () =>
    interactionsPanel()?.querySelector<HTMLButtonElement>(".interaction-list-heading button:not([disabled])"),
  );
  add.click();
  await wait("fifth row", () => rowButtons().length === 5 && deleteButton());
  typeInto(await wait("custom event", customEventSelect), "NewShare");
  typeInto(await wait("custom key", () => field<HTMLInputElement>(".interaction-field-pair input")), "j");
  await savedWithoutButton(wait);
  await selectRow(wait, 2);
  await wait("applied again", () => syncText().includes(APPLIED));

  const snapshot = await readSnapshot();
  const rows = snapshot.interactions.rows as InteractionRow[];
  const trigger = (index: number): Partial<GameTrigger> => rows[index]?.game?.settings.trigger ?? {};
  // What the engine kept, against what was typed: the special gift's list,
  // the welcome pack every 50 likes, the custom action on a share with "j".
  const stored = {
    special_gift: trigger(2).giftNames ?? null,
    welcome: [trigger(3).eventType ?? null, trigger(3).likesEvery ?? null],
    custom: [rows[4]?.type ?? null, rows[4]?.key ?? null],
  };
  if (
    JSON.stringify(stored.special_gift) !== JSON.stringify(["Rose"]) ||
    stored.welcome[0] !== "NewLikes" || stored.welcome[1] !== 50 ||
    stored.custom[0] !== "NewShare" || stored.custom[1] !== "j"
  ) {
    throw new Error(`Les modifications n’ont pas été enregistrées telles que saisies : ${JSON.stringify(stored)}`);
  }
  return asJson({
    native_marks: marks,
    native_delete_hidden: true,
    special_gift: trigger(2).giftNames ?? null,
    welcome_event: trigger(3).eventType ?? null,
    welcome_likes: trigger(3).likesEvery ?? null,
    custom_row: rows[4] ?? null,
    sync: (snapshot.interactions as InteractionsModel).gameSync ?? null,
  });
}
