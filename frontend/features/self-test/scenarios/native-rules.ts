// Native actions of a game profile, after the game profile scenario: the rows
// reorder by drag and drop and from the keyboard with the selection following
// them, a parameter the game's actions share is edited for several at once,
// and an action added on one of the game's effects stays deletable while the
// game's own actions stay protected.
import type { JsonValue } from "../../../app/bridge";
import type { InteractionRow } from "../../interactions/types";
import type { ScenarioContext } from "../context";
import { answerConfirmation, asJson, byTestId, typeInto, waiter, type Waiter } from "../helpers";
import { deleteButton, selectRow, syncText } from "./game-profile";
import { press, rowButtons, saveState, storedRows } from "./interactions-shared";
import { checkReorder, ctrlClick, pressedIndexes, same } from "./reorder-check";

const APPLIED = "Configuration appliquée";
const wait = waiter("Action native ajoutée : délai dépassé.", 12_000, 30, false);

/** Saved, with the game's configuration applied again. */
async function savedAndApplied(waiting: Waiter, step = "saved"): Promise<void> {
  await new Promise((done) => requestAnimationFrame(done));
  await waiting(step, () => saveState() === "saved" && syncText().includes(APPLIED));
}

function balloonCount(row: InteractionRow | undefined): number | undefined {
  return row?.game?.settings.parameters.find((parameter) => parameter.id === "balloonCount")?.intValue as number | undefined;
}

/** The row's own number field of the shared parameter: the one that runs from 1 to 100000. */
function ownCountField(): HTMLInputElement | null {
  return (
    Array.from(document.querySelectorAll<HTMLInputElement>(".native-interaction-fields input[type='number']")).find(
      (input) => input.min === "1" && input.max === "100000",
    ) ?? null
  );
}

async function typeNumber(field: HTMLInputElement, value: number): Promise<void> {
  field.focus();
  typeInto(field, value);
  field.blur();
}

async function nativeGroupEditing(): Promise<JsonValue> {
  const before = await storedRows();
  await selectRow(wait, 0);
  ctrlClick(rowButtons()[1]);
  await wait("group", () => same(pressedIndexes(), [0, 1]));
  const shared = await wait("group field", () => byTestId<HTMLInputElement>("bulk-parameter:balloonCount")).catch(() => {
    throw new Error("Common native parameter missing");
  });
  await typeNumber(shared, 24);
  const grouped = await wait("group saved", async () => {
    if (saveState() !== "saved") return null;
    const rows = await storedRows();
    return balloonCount(rows[0]) === 24 && balloonCount(rows[1]) === 24 ? rows : null;
  }).catch(() => {
    throw new Error("Native bulk parameter was not persisted");
  });
  if (!same(grouped.slice(2), before.slice(2))) throw new Error("Native batch touched unselected actions");

  for (const index of [0, 1]) {
    await selectRow(wait, index);
    const own = await wait(`row ${index} field`, ownCountField);
    await typeNumber(own, balloonCount(before[index]) ?? 1);
    await savedAndApplied(wait, `row ${index} restored`);
  }
  await wait("restored", async () => same(await storedRows(), before)).catch(() => {
    throw new Error("Native batch restore changed definitions or identities");
  });
  return { shared_native_parameter: true, unselected_preserved: true, definitions_preserved: true };
}

async function nativeActions(): Promise<JsonValue> {
  const order = await checkReorder();
  const bulk = await nativeGroupEditing();

  const kept = await storedRows();
  await selectRow(wait, 2);
  const add = byTestId<HTMLButtonElement>("add-native-action");
  if (!add) throw new Error("Bouton d’ajout natif absent.");
  await wait("add enabled", () => !add.disabled);
  add.click();
  const effect = await wait("effect", () => byTestId<HTMLSelectElement>("native-effect"));
  const chosen = effect.selectedOptions[0]?.textContent ?? "";
  if (effect.options.length !== 4 || chosen !== kept[2]?.game?.name) throw new Error("Catalogue d’effets du jeu incorrect.");
  let gift = document.querySelector<HTMLInputElement>(".native-gift-list input[role='combobox']");
  if (!gift) {
    byTestId<HTMLButtonElement>("native-add-gift")?.click();
    gift = await wait("gift field", () => document.querySelector<HTMLInputElement>(".native-gift-list input[role='combobox']"));
  }
  gift.focus();
  typeInto(gift, "TikTok");
  press(gift, "Escape");
  await savedAndApplied(wait, "added");

  const withAdded = await storedRows();
  const added = withAdded.find((row) => typeof row.nativeRuleId === "string" && row.nativeRuleId !== "");
  const addedGifts = added?.game?.settings.trigger.giftNames ?? [];
  if (!added || !addedGifts.includes("TikTok") || !same(withAdded[2], kept[2])) {
    throw new Error("L’ajout doit conserver l’action native d’origine.");
  }
  const remove = deleteButton();
  if (!remove) throw new Error("Une action native ajoutée doit être supprimable.");
  const gameLabel = document.querySelector(".game-profile-sync strong")?.textContent ?? "";
  if (!gameLabel.includes("Balloon Party")) throw new Error("Nom du profil de jeu absent.");

  remove.click();
  await answerConfirmation(true);
  await savedAndApplied(wait, "deleted");
  const after = await wait("deleted", async () => {
    const rows = await storedRows();
    return rows.length === kept.length ? rows : null;
  });
  if (after.some((row) => typeof row.nativeRuleId === "string" && row.nativeRuleId !== "") || !same(after, kept)) {
    throw new Error("Supprimer un ajout ne doit pas toucher aux autres actions.");
  }
  await selectRow(wait, 2);
  if (deleteButton()) throw new Error("Une interaction d’origine doit rester protégée.");

  return asJson({
    order,
    bulk,
    rule_id: added.nativeRuleId,
    effect: chosen,
    original_preserved: true,
    added_gift: "TikTok",
    deletion_preserved_profile: true,
    game_label: gameLabel,
  });
}

/** Played after the game profile scenario, on the interactions page it left. */
export async function nativeRulesScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("interactions");
  return nativeActions();
}
