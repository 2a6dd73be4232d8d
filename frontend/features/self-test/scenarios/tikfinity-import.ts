// A TikFinity export becomes a webhook profile: its event bindings become
// webhook rows (switched off, since they call this computer), an unbound
// action a row that stays off until set up,
// and webhook rows are edited, added and tested like any other action.
import type { JsonValue } from "../../../app/bridge";
import { translate } from "../../../app/i18n/language";
import type { InteractionRow, InteractionsModel } from "../../../features/interactions/types";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, chooseOption, pause, typeInto, waiter } from "../helpers";
import { readSnapshot } from "./settings-shared";
import { interactionsPanel, rowButtons, saved } from "./interactions-shared";

const wait = waiter("TikFinity : délai dépassé.", 12_000, 40, false);
const TEST_SETTLE_MS = 3800;

const interactionsNow = async (): Promise<InteractionsModel> => (await readSnapshot()).interactions;

function buttonLabelled(label: string): HTMLButtonElement | null {
  const wanted = translate(label);
  return (
    Array.from(interactionsPanel()?.querySelectorAll<HTMLButtonElement>("button") ?? []).find(
      (button) => (button.textContent ?? "").trim() === wanted && !button.disabled,
    ) ?? null
  );
}

function enabledBox(id: string): HTMLInputElement | null {
  const box = byTestId<HTMLInputElement>(id);
  return box && !box.disabled ? box : null;
}

function testButton(): HTMLButtonElement | null {
  return interactionsPanel()?.querySelector<HTMLButtonElement>("button.interaction-test") ?? null;
}

async function storedRow(index: number, test: (row: InteractionRow) => boolean): Promise<InteractionRow> {
  return wait("stored", async () => {
    const row = (await interactionsNow()).rows[index];
    return row && test(row) ? row : null;
  });
}

async function testRow(): Promise<void> {
  const button = await wait("test", () => {
    const found = testButton();
    return found && !found.disabled ? found : null;
  });
  button.click();
  await pause(TEST_SETTLE_MS);
}

export async function tikfinityImportScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("interactions");
  await wait("rows", () => rowButtons().length === 2);
  const sourceProfile = (await interactionsNow()).selected;

  (await wait("import", () => buttonLabelled("Importer"))).click();
  const imported = await wait("imported", async () => {
    const model = await interactionsNow();
    return model.selected !== sourceProfile && model.profileKind === "tikfinity" ? model : null;
  });
  await wait("imported rows", () => rowButtons().length === imported.rows.length);
  if (
    imported.rows.length !== 4 ||
    byTestId("profile-import-dialog") ||
    imported.gameProfile ||
    imported.rows.some((row) => row.nativeId)
  ) {
    throw new Error("Le TFC doit utiliser ses webhooks, sans profil natif.");
  }
  // The export's receiver is on this computer: its webhooks come in switched
  // off until the streamer turns them on.
  const enabledCount = imported.rows.filter((row) => row.webhook?.enabled === true).length;
  if (enabledCount !== 0) throw new Error("Les webhooks locaux du TFC doivent arriver désactivés.");

  // The action bound to no event.
  const index = imported.rows.findIndex((row) => row.type === "NewGift" && row.match === "");
  const original = imported.rows[index];
  // The list may still be locked by the import's own save: select once it takes clicks.
  await wait("unbound row", () => {
    const button = rowButtons()[index];
    if (!button || button.disabled) return false;
    if (button.dataset.current !== "true") button.click();
    return button.dataset.current === "true" && byTestId<HTMLInputElement>("webhook-enabled")?.checked === false;
  });
  (await wait("all gifts", () => enabledBox("webhook-all-gifts"))).click();
  (await wait("enable", () => enabledBox("webhook-enabled"))).click();
  typeInto(await wait("name", () => byTestId<HTMLInputElement>("webhook-name")), "Lot spécial personnalisé");
  await saved(wait);
  const customised = await storedRow(
    index,
    (row) => row.match === "Rose" && row.webhook?.enabled === true && row.webhook.name === "Lot spécial personnalisé",
  );
  await testRow();

  (await wait("add", () => {
    const button = byTestId<HTMLButtonElement>("add-custom-action");
    return button && !button.disabled ? button : null;
  })).click();
  await wait("five rows", () => rowButtons().length === 5);
  await saved(wait);
  const added = 4;
  const webhookToggle = () => {
    const button = byTestId<HTMLButtonElement>("trigger-webhook");
    return button && !button.disabled ? button : null;
  };
  (await wait("webhook", webhookToggle)).click();
  await wait("empty address", () => byTestId<HTMLInputElement>("webhook-url")?.value === "");
  if (!testButton()?.disabled) throw new Error("Un webhook sans URL ne doit pas pouvoir être testé.");
  (await wait("webhook off", webhookToggle)).click();
  await wait("no webhook", () => !byTestId("webhook-url"));
  (await wait("webhook on", webhookToggle)).click();
  await wait("address field", () => byTestId("webhook-url"));

  chooseOption(await wait("event", () => byTestId<HTMLSelectElement>("interaction-event")), "NewFollow");
  await saved(wait);
  await storedRow(added, (row) => row.type === "NewFollow");
  if (byTestId("interaction-match")) throw new Error("Follow ne doit plus afficher de filtre de spectateur.");
  typeInto(await wait("manual name", () => byTestId<HTMLInputElement>("webhook-name")), "Webhook manuel");
  const address = `${original.webhook?.url ?? ""}&manual=1`;
  typeInto(await wait("manual address", () => byTestId<HTMLInputElement>("webhook-url")), address);
  (await wait("manual enable", () => enabledBox("webhook-enabled"))).click();
  await saved(wait);
  const manual = await storedRow(
    added,
    (row) => row.webhook?.enabled === true && row.webhook.url === address && row.webhook.name === "Webhook manuel",
  );
  await testRow();
  if (!byTestId("webhook-url")) throw new Error("URL webhook inaccessible.");

  const final = await interactionsNow();
  return asJson({
    detected: imported.profileKind === "tikfinity",
    imported_count: imported.rows.length,
    original_enabled: enabledCount,
    customized: customised.match === "Rose",
    saved_name: customised.webhook?.name ?? "",
    manual_webhook: manual.webhook ?? null,
    selected: final.selected,
    source_profile: sourceProfile,
    rows: final.rows,
  });
}
