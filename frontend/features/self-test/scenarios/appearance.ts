// The settings page's theme: both themes change the window's surfaces, are
// stored for every window, and an open journal window follows at once.
import type { JsonValue } from "../../../app/bridge";
import { setWindowTheme } from "../../../app/native-window";
import { currentTheme, THEME_KEY, type Theme } from "../../../app/theme";
import type { ScenarioContext } from "../context";
import { asJson, waitUntil } from "../helpers";
import { watchJournal } from "./settings-shared";

const LIMIT_MS = 10_000;
const PAUSE_MS = 30;

const wait = <T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>) =>
  waitUntil(`Theme verification timed out: ${step}.`, LIMIT_MS, PAUSE_MS, probe);

function themeRadio(theme: Theme): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>(`input[name="app-theme"][value="${theme}"]`);
}

/** The stored choice; absent (or anything but light) is the dark default. */
function savedTheme(): Theme {
  return localStorage.getItem(THEME_KEY) === "light" ? "light" : "dark";
}

interface Surfaces {
  color_scheme: string;
  text_color: string;
  panel_background: string;
}

function surfaces(): Surfaces {
  const panel = document.querySelector(".panel");
  return {
    color_scheme: getComputedStyle(document.documentElement).colorScheme,
    text_color: getComputedStyle(document.body).color,
    panel_background: panel ? getComputedStyle(panel).backgroundColor : "",
  };
}

async function choose(theme: Theme): Promise<Surfaces> {
  const radio = await wait(`${theme} radio`, () => themeRadio(theme));
  radio.click();
  await wait(theme, () => currentTheme() === theme && themeRadio(theme)?.checked === true && savedTheme() === theme);
  return surfaces();
}

export async function appearanceScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("settings");
  const initialTheme = currentTheme();
  const dark = await choose("dark");
  const light = await choose("light");
  if (
    dark.color_scheme === light.color_scheme ||
    dark.text_color === light.text_color ||
    dark.panel_background === light.panel_background
  ) {
    throw new Error("The app surfaces did not change with the selected theme.");
  }

  const journal = await watchJournal();
  let tracked = false;
  try {
    const follows = (theme: Theme) =>
      wait(`journal ${theme}`, () => {
        const report = journal.latest();
        return report && report.theme === theme && report.color_scheme === theme ? report : null;
      });
    await follows("light");
    await choose("dark");
    await follows("dark");
    await choose("light");
    await follows("light");
    tracked = true;
  } finally {
    await journal.close();
  }

  // The shell answers with what GTK prefers once asked: dark first, so that a
  // window left as it was cannot pass for one that follows.
  const reported: (string | null)[] = [];
  try {
    reported.push(await setWindowTheme("dark"), await setWindowTheme("light"));
  } catch {
    throw new Error("The native window did not accept the light theme.");
  }
  if (reported[0] !== "dark" || reported[1] !== "light") {
    throw new Error(`The native window did not accept the light theme. (reported ${JSON.stringify(reported)})`);
  }

  return asJson({
    initial_theme: initialTheme,
    dark,
    light,
    native_theme: reported[1],
    saved_theme: localStorage.getItem(THEME_KEY),
    journal_inherits_theme: true,
    open_journal_tracks_changes: tracked,
  });
}
