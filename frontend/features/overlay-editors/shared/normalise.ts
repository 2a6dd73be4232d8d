// Rules the editors' settings normalisers are made of. Each takes the incoming
// value and the default, and answers the default for anything that breaks the
// rule, so a settings object read from the engine can never hold a value the
// controls or the overlay page cannot show.

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** A finite number made the nearest integer, then clamped. */
export function integerIn(value: unknown, fallback: number, min: number, max: number): number {
  return isFiniteNumber(value) ? clamp(Math.round(value), min, max) : fallback;
}

/** A finite number clamped, its decimals kept. */
export function decimalIn(value: unknown, fallback: number, min: number, max: number): number {
  return isFiniteNumber(value) ? clamp(value, min, max) : fallback;
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

export function colour(value: unknown, fallback: string): string {
  return typeof value === "string" && COLOUR.test(value) ? value : fallback;
}

export function oneOf<T extends string>(value: unknown, choices: readonly T[], fallback: T): T {
  return typeof value === "string" && (choices as readonly string[]).includes(value) ? (value as T) : fallback;
}

export function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

/** The incoming settings as a plain object to pick from (anything else reads as empty). */
export function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// U+0000 to U+001F and U+007F.
// eslint-disable-next-line no-control-regex
export const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/g;
