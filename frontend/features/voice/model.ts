// The voice chat model of the main window: its settings, the voices it can
// use, the local voice library, the engine's chat switch and the speech of
// chat messages. One per main window, alive as long as the window; the page
// only shows it. Free of React so tests drive it directly.
import { CooldownGate } from "./filter";
import {
  LocalSpeechQueue,
  SystemSpeechQueue,
  failureText,
  idleSpeech,
  localStandIn,
  type LocalSpeechPorts,
  type LocalVoice,
  type Random,
  type SpeechState,
  type SynthesisPort,
  type SystemVoice,
} from "./speech";
import { SETTINGS_KEY, normaliseSettings, type TtsChatSettings } from "./settings";

export const modelTexts = {
  load: "Impossible de charger les réglages TTS enregistrés.",
  save: "Impossible d’enregistrer les réglages TTS. Réessaie avant de quitter.",
  switch: "Impossible d’activer le TTS dans le moteur. Désactive puis réactive le TTS pour réessayer.",
  catalog: "Impossible de charger le catalogue des voix locales.",
} as const;

export const CATALOG_POLL_MS = 750;

export interface LocalVoiceCatalog {
  runtimeInstalled: boolean;
  runtimeSize: number;
  voices: LocalVoice[];
}

export const emptyCatalog: LocalVoiceCatalog = Object.freeze({ runtimeInstalled: false, runtimeSize: 0, voices: [] });

export type LibraryAction = "install" | "remove";

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface VoiceSource {
  list(): SystemVoice[];
  /** Calls back on every change of the list; answers the unsubscription. */
  watch(changed: () => void): () => void;
}

export interface TtsChatPorts {
  desktop: boolean;
  storage: StorageLike | null;
  /** `engineRequest` with its operation and data. */
  engine: (operation: string, data: Record<string, unknown>) => Promise<unknown>;
  synthesis: SynthesisPort | null;
  systemVoices: VoiceSource | null;
  audio: Omit<LocalSpeechPorts, "request">;
  random?: Random;
  now?: () => number;
}

export interface LocalLibrary {
  catalog: LocalVoiceCatalog;
  busy: string;
  error: string;
  refresh: () => Promise<boolean>;
  run: (action: LibraryAction, voiceId: string) => Promise<void>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

/** The engine's catalogue as this page uses it: whatever is malformed is left out. */
export function readCatalog(value: unknown): LocalVoiceCatalog {
  if (!isRecord(value)) return emptyCatalog;
  const voices: LocalVoice[] = [];
  for (const entry of Array.isArray(value.voices) ? value.voices : []) {
    if (!isRecord(entry) || typeof entry.id !== "string" || entry.id === "") continue;
    const voice: LocalVoice = {
      id: entry.id,
      name: text(entry.name) || entry.id,
      language: text(entry.language),
      installed: entry.installed === true,
      speakers: typeof entry.speakers === "number" && Number.isInteger(entry.speakers) && entry.speakers >= 1 ? entry.speakers : 1,
      size: count(entry.size) ?? 0,
      license: text(entry.license),
      modelCard: text(entry.modelCard),
      source: text(entry.source),
    };
    if (entry.builtIn === true) voice.builtIn = true;
    if (typeof entry.status === "string") voice.status = entry.status;
    if (typeof entry.error === "string") voice.error = entry.error;
    const downloaded = count(entry.downloaded);
    const total = count(entry.total);
    if (downloaded !== undefined) voice.downloaded = downloaded;
    if (total !== undefined) voice.total = total;
    voices.push(voice);
  }
  return { runtimeInstalled: value.runtimeInstalled === true, runtimeSize: count(value.runtimeSize) ?? 0, voices };
}

export interface TtsChatView {
  settings: TtsChatSettings;
  voices: SystemVoice[];
  local: LocalLibrary;
  desktop: boolean;
  supported: boolean;
  speech: SpeechState;
  error: string;
  syncing: boolean;
}

export class TtsChatModel {
  private view: TtsChatView;
  private readonly listeners = new Set<() => void>();
  private readonly gate = new CooldownGate();
  private readonly system: SystemSpeechQueue;
  private readonly localQueue: LocalSpeechQueue;
  private readonly now: () => number;
  private readonly unwatchVoices: () => void;

  private initialised = false;
  private disposed = false;
  private accepted = false;
  private live = false;
  private generation = -1;
  private connection: number | null = null;
  private switchKey = "";
  private switchSerial = 0;
  private switchChain: Promise<unknown> = Promise.resolve();
  private catalogSerial = 0;
  private refreshing = false;
  private poll: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly ports: TtsChatPorts) {
    this.now = ports.now ?? (() => performance.now());
    const events = {
      state: (speech: SpeechState) => this.set({ speech }),
      failure: (message: string) => {
        this.stopAll();
        this.set({ error: message });
      },
      refusal: (message: string) => this.set({ error: message }),
    };
    this.system = new SystemSpeechQueue(ports.synthesis, events, ports.random);
    this.localQueue = new LocalSpeechQueue(
      { ...ports.audio, request: (data) => ports.engine("tts_voices", data) },
      events,
      ports.random,
    );
    let settings: TtsChatSettings;
    let error = "";
    try {
      const stored = ports.storage?.getItem(SETTINGS_KEY) ?? null;
      settings = normaliseSettings(stored === null ? null : JSON.parse(stored));
    } catch {
      settings = normaliseSettings(null);
      error = modelTexts.load;
    }
    this.view = {
      settings,
      voices: ports.systemVoices?.list() ?? [],
      local: { catalog: emptyCatalog, busy: "", error: "", refresh: () => this.refresh(), run: (action, id) => this.run(action, id) },
      desktop: ports.desktop,
      supported: false,
      speech: idleSpeech,
      error,
      syncing: false,
    };
    this.view.supported = this.computeSupported(settings);
    this.unwatchVoices = ports.systemVoices?.watch(() => this.set({ voices: ports.systemVoices?.list() ?? [] })) ?? (() => {});
  }

  // ---- subscription (useSyncExternalStore)

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getView = (): TtsChatView => this.view;

  private set(patch: Partial<TtsChatView>): void {
    if (this.disposed) return;
    this.view = { ...this.view, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private computeSupported(settings: TtsChatSettings): boolean {
    return settings.engine === "local" ? this.ports.desktop : this.ports.synthesis !== null;
  }

  // ---- settings

  update = (patch: Partial<Record<keyof TtsChatSettings, unknown>>): boolean => {
    const next = normaliseSettings({ ...this.view.settings, ...patch });
    try {
      if (!this.ports.storage) throw new Error("no storage");
      this.ports.storage.setItem(SETTINGS_KEY, JSON.stringify(next));
    } catch {
      this.set({ error: modelTexts.save });
      return false;
    }
    this.stopAll();
    this.set({ settings: next, supported: this.computeSupported(next), error: "" });
    this.syncSwitch();
    return true;
  };

  // ---- speech

  private speak(spoken: string, settings: TtsChatSettings): boolean {
    const catalog = this.view.local.catalog.voices;
    if (settings.engine === "local") return this.localQueue.enqueue(spoken, settings, catalog);
    // A language the system's voices do not speak (a webview with English
    // voices only) is read by a local voice of that language, when one is here.
    if (this.ports.desktop && localStandIn(settings.language, this.view.voices, catalog)) {
      return this.localQueue.enqueue(spoken, { ...settings, engine: "local", voice: "", speaker: 0 }, catalog);
    }
    return this.system.enqueue(spoken, settings, this.view.voices);
  }

  private stopAll(): void {
    this.system.stop();
    this.localQueue.stop();
    this.gate.clear();
  }

  stop = (): void => this.stopAll();

  test = (spoken: string): void => {
    this.set({ error: "" });
    this.stopAll();
    this.speak(spoken.trim(), this.view.settings);
  };

  previewLocal = (voiceId: string, spoken: string, speaker = 0): void => {
    const voice = this.view.local.catalog.voices.find((entry) => entry.id === voiceId);
    if (!voice) return;
    this.set({ error: "" });
    this.stopAll();
    this.speak(spoken, {
      ...this.view.settings,
      engine: "local",
      language: voice.language,
      voice: `local:${voice.id}`,
      speaker,
      randomVoice: false,
    });
  };

  // ---- engine switch

  private syncSwitch(force = false): void {
    const { settings, supported } = this.view;
    const key = `${settings.enabled}/${supported}/${this.initialised}`;
    if (!force && key === this.switchKey) return;
    this.switchKey = key;
    this.accepted = false;
    if (!this.ports.desktop || !this.initialised || this.disposed) return;
    const wanted = settings.enabled && supported;
    const serial = ++this.switchSerial;
    this.set({ syncing: true });
    const current = () => serial === this.switchSerial && !this.disposed;
    this.switchChain = this.switchChain
      .catch(() => undefined)
      .then(() => this.ports.engine("tts_chat", { enabled: wanted }))
      .then(
        () => {
          if (current()) this.accepted = wanted;
        },
        () => {
          if (current()) this.set({ error: modelTexts.switch });
        },
      )
      .finally(() => {
        if (current()) this.set({ syncing: false });
      });
  }

  // ---- engine events

  onEngineEvent = (event: unknown): void => {
    if (!isRecord(event) || this.disposed) return;
    const data = event.data;
    switch (event.kind) {
      case "snapshot": {
        if (!isRecord(data) || typeof data.generation !== "number" || data.generation < this.generation) return;
        const states = isRecord(data.states) ? data.states : {};
        const tiktok = isRecord(states.tiktok) ? states.tiktok : {};
        const live = tiktok.status === "connected" && data.simulation_mode !== true;
        // The generation moves on with every change of the engine's state
        // (the points queue's length among them, several times a second on a
        // busy live), so it cannot say whether the chat comes from a new
        // connection: the engine's count of joined lives does. A live that
        // starts after a stretch without one is a new connection as well.
        const connection = typeof data.live_connection === "number" ? data.live_connection : null;
        const reconnected = live && (!this.live || (connection !== null && connection !== this.connection));
        if (!live || reconnected) this.stopAll();
        this.generation = data.generation;
        this.connection = connection;
        this.live = live;
        return;
      }
      case "closing":
      case "engine_error":
        this.live = false;
        this.accepted = false;
        this.stopAll();
        return;
      case "tts_chat":
        if (!this.live || !this.accepted) return;
        this.gate.offer(data, this.view.settings, this.now(), (spoken) => this.speak(spoken, this.view.settings));
        return;
      default:
        return;
    }
  };

  initialize = (): void => {
    if (this.initialised || this.disposed) return;
    this.initialised = true;
    if (this.ports.desktop) {
      void this.refresh().then((ok) => {
        if (!ok) this.setLocal({ error: modelTexts.catalog });
      });
    }
    this.syncSwitch();
  };

  // ---- local voice library

  private setLocal(patch: Partial<LocalLibrary>): void {
    this.set({ local: { ...this.view.local, ...patch } });
  }

  /** Reads the catalogue again; answers whether it succeeded (or was overtaken). */
  refresh = async (): Promise<boolean> => {
    if (!this.ports.desktop || this.disposed) return false;
    const serial = ++this.catalogSerial;
    try {
      const reply = await this.ports.engine("tts_voices", { action: "catalog" });
      if (serial === this.catalogSerial) this.setLocal({ catalog: readCatalog(reply) });
      return true;
    } catch {
      return false;
    }
  };

  run = async (action: LibraryAction, voiceId: string): Promise<void> => {
    if (!this.ports.desktop || this.view.local.busy || this.disposed) return;
    this.setLocal({ busy: voiceId, error: "" });
    this.poll = setInterval(() => {
      if (this.refreshing) return;
      this.refreshing = true;
      void this.refresh().finally(() => {
        this.refreshing = false;
      });
    }, CATALOG_POLL_MS);
    try {
      await this.ports.engine("tts_voices", { action, voice: voiceId });
      await this.refresh();
    } catch (failure) {
      this.setLocal({ error: failureText(failure) || modelTexts.catalog });
      await this.refresh();
    } finally {
      clearInterval(this.poll);
      this.poll = undefined;
      this.setLocal({ busy: "" });
    }
  };

  get isDisposed(): boolean {
    return this.disposed;
  }

  dispose(): void {
    if (this.disposed) return;
    this.accepted = false;
    this.stopAll();
    this.disposed = true;
    clearInterval(this.poll);
    this.unwatchVoices();
    this.listeners.clear();
  }
}
