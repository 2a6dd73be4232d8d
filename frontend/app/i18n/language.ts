// The language of this window: a preference kept in local storage (so a choice
// reaches every window), resolved against the system language when it is
// "system", and applied to the document, its title and every view.
import { useSyncExternalStore } from "react";
import { isDesktop } from "../bridge";
import { withNativeWindow } from "../native-window-loader";
import { isOwnLocalStorage } from "../theme";
import { en, fr } from "./dictionaries";
import { isSingularCount, translateWith, type Dictionary, type SlotValues } from "./translate-core";

export type Language = "fr" | "en";
export type LanguagePreference = "system" | Language;

export const LANGUAGE_KEY = "brindle.language";
export const LANGUAGE_EVENT = "vey:language-changed";

export const windowTitles: Readonly<Record<string, string>> = {
  "#simulation": "Simulation de live",
  "#journal": "Journal de session · Brindle",
  "#viewer-merge": "Fusionner des comptes · Brindle",
  "#viewer-points": "Ajouter des points · Brindle",
  "#overlay-last-follow": "Last follow · Brindle",
  "#overlay-follow-alerts": "Alertes follows · Brindle",
};
const DEFAULT_TITLE = "Brindle";

let preference: LanguagePreference = "system";
let language: Language = "en";
let stateKey = `${preference}|${language}`;

const dictionaries: Record<Language, Dictionary> = { fr, en };

export function translate(text: unknown, values?: SlotValues): string {
  return translateWith(dictionaries[language], text, values);
}

// Whether a count takes the singular form in the interface's language.
export function singular(count: number): boolean {
  return isSingularCount(language, count);
}

export function currentLanguage(): Language {
  return language;
}

export function languagePreference(): LanguagePreference {
  return preference;
}

export function resolveLanguage(wanted: LanguagePreference, browserLanguage: string | null | undefined): Language {
  if (wanted === "fr" || wanted === "en") return wanted;
  const code = (browserLanguage ?? "").toLowerCase();
  return code === "fr" || code.startsWith("fr-") || code.startsWith("fr_") ? "fr" : "en";
}

export function storedLanguagePreference(): LanguagePreference {
  try {
    const value = localStorage.getItem(LANGUAGE_KEY);
    return value === "fr" || value === "en" ? value : "system";
  } catch {
    return "system";
  }
}

export function windowTitleFor(hash: string): string {
  return Object.hasOwn(windowTitles, hash) ? windowTitles[hash] : DEFAULT_TITLE;
}

export function applyLanguage(wanted: LanguagePreference): void {
  preference = wanted;
  language = resolveLanguage(wanted, navigator.language);
  stateKey = `${preference}|${language}`;
  document.documentElement.lang = language;
  const title = translate(windowTitleFor(location.hash));
  document.title = title;
  if (isDesktop()) withNativeWindow((module) => module.setWindowTitle(title));
  window.dispatchEvent(new Event(LANGUAGE_EVENT));
}

export function setLanguagePreference(wanted: LanguagePreference): void {
  try {
    if (wanted === "system") localStorage.removeItem(LANGUAGE_KEY);
    else localStorage.setItem(LANGUAGE_KEY, wanted);
  } catch {
    // Not remembered; the choice still applies to this window.
  }
  applyLanguage(wanted);
}

export function initLanguage(): void {
  applyLanguage(storedLanguagePreference());
  window.addEventListener("storage", (event) => {
    if (!isOwnLocalStorage(event)) return;
    if (event.key === LANGUAGE_KEY || event.key === null) applyLanguage(storedLanguagePreference());
  });
  window.addEventListener("languagechange", () => {
    if (preference === "system") applyLanguage("system");
  });
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener(LANGUAGE_EVENT, onChange);
  return () => window.removeEventListener(LANGUAGE_EVENT, onChange);
}

function snapshot(): string {
  return stateKey;
}

/** Redraws the calling view whenever the preference or the language changes. */
export function useLanguage(): Language {
  useSyncExternalStore(subscribe, snapshot, snapshot);
  return language;
}
