// Numbered values for `translate`, which fills "{0}", "{1}"… from an object.
export function slots(...values: unknown[]): Record<number, unknown> {
  return Object.fromEntries(values.map((value, index) => [index, value]));
}
