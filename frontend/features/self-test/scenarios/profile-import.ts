// Importing a game profile: as a new profile that must be named, merged with a
// custom profile (never with another game's), and as the update of a profile
// of the same game, reviewed first without touching it, then applied keeping
// the streamer's actions, settings and overlay identity. Cancelling an import
// leaves every profile as it was.
import type { JsonValue } from "../../../app/bridge";
import type { InteractionRow, InteractionsModel } from "../../interactions/types";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, pause, typeInto, waiter } from "../helpers";
import { interactionsPanel, rowButtons, saveState } from "./interactions-shared";
import { ctrlClick, pressedIndexes, same } from "./reorder-check";
import { readSnapshot } from "./settings-shared";

const wait = waiter("Import de profil : délai dépassé.", 12_000, 30, false);

const GAME = "Balloon Party";
const IMPORTED = "Imported game";
const CUSTOM = "Custom";
const EXISTING = "Existing game";
const OTHER = "Other game";
const PROFILE_ACTIONS = ["Nouveau", "Dupliquer", "Renommer", "Supprimer", "Importer", "Exporter"];

const interactions = async (): Promise<InteractionsModel> => (await readSnapshot()).interactions;

function dialog(): HTMLDialogElement | null {
  const found = byTestId<HTMLDialogElement>("profile-import-dialog");
  return found && found.open ? found : null;
}

const labelOf = (button: HTMLButtonElement) => [(button.textContent ?? "").trim(), (button.querySelector("strong")?.textContent ?? "").trim()];

/** A shown, enabled button by its text or its bold part's text. */
function buttonLabelled(label: string, root: ParentNode): HTMLButtonElement | null {
  return (
    Array.from(root.querySelectorAll<HTMLButtonElement>("button")).find(
      (button) => !button.disabled && button.getClientRects().length > 0 && labelOf(button).includes(label),
    ) ?? null
  );
}

async function clickButton(label: string, root: () => ParentNode | null): Promise<void> {
  const button = await wait(`button ${label}`, () => {
    const within = root();
    return within ? buttonLabelled(label, within) : null;
  }).catch(() => {
    throw new Error(`Bouton absent : ${label}`);
  });
  button.click();
}

const profileBar = () => document.querySelector(".interaction-profile-bar");

async function openImport(): Promise<HTMLDialogElement> {
  await wait("idle", () => saveState() === "saved" && buttonLabelled("Importer", profileBar() ?? document));
  await clickButton("Importer", profileBar);
  return wait("dialog", dialog);
}

async function closedDialog(): Promise<void> {
  await wait("dialog closed", () => !dialog());
}

function nativeCount(rows: readonly InteractionRow[]): number {
  return rows.filter((row) => typeof row.nativeId === "string" && row.nativeId !== "").length;
}

/** What an update must keep of each row: the streamer's own settings. */
function kept(rows: readonly InteractionRow[]): JsonValue {
  return asJson(
    rows.map((row) => ({
      type: row.type,
      match: row.match,
      key: row.key,
      hold: row.hold,
      sound: row.sound,
      volume: row.volume,
      nativeId: row.nativeId ?? null,
      overlay: row.overlay ?? null,
      settings: row.game?.settings ?? null,
    })),
  );
}

async function chooseProfile(name: string): Promise<InteractionsModel> {
  const select = await wait("profile select", () => {
    const found = profileBar()?.querySelector<HTMLSelectElement>("select");
    return found && !found.disabled ? found : null;
  });
  typeInto(select, name);
  // The snapshot event can show the profile before the reply has freed the
  // page: its rows stay disabled until then, and a click there is lost.
  return wait(`profile ${name}`, async () => {
    const model = await interactions();
    const shown = rowButtons();
    return model.selected === name && shown.length === model.rows.length && shown.every((row) => !row.disabled) && saveState() === "saved"
      ? model
      : null;
  });
}

/** Opens an update of the game profile, reviews it, then cancels or applies it. */
async function reviewUpdate(apply: boolean, before: InteractionsModel): Promise<string[]> {
  const shown = await openImport();
  await clickButton("Mettre à jour un profil existant", dialog);
  const target = await wait("update target", () => byTestId<HTMLSelectElement>("profile-import-update-target", shown));
  const candidates = Array.from(target.options, (option) => option.value).filter((value) => value !== "");
  if (!candidates.includes(EXISTING) || candidates.includes(OTHER)) throw new Error("Update targets must be from the same game");
  typeInto(target, EXISTING);
  await clickButton("Vérifier les changements", dialog);
  const review = await wait("review", () => byTestId("profile-update-review", shown));
  const versions = review.textContent ?? "";
  if (!versions.includes("1.0.0") || !versions.includes("2.0.0")) throw new Error("Version comparison missing");
  const during = await interactions();
  if (!same(during.rows, before.rows) || during.gameProfile?.gameVersion !== before.gameProfile?.gameVersion) {
    throw new Error("Review changed the existing profile");
  }
  if (apply) await clickButton("Mettre à jour", dialog);
  else await clickButton("Annuler", dialog);
  await closedDialog();
  return candidates;
}

export async function profileImportScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("interactions");
  await wait("rows", () => interactionsPanel()?.hidden === false && rowButtons().length === 2 && saveState() === "saved");
  const classes = PROFILE_ACTIONS.map((label) => {
    const button = Array.from(profileBar()?.querySelectorAll<HTMLButtonElement>("button") ?? []).find(
      (entry) => (entry.textContent ?? "").trim() === label,
    );
    if (!button) throw new Error(`Bouton absent : ${label}`);
    return button.className;
  });
  if (!classes.every((name) => name === classes[0] && name.includes("secondary"))) {
    throw new Error("Les actions du profil doivent partager le même style de bouton.");
  }
  const start = await interactions();
  const sourceRows = start.rows;

  // A new profile: it must be named, and not with a name already taken.
  const first = await openImport();
  if (!(first.textContent ?? "").includes(GAME)) throw new Error("Jeu importé non identifié.");
  await clickButton("Importer dans un nouveau profil", dialog);
  const name = await wait("name field", () => byTestId<HTMLInputElement>("profile-import-name", first));
  if (byTestId("profile-import-submit", first)) throw new Error("L’import exige un nom.");
  typeInto(name, CUSTOM);
  await clickButton("Importer", () => first.querySelector(".profile-import-actions"));
  await wait("name taken", () => first.querySelector(".profile-import-error[role='alert']"));
  typeInto(name, IMPORTED);
  await wait("alert cleared", () => !first.querySelector(".profile-import-error"));
  await clickButton("Importer", () => first.querySelector(".profile-import-actions"));
  await closedDialog();
  const imported = await wait("imported", async () => {
    const model = await interactions();
    return model.selected === IMPORTED && rowButtons().length === model.rows.length ? model : null;
  });
  if (imported.rows.length !== 5 || nativeCount(imported.rows) !== 4) throw new Error("Import du jeu et de son complément incomplet.");

  // A merge: only custom profiles are offered.
  const second = await openImport();
  await clickButton("Fusionner avec un profil existant", dialog);
  const target = await wait("merge target", () => byTestId<HTMLInputElement>("profile-import-merge-target", second));
  const list = target.list;
  const customCandidates = Array.from(list?.querySelectorAll("option") ?? [], (option) => option.value);
  if (!same(customCandidates, [CUSTOM])) throw new Error("La fusion doit exclure tous les profils de jeu.");
  typeInto(target, EXISTING);
  await pause(60);
  if (byTestId("profile-import-submit", second)) throw new Error("Un profil de jeu ne doit pas être proposé comme cible.");
  typeInto(target, CUSTOM);
  await clickButton("Fusionner", () => second.querySelector(".profile-import-actions"));
  await closedDialog();
  const merged = await wait("merged", async () => {
    const model = await interactions();
    return model.selected !== IMPORTED && model.gameProfile && rowButtons().length === model.rows.length ? model : null;
  });
  if (merged.rows.length !== 7 || nativeCount(merged.rows) !== 4) {
    throw new Error("La fusion doit réunir le jeu, son complément et le profil custom.");
  }
  if (!same(merged.rows.slice(-2), sourceRows)) throw new Error("Les actions custom ont été modifiées.");

  // The update of a profile of the same game, reviewed first.
  const existing = await chooseProfile(EXISTING);
  if (existing.rows.length !== 6) throw new Error("Update lost settings, actions or overlay identities");
  const rows = rowButtons();
  rows[0]?.click();
  await wait("first row", () => same(pressedIndexes(), [0]));
  ctrlClick(rowButtons()[1]);
  await wait("second row pressed", () => same(pressedIndexes(), [0, 1]));
  await wait("group editing", () => byTestId("interaction-bulk-details"));

  const candidates = await reviewUpdate(false, existing);
  const cancelled = await interactions();
  if (cancelled.selected !== EXISTING || !same(cancelled.rows, existing.rows)) throw new Error("Review changed the existing profile");
  await reviewUpdate(true, existing);
  const updated = await wait("updated", async () => {
    const model = await interactions();
    return model.gameProfile?.gameVersion === "2.0.0" ? model : null;
  }).catch(() => {
    throw new Error("Update lost settings, actions or overlay identities");
  });
  await wait("one row pressed", () => pressedIndexes().length === 1 && !byTestId("interaction-bulk-details"));
  if (
    updated.selected !== EXISTING ||
    updated.overlayProfileId !== existing.overlayProfileId ||
    !same(kept(updated.rows), kept(existing.rows))
  ) {
    throw new Error("Update lost settings, actions or overlay identities");
  }

  // An import cancelled at once.
  const before = await interactions();
  await openImport();
  await clickButton("Annuler", dialog);
  await closedDialog();
  const after = await interactions();
  if (!same(after.profiles, before.profiles) || after.selected !== before.selected) {
    throw new Error("Annuler l’import doit conserver les profils.");
  }

  return asJson({
    update: {
      same_game_candidates: candidates,
      settings_preserved: true,
      overlay_identity_preserved: true,
      review_read_only: true,
      cancelled_review: true,
      selection_reset: true,
      old_version: existing.gameProfile?.gameVersion ?? null,
      new_version: updated.gameProfile?.gameVersion ?? null,
      final_rows: updated.rows.length,
    },
    uniform_buttons: true,
    named_import: IMPORTED,
    custom_candidates: customCandidates,
    merged_profile: merged.selected,
    native_count: nativeCount(merged.rows),
    custom_count: merged.rows.length - nativeCount(merged.rows),
    source_rows: sourceRows.length,
    merged_rows: merged.rows.length,
    cancellation_preserved_profiles: true,
  });
}
