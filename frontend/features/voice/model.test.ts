import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { voiceChoices } from "./choice";
import { TtsChatModel, emptyCatalog, modelTexts, readCatalog } from "./model";
import { SETTINGS_KEY } from "./settings";
import { LOCAL_WATCHDOG_MS, SYSTEM_WATCHDOG_MS, texts } from "./speech";
import { fakePorts } from "./test-ports";

const flush = async () => {
  for (let index = 0; index < 10; index += 1) await Promise.resolve();
};

const snapshot = (generation: number, status = "connected", simulation = false, connection = 1) => ({
  kind: "snapshot",
  data: { generation, simulation_mode: simulation, live_connection: connection, states: { tiktok: { status } } },
});
const chat = (text: string, username = "viewer", extra: Record<string, unknown> = {}) => ({
  kind: "tts_chat",
  data: { text, username, ...extra },
});

const frVoice = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  language: "fr-FR",
  installed: true,
  speakers: 1,
  size: 1,
  license: "MIT",
  modelCard: "",
  source: "",
  ...extra,
});

// A model switched on in the engine and following a connected live.
async function liveModel(stored: Record<string, unknown> = {}, overrides = {}) {
  const fakes = fakePorts(overrides);
  fakes.storage.items.set(SETTINGS_KEY, JSON.stringify({ enabled: true, language: "en-US", ...stored }));
  const model = new TtsChatModel(fakes.ports);
  model.onEngineEvent(snapshot(1));
  model.initialize();
  await flush();
  for (const call of fakes.engine.of("tts_chat")) call.resolve({ enabled: true });
  await flush();
  return { model, ...fakes };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("stored settings", () => {
  it.each([
    ["not JSON", "{enabled:", modelTexts.load, 5],
    ["JSON but not an object", "[1,2]", "", 5],
    ["an object without the queue length", '{"volume": 500}', "", 20],
  ])("%s", (_case, stored, error, queue) => {
    const fakes = fakePorts();
    fakes.storage.items.set(SETTINGS_KEY, stored);
    const model = new TtsChatModel(fakes.ports);
    expect(model.getView().error).toBe(error);
    expect(model.getView().settings.maxQueueLength).toBe(queue);
  });

  it("stores the whole normalised object on update, and keeps the old one when storage fails", () => {
    const fakes = fakePorts();
    const model = new TtsChatModel(fakes.ports);
    expect(model.update({ userCooldown: 3.4, allowedUsers: "@Alice\nBOB\nalice" })).toBe(true);
    const stored = JSON.parse(fakes.storage.items.get(SETTINGS_KEY) ?? "{}");
    expect(stored).toEqual(model.getView().settings);
    expect(stored).toMatchObject({ userCooldown: 3, allowedUsers: ["alice", "bob"], maxQueueLength: 5 });
    fakes.storage.failWrites = true;
    expect(model.update({ volume: 10 })).toBe(false);
    expect(model.getView().settings.volume).toBe(80);
    expect(model.getView().error).toBe(modelTexts.save);
  });
});

describe("engine switch", () => {
  it("sends every change in order, one at a time, and accepts events once confirmed", async () => {
    const fakes = fakePorts();
    const model = new TtsChatModel(fakes.ports);
    model.update({ enabled: true });
    expect(fakes.engine.of("tts_chat")).toHaveLength(0); // not before the first snapshot
    model.onEngineEvent(snapshot(1));
    model.initialize();
    await flush();
    const [first] = fakes.engine.of("tts_chat");
    expect(first.data).toEqual({ enabled: true });
    expect(model.getView().syncing).toBe(true);
    // Events during the request are not read.
    model.onEngineEvent(chat("trop tôt"));
    expect(fakes.synthesis.spoken).toHaveLength(0);
    model.update({ enabled: false });
    model.update({ enabled: true });
    await flush();
    expect(fakes.engine.of("tts_chat")).toHaveLength(1); // chained behind the first
    first.resolve({ enabled: true });
    await flush();
    const second = fakes.engine.of("tts_chat")[1];
    expect(second.data).toEqual({ enabled: false });
    second.resolve({ enabled: false });
    await flush();
    const third = fakes.engine.of("tts_chat")[2];
    expect(third.data).toEqual({ enabled: true });
    expect(model.getView().syncing).toBe(true);
    third.resolve({ enabled: true });
    await flush();
    expect(model.getView().syncing).toBe(false);
    model.onEngineEvent(chat("à temps"));
    expect(fakes.synthesis.spoken.map((utterance) => utterance.text)).toEqual(["à temps"]);
  });

  it("reports a refused switch and keeps events out", async () => {
    const fakes = fakePorts();
    fakes.storage.items.set(SETTINGS_KEY, JSON.stringify({ enabled: true, language: "en-US" }));
    const model = new TtsChatModel(fakes.ports);
    model.onEngineEvent(snapshot(1));
    model.initialize();
    await flush();
    fakes.engine.of("tts_chat")[0].reject("Moteur indisponible");
    await flush();
    expect(model.getView().error).toBe(modelTexts.switch);
    model.onEngineEvent(chat("non"));
    expect(fakes.synthesis.spoken).toHaveLength(0);
  });

  it("asks the engine for nothing when the chosen voices cannot speak", async () => {
    const fakes = fakePorts({ synthesis: null });
    fakes.storage.items.set(SETTINGS_KEY, JSON.stringify({ enabled: true }));
    const model = new TtsChatModel(fakes.ports);
    expect(model.getView().supported).toBe(false);
    model.initialize();
    await flush();
    expect(fakes.engine.of("tts_chat")[0].data).toEqual({ enabled: false });
  });
});

describe("engine events", () => {
  it.each([
    ["a rehearsal", snapshot(1, "connected", true)],
    ["no live", snapshot(1, "idle")],
  ])("ignores chat during %s", async (_case, event) => {
    const { model, synthesis } = await liveModel();
    model.onEngineEvent(event);
    model.onEngineEvent(chat("bonjour"));
    expect(synthesis.spoken).toHaveLength(0);
  });

  it("silences the message on a new connection or when the engine stops, and ignores older snapshots", async () => {
    const { model, synthesis } = await liveModel();
    model.onEngineEvent(chat("un"));
    model.onEngineEvent(snapshot(1));
    expect(model.getView().speech.speaking).toBe(true);
    model.onEngineEvent(snapshot(0, "idle"));
    expect(model.getView().speech.speaking).toBe(true);
    model.onEngineEvent(snapshot(2, "connected", false, 2));
    expect(model.getView().speech).toEqual({ speaking: false, queued: 0 });
    expect(synthesis.cancels).toBe(1);
    model.onEngineEvent(chat("deux"));
    model.onEngineEvent({ kind: "closing" });
    expect(model.getView().speech.speaking).toBe(false);
    model.onEngineEvent(snapshot(3, "connected", false, 2));
    model.onEngineEvent(chat("trois"));
    expect(synthesis.spoken.map((utterance) => utterance.text)).toEqual(["un", "deux"]);
  });

  // A live with the points link on raises the generation several times a
  // second (the points queue's length is part of the snapshot): none of that
  // may cut a message, empty the queue or forget a cooldown.
  it.each([
    ["the same connection", { live_connection: 1 }],
    ["an engine that does not count connections", {}],
  ])("keeps speaking through snapshots of %s", async (_case, extra) => {
    const { model, synthesis } = await liveModel({ userCooldown: 10 });
    const moreSnapshots = (from: number) => {
      for (let generation = from; generation < from + 5; generation += 1) {
        model.onEngineEvent({
          kind: "snapshot",
          data: { generation, states: { tiktok: { status: "connected" }, api: { text: `${generation} en attente` } }, ...extra },
        });
      }
    };
    model.onEngineEvent(chat("un", "ann"));
    model.onEngineEvent(chat("deux", "bob"));
    moreSnapshots(2);
    expect(synthesis.cancels).toBe(0);
    expect(model.getView().speech).toEqual({ speaking: true, queued: 1 });
    model.onEngineEvent(chat("encore", "ann"));
    synthesis.finish();
    moreSnapshots(7);
    synthesis.finish();
    expect(synthesis.spoken.map((utterance) => utterance.text)).toEqual(["un", "deux"]);
    expect(model.getView().speech).toEqual({ speaking: false, queued: 0 });
  });

  it("applies the filters and the cooldown to live chat", async () => {
    let now = 0;
    const { model, synthesis } = await liveModel({ userCooldown: 3, commentType: "command", command: "!tts" }, { now: () => now });
    model.onEngineEvent(chat("!tts bonjour", "ann"));
    model.onEngineEvent(chat("!tts encore", "ann"));
    model.onEngineEvent(chat("!ttsnon", "bob"));
    model.onEngineEvent(chat("!tts sans nom", ""));
    now = 3000;
    model.onEngineEvent(chat("!tts plus tard", "ANN"));
    expect(model.getView().speech).toEqual({ speaking: true, queued: 1 });
    synthesis.finish();
    expect(synthesis.spoken.map((utterance) => utterance.text)).toEqual(["bonjour", "plus tard"]);
  });
});

describe("system speech queue", () => {
  it("holds at most maxQueueLength waiting messages besides the one spoken", async () => {
    const { model, synthesis } = await liveModel({ maxQueueLength: 5 });
    for (let index = 0; index < 100; index += 1) model.onEngineEvent(chat(`message ${index}`));
    expect(model.getView().speech).toEqual({ speaking: true, queued: 5 });
    for (let index = 0; index < 6; index += 1) synthesis.finish();
    expect(synthesis.spoken.map((utterance) => utterance.text)).toEqual([0, 1, 2, 3, 4, 5].map((index) => `message ${index}`));
    expect(model.getView().speech).toEqual({ speaking: false, queued: 0 });
  });

  it("speaks with the settings' rate, pitch, volume and voice", async () => {
    const { model, synthesis } = await liveModel({ speed: 100, pitch: 25, volume: 40, voice: "slt" });
    model.test("  essai  ");
    expect(synthesis.spoken[0]).toMatchObject({ text: "essai", rate: 2, pitch: 0.5, volume: 0.4, lang: "en-US" });
    expect((synthesis.spoken[0].voice as { voiceURI: string }).voiceURI).toBe("slt");
    synthesis.finish();
    model.update({ speed: 0, voice: "" });
    model.test("b");
    expect(synthesis.spoken[1]).toMatchObject({ rate: 0.5, pitch: 0.5 });
    expect((synthesis.spoken[1].voice as { voiceURI: string }).voiceURI).toBe("kal");
  });

  it.each([
    ["a saved voice that is gone", { voice: "gone" }],
    ["a language without voices", { language: "de-DE" }],
  ])("refuses %s with a clear error", async (_case, stored) => {
    const { model, synthesis } = await liveModel(stored);
    model.test("bonjour");
    expect(synthesis.spoken).toHaveLength(0);
    expect(model.getView().error).toBe(texts.systemVoiceMissing);
  });

  it("tells apart the voices the platform gives no URI by their name and language", async () => {
    const nameless = [
      { voiceURI: "", name: "English (America)", lang: "en-US" },
      { voiceURI: "", name: "English (America)+f2", lang: "en-US" },
      { voiceURI: "", name: "English (America)", lang: "en-GB" },
    ];
    const { model, synthesis } = await liveModel({}, { systemVoices: { list: () => nameless, watch: () => () => undefined } });
    for (const [language, expected] of [["en-US", [0, 1]], ["en-GB", [2]]] as const) {
      model.update({ language });
      const offered = voiceChoices(model.getView().settings, nameless, emptyCatalog).available;
      expect(offered.map((choice) => choice.name)).toEqual(expected.map((index) => nameless[index].name));
      for (const [at, choice] of offered.entries()) {
        expect(model.update({ voice: choice.voiceURI })).toBe(true);
        model.test("essai");
        expect(synthesis.spoken.at(-1)?.voice).toBe(nameless[expected[at]]);
        expect(model.getView().error).toBe("");
      }
    }
  });

  it("draws a random voice of the language", async () => {
    const { model, synthesis } = await liveModel({ randomVoice: true, voice: "kal" }, { random: () => 0.99 });
    model.test("a");
    expect((synthesis.spoken[0].voice as { voiceURI: string }).voiceURI).toBe("slt");
  });

  it.each([
    ["an utterance that never ends", (_speak: () => void) => vi.advanceTimersByTime(SYSTEM_WATCHDOG_MS), texts.expired],
    ["an utterance error", (fail: () => void) => fail(), texts.playback],
  ])("stops everything on %s", async (_case, trigger, error) => {
    const { model, synthesis } = await liveModel();
    model.onEngineEvent(chat("un"));
    model.onEngineEvent(chat("deux"));
    vi.advanceTimersByTime(SYSTEM_WATCHDOG_MS - 1);
    expect(model.getView().error).toBe("");
    trigger(() => synthesis.spoken[0].onerror?.({}));
    expect(model.getView().error).toBe(error);
    expect(model.getView().speech).toEqual({ speaking: false, queued: 0 });
    // The next message is spoken normally.
    model.onEngineEvent(chat("trois"));
    expect(synthesis.spoken.at(-1)?.text).toBe("trois");
  });

  it("treats a throwing speak as a failure", async () => {
    const { model, synthesis } = await liveModel();
    synthesis.throwOnSpeak = true;
    model.test("a");
    expect(model.getView().error).toBe(texts.playback);
    expect(model.getView().speech.speaking).toBe(false);
  });

  it("stops on every settings change and on stop, without calling the cancellation a failure", async () => {
    const { model, synthesis } = await liveModel();
    model.onEngineEvent(chat("un"));
    model.onEngineEvent(chat("deux"));
    model.update({ volume: 20 });
    expect(model.getView().speech).toEqual({ speaking: false, queued: 0 });
    expect(model.getView().error).toBe("");
    model.test("trois");
    model.stop();
    expect(synthesis.cancels).toBe(2);
    expect(model.getView().error).toBe("");
  });
});

describe("local voices", () => {
  async function localModel(stored: Record<string, unknown> = {}, overrides = {}) {
    const made = await liveModel({ engine: "local", language: "fr-FR", ...stored }, overrides);
    made.engine.of("tts_voices", "catalog")[0].resolve({
      runtimeInstalled: true,
      runtimeSize: 0,
      voices: [frVoice("fr-a", { speakers: 3 }), frVoice("fr-b"), frVoice("fr-c", { installed: false })],
    });
    await flush();
    return made;
  }
  const synthesized = (engine: ReturnType<typeof fakePorts>["engine"]) => engine.of("tts_voices", "synthesize");

  it("synthesises one message at a time and plays the WAV at the settings' volume", async () => {
    const { model, engine, audios, released } = await localModel({ volume: 30, speaker: 2, speed: 70, pitch: 20 });
    model.onEngineEvent(chat("un"));
    model.onEngineEvent(chat("deux"));
    expect(synthesized(engine)).toHaveLength(1);
    expect(synthesized(engine)[0].data).toEqual({ action: "synthesize", jobId: "job-1", voice: "fr-a", speaker: 2, text: "un", speed: 70, pitch: 20 });
    expect(model.getView().speech).toEqual({ speaking: true, queued: 1 });
    synthesized(engine)[0].resolve({ audio: btoa("RIFF....WAVE"), cancelled: false });
    await flush();
    expect(audios[0]).toMatchObject({ volume: 0.3, src: "blob:1", paused: false });
    audios[0].onended?.({});
    expect(released).toEqual(["blob:1"]);
    expect(audios[0].src).toBe("");
    expect(synthesized(engine)[1].data).toMatchObject({ text: "deux", jobId: "job-2" });
  });

  it("waits for a slow synthesis without tripping the playback watchdog, which starts with playback", async () => {
    const { model, engine } = await localModel();
    model.test("lent");
    vi.advanceTimersByTime(LOCAL_WATCHDOG_MS * 2);
    expect(model.getView().error).toBe("");
    synthesized(engine)[0].resolve({ audio: btoa("RIFF"), cancelled: false });
    await flush();
    vi.advanceTimersByTime(LOCAL_WATCHDOG_MS - 1);
    expect(model.getView().error).toBe("");
    vi.advanceTimersByTime(1);
    expect(model.getView().error).toBe(texts.expired);
    expect(engine.of("tts_voices", "cancel").map((call) => call.data.jobId)).toEqual(["job-1"]);
  });

  it.each([
    ["a reply without audio", (call: { resolve: (value: unknown) => void }) => call.resolve({ cancelled: false }), texts.generation],
    ["a cancelled reply", (call: { resolve: (value: unknown) => void }) => call.resolve({ audio: "UklGRg==", cancelled: true }), texts.generation],
    ["audio that is not base64", (call: { resolve: (value: unknown) => void }) => call.resolve({ audio: "%%%" }), texts.generation],
    ["a refused request", (call: { reject: (value: unknown) => void }) => call.reject("Le moteur vocal n’est pas installé sur cet ordinateur."), "Le moteur vocal n’est pas installé sur cet ordinateur."],
    ["a refusal without text", (call: { reject: (value: unknown) => void }) => call.reject(undefined), texts.generation],
  ])("fails on %s and empties the queue", async (_case, answer, error) => {
    const { model, engine } = await localModel();
    model.onEngineEvent(chat("un"));
    model.onEngineEvent(chat("deux"));
    answer(synthesized(engine)[0] as never);
    await flush();
    expect(model.getView().error).toBe(error);
    expect(model.getView().speech).toEqual({ speaking: false, queued: 0 });
    expect(synthesized(engine)).toHaveLength(1);
  });

  it("fails when playback is refused (no sound device)", async () => {
    const { model, engine, refusePlayback } = await localModel();
    refusePlayback();
    model.test("un");
    synthesized(engine)[0].resolve({ audio: btoa("RIFF") });
    await flush();
    expect(model.getView().error).toBe(texts.playback);
  });

  it("drops a reply that arrives after its job was stopped, and cancels that job", async () => {
    const { model, engine, audios } = await localModel();
    model.test("un");
    model.stop();
    expect(engine.of("tts_voices", "cancel")[0].data).toEqual({ action: "cancel", jobId: "job-1" });
    synthesized(engine)[0].resolve({ audio: btoa("RIFF") });
    await flush();
    expect(audios).toHaveLength(0);
    expect(model.getView().speech.speaking).toBe(false);
  });

  it.each([
    ["the saved voice and variant", { voice: "local:fr-b", speaker: 0 }, (): number => 0, "fr-b", 0],
    ["a variant out of range", { voice: "local:fr-a", speaker: 3 }, (): number => 0, "fr-a", 0],
    ["the first voice when none is saved", { speaker: 1 }, (): number => 0, "fr-a", 1],
    ["a random voice and variant", { randomVoice: true, voice: "local:fr-b" }, (): number => 0.4, "fr-a", 1],
  ])("chooses %s", async (_case, stored, random, voice, speaker) => {
    const { model, engine } = await localModel(stored, { random });
    model.test("x");
    expect(synthesized(engine)[0].data).toMatchObject({ voice, speaker });
  });

  it("asks for an installed voice of the language", async () => {
    const { model, engine } = await localModel({ voice: "local:fr-c" });
    model.test("x");
    expect(synthesized(engine)).toHaveLength(0);
    expect(model.getView().error).toBe(texts.localVoiceMissing);
  });

  it("previews a voice with its language and variant, whatever the settings", async () => {
    const { model, engine } = await localModel({ language: "en-US", randomVoice: true });
    model.previewLocal("fr-a", "Bonjour", 2);
    expect(synthesized(engine)[0].data).toMatchObject({ voice: "fr-a", speaker: 2, text: "Bonjour" });
    model.previewLocal("missing", "Bonjour");
    expect(synthesized(engine)).toHaveLength(1);
  });
});

describe("local voices where the system has none for the language", () => {
  const english = [
    { voiceURI: "", name: "English (America)", lang: "en-US" },
    { voiceURI: "", name: "English (Great Britain)", lang: "en-GB" },
  ];
  // A fresh profile (nothing stored: French, the system's voices) switched on,
  // in a webview that offers English voices only.
  async function freshModel() {
    const fakes = fakePorts({ systemVoices: { list: () => english, watch: () => () => undefined } });
    const model = new TtsChatModel(fakes.ports);
    model.onEngineEvent(snapshot(1));
    model.initialize();
    model.update({ enabled: true });
    // Switch requests go one after the other: answer each as it comes.
    for (let round = 0; round < 3; round += 1) {
      await flush();
      for (const call of fakes.engine.of("tts_chat")) call.resolve({ enabled: call.data.enabled });
    }
    fakes.engine.of("tts_voices", "catalog")[0].resolve({
      runtimeInstalled: true,
      runtimeSize: 0,
      voices: [
        frVoice("espeak-ng.en-US", { language: "en-US", builtIn: true }),
        frVoice("espeak-ng.fr-FR", { speakers: 2, builtIn: true }),
        frVoice("fr-pack", { installed: false }),
      ],
    });
    await flush();
    return { model, ...fakes };
  }

  it("reads a French chat message with the built-in French voice", async () => {
    const { model, engine, synthesis } = await freshModel();
    expect(model.getView().settings).toMatchObject({ engine: "system", language: "fr-FR", enabled: true });
    model.onEngineEvent(chat("bonjour tout le monde"));
    expect(synthesis.spoken).toHaveLength(0);
    expect(model.getView().error).toBe("");
    expect(engine.of("tts_voices", "synthesize").map((call) => call.data)).toEqual([
      { action: "synthesize", jobId: "job-1", voice: "espeak-ng.fr-FR", speaker: 0, text: "bonjour tout le monde", speed: 50, pitch: 50 },
    ]);
    expect(voiceChoices(model.getView().settings, english, model.getView().local.catalog).fallbackLocal?.id).toBe("espeak-ng.fr-FR");
  });

  it("keeps the system's voice for a language it speaks", async () => {
    const { model, engine, synthesis } = await freshModel();
    model.update({ language: "en-US" });
    model.test("hello");
    expect(synthesis.spoken.map((utterance) => utterance.voice)).toEqual([english[0]]);
    expect(engine.of("tts_voices", "synthesize")).toHaveLength(0);
    expect(voiceChoices(model.getView().settings, english, model.getView().local.catalog).fallbackLocal).toBeNull();
  });
});

describe("voice library", () => {
  it("installs with progress polling, adopts only the latest catalogue, and reports a failure", async () => {
    const fakes = fakePorts();
    const model = new TtsChatModel(fakes.ports);
    model.initialize();
    await flush();
    const initial = fakes.engine.of("tts_voices", "catalog")[0];
    const run = model.run("install", "fr-a");
    expect(model.getView().local.busy).toBe("fr-a");
    void model.run("install", "fr-b"); // ignored while busy
    expect(fakes.engine.of("tts_voices", "install")).toHaveLength(1);
    vi.advanceTimersByTime(750);
    vi.advanceTimersByTime(750); // the first poll still runs: not doubled
    const polls = fakes.engine.of("tts_voices", "catalog");
    expect(polls).toHaveLength(2);
    polls[1].resolve({ voices: [frVoice("fr-a", { installed: false, status: "downloading", downloaded: 5, total: 10 })] });
    await flush();
    initial.resolve({ voices: [] }); // older than the poll: dropped
    await flush();
    expect(model.getView().local.catalog.voices[0]).toMatchObject({ status: "downloading", downloaded: 5 });
    fakes.engine.of("tts_voices", "install")[0].reject("Téléchargement de la voix impossible. Vérifie ta connexion Internet et réessaie.");
    await flush();
    fakes.engine.of("tts_voices", "catalog").at(-1)?.reject("x");
    await run;
    expect(model.getView().local).toMatchObject({
      busy: "",
      error: "Téléchargement de la voix impossible. Vérifie ta connexion Internet et réessaie.",
    });
    const before = fakes.engine.calls.length;
    vi.advanceTimersByTime(5000);
    expect(fakes.engine.calls.length).toBe(before); // polling ended
  });

  it("shows a catalogue error when the first read fails", async () => {
    const fakes = fakePorts();
    const model = new TtsChatModel(fakes.ports);
    model.initialize();
    await flush();
    fakes.engine.of("tts_voices", "catalog")[0].reject("non");
    await flush();
    expect(model.getView().local.error).toBe(modelTexts.catalog);
  });

  it("reads a catalogue defensively", () => {
    expect(readCatalog("x")).toEqual({ runtimeInstalled: false, runtimeSize: 0, voices: [] });
    const catalog = readCatalog({
      runtimeInstalled: true,
      runtimeSize: -4,
      voices: [null, { id: "" }, { id: "a", speakers: 0, downloaded: "5", total: 9, name: 3 }],
    });
    expect(catalog.runtimeSize).toBe(0);
    expect(catalog.voices).toEqual([
      { id: "a", name: "a", language: "", installed: false, speakers: 1, size: 0, license: "", modelCard: "", source: "", total: 9 },
    ]);
  });

  it("does nothing with the engine outside the studio", async () => {
    const fakes = fakePorts({ desktop: false });
    const model = new TtsChatModel(fakes.ports);
    model.update({ enabled: true });
    model.initialize();
    await model.run("install", "a");
    await flush();
    expect(fakes.engine.calls).toEqual([]);
  });
});
