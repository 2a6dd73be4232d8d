// Light and dark themes. The choice lives in local storage so that every open
// window follows it: a storage event from another window re-applies it here.
import { useSyncExternalStore } from "react";
import { isDesktop } from "./bridge";
import { withNativeWindow } from "./native-window-loader";

export type Theme = "light" | "dark";

export const THEME_KEY = "brindle.theme";
export const THEME_EVENT = "vey:theme-changed";

export function storedTheme(): Theme {
  try {
    return localStorage.getItem(THEME_KEY) === "light" ? "light" : "dark";
  } catch {
    return "dark";
  }
}

export function currentTheme(): Theme {
  return document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
  if (isDesktop()) withNativeWindow((module) => module.setWindowTheme(theme).then(() => undefined));
  window.dispatchEvent(new Event(THEME_EVENT));
}

export function chooseTheme(theme: Theme): void {
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch {
    // Not remembered; the choice still applies to this window.
  }
  applyTheme(theme);
}

export function isOwnLocalStorage(event: StorageEvent): boolean {
  try {
    return event.storageArea === localStorage;
  } catch {
    return false;
  }
}

export function initTheme(): void {
  applyTheme(storedTheme());
  window.addEventListener("storage", (event) => {
    if (!isOwnLocalStorage(event)) return;
    if (event.key === THEME_KEY || event.key === null) applyTheme(storedTheme());
  });
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener(THEME_EVENT, onChange);
  return () => window.removeEventListener(THEME_EVENT, onChange);
}

export function useTheme(): Theme {
  return useSyncExternalStore(subscribe, currentTheme, () => "dark");
}
