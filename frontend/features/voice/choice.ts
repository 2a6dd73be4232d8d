// What the voice chat page offers, computed from the model on every redraw:
// the voices to choose from, the languages, the sample sentences of the
// library, sizes and download progress.
import type { LocalVoiceCatalog } from "./model";
import { candidateVoices, localStandIn, systemVoiceKey, type LocalVoice, type SystemVoice } from "./speech";
import type { TtsChatSettings } from "./settings";

export interface VoiceChoice {
  voiceURI: string;
  name: string;
  lang: string;
}

export interface VoiceChoices {
  choices: VoiceChoice[];
  available: VoiceChoice[];
  selectedLocal: LocalVoice | null;
  /** With the system's voices: the local voice that reads a language none of them speaks. */
  fallbackLocal: LocalVoice | null;
  languages: string[];
}

export function voiceChoices(settings: TtsChatSettings, system: readonly SystemVoice[], catalog: LocalVoiceCatalog): VoiceChoices {
  const local = settings.engine === "local";
  const installed = catalog.voices.filter((voice) => voice.installed);
  const choices: VoiceChoice[] = local
    ? installed.map((voice) => ({ voiceURI: `local:${voice.id}`, name: voice.name, lang: voice.language }))
    : system.map((voice) => ({ voiceURI: systemVoiceKey(voice), name: voice.name, lang: voice.lang }));
  const available = candidateVoices(choices, settings.language);
  let selectedLocal: LocalVoice | null = null;
  if (local) {
    const uri = settings.voice || available[0]?.voiceURI;
    selectedLocal = installed.find((voice) => `local:${voice.id}` === uri) ?? null;
  }
  const languages = new Set(["fr-FR", "en-US", settings.language, ...choices.map((choice) => choice.lang)]);
  if (local) for (const voice of catalog.voices) languages.add(voice.language);
  languages.delete("");
  const fallbackLocal = local ? null : localStandIn(settings.language, system, catalog.voices);
  return { choices, available, selectedLocal, fallbackLocal, languages: [...languages].sort() };
}

const SAMPLES: Readonly<Record<string, string>> = {
  "fr-FR": "Bonjour et bienvenue sur le live ! Cette voix fonctionne sur votre ordinateur.",
  "en-US": "Hello and welcome to the live stream! This voice runs on your computer.",
  "en-GB": "Hello and welcome to the live stream! This voice runs on your computer.",
  "de-DE": "Hallo und willkommen im Livestream! Diese Stimme funktioniert auf deinem Computer.",
  "es-ES": "¡Hola y bienvenidos al directo! Esta voz funciona en tu ordenador.",
  "es-MX": "¡Hola y bienvenidos al directo! Esta voz funciona en tu computadora.",
  "it-IT": "Ciao e benvenuti alla diretta! Questa voce funziona sul tuo computer.",
  "pt-BR": "Olá e bem-vindos à transmissão ao vivo! Esta voz funciona no seu computador.",
  "nl-NL": "Hallo en welkom bij de livestream! Deze stem werkt op je computer.",
  "nl-BE": "Hallo en welkom bij de livestream! Deze stem werkt op je computer.",
  "pl-PL": "Witaj na transmisji na żywo! Ten głos działa na twoim komputerze.",
  "cs-CZ": "Ahoj a vítejte na živém vysílání! Tento hlas funguje ve vašem počítači.",
  "bg-BG": "Здравейте и добре дошли в предаването на живо!",
  "fi-FI": "Hei ja tervetuloa suoraan lähetykseen! Tämä ääni toimii tietokoneellasi.",
  "ru-RU": "Здравствуйте и добро пожаловать на прямую трансляцию!",
  "sv-SE": "Hej och välkommen till livesändningen! Den här rösten fungerar på din dator.",
  "ro-RO": "Salut și bun venit la transmisiunea în direct!",
  "hu-HU": "Üdvözlünk az élő közvetítésben! Ez a hang a számítógépeden működik.",
  "da-DK": "Hej og velkommen til livestreamen! Denne stemme virker på din computer.",
  "no-NO": "Hei og velkommen til direktesendingen! Denne stemmen virker på datamaskinen din.",
};

/** The sentence "Écouter" reads with a voice of this language. */
export function sampleSentence(language: string): string {
  return Object.hasOwn(SAMPLES, language) ? SAMPLES[language] : "Hello!";
}

/** "fr-FR" → "français (France)" in the interface's language; the tag itself when unnamed. */
export function languageName(tag: string, uiLanguage: string): string {
  try {
    const name = new Intl.DisplayNames([uiLanguage], { type: "language", fallback: "none" }).of(tag);
    return name || tag;
  } catch {
    return tag;
  }
}

export function megabytes(bytes: number, uiLanguage: string): string {
  return new Intl.NumberFormat(uiLanguage, { maximumFractionDigits: 1 }).format(bytes / 1024 / 1024);
}

/** Download progress in whole percent, never past 100. */
export function downloadPercent(voice: Pick<LocalVoice, "downloaded" | "total">): number {
  const total = voice.total && voice.total > 0 ? voice.total : 1;
  const done = voice.downloaded ?? 0;
  return Math.max(0, Math.min(100, Math.floor((100 * done) / total)));
}

export function libraryTotals(catalog: LocalVoiceCatalog): { packs: number; variants: number; languages: number } {
  const prefixes = new Set(catalog.voices.map((voice) => voice.language.split("-")[0]));
  return {
    packs: catalog.voices.length,
    variants: catalog.voices.reduce((sum, voice) => sum + voice.speakers, 0),
    languages: prefixes.size,
  };
}

/** The list editor's text as names; null when a name breaks the rules. */
export function parseListText(text: string): string[] | null {
  const pieces = text.split(/[\s,;]+/).filter((piece) => piece !== "");
  if (pieces.length > 500) return null;
  const names = pieces.map((piece) => piece.trim().replace(/^@/, "").toLowerCase());
  return names.every((name) => /^[a-z0-9_.]{1,64}$/.test(name)) ? names : null;
}
