// Numbers and dates of the statistics views, in the window's language.
import { currentLanguage } from "../../app/i18n/language";
import { timeOf } from "./model";

export function formatCount(value: number | null | undefined): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  return new Intl.NumberFormat(currentLanguage()).format(value);
}

export function formatCompact(value: number): string {
  return new Intl.NumberFormat(currentLanguage(), { notation: "compact", maximumFractionDigits: 1 }).format(value);
}

export function formatDateTime(value: unknown, withTime = true): string {
  const time = timeOf(value);
  if (!Number.isFinite(time)) return "—";
  const options: Intl.DateTimeFormatOptions = withTime ? { dateStyle: "medium", timeStyle: "short" } : { dateStyle: "medium" };
  return new Intl.DateTimeFormat(currentLanguage(), options).format(time);
}

export function formatAxisTime(value: unknown, detail: boolean): string {
  const time = timeOf(value);
  if (!Number.isFinite(time)) return "";
  const options: Intl.DateTimeFormatOptions = detail ? { hour: "2-digit", minute: "2-digit" } : { day: "numeric", month: "short" };
  return new Intl.DateTimeFormat(currentLanguage(), options).format(time);
}
