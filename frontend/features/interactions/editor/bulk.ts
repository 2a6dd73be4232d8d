// Editing several actions at once: the fields every selected row can take,
// and a change of one field applied to each selected row, leaving the rest of
// each row as it was. A field only exists when it means the same thing on
// every selected row, so a native parameter is offered only within the range
// every game effect accepts, and a value outside it is never written.
import {
  EVENT_LABELS,
  EVENT_TYPES,
  allowedOptions,
  changeNativeTrigger,
  isNativeRow,
  isWebhookUrl,
  nativeRowEvents,
  patchRowOverlay,
} from "../model";
import type { GameParameter, GameSettings, GameTrigger, InteractionRow, OverlayTone } from "../types";

export type BulkKind = "choice" | "boolean" | "number" | "text" | "sound";

export interface BulkOption {
  value: string;
  label: string;
}

export interface BulkField {
  id: string;
  /** French label, translated when shown (game labels are shown as they come). */
  label: string;
  kind: BulkKind;
  section: "parameters" | "overlays";
  options?: BulkOption[];
  min?: number;
  max?: number;
  step?: number;
  maxLength?: number;
  disabled?: boolean;
  /** Game-provided label: shown as is. */
  gameLabel?: boolean;
  read(row: InteractionRow): unknown;
  write(row: InteractionRow, value: unknown): InteractionRow;
}

const GIFT_MATCH_OPTIONS: BulkOption[] = [
  { value: "names", label: "Cadeaux sélectionnés" },
  { value: "any", label: "Tous les cadeaux" },
  { value: "unmatched", label: "Cadeaux sans autre règle spécifique" },
];

const LIKE_SCOPE_OPTIONS: BulkOption[] = [
  { value: "global", label: "Tous les spectateurs ensemble" },
  { value: "perUser", label: "Séparément pour chaque spectateur" },
];

const TONE_OPTIONS: BulkOption[] = [
  { value: "bonus", label: "Bonus · texte vert" },
  { value: "malus", label: "Malus · texte rouge" },
  { value: "neutral", label: "Neutre · texte blanc" },
];

/** The largest finite single-precision value: the engine stores the cooldown as one. */
const FLOAT_MAX = 3.402823e38;

const triggerOf = (row: InteractionRow): GameTrigger => (row.game as { settings: GameSettings }).settings.trigger;
const eventOf = (row: InteractionRow): string => (isNativeRow(row) ? triggerOf(row).eventType : row.type);

function withoutGiftInfo(row: InteractionRow): InteractionRow {
  const next = { ...row };
  delete next.giftInfo;
  return next;
}

function withSettings(row: InteractionRow, apply: (settings: GameSettings) => void): InteractionRow {
  const next = structuredClone(row);
  if (next.game?.settings) apply(next.game.settings);
  return next;
}

function parameterValue(row: InteractionRow, id: string) {
  const list = row.game?.settings?.parameters;
  return Array.isArray(list) ? list.find((entry) => entry.id === id) : undefined;
}

function parameterOf(row: InteractionRow, id: string): GameParameter | undefined {
  return row.game?.parameters?.find((parameter) => parameter.id === id);
}

function writeParameter(row: InteractionRow, id: string, value: { intValue?: number; stringValue?: string }): InteractionRow {
  return withSettings(row, (settings) => {
    const entry = settings.parameters.find((parameter) => parameter.id === id);
    if (entry) Object.assign(entry, value);
  });
}

function eventField(rows: readonly InteractionRow[]): BulkField | null {
  const allowed = EVENT_TYPES.filter((type) => rows.every((row) => !isNativeRow(row) || nativeRowEvents(row).includes(type)));
  if (allowed.length === 0) return null;
  return {
    id: "event",
    label: "Événement",
    kind: "choice",
    section: "parameters",
    options: allowed.map((type) => ({ value: type, label: EVENT_LABELS[type] })),
    read: eventOf,
    write(row, value) {
      if (eventOf(row) === value) return row;
      if (isNativeRow(row)) return changeNativeTrigger(row, { eventType: value as string });
      return { ...withoutGiftInfo(row), type: value as string, match: "" };
    },
  };
}

function parameterFields(rows: readonly InteractionRow[]): BulkField[] {
  const fields: BulkField[] = [];
  for (const parameter of rows[0].game?.parameters ?? []) {
    const { id } = parameter;
    const sameOnEvery = rows.every((row) => {
      const own = parameterOf(row, id);
      return own !== undefined && own.type === parameter.type && own.label === parameter.label && parameterValue(row, id) !== undefined;
    });
    if (!sameOnEvery) continue;
    const base = { id: `parameter:${id}`, label: parameter.label, gameLabel: true, section: "parameters" as const };
    if (parameter.type === "integer") {
      const min = Math.max(...rows.map((row) => Number(parameterOf(row, id)?.minimum)));
      const max = Math.min(...rows.map((row) => Number(parameterOf(row, id)?.maximum)));
      if (!(min <= max)) continue;
      fields.push({
        ...base,
        kind: "number",
        min,
        max,
        step: 1,
        read: (row) => parameterValue(row, id)?.intValue,
        write: (row, value) => writeParameter(row, id, { intValue: value as number }),
      });
    } else if (parameter.type === "choice") {
      const options = allowedOptions(parameter, eventOf(rows[0])).filter((option) =>
        rows.every((row) => allowedOptions(parameterOf(row, id) as GameParameter, eventOf(row)).some((own) => own.value === option.value)),
      );
      if (options.length === 0) continue;
      fields.push({
        ...base,
        kind: "choice",
        options: options.map((option) => ({ value: option.value, label: option.label })),
        read: (row) => parameterValue(row, id)?.stringValue,
        write: (row, value) => writeParameter(row, id, { stringValue: value as string }),
      });
    }
  }
  return fields;
}

function nativeFields(rows: readonly InteractionRow[], sharedType: string | null): BulkField[] {
  const fields: BulkField[] = [
    {
      id: "enabled",
      label: "Activer cette interaction",
      kind: "boolean",
      section: "parameters",
      read: (row) => row.game?.settings?.enabled,
      write: (row, value) => withSettings(row, (settings) => (settings.enabled = value as boolean)),
    },
    {
      id: "cooldown",
      label: "Délai par spectateur (secondes)",
      kind: "number",
      section: "parameters",
      min: 0,
      max: FLOAT_MAX,
      step: 0.1,
      read: (row) => triggerOf(row).perUserCooldownSeconds,
      write: (row, value) => changeNativeTrigger(row, { perUserCooldownSeconds: value as number }),
    },
  ];
  if (sharedType === "NewGift") {
    fields.push({
      id: "giftMatch",
      label: "Cadeaux concernés",
      kind: "choice",
      section: "parameters",
      options: GIFT_MATCH_OPTIONS,
      read: (row) => triggerOf(row).giftMatch,
      write: (row, value) => changeNativeTrigger(row, { giftMatch: value as GameTrigger["giftMatch"] }),
    });
  } else if (sharedType === "NewFollow" || sharedType === "NewShare") {
    fields.push({
      id: "oncePerUser",
      label: "Une fois par spectateur",
      kind: "boolean",
      section: "parameters",
      read: (row) => triggerOf(row).oncePerUser,
      write: (row, value) => changeNativeTrigger(row, { oncePerUser: value as boolean }),
    });
  } else if (sharedType === "NewLikes") {
    fields.push({
      id: "likeScope",
      label: "Compteur de likes",
      kind: "choice",
      section: "parameters",
      options: LIKE_SCOPE_OPTIONS,
      read: (row) => triggerOf(row).likeScope,
      write: (row, value) => changeNativeTrigger(row, { likeScope: value as GameTrigger["likeScope"] }),
    });
  }
  return [...fields, ...parameterFields(rows)];
}

/** The fields offered for the selected rows (two or more), in their order. */
export function bulkFields(rows: readonly InteractionRow[]): BulkField[] {
  if (rows.length === 0) return [];
  const fields: BulkField[] = [];
  const event = eventField(rows);
  if (event) fields.push(event);

  const types = new Set(rows.map(eventOf));
  const sharedType = types.size === 1 ? eventOf(rows[0]) : null;
  if (rows.every(isNativeRow)) fields.push(...nativeFields(rows, sharedType));

  if (sharedType === "NewLikes") {
    fields.push({
      id: "likesEvery",
      label: "Déclencher tous les … likes",
      kind: "number",
      section: "parameters",
      min: 1,
      max: 1_000_000_000,
      step: 1,
      read: (row) => (isNativeRow(row) ? triggerOf(row).likesEvery : row.likesEvery === "" ? "" : Number(row.likesEvery)),
      write: (row, value) => (isNativeRow(row) ? changeNativeTrigger(row, { likesEvery: value as number }) : { ...row, likesEvery: String(value) }),
    });
  }
  if (sharedType === "NewChat") {
    fields.push({
      id: "chat",
      label: "Texte du message",
      kind: "text",
      section: "parameters",
      maxLength: 500,
      read: (row) => (isNativeRow(row) ? triggerOf(row).chatContains : row.match),
      write: (row, value) => (isNativeRow(row) ? changeNativeTrigger(row, { chatContains: value as string }) : { ...row, match: value as string }),
    });
  }
  if (rows.every((row) => row.webhook)) {
    fields.push({
      id: "webhookEnabled",
      label: "Action webhook activée",
      kind: "boolean",
      section: "parameters",
      disabled: rows.some((row) => !isWebhookUrl(row.webhook?.url ?? "")),
      read: (row) => row.webhook?.enabled,
      write: (row, value) => ({ ...row, webhook: { ...row.webhook!, enabled: value as boolean } }),
    });
    if (sharedType === "NewGift") {
      fields.push({
        id: "minCoins",
        label: "Valeur minimale du cadeau (pièces)",
        kind: "number",
        section: "parameters",
        min: 0,
        max: 1_000_000_000,
        step: 1,
        read: (row) => row.webhook?.minCoins,
        write: (row, value) => ({ ...row, webhook: { ...row.webhook!, minCoins: value as number } }),
      });
    }
  }

  fields.push(
    {
      id: "key",
      label: "Touche",
      kind: "text",
      section: "parameters",
      maxLength: 20,
      read: (row) => row.key,
      write: (row, value) => ({ ...row, key: value as string }),
    },
    {
      id: "hold",
      label: "Maintien (secondes)",
      kind: "number",
      section: "parameters",
      min: 0,
      max: 2,
      step: 0.05,
      read: (row) => row.hold,
      write: (row, value) => ({ ...row, hold: value as number }),
    },
    {
      id: "sound",
      label: "Son",
      kind: "sound",
      section: "parameters",
      read: (row) => row.sound,
      write: (row, value) => ({ ...row, sound: value as string }),
    },
    {
      id: "volume",
      label: "Volume (%)",
      kind: "number",
      section: "parameters",
      min: 0,
      max: 200,
      step: 1,
      read: (row) => Math.round(row.volume * 100),
      write: (row, value) => ({ ...row, volume: (value as number) / 100 }),
    },
    {
      id: "overlay:enabled",
      label: "Activé dans l’overlay",
      kind: "boolean",
      section: "overlays",
      read: (row) => row.overlay?.enabled ?? false,
      write: (row, value) => patchRowOverlay(row, { enabled: value as boolean }),
    },
    {
      id: "overlay:label",
      label: "Texte du bloc dans l’overlay",
      kind: "text",
      section: "overlays",
      maxLength: 500,
      read: (row) => row.overlay?.label ?? "",
      write: (row, value) => patchRowOverlay(row, { label: value as string }),
    },
    {
      id: "overlay:tone",
      label: "Type de l’action dans l’overlay",
      kind: "choice",
      section: "overlays",
      options: TONE_OPTIONS,
      read: (row) => row.overlay?.tone ?? "neutral",
      write: (row, value) => patchRowOverlay(row, { tone: value as OverlayTone }),
    },
  );
  return fields;
}

export type BulkValue = { mixed: true } | { mixed: false; value: unknown };

/** The value every row shares (strict equality), or mixed. */
export function bulkValue(field: BulkField, rows: readonly InteractionRow[]): BulkValue {
  if (rows.length === 0) return { mixed: true };
  const first = field.read(rows[0]);
  return rows.every((row) => field.read(row) === first) ? { mixed: false, value: first } : { mixed: true };
}

/** Whether a number may be written into a number field. */
export function fitsBulkNumber(field: Pick<BulkField, "min" | "max" | "step">, value: unknown): value is number {
  if (typeof value !== "number" || !Number.isFinite(value)) return false;
  if (field.min !== undefined && value < field.min) return false;
  if (field.max !== undefined && value > field.max) return false;
  return field.step !== 1 || Number.isInteger(value);
}

function fits(field: BulkField, value: unknown): boolean {
  if (field.kind === "boolean") return typeof value === "boolean";
  if (field.kind === "number") return fitsBulkNumber(field, value);
  if (typeof value !== "string") return false;
  if (field.maxLength !== undefined && value.length > field.maxLength) return false;
  return !field.options || field.options.some((option) => option.value === value);
}

/**
 * Writes one field into every selected row. Anything that does not fit (an
 * index without a row, a field these rows do not offer or that is disabled, a
 * value of the wrong kind or out of range) leaves the rows as they were.
 */
export function applyBulkChange(rows: InteractionRow[], selected: number[], fieldId: string, value: unknown): InteractionRow[] {
  if (!selected.every((index) => Number.isInteger(index) && index >= 0 && index < rows.length)) return rows;
  const indices = [...new Set(selected)];
  const field = bulkFields(indices.map((index) => rows[index])).find((entry) => entry.id === fieldId);
  if (!field || field.disabled || !fits(field, value)) return rows;
  const next = [...rows];
  for (const index of indices) next[index] = field.write(rows[index], value);
  return next;
}
