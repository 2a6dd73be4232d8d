// The local voices, after the voice settings: the library lists the voice
// host's catalogue with the speech runtime present, an installed voice and each
// variant of a voice with several speakers play offline, the variant chosen for
// the chat is stored and used by the voice test, the language filter keeps the
// catalogue's voices of that language, and nothing leaves the window.
import { engineRequest, type JsonValue } from "../../../app/bridge";
import { setLanguagePreference } from "../../../app/i18n/language";
import { chooseTheme, currentTheme } from "../../../app/theme";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, frames, pause, typeInto, waiter } from "../helpers";
import { layoutCombinations } from "../model";
import { storedTtsSettings } from "./tts-chat";

const wait = waiter("Local voice smoke timed out: ", 15_000, 30);

const INSTALLED = "fr_FR-siwis-medium";
const VARIANTS = "fr_FR-upmc-medium";
const CATALOG_SIZE = 34;

interface CatalogVoice {
  id: string;
  builtIn?: boolean;
  name: string;
  language: string;
  installed: boolean;
  speakers: number;
}

interface Catalog {
  runtimeInstalled: boolean;
  voices: CatalogVoice[];
}

interface PlayedSound {
  voice: string;
  duration: number;
  ended: boolean;
}

/** Every sound the page plays, muted, with its length once it has ended. */
function observePlayback(): { sounds: PlayedSound[]; label: (voice: string) => void; restore: () => void } {
  const sounds: PlayedSound[] = [];
  let current = "";
  const original = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function play(this: HTMLMediaElement) {
    this.muted = true;
    const sound: PlayedSound = { voice: current, duration: 0, ended: false };
    sounds.push(sound);
    this.addEventListener("ended", () => {
      sound.duration = this.duration;
      sound.ended = true;
    });
    return original.call(this);
  };
  return {
    sounds,
    label: (voice) => {
      current = voice;
    },
    restore: () => {
      HTMLMediaElement.prototype.play = original;
    },
  };
}

function library(): HTMLElement | null {
  return byTestId("tts-voice-library");
}

function voiceRow(id: string): HTMLElement | null {
  return library()?.querySelector<HTMLElement>(`.tts-voice-row[data-voice-id="${CSS.escape(id)}"]`) ?? null;
}

function listenButton(id: string): HTMLButtonElement | null {
  return (
    Array.from(voiceRow(id)?.querySelectorAll<HTMLButtonElement>(".tts-voice-actions button") ?? []).find(
      (button) => (button.textContent ?? "").trim() === "Écouter",
    ) ?? null
  );
}

function alertText(): string {
  return Array.from(document.querySelectorAll(".tts-page [role='alert']"), (alert) => (alert.textContent ?? "").trim())
    .filter(Boolean)
    .join(" ");
}

const speaking = () => byTestId("tts-speech-state")?.dataset.speaking === "true";

/** Starts a playback and waits for its sound to end, longer than half a second, without an alert. */
async function played(observer: ReturnType<typeof observePlayback>, voice: string, start: () => void, failure: string): Promise<PlayedSound> {
  const count = observer.sounds.length;
  observer.label(voice);
  start();
  try {
    await wait(`${voice} speaking`, () => {
      if (alertText()) throw new Error(alertText());
      return speaking();
    });
    const sound = await wait(`${voice} played`, () => {
      if (alertText()) throw new Error(alertText());
      const done = observer.sounds.slice(count).find((entry) => entry.ended);
      return done && done.duration > 0.5 ? done : null;
    });
    await wait(`${voice} stopped`, () => !speaking());
    return sound;
  } catch (error) {
    const text = alertText();
    if (text) throw new Error(`${failure}${text}`);
    throw error;
  }
}

/** Buttons of the voice page that leave the window, and whether the body is wider than it. */
function clipped(): boolean {
  const page = byTestId("tts-chat-panel");
  const width = window.innerWidth;
  const outside = Array.from(page?.querySelectorAll<HTMLElement>("button, select, input") ?? []).some((control) => {
    const box = control.getBoundingClientRect();
    return box.width > 0 && (box.left < 0 || box.right > width);
  });
  return outside || document.body.scrollWidth > width;
}

export async function localVoicesScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("tts-chat");
  const catalog = await engineRequest<Catalog>({ operation: "tts_voices", data: { action: "catalog" } });
  // The host's packs, beside the voices that come with the system.
  const hosted = catalog.voices.filter((voice) => !voice.builtIn);
  if (!catalog.runtimeInstalled || hosted.length !== CATALOG_SIZE) throw new Error("Local voice catalog or runtime missing");

  typeInto(await wait("voice engine", () => byTestId<HTMLSelectElement>("tts-voice-engine")), "local");
  const manage = await wait("manage voices", () => byTestId<HTMLButtonElement>("tts-manage-voices"));
  if (manage.getAttribute("aria-expanded") !== "true") manage.click();
  await wait("library", () => library()?.querySelectorAll(".tts-voice-row").length === catalog.voices.length);
  const listen = await wait("installed voice", () => voiceRow(INSTALLED)).then(() => listenButton(INSTALLED));
  if (!listen || listen.disabled) throw new Error("Installed voice cannot be previewed");
  const shownIds = Array.from(library()?.querySelectorAll<HTMLElement>(".tts-voice-row") ?? [], (row) => row.dataset.voiceId ?? "");
  if (shownIds.some((id) => id.includes("mls"))) throw new Error("Removed packs remain in the voice library");

  const observer = observePlayback();
  const playback: PlayedSound[] = [];
  let speakerPersisted = false;
  let layouts: string[] = [];
  try {
    playback.push(await played(observer, INSTALLED, () => listen.click(), "Local playback failed: "));

    // A voice of two speakers: each plays, and the second one is kept for the chat.
    const variantSelect = await wait("variants", () => voiceRow(VARIANTS)?.querySelector<HTMLSelectElement>("select"));
    if (variantSelect.options.length !== 2) throw new Error("Missing French variants");
    typeInto(variantSelect, "1");
    await frames(1);
    const variantListen = await wait("variant listen", () => listenButton(VARIANTS));
    playback.push(await played(observer, `${VARIANTS}#1`, () => variantListen.click(), "Variant playback failed: "));

    const voiceSelect = await wait("voice select", () => {
      const select = byTestId<HTMLSelectElement>("tts-voice");
      return select && Array.from(select.options).some((option) => option.value === `local:${VARIANTS}`) ? select : null;
    });
    typeInto(voiceSelect, `local:${VARIANTS}`);
    const speaker = await wait("speaker select", () => byTestId<HTMLSelectElement>("tts-speaker"));
    typeInto(speaker, "1");
    await wait("speaker stored", () => storedTtsSettings().speaker === 1 && storedTtsSettings().voice === `local:${VARIANTS}`);
    speakerPersisted = true;
    const test = await wait("voice test", () =>
      Array.from(document.querySelectorAll<HTMLButtonElement>(".tts-buttons button")).find(
        (button) => (button.textContent ?? "").trim() === "Tester la voix" && !button.disabled,
      ),
    );
    playback.push(await played(observer, `${VARIANTS}#1 test`, () => test.click(), "Variant playback failed: "));

    // The language filter keeps exactly the catalogue's voices of that language.
    const filter = await wait("filter", () => library()?.querySelector<HTMLSelectElement>("select"));
    typeInto(filter, "fr-FR");
    const wanted = catalog.voices.filter((voice) => voice.language === "fr-FR").map((voice) => voice.id).sort();
    await wait("filtered", () => {
      const ids = Array.from(library()?.querySelectorAll<HTMLElement>(".tts-voice-row") ?? [], (row) => row.dataset.voiceId ?? "");
      return JSON.stringify([...ids].sort()) === JSON.stringify(wanted);
    });

    // Nothing of the page leaves the window in either theme and language.
    const theme = currentTheme();
    try {
      for (const [wantedTheme, language] of layoutCombinations) {
        chooseTheme(wantedTheme);
        setLanguagePreference(language);
        await frames(2);
        if (clipped()) throw new Error("Voice library controls clipped");
        layouts.push(`${wantedTheme}/${language}`);
      }
    } finally {
      chooseTheme(theme);
      setLanguagePreference("fr");
      await frames(1);
    }
  } catch (failure) {
    layouts = [];
    throw failure;
  } finally {
    observer.restore();
    await pause(0);
  }

  const installed = catalog.voices.filter((voice) => voice.installed);
  return asJson({
    voices: catalog.voices.length,
    variants: catalog.voices.reduce((sum, voice) => sum + voice.speakers, 0),
    speaker_persisted: speakerPersisted,
    languages: [...new Set(catalog.voices.map((voice) => voice.language.split("-")[0]))].sort(),
    offline_ready: catalog.runtimeInstalled && installed.length > 0,
    playback: playback.map((sound) => ({ voice: sound.voice, duration: sound.duration })),
    layouts,
  });
}
