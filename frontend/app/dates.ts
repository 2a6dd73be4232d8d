function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

/** The local calendar day of a date, as year-month-day. */
export function formatLocalDate(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

/** Elapsed seconds as hours:minutes:seconds; hours keep growing past 99. */
export function formatClock(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(total % 60, 2)}`;
}
