// The interaction rows as pure data: the tables every interaction view shares
// (event labels, limits), the defaults of new rows, and the row operations the
// page and the editors apply before the automatic save hands the rows to the
// engine. Each operation returns a new value and never touches its input, so a
// row the save loop is sending cannot change under it.
//
// Texts: labels and names are French, shown through `translate`. The summary
// and the row names come back as a `RowText` ({ text, values }): `text` is a
// French text or dictionary key, with numbered slots "{0}" filled from
// `values`; show one with `showRowText(name, translate)`, which is
// `translate(text, values)`. A text taken from the user or the game (a gift
// name, an effect name) comes back as `text` with no values, so it is looked up
// as is and never matched against the numbered patterns.
import type {
  CatalogGift,
  EventType,
  GameEffect,
  GameParameter,
  GameParameterOption,
  GameTrigger,
  InteractionRow,
  InteractionsModel,
  RowOverlay,
  RowWebhook,
} from "./types";

export const EVENT_TYPES: readonly EventType[] = ["NewGift", "NewLikes", "NewFollow", "NewShare", "NewJoin", "NewChat", "Other"];

/** Event labels of custom rows, in the order the event select offers them. */
export const EVENT_LABELS: Readonly<Record<string, string>> = Object.freeze({
  NewGift: "Cadeau",
  NewLikes: "Likes",
  NewFollow: "Abonnement",
  NewShare: "Partage",
  NewJoin: "Arrivée",
  NewChat: "Message",
  Other: "Autre événement",
});

/** Event labels of native rows (and of the update review's event values). */
export const NATIVE_EVENT_LABELS: Readonly<Record<string, string>> = Object.freeze({
  NewGift: "Cadeau",
  NewLikes: "Likes",
  NewFollow: "Abonnement",
  NewShare: "Partage",
  NewChat: "Message",
});

/** What the front end lets the user reach; the engine checks again on save. */
export const LIMITS = Object.freeze({
  /** Rows of a custom or webhook profile. */
  customProfileRows: 1000,
  /** Rows of a game profile, in all. */
  gameProfileRows: 2000,
  /** Rows without `nativeId` in a game profile. */
  gameCustomRows: 1000,
  /** Rows with `nativeRuleId` (added native actions). */
  addedNativeActions: 1000,
  giftNames: 100,
  profileName: 80,
  match: 500,
  overlayLabel: 500,
  chatContains: 500,
  webhookName: 200,
  webhookUrl: 8192,
  key: 20,
  holdMax: 2,
  holdStep: 0.05,
  volumeMax: 2,
  volumeStep: 0.01,
  minCoinsMax: 1_000_000_000,
  likesEveryMax: 1_000_000_000,
});

export interface RowText {
  /** French text or dictionary key, with numbered slots filled from `values`. */
  text: string;
  values: string[];
}

export function showRowText(name: RowText, translate: (text: string, values?: Record<number, unknown>) => string): string {
  return translate(name.text, name.values);
}

export function defaultInteractionsModel(): InteractionsModel {
  return { enabled: true, active: false, selected: "", profiles: [], rows: [], region: "" };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const copy = <T>(value: T): T => structuredClone(value);

/** A row that drives one of the game's effects: it has `nativeId` and `game`. */
export function isNativeRow(row: InteractionRow): boolean {
  return typeof row.nativeId === "string" && row.nativeId !== "" && isObject(row.game);
}

/** A native row the user added (a second trigger of a game effect); it can be deleted. */
export function isAddedNativeAction(row: InteractionRow): boolean {
  return isNativeRow(row) && typeof row.nativeRuleId === "string" && row.nativeRuleId !== "";
}

export function isGameProfile(model: InteractionsModel): boolean {
  return model.profileKind === "game" && isObject(model.gameProfile);
}

/** The game's own interactions: the effects an added native action can use. */
export function nativeEffects(rows: readonly InteractionRow[]): InteractionRow[] {
  return rows.filter((row) => isNativeRow(row) && !isAddedNativeAction(row));
}

/** Whether "Ajouter" may append one more custom row. */
export function canAddCustomRow(rows: readonly InteractionRow[], gameProfile: boolean): boolean {
  if (rows.length >= (gameProfile ? LIMITS.gameProfileRows : LIMITS.customProfileRows)) return false;
  return rows.filter((row) => !row.nativeId).length < LIMITS.gameCustomRows;
}

/** Whether "Ajouter action native" may insert one more added native action. */
export function canAddNativeAction(rows: readonly InteractionRow[]): boolean {
  if (nativeEffects(rows).length === 0 || rows.length >= LIMITS.gameProfileRows) return false;
  return rows.filter((row) => typeof row.nativeRuleId === "string" && row.nativeRuleId !== "").length < LIMITS.addedNativeActions;
}

export function newCustomRow(): InteractionRow {
  return { type: "NewGift", match: "", likesEvery: "", key: "", hold: 0, sound: "", volume: 1 };
}

// A fresh identity for overlay blocks and added native actions. Operations that
// need one take the source as an argument, so tests can pin it.
export function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export type UuidSource = () => string;

/** Options of a choice parameter offered for an event (an option without events fits every event). */
export function allowedOptions(parameter: GameParameter, eventType: string): GameParameterOption[] {
  return (parameter.options ?? []).filter(
    (option) => !Array.isArray(option.allowedEvents) || option.allowedEvents.length === 0 || option.allowedEvents.includes(eventType),
  );
}

/** The events a native row may use: those for which every choice parameter keeps an option. */
export function nativeRowEvents(row: InteractionRow): string[] {
  const game = row.game;
  if (!isNativeRow(row) || !game) return [];
  const choices = (game.parameters ?? []).filter((parameter) => parameter.type === "choice");
  return (game.allowedEvents ?? []).filter((event) => choices.every((parameter) => allowedOptions(parameter, event).length > 0));
}

// The custom members of a native row repeat its trigger, so the list, the
// summary and the engine's matcher read the same values. The gift name only
// mirrors a gift trigger: a trigger moved to another event keeps its old names
// in `giftNames` (so moving back restores them) but matches no gift.
function mirrorTrigger(row: InteractionRow): InteractionRow {
  const trigger = row.game?.settings?.trigger;
  if (!trigger) return row;
  row.type = trigger.eventType;
  row.match = trigger.eventType === "NewGift" && Array.isArray(trigger.giftNames) ? (trigger.giftNames[0] ?? "") : "";
  row.likesEvery = trigger.eventType === "NewLikes" ? String(trigger.likesEvery) : "";
  return row;
}

export function changeNativeTrigger(row: InteractionRow, patch: Partial<GameTrigger>): InteractionRow {
  const next = copy(row);
  const game = next.game;
  if (!game?.settings) return next;
  const trigger: GameTrigger = { ...game.settings.trigger, ...copy(patch) };
  game.settings.trigger = trigger;
  const values = game.settings.parameters ?? [];
  for (const parameter of game.parameters ?? []) {
    if (parameter.type !== "choice") continue;
    const value = values.find((entry) => entry.id === parameter.id);
    if (!value) continue;
    const offered = allowedOptions(parameter, trigger.eventType);
    if (!offered.some((option) => option.value === value.stringValue)) value.stringValue = offered[0]?.value ?? "";
  }
  if (Object.hasOwn(patch, "eventType") || Object.hasOwn(patch, "giftNames")) delete next.giftInfo;
  return mirrorTrigger(next);
}

export function restoreGameDefaults(row: InteractionRow): InteractionRow {
  const next = copy(row);
  const game = next.game;
  if (!game?.defaults) return next;
  game.settings = copy(game.defaults);
  delete next.giftInfo;
  return mirrorTrigger(next);
}

export function newNativeAction(effectRow: InteractionRow, uuid: UuidSource = randomUuid): InteractionRow {
  const next = copy(effectRow);
  next.nativeRuleId = `rule-${uuid()}`;
  next.key = "";
  next.sound = "";
  next.hold = 0;
  next.volume = 1;
  delete next.giftInfo;
  delete next.overlay;
  const trigger = next.game?.settings?.trigger;
  if (trigger?.eventType === "NewGift") {
    trigger.giftMatch = "names";
    trigger.giftNames = [];
  }
  return mirrorTrigger(next);
}

/** An added native action moved onto another effect: its own key, sound and identities stay. */
export function switchNativeEffect(row: InteractionRow, effectRow: InteractionRow, uuid: UuidSource = randomUuid): InteractionRow {
  const next = newNativeAction(effectRow, uuid);
  if (typeof row.nativeRuleId === "string" && row.nativeRuleId !== "") next.nativeRuleId = row.nativeRuleId;
  next.key = row.key;
  next.hold = row.hold;
  next.sound = row.sound;
  next.volume = row.volume;
  if (row.overlay) next.overlay = copy(row.overlay);
  return next;
}

/**
 * The only way a row's overlay changes: a row without one gets its identity
 * here, once, and the identity is never patched, so no two rows share a block.
 */
export function patchRowOverlay(
  row: InteractionRow,
  patch: Partial<Omit<RowOverlay, "id">>,
  uuid: UuidSource = randomUuid,
): InteractionRow {
  const next = copy(row);
  const current: Partial<RowOverlay> = isObject(row.overlay) ? row.overlay : {};
  const { id: _ignored, ...changes } = patch as Partial<RowOverlay>;
  void _ignored;
  next.overlay = {
    ...copy(current),
    id: typeof current.id === "string" && current.id !== "" ? current.id : uuid(),
    enabled: typeof current.enabled === "boolean" ? current.enabled : false,
    label: typeof current.label === "string" ? current.label : "",
    tone: current.tone === "bonus" || current.tone === "malus" || current.tone === "neutral" ? current.tone : "neutral",
    ...changes,
  };
  return next;
}

// Characters a webhook address may never hold: control characters, white space
// (the parser would silently trim or encode them) and braces (unfilled
// template placeholders copied from a game's documentation).
const WEBHOOK_FORBIDDEN = /[\u0000-\u001f\s{}]/u;

export function isWebhookUrl(text: string): boolean {
  if (typeof text !== "string" || text.length === 0 || text.length > LIMITS.webhookUrl) return false;
  if (WEBHOOK_FORBIDDEN.test(text) || text.includes("#")) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  return url.hostname !== "" && url.username === "" && url.password === "" && url.hash === "";
}

export function newWebhook(): RowWebhook {
  return { url: "", name: "Webhook", enabled: false, minCoins: 0 };
}

const plain = (text: string): RowText => ({ text, values: [] });

/** What the row reacts to. */
export function rowSummary(row: InteractionRow): RowText {
  const trigger = isNativeRow(row) ? row.game?.settings?.trigger : undefined;
  if (!trigger) {
    if (row.type === "NewLikes") return { text: "Tous les {0} likes", values: [row.likesEvery || "…"] };
    if (row.match) return plain(row.match);
    if (row.type === "NewFollow") return plain("Tous les abonnements");
    if (row.type === "NewShare") return plain("Tous les partages");
    return plain("Correspondance à définir");
  }
  switch (trigger.eventType) {
    case "NewGift": {
      if (trigger.giftMatch === "any") return plain("Tous les cadeaux");
      if (trigger.giftMatch === "unmatched") return plain("Autres cadeaux");
      const names = Array.isArray(trigger.giftNames) ? trigger.giftNames.filter((name) => name !== "") : [];
      return names.length > 0 ? plain(names.join(", ")) : plain("Cadeau à choisir");
    }
    case "NewLikes":
      return {
        text: trigger.likeScope === "perUser" ? "Tous les {0} likes par spectateur" : "Tous les {0} likes",
        values: [String(trigger.likesEvery)],
      };
    case "NewChat":
      return plain(trigger.chatContains || "Tous les messages");
    case "NewFollow":
      return plain("Abonnement");
    default:
      return plain("Partage");
  }
}

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

function ownName(row: InteractionRow): string | undefined {
  const effect: GameEffect | undefined = isObject(row.game) ? row.game : undefined;
  if (nonEmpty(effect?.name)) return effect.name;
  if (isObject(row.webhook) && nonEmpty(row.webhook.name)) return row.webhook.name;
  return undefined;
}

const positional = (index: number): RowText => ({ text: "Action {0}", values: [String(index + 1)] });

/** Title of the row in the action list. */
export function rowListName(row: InteractionRow): RowText {
  const own = ownName(row);
  return own !== undefined ? plain(own) : rowSummary(row);
}

/** Name in the delete confirmation, and default text of the row's overlay block. */
export function rowConfirmName(row: InteractionRow, index: number): RowText {
  const own = ownName(row);
  if (own !== undefined) return plain(own);
  if (nonEmpty(row.match)) return plain(row.match);
  return positional(index);
}

/** Heading of the action editor. */
export function rowEditorName(row: InteractionRow, index: number): RowText {
  const own = ownName(row);
  return own !== undefined ? plain(own) : positional(index);
}

export function soundDisplayName(path: string): string {
  if (!path) return "Aucun son";
  const segments = path.split(/[\\/]/);
  return segments[segments.length - 1] || path;
}

export function normalizeGiftName(text: string): string {
  return String(text ?? "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLocaleLowerCase("fr")
    .trim();
}

/** Gifts whose name holds every term of the query, or whose id is one of its terms. */
export function searchGifts(catalog: readonly CatalogGift[], query: string): CatalogGift[] {
  const terms = normalizeGiftName(query).split(/\s+/).filter((term) => term !== "");
  if (terms.length === 0) return [...catalog];
  return catalog.filter((gift) => {
    const name = normalizeGiftName(gift.name);
    const id = String(gift.id);
    return terms.every((term) => name.includes(term) || id === term);
  });
}

/** The catalogue gift a gift row stands for, for its picture; the row's own hint when the catalogue lacks it. */
export function rowCatalogGift(row: InteractionRow, catalog: readonly CatalogGift[]): CatalogGift | undefined {
  if (row.type !== "NewGift") return undefined;
  const match = normalizeGiftName(row.match);
  if (match === "") return undefined;
  const byName = catalog.find((gift) => normalizeGiftName(gift.name) === match);
  const hint = isObject(row.giftInfo) ? row.giftInfo : undefined;
  if (hint && normalizeGiftName(hint.name) === match) {
    return catalog.find((gift) => gift.id === hint.id) ?? byName ?? hint;
  }
  return byName;
}
