// The language preference: stored and applied to every window at once (the
// journal follows), without losing a settings draft, with the system's
// language as the default, and every page readable in English.
import type { JsonValue } from "../../../app/bridge";
import {
  currentLanguage,
  LANGUAGE_KEY,
  languagePreference,
  storedLanguagePreference,
  type LanguagePreference,
} from "../../../app/i18n/language";
import type { PageId } from "../../../pages/navigation";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, chooseOption, frames, typeInto, waitUntil } from "../helpers";
import { watchJournal, wsAddressField } from "./settings-shared";

const LIMIT_MS = 10_000;
const PAUSE_MS = 30;
const DRAFT_ADDRESS = "ws://127.0.0.1:9009";

const wait = <T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>) =>
  waitUntil(`Localization timed out: ${step}`, LIMIT_MS, PAUSE_MS, probe);

/** Each main-window page and its heading in English. */
export const englishHeadings: readonly (readonly [PageId, string])[] = [
  ["live", "Ready to go live?"],
  ["statistics", "Your live statistics"],
  ["account", "Your TikTok account"],
  ["interactions", "Your interactions, your actions"],
  ["viewers", "Viewer management"],
  ["cards", "Viewer cards"],
  ["follows", "Follow overlays"],
  ["likes", "Like overlays"],
  ["special", "Special overlays"],
  ["settings", "Your preferences"],
];

function heading(): string {
  return document.querySelector("h1")?.textContent?.trim() ?? "";
}

async function chooseLanguage(value: LanguagePreference): Promise<void> {
  const select = await wait(`app-language ${value}`, () => byTestId<HTMLSelectElement>("app-language"));
  chooseOption(select, value);
  await wait(`language ${value}`, () => {
    const shown = byTestId<HTMLSelectElement>("app-language");
    return storedLanguagePreference() === value && languagePreference() === value && shown?.value === value;
  });
}

/** Visible controls leaving the window sideways; empty when the page fits. */
function overflowingControls(): string[] {
  const width = window.innerWidth;
  const names: string[] = [];
  for (const control of document.querySelectorAll<HTMLElement>("button, input, select, textarea, a[href]")) {
    const box = control.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.left < 0 || box.right > width) {
      names.push((control.getAttribute("aria-label") || control.textContent || control.tagName).trim());
    }
  }
  return names;
}

export async function localizationScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("settings");
  const systemLanguage = navigator.language;
  const initial = { locale: currentLanguage(), preference: languagePreference(), system_language: systemLanguage };

  const address = await wait("settings address", () => wsAddressField());
  typeInto(address, DRAFT_ADDRESS);
  await chooseLanguage("fr");
  await wait("French heading", () => heading() === "Tes préférences");

  const journal = await watchJournal();
  let systemResolved: string;
  try {
    const journalShows = (locale: string, title: string) =>
      wait(`journal ${locale}`, () => {
        const report = journal.latest();
        return report && report.locale === locale && report.heading === title ? report : null;
      });
    await journalShows("fr", "Journal de session");
    await chooseLanguage("en");
    await journalShows("en", "Session log");
    if (document.documentElement.lang !== "en") throw new Error("Document language was not updated.");
    if (wsAddressField()?.value !== DRAFT_ADDRESS) throw new Error("Language change discarded the settings draft.");
    await chooseLanguage("fr");
    await journalShows("fr", "Journal de session");
    await chooseLanguage("system");
    systemResolved = currentLanguage();
    // French for a system language of "fr" alone or followed by "-" or "_";
    // English for any other. (The test driver starts the studio in a French
    // system language, so that following it differs from the English default.)
    const expected = /^fr([-_]|$)/i.test(systemLanguage) ? "fr" : "en";
    if (systemResolved !== expected) {
      throw new Error(`System language fallback is incorrect. (system ${JSON.stringify(systemLanguage)}: ${systemResolved}, not ${expected})`);
    }
    await chooseLanguage("en");
    await journalShows("en", "Session log");
  } finally {
    await journal.close();
  }

  const englishPages: JsonValue[] = [];
  for (const [page, title] of englishHeadings) {
    ctx.setPage(page);
    await wait(`${page} heading`, () => heading() === title);
    await frames(2);
    const overflowing = overflowingControls();
    if (overflowing.length > 0 || document.body.scrollWidth > window.innerWidth) {
      throw new Error(`Horizontal overflow on ${page}: ${overflowing.join(", ")}`);
    }
    englishPages.push({ page, heading: title });
  }
  ctx.setPage("settings");

  return asJson({
    initial,
    final_locale: currentLanguage(),
    saved_preference: localStorage.getItem(LANGUAGE_KEY),
    english_pages: englishPages,
    draft_preserved: true,
    journal_synchronized: true,
    system_fallback: systemResolved,
  });
}
