// The voice chat's settings: restored from this computer's storage, each edit
// stored at once, kept across pages, readable in both themes and languages,
// and turning the voice on or off never touches the live or the profiles.
import { engineRequest, type JsonValue } from "../../../app/bridge";
import { currentLanguage, setLanguagePreference, translate } from "../../../app/i18n/language";
import type { Snapshot } from "../../../app/studio/types";
import { chooseTheme, currentTheme } from "../../../app/theme";
import { normaliseSettings, SETTINGS_KEY, type TtsChatSettings } from "../../../features/voice/settings";
import type { ScenarioContext } from "../context";
import { layoutCombinations } from "../model";
import { asJson, byTestId, frames, typeInto, waitUntil } from "../helpers";
import { readSnapshot } from "./settings-shared";

const LIMIT_MS = 10_000;
const PAUSE_MS = 30;
const QUEUE_LENGTH = 7;

type Probe<T> = () => T | null | undefined | false | Promise<T | null | undefined | false>;
export const ttsWait = <T>(step: string, probe: Probe<T>) =>
  waitUntil(`TTS smoke timed out: ${step}`, LIMIT_MS, PAUSE_MS, probe);

/** The settings as the voice chat reads them back from storage. */
export function storedTtsSettings(): TtsChatSettings {
  try {
    const raw = localStorage.getItem(SETTINGS_KEY);
    return normaliseSettings(raw === null ? null : JSON.parse(raw));
  } catch {
    return normaliseSettings(null);
  }
}

function panel(): HTMLElement | null {
  const root = byTestId("tts-chat-panel");
  return root && !root.hidden ? root : null;
}

/** A check box of the page by its label. */
function checkNamed(label: string): HTMLInputElement | null {
  const wanted = translate(label);
  for (const row of panel()?.querySelectorAll<HTMLLabelElement>("label.tts-check") ?? []) {
    if ((row.querySelector("span")?.textContent ?? "").trim() === wanted) return row.querySelector("input");
  }
  return null;
}

/** A field of the page by its label. */
function fieldNamed<E extends HTMLElement>(label: string, selector: string): E | null {
  const wanted = translate(label);
  for (const field of panel()?.querySelectorAll<HTMLLabelElement>("label.tts-field") ?? []) {
    const name = (field.querySelector(".field-label")?.firstChild?.textContent ?? "").trim();
    if (name === wanted) return field.querySelector<E>(selector);
  }
  return null;
}

function buttonNamed(label: string): HTMLButtonElement | null {
  const wanted = translate(label);
  return (
    Array.from(panel()?.querySelectorAll<HTMLButtonElement>("button") ?? []).find((button) =>
      (button.textContent ?? "").trim().startsWith(wanted),
    ) ?? null
  );
}

/** Every value the page shows, to compare before and after leaving it. */
function shownValues(): { [key: string]: JsonValue } {
  const commentTypes = Array.from(panel()?.querySelectorAll<HTMLInputElement>("input[name='tts-comment-type']") ?? []);
  return {
    enabled: byTestId<HTMLInputElement>("tts-enabled")?.checked ?? null,
    cooldown: byTestId<HTMLInputElement>("tts-user-cooldown")?.value ?? null,
    queue: byTestId<HTMLInputElement>("tts-max-queue")?.value ?? null,
    volume: fieldNamed<HTMLInputElement>("Volume", "input[type='range']")?.value ?? null,
    comment_type: commentTypes.find((radio) => radio.checked)?.value ?? null,
    command: fieldNamed<HTMLInputElement>("Commande", "input")?.value ?? null,
    all_users: checkNamed("Tous les utilisateurs")?.checked ?? null,
    team: checkNamed("Membres de la team")?.checked ?? null,
    team_level: fieldNamed<HTMLInputElement>("Niveau minimum", "input")?.value ?? null,
  };
}

async function stored(step: string, test: (settings: TtsChatSettings) => boolean): Promise<TtsChatSettings> {
  return ttsWait(step, () => {
    const settings = storedTtsSettings();
    return test(settings) ? settings : null;
  });
}

async function typeNumber(step: string, find: () => HTMLInputElement | null, value: number, key: keyof TtsChatSettings) {
  const field = await ttsWait(step, find);
  field.focus();
  typeInto(field, value);
  await stored(step, (settings) => settings[key] === value);
  field.blur();
}

async function tick(step: string, find: () => HTMLInputElement | null, on: boolean) {
  const box = await ttsWait(step, () => {
    const found = find();
    return found && !found.disabled ? found : null;
  });
  if (box.checked !== on) box.click();
}

/** Visible controls of the page leaving the window sideways. */
export function clippedIn(root: ParentNode): string[] {
  const names: string[] = [];
  for (const control of root.querySelectorAll<HTMLElement>("button, input, select, textarea")) {
    const box = control.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.left < 0 || box.right > window.innerWidth) names.push((control.getAttribute("aria-label") || control.textContent || control.tagName).trim());
  }
  return names;
}

/** Light and dark, French and English: nothing leaves the window, the body is not wider. */
export async function checkCombinations(step: string, failure: (theme: string, language: string) => string): Promise<string[]> {
  const layouts: string[] = [];
  const startTheme = currentTheme();
  try {
    for (const [theme, language] of layoutCombinations) {
      chooseTheme(theme);
      setLanguagePreference(language);
      await ttsWait(`${step} ${theme}/${language}`, () => currentTheme() === theme && currentLanguage() === language && panel());
      await frames(2);
      const root = panel();
      if (!root || clippedIn(root).length > 0 || document.body.scrollWidth > window.innerWidth) {
        throw new Error(failure(theme, language));
      }
      layouts.push(`${theme}/${language}`);
    }
  } finally {
    chooseTheme(startTheme);
    setLanguagePreference("fr");
  }
  return layouts;
}

function sameJson(left: unknown, right: unknown): boolean {
  return JSON.stringify(left) === JSON.stringify(right);
}

export async function ttsChatScenario(ctx: ScenarioContext): Promise<JsonValue> {
  setLanguagePreference("fr");
  ctx.setPage("tts-chat");
  await ttsWait("page", () => panel() && byTestId("tts-enabled"));

  const initial = storedTtsSettings();
  const enabledBox = byTestId<HTMLInputElement>("tts-enabled");
  if (!enabledBox || enabledBox.checked !== initial.enabled) throw new Error("TTS did not restore activation");
  if (
    Number(byTestId<HTMLInputElement>("tts-user-cooldown")?.value) !== initial.userCooldown ||
    Number(byTestId<HTMLInputElement>("tts-max-queue")?.value) !== initial.maxQueueLength
  ) {
    throw new Error("TTS did not restore spam protection");
  }

  await typeNumber("cooldown", () => byTestId("tts-user-cooldown"), 3, "userCooldown");
  // A queue length that is neither default (5 on a first run, 20 for older
  // settings), so that the next run proves it was kept.
  await typeNumber("queue", () => byTestId("tts-max-queue"), QUEUE_LENGTH, "maxQueueLength");
  const volume = await ttsWait("volume", () => fieldNamed<HTMLInputElement>("Volume", "input[type='range']"));
  typeInto(volume, 37);
  await stored("volume", (settings) => settings.volume === 37);

  const fourth = await ttsWait("comment type", () => panel()?.querySelectorAll<HTMLInputElement>("input[name='tts-comment-type']")[3]);
  fourth.click();
  await stored("comment type", (settings) => settings.commentType === "command");
  const command = await ttsWait("command", () => {
    const field = fieldNamed<HTMLInputElement>("Commande", "input");
    return field && !field.disabled ? field : null;
  });
  typeInto(command, "!tts");
  await stored("command", (settings) => settings.command === "!tts");

  await tick("all users", () => checkNamed("Tous les utilisateurs"), false);
  await stored("all users", (settings) => !settings.users.all);
  await tick("team", () => checkNamed("Membres de la team"), true);
  await stored("team", (settings) => settings.users.team);
  await typeNumber("team level", () => fieldNamed<HTMLInputElement>("Niveau minimum", "input"), 5, "minTeamLevel");

  (await ttsWait("user list", () => buttonNamed("Gérer la liste"))).click();
  const list = await ttsWait("user list editor", () => panel()?.querySelector<HTMLTextAreaElement>(".tts-list-editor textarea"));
  typeInto(list, "@Alice\nBOB\nalice");
  (await ttsWait("save list", () => buttonNamed("Enregistrer la liste"))).click();
  await stored("user list", (settings) => sameJson(settings.allowedUsers, ["alice", "bob"]));

  await tick("enable", () => byTestId("tts-enabled"), true);
  await stored("enable", (settings) => settings.enabled);
  await tick("disable", () => byTestId("tts-enabled"), false);
  await stored("disable", (settings) => !settings.enabled);
  // Left on (the default is off), so that the next run proves activation is restored.
  await tick("enable again", () => byTestId("tts-enabled"), true);
  const saved = await stored("enable again", (settings) => settings.enabled);

  const before = shownValues();
  ctx.setPage("live");
  (await ttsWait("nav-interactions", () => byTestId<HTMLElement>("nav-interactions"))).click();
  (await ttsWait("nav-tts-chat", () => byTestId<HTMLElement>("nav-tts-chat"))).click();
  await ttsWait("navigation", () => panel() && byTestId("tts-enabled"));
  await frames(1);
  if (!sameJson(shownValues(), before)) throw new Error("TTS settings lost on navigation");

  const layouts = await checkCombinations("layout", (theme, language) => `TTS controls clipped: ${theme} / ${language}`);

  const untouched = (snapshot: Snapshot) => ({ interactions: snapshot.interactions, settings: snapshot.settings });
  const start = await readSnapshot();
  await engineRequest({ operation: "tts_chat", data: { enabled: true } });
  await engineRequest({ operation: "tts_chat", data: { enabled: false } });
  const end = await readSnapshot();
  if (!sameJson(untouched(start), untouched(end)) || end.session_active) {
    throw new Error("TTS changed the existing session or profiles");
  }
  setLanguagePreference("fr");

  const synthesis = "speechSynthesis" in window ? window.speechSynthesis : null;
  return asJson({
    initial,
    saved,
    navigation_preserved: true,
    settings_and_profiles_unchanged: true,
    layouts,
    speech_supported: synthesis !== null,
    voices: (synthesis?.getVoices() ?? []).map((voice) => ({ name: voice.name, lang: voice.lang })),
  });
}
