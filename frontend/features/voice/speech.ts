// The two ways a message is spoken: the operating system's voices through the
// webview's speech synthesis, and the engine's local voices, synthesised to
// WAV and played by an audio element. Each queue speaks one message at a time;
// a watchdog ends a message that never finishes, and a failure hands its text
// to the model, which stops everything so nothing waits on a dead voice.
import { cutText } from "./filter";
import type { TtsChatSettings } from "./settings";

export interface SpeechState {
  speaking: boolean;
  queued: number;
}

export const idleSpeech: SpeechState = Object.freeze({ speaking: false, queued: 0 });

export const SYSTEM_WATCHDOG_MS = 60_000;
export const LOCAL_WATCHDOG_MS = 120_000;

export const texts = {
  systemVoiceMissing: "La voix sélectionnée est indisponible. Choisis une voix disponible pour cette langue.",
  localVoiceMissing: "Télécharge et sélectionne une voix locale pour cette langue.",
  playback: "Lecture vocale impossible. Clique sur Tester la voix pour réessayer.",
  expired: "La lecture vocale a expiré. Teste la voix avant de reprendre.",
  generation: "La génération de la voix locale a échoué.",
} as const;

export type Random = () => number;

export interface QueueEvents {
  state: (state: SpeechState) => void;
  /** The active message failed: the owner stops everything and shows the text. */
  failure: (text: string) => void;
  /** Nothing could be queued for want of a voice. */
  refusal: (text: string) => void;
}

function pick<T>(items: readonly T[], random: Random): T {
  return items[Math.min(items.length - 1, Math.floor(random() * items.length))];
}

// ---------------------------------------------------------------- system voices

export interface SystemVoice {
  voiceURI: string;
  name: string;
  lang: string;
}

export interface UtteranceLike {
  rate: number;
  pitch: number;
  volume: number;
  lang: string;
  voice: unknown;
  onend: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export interface SynthesisPort {
  speak(utterance: UtteranceLike): void;
  cancel(): void;
  createUtterance(text: string): UtteranceLike;
}

/** The webview's speech synthesis, or null when it has none. */
export function browserSynthesis(): SynthesisPort | null {
  if (typeof window === "undefined" || !("speechSynthesis" in window) || typeof SpeechSynthesisUtterance !== "function") {
    return null;
  }
  const synthesis = window.speechSynthesis;
  return {
    speak: (utterance) => synthesis.speak(utterance as unknown as SpeechSynthesisUtterance),
    cancel: () => synthesis.cancel(),
    createUtterance: (text) => new SpeechSynthesisUtterance(text) as unknown as UtteranceLike,
  };
}

export function speechRate(speed: number): number {
  return 2 ** ((speed - 50) / 50);
}

export function candidateVoices<V extends { lang: string }>(voices: readonly V[], language: string): V[] {
  const wanted = language.toLowerCase();
  return voices.filter((voice) => voice.lang.toLowerCase() === wanted);
}

/**
 * What the settings store to name a system voice: its URI, or — where the
 * platform leaves every URI empty, as WebKitGTK does — its name and language.
 */
export function systemVoiceKey(voice: SystemVoice): string {
  return voice.voiceURI !== "" ? voice.voiceURI : `${voice.name} [${voice.lang}]`;
}

/**
 * The local voice that speaks in place of the system's when none of the
 * system's voices speaks the language: the first installed one of it.
 */
export function localStandIn(
  language: string,
  system: readonly SystemVoice[],
  local: readonly LocalVoice[],
): LocalVoice | null {
  if (candidateVoices(system, language).length > 0) return null;
  return local.find((voice) => voice.installed && voice.language === language) ?? null;
}

interface SystemMessage {
  text: string;
  settings: TtsChatSettings;
  voice: SystemVoice;
}

export class SystemSpeechQueue {
  private readonly waiting: SystemMessage[] = [];
  private active: object | null = null;
  private watchdog: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly synthesis: SynthesisPort | null,
    private readonly events: QueueEvents,
    private readonly random: Random = Math.random,
  ) {}

  enqueue(text: string, settings: TtsChatSettings, voices: readonly SystemVoice[]): boolean {
    if (!text || !this.synthesis || this.waiting.length >= settings.maxQueueLength) return false;
    const candidates = candidateVoices(voices, settings.language);
    let voice: SystemVoice | undefined;
    if (settings.randomVoice && candidates.length > 0) voice = pick(candidates, this.random);
    else if (settings.voice) voice = candidates.find((candidate) => systemVoiceKey(candidate) === settings.voice);
    else voice = candidates[0];
    if (!voice) {
      this.events.refusal(texts.systemVoiceMissing);
      return false;
    }
    this.waiting.push({ text: cutText(text), settings, voice });
    this.advance();
    return true;
  }

  private advance(): void {
    if (this.active) {
      this.events.state({ speaking: true, queued: this.waiting.length });
      return;
    }
    const next = this.waiting.shift();
    if (!next || !this.synthesis) {
      this.events.state(idleSpeech);
      return;
    }
    const token = {};
    this.active = token;
    const fail = (text: string) => {
      if (this.active === token) this.events.failure(text);
    };
    const utterance = this.synthesis.createUtterance(next.text);
    utterance.rate = speechRate(next.settings.speed);
    utterance.pitch = next.settings.pitch / 50;
    utterance.volume = next.settings.volume / 100;
    utterance.voice = next.voice;
    utterance.lang = next.settings.language;
    utterance.onend = () => {
      if (this.active !== token) return;
      this.clearWatchdog();
      this.active = null;
      this.advance();
    };
    utterance.onerror = () => fail(texts.playback);
    this.watchdog = setTimeout(() => fail(texts.expired), SYSTEM_WATCHDOG_MS);
    this.events.state({ speaking: true, queued: this.waiting.length });
    try {
      this.synthesis.speak(utterance);
    } catch {
      fail(texts.playback);
    }
  }

  private clearWatchdog(): void {
    clearTimeout(this.watchdog);
    this.watchdog = undefined;
  }

  stop(): void {
    const wasActive = this.active !== null;
    // Forgotten first: cancelling makes the utterance report an error, which
    // must not count as a failure of a message nobody waits for any more.
    this.active = null;
    this.waiting.length = 0;
    this.clearWatchdog();
    if (wasActive) {
      try {
        this.synthesis?.cancel();
      } catch {
        // Nothing more to silence.
      }
    }
    this.events.state(idleSpeech);
  }
}

// ---------------------------------------------------------------- local voices

export interface LocalVoice {
  id: string;
  name: string;
  language: string;
  installed: boolean;
  speakers: number;
  size: number;
  license: string;
  modelCard: string;
  source: string;
  /** Comes with the system's speech runtime: ready at once, never removed. */
  builtIn?: boolean;
  status?: string;
  error?: string;
  downloaded?: number;
  total?: number;
}

export interface AudioLike {
  src: string;
  volume: number;
  onended: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  play(): Promise<void> | void;
  pause(): void;
  removeAttribute(name: string): void;
}

export interface LocalSpeechPorts {
  request: (data: Record<string, unknown>) => Promise<unknown>;
  createAudio: () => AudioLike;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  uuid: () => string;
}

export function browserAudioPorts(request: LocalSpeechPorts["request"]): LocalSpeechPorts {
  return {
    request,
    createAudio: () => new Audio() as unknown as AudioLike,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    uuid: () => crypto.randomUUID(),
  };
}

export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return "";
}

function wavBlob(base64: string): Blob {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return new Blob([bytes], { type: "audio/wav" });
}

interface LocalMessage {
  text: string;
  settings: TtsChatSettings;
  voice: LocalVoice;
  speaker: number;
}

interface LocalJob {
  id: string;
  audio?: AudioLike;
  url?: string;
  watchdog?: ReturnType<typeof setTimeout>;
}

export class LocalSpeechQueue {
  private readonly waiting: LocalMessage[] = [];
  private active: LocalJob | null = null;

  constructor(
    private readonly ports: LocalSpeechPorts,
    private readonly events: QueueEvents,
    private readonly random: Random = Math.random,
  ) {}

  enqueue(text: string, settings: TtsChatSettings, voices: readonly LocalVoice[]): boolean {
    if (!text || this.waiting.length >= settings.maxQueueLength) return false;
    const candidates = voices.filter((voice) => voice.installed && voice.language === settings.language);
    let voice: LocalVoice | undefined;
    if (settings.randomVoice && candidates.length > 0) voice = pick(candidates, this.random);
    else if (settings.voice) voice = candidates.find((candidate) => `local:${candidate.id}` === settings.voice);
    else voice = candidates[0];
    if (!voice) {
      this.events.refusal(texts.localVoiceMissing);
      return false;
    }
    const count = Math.max(1, voice.speakers);
    let speaker = 0;
    if (settings.randomVoice) speaker = Math.min(count - 1, Math.floor(this.random() * count));
    else if (Number.isInteger(settings.speaker) && settings.speaker < count) speaker = settings.speaker;
    this.waiting.push({ text: cutText(text), settings, voice, speaker });
    this.advance();
    return true;
  }

  private advance(): void {
    if (this.active) {
      this.events.state({ speaking: true, queued: this.waiting.length });
      return;
    }
    const next = this.waiting.shift();
    if (!next) {
      this.events.state(idleSpeech);
      return;
    }
    const job: LocalJob = { id: this.ports.uuid() };
    this.active = job;
    this.events.state({ speaking: true, queued: this.waiting.length });
    this.ports
      .request({
        action: "synthesize",
        jobId: job.id,
        voice: next.voice.id,
        speaker: next.speaker,
        text: next.text,
        speed: next.settings.speed,
        pitch: next.settings.pitch,
      })
      .then(
        (reply) => this.play(job, reply, next.settings.volume),
        (failure) => this.fail(job, failureText(failure) || texts.generation),
      );
  }

  private play(job: LocalJob, reply: unknown, volume: number): void {
    if (this.active !== job) return;
    const answer = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
    if (typeof answer.audio !== "string" || answer.cancelled === true) {
      this.fail(job, texts.generation);
      return;
    }
    let blob: Blob;
    try {
      blob = wavBlob(answer.audio);
    } catch {
      this.fail(job, texts.generation);
      return;
    }
    const audio = this.ports.createAudio();
    job.audio = audio;
    job.url = this.ports.createObjectURL(blob);
    audio.volume = volume / 100;
    audio.onended = () => {
      if (this.active !== job) return;
      this.dispose(job);
      this.active = null;
      this.advance();
    };
    audio.onerror = () => this.fail(job, texts.playback);
    audio.src = job.url;
    // Started with playback, not with the request: a slow synthesis is not a
    // stuck playback.
    job.watchdog = setTimeout(() => this.fail(job, texts.expired), LOCAL_WATCHDOG_MS);
    try {
      const started = audio.play();
      if (started && typeof started.catch === "function") started.catch(() => this.fail(job, texts.playback));
    } catch {
      this.fail(job, texts.playback);
    }
  }

  private fail(job: LocalJob, text: string): void {
    if (this.active === job) this.events.failure(text);
  }

  private dispose(job: LocalJob): void {
    clearTimeout(job.watchdog);
    job.watchdog = undefined;
    const audio = job.audio;
    if (audio) {
      audio.onended = null;
      audio.onerror = null;
      try {
        audio.pause();
        // No load() here: it would make the webview tear the element's media
        // pipeline down at once, which WebKitGTK can deadlock on while its blob
        // source is still busy; without a source the element is let go of as
        // any unused node.
        audio.removeAttribute("src");
      } catch {
        // An element that cannot pause is already silent.
      }
    }
    if (job.url) this.ports.revokeObjectURL(job.url);
    job.audio = undefined;
    job.url = undefined;
  }

  stop(): void {
    const job = this.active;
    this.active = null;
    this.waiting.length = 0;
    if (job) {
      this.dispose(job);
      this.ports.request({ action: "cancel", jobId: job.id }).catch(() => undefined);
    }
    this.events.state(idleSpeech);
  }
}
