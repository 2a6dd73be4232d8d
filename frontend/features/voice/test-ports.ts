// Fakes of what the voice chat model reaches outside itself, shared by its tests.
import type { StorageLike, TtsChatPorts } from "./model";
import type { AudioLike, SynthesisPort, SystemVoice, UtteranceLike } from "./speech";

export class FakeUtterance implements UtteranceLike {
  rate = 1;
  pitch = 1;
  volume = 1;
  lang = "";
  voice: unknown = null;
  onend: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(readonly text: string) {}
}

export class FakeSynthesis implements SynthesisPort {
  spoken: FakeUtterance[] = [];
  cancels = 0;
  throwOnSpeak = false;
  createUtterance(text: string) {
    return new FakeUtterance(text);
  }
  speak(utterance: UtteranceLike) {
    if (this.throwOnSpeak) throw new Error("busy");
    this.spoken.push(utterance as FakeUtterance);
  }
  cancel() {
    this.cancels += 1;
    // Like the webview: the cancelled utterance reports an error.
    this.spoken.at(-1)?.onerror?.({ error: "canceled" });
  }
  finish() {
    this.spoken.at(-1)?.onend?.({});
  }
}

export class FakeAudio implements AudioLike {
  src = "";
  volume = 1;
  paused = true;
  onended: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(private readonly refuse: boolean) {}
  play() {
    this.paused = false;
    return this.refuse ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
}

export class MemoryStorage implements StorageLike {
  readonly items = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.items.set(key, value);
  }
}

export interface EngineCall {
  operation: string;
  data: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** An engine whose replies the test gives by hand, in any order. */
export class ManualEngine {
  calls: EngineCall[] = [];
  request = (operation: string, data: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      this.calls.push({ operation, data, resolve, reject });
    });
  of(operation: string, action?: string): EngineCall[] {
    return this.calls.filter((call) => call.operation === operation && (action === undefined || call.data.action === action));
  }
}

export const systemVoices: SystemVoice[] = [
  { voiceURI: "kal", name: "Kal", lang: "en-US" },
  { voiceURI: "slt", name: "Slt", lang: "en-US" },
  { voiceURI: "amelie", name: "Amélie", lang: "fr-FR" },
];

export function fakePorts(overrides: Partial<TtsChatPorts> = {}) {
  const engine = new ManualEngine();
  const synthesis = new FakeSynthesis();
  const storage = new MemoryStorage();
  const audios: FakeAudio[] = [];
  const released: string[] = [];
  let refusePlay = false;
  let uuid = 0;
  const ports: TtsChatPorts = {
    desktop: true,
    storage,
    engine: engine.request,
    synthesis,
    systemVoices: { list: () => systemVoices, watch: () => () => undefined },
    audio: {
      createAudio: () => {
        const audio = new FakeAudio(refusePlay);
        audios.push(audio);
        return audio;
      },
      createObjectURL: () => `blob:${audios.length}`,
      revokeObjectURL: (url) => released.push(url),
      uuid: () => `job-${++uuid}`,
    },
    random: () => 0,
    now: () => 0,
    ...overrides,
  };
  return {
    ports,
    engine,
    synthesis,
    storage,
    audios,
    released,
    refusePlayback: () => {
      refusePlay = true;
    },
  };
}
