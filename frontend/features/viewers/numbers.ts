// Point balances, counters and TikTok user ids can exceed 2^53, where a
// floating-point number silently rounds. They travel as decimal text and every
// sum is done on BigInt; a JSON number is only trusted while it is a safe integer.

export const MAX_STORED_POINTS = 9223372036854775807n; // 2^63 − 1, what the store holds

const DIGITS = /^[0-9]{1,19}$/;
const SIGNED_INTEGER = /^-?[0-9]+$/;

export const AMOUNT_NOT_INTEGER = "Saisis un nombre entier de points strictement positif.";
export const AMOUNT_OUT_OF_RANGE = "Le montant doit être compris entre 1 et 9 223 372 036 854 775 807 points.";
export const BALANCE_TOO_LARGE = "Le nouveau solde dépasserait la capacité de stockage. Réduis le montant.";

/** The value as an exact integer, or null when it is not one (or may already have been rounded). */
export function readBigInt(value: unknown): bigint | null {
  if (typeof value === "bigint") return value;
  if (typeof value === "string") return SIGNED_INTEGER.test(value) ? BigInt(value) : null;
  if (typeof value === "number") return Number.isSafeInteger(value) ? BigInt(value) : null;
  return null;
}

const formatters = new Map<string, Intl.NumberFormat>();

function formatterFor(language: string): Intl.NumberFormat {
  const locale = language === "fr" ? "fr-FR" : "en-US";
  let formatter = formatters.get(locale);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
    formatters.set(locale, formatter);
  }
  return formatter;
}

/** A counter in the UI language's integer format; a value that is not an exact integer is shown as it came. */
export function formatCount(value: unknown, language: string): string {
  const exact = readBigInt(value);
  if (exact === null) return value === null || value === undefined ? "" : String(value);
  return formatterFor(language).format(exact);
}

export type AmountCheck =
  | { ok: true; amount: string; newBalance: string | null }
  | { ok: false; error: string };

/**
 * Checks a typed amount against the viewer's balance. The amount comes back as
 * canonical decimal text (no sign, no leading zeros), the new balance when the
 * balance itself could be read exactly.
 */
export function checkAmount(balance: unknown, text: string): AmountCheck {
  const trimmed = text.trim();
  if (!DIGITS.test(trimmed)) return { ok: false, error: AMOUNT_NOT_INTEGER };
  const amount = BigInt(trimmed);
  if (amount < 1n || amount > MAX_STORED_POINTS) return { ok: false, error: AMOUNT_OUT_OF_RANGE };
  const current = readBigInt(balance);
  if (current === null) return { ok: true, amount: amount.toString(), newBalance: null };
  const next = current + amount;
  if (next > MAX_STORED_POINTS) return { ok: false, error: BALANCE_TOO_LARGE };
  return { ok: true, amount: amount.toString(), newBalance: next.toString() };
}
