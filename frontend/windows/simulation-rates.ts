// Rate changes of a running simulation are sent once the user pauses: each
// change restarts the wait and makes any older pending update obsolete.
export const RATE_UPDATE_DELAY_MS = 180;

export function parseRate(value: string): number {
  if (value.trim() === "") return 0;
  const rate = Number(value);
  return Number.isNaN(rate) ? 0 : rate;
}
