// The voice chat's road through the real studio, played by the self-test when
// the studio starts on the page "tts-chat" with the live-feed fixture: the
// local voice pack is downloaded from the voice host the engine was pointed
// at, voice chat is switched on, a live is started on the loopback feed, and
// its chat is read aloud. Everything goes through the page as a user would,
// watched through the DOM; the sound is muted.
import { engineRequest, listenEvent, type JsonValue } from "../../app/bridge";
import type { Snapshot } from "../../app/studio/types";

const DEADLINE_MS = 120_000;
const POLL_MS = 40;

function pause(ms: number): Promise<void> {
  return new Promise((done) => window.setTimeout(done, ms));
}

async function waitFor<T>(what: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>): Promise<T> {
  const deadline = performance.now() + DEADLINE_MS;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await pause(POLL_MS);
  }
}

const byTestId = <E extends HTMLElement = HTMLElement>(id: string) => document.querySelector<E>(`[data-testid="${id}"]`);

function choose(select: HTMLSelectElement, value: string): void {
  // React follows the element's own value setter, not the property.
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")?.set?.call(select, value);
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function alertText(): string {
  return document.querySelector(".tts-page [role='alert']")?.textContent ?? "";
}

// Every sound the page plays, muted, with its end.
function watchPlayback() {
  const played = { started: 0, ended: 0, durations: [] as number[] };
  const original = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function play(this: HTMLMediaElement) {
    this.muted = true;
    played.started += 1;
    // Read before the page lets go of the sound, which it does at its end.
    let duration = 0;
    const measure = () => {
      if (Number.isFinite(this.duration)) duration = this.duration;
    };
    this.addEventListener("durationchange", measure);
    this.addEventListener("timeupdate", measure);
    this.addEventListener(
      "ended",
      () => {
        played.ended += 1;
        played.durations.push(duration);
      },
      { once: true },
    );
    return original.call(this);
  };
  return { played, restore: () => (HTMLMediaElement.prototype.play = original) };
}

export async function voiceRoad(voiceId: string, setPage: (page: "tts-chat") => void): Promise<JsonValue> {
  const playback = watchPlayback();
  let chatEvents = 0;
  const stop = await listenEvent<{ kind?: string }>("engine:event", (record) => {
    if (record.payload?.kind === "tts_chat") chatEvents += 1;
  });
  try {
    setPage("tts-chat");
    await waitFor("the voice chat page", () => byTestId("tts-chat-panel")?.hidden === false);

    choose(await waitFor("the voice source", () => byTestId<HTMLSelectElement>("tts-voice-engine")), "local");
    (await waitFor("the library button", () => byTestId("tts-manage-voices"))).click();
    const row = () => document.querySelector<HTMLElement>(`.tts-voice-row[data-voice-id="${voiceId}"]`);
    await waitFor(`the voice ${voiceId} in the library`, row);
    const install = await waitFor("the download button", () => row()?.querySelector<HTMLButtonElement>(".tts-voice-actions button:not(:disabled)"));
    install.click();
    let progress = -1;
    await waitFor("the voice installed", () => {
      const bar = row()?.querySelector("progress");
      if (bar) progress = Math.max(progress, Number(bar.value));
      if (alertText()) throw new Error(`Install failed: ${alertText()}`);
      return row()?.dataset.installed === "true";
    });

    const enabled = await waitFor("the voice chat switch", () => byTestId<HTMLInputElement>("tts-enabled"));
    if (!enabled.checked) enabled.click();
    await waitFor("the engine switched on", () => !document.querySelector(".tts-test .muted")?.textContent?.endsWith("…"));
    if (alertText()) throw new Error(`Switch failed: ${alertText()}`);

    // A live on the loopback feed: chat flows as from the streamer's live.
    const before = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
    await engineRequest({ operation: "connect", data: { ...before.settings, username: "voice_road" } });
    await waitFor("the live connected", async () => {
      const now = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
      return now.states.tiktok.status === "connected";
    });

    const queuedSeen = new Set<number>();
    let speakingSeen = false;
    const state = () => byTestId("tts-speech-state");
    state()?.scrollIntoView({ block: "center" });
    await waitFor("three chat messages read aloud", () => {
      const element = state();
      if (element?.dataset.speaking === "true") speakingSeen = true;
      queuedSeen.add(Number(element?.dataset.queued ?? 0));
      if (alertText()) throw new Error(`Speech failed: ${alertText()}`);
      return playback.played.ended >= 3 && queuedSeen.size >= 2;
    });

    await engineRequest({ operation: "disconnect", data: {} });
    await waitFor("silence after the live", () => state()?.dataset.speaking === "false");
    return {
      voice_installed: true,
      progress_seen: progress,
      chat_events: chatEvents,
      speaking_seen: speakingSeen,
      queued_seen: [...queuedSeen].sort((a, b) => a - b),
      played: playback.played.started,
      ended: playback.played.ended,
      durations: playback.played.durations,
      alert: alertText(),
    };
  } finally {
    playback.restore();
    await stop();
  }
}

function setText(field: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

export type VoiceScreen = "system-fr" | "system-en" | "local" | "library" | "list";

/**
 * Puts the page in one of the states its screenshots show and scrolls the part
 * that matters into view; the screenshot script captures the window afterwards.
 */
export async function voiceScreen(screen: VoiceScreen, voiceId: string, setPage: (page: "tts-chat") => void): Promise<JsonValue> {
  setPage("tts-chat");
  await waitFor("the voice chat page", () => byTestId("tts-chat-panel")?.hidden === false);
  const languageSelect = () => document.querySelectorAll<HTMLSelectElement>(".tts-card select")[1];
  if (screen === "system-fr" || screen === "system-en") {
    choose(languageSelect(), screen === "system-fr" ? "fr-FR" : "en-US");
    return { screen };
  }
  if (screen === "list") {
    (await waitFor("the list button", () => document.querySelector<HTMLButtonElement>(".tts-list-button"))).click();
    const text = await waitFor("the list editor", () => document.querySelector<HTMLTextAreaElement>(".tts-list-editor textarea"));
    setText(text, "@lea_live\nnoah.roux\nchloe_b\njean-pierre");
    document.querySelector<HTMLButtonElement>(".tts-list-editor .tts-buttons button")?.click();
    await waitFor("the list error", () => document.querySelector(".tts-list-editor [role='alert']"));
    document.querySelector(".tts-list-editor")?.scrollIntoView({ block: "center" });
    return { screen };
  }
  choose(await waitFor("the voice source", () => byTestId<HTMLSelectElement>("tts-voice-engine")), "local");
  (await waitFor("the library button", () => byTestId("tts-manage-voices"))).click();
  const row = () => document.querySelector<HTMLElement>(`.tts-voice-row[data-voice-id="${voiceId}"]`);
  await waitFor(`the voice ${voiceId} in the library`, row);
  (await waitFor("the download button", () => row()?.querySelector<HTMLButtonElement>(".tts-voice-actions button:not(:disabled)"))).click();
  if (screen === "library") {
    // The host holds the pack half-way: the download stays in progress.
    await waitFor("the download in progress", () => Number(row()?.querySelector("progress")?.value ?? 0) > 0);
    byTestId("tts-voice-library")?.scrollIntoView({ block: "start" });
    return { screen };
  }
  await waitFor("the voice installed", () => row()?.dataset.installed === "true");
  byTestId("tts-manage-voices")?.click();
  const voice = await waitFor("the voice select", () => byTestId<HTMLSelectElement>("tts-voice"));
  choose(voice, `local:${voiceId}`);
  await waitFor("the variant select", () => byTestId("tts-speaker"));
  return { screen };
}

// Every sound the page plays, muted: how many started, how many played to
// their end, and how many were cut (paused or let go of before their end)
// while `counting` holds.
function watchCuts(counting: () => boolean) {
  const seen = { started: 0, ended: 0, cut: 0 };
  const state = new WeakMap<HTMLMediaElement, "playing" | "ended">();
  const originalPlay = HTMLMediaElement.prototype.play;
  const originalPause = HTMLMediaElement.prototype.pause;
  HTMLMediaElement.prototype.play = function play(this: HTMLMediaElement) {
    this.muted = true;
    if (state.get(this) !== "playing") {
      state.set(this, "playing");
      seen.started += 1;
      this.addEventListener(
        "ended",
        () => {
          state.set(this, "ended");
          seen.ended += 1;
        },
        { once: true },
      );
    }
    return originalPlay.call(this);
  };
  HTMLMediaElement.prototype.pause = function pause(this: HTMLMediaElement) {
    if (state.get(this) === "playing" && !this.ended && counting()) seen.cut += 1;
    return originalPause.call(this);
  };
  return {
    seen,
    restore: () => {
      HTMLMediaElement.prototype.play = originalPlay;
      HTMLMediaElement.prototype.pause = originalPause;
    },
  };
}

/**
 * A stretch of live chat read aloud with the default settings, while the
 * engine's snapshots keep changing (the points link counts what it sends):
 * nothing that started is cut and the queue is never emptied by a stop.
 */
export async function voiceLiveRoad(seconds: number, setPage: (page: "tts-chat") => void): Promise<JsonValue> {
  let counting = false;
  const playback = watchCuts(() => counting);
  let chatEvents = 0;
  const generations = new Set<number>();
  const connections = new Set<number>();
  const stop = await listenEvent<{ kind?: string; data?: { generation?: unknown; live_connection?: unknown; states?: { tiktok?: { status?: unknown } } } }>(
    "engine:event",
    (record) => {
      const event = record.payload;
      if (!counting) return;
      if (event?.kind === "tts_chat") chatEvents += 1;
      if (event?.kind === "snapshot" && event.data?.states?.tiktok?.status === "connected") {
        if (typeof event.data.generation === "number") generations.add(event.data.generation);
        if (typeof event.data.live_connection === "number") connections.add(event.data.live_connection);
      }
    },
  );
  const stops: string[] = [];
  let observer: MutationObserver | null = null;
  try {
    setPage("tts-chat");
    await waitFor("the voice chat page", () => byTestId("tts-chat-panel")?.hidden === false);
    const selects = document.querySelectorAll<HTMLSelectElement>(".tts-card select");
    const defaults = { engine: byTestId<HTMLSelectElement>("tts-voice-engine")?.value ?? "", language: selects[1]?.value ?? "" };

    const enabled = await waitFor("the voice chat switch", () => byTestId<HTMLInputElement>("tts-enabled"));
    if (!enabled.checked) enabled.click();
    await waitFor("the engine switched on", () => !document.querySelector(".tts-test .muted")?.textContent?.endsWith("…"));
    if (alertText()) throw new Error(`Switch failed: ${alertText()}`);

    // The language's voice is there once the catalogue is read: the test is offered.
    await waitFor("a voice for the language", () => document.querySelector<HTMLButtonElement>(".tts-test .button.primary")?.disabled === false);

    const before = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
    await engineRequest({ operation: "connect", data: { ...before.settings } });
    await waitFor("the live connected", async () => {
      const now = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
      return now.states.tiktok.status === "connected";
    });

    // A stop shows as the speech state falling idle while messages waited.
    const state = await waitFor("the speech state", () => byTestId("tts-speech-state"));
    let last = { speaking: state.dataset.speaking === "true", queued: Number(state.dataset.queued ?? 0) };
    observer = new MutationObserver(() => {
      const now = { speaking: state.dataset.speaking === "true", queued: Number(state.dataset.queued ?? 0) };
      if (counting && !now.speaking && last.queued > 0) stops.push(`${last.queued} waiting`);
      last = now;
    });
    observer.observe(state, { attributes: true });

    counting = true;
    const end = performance.now() + seconds * 1000;
    while (performance.now() < end) {
      if (alertText()) throw new Error(`Speech failed: ${alertText()}`);
      await pause(200);
    }
    counting = false;
    const seen = { ...playback.seen };

    await engineRequest({ operation: "disconnect", data: {} });
    await waitFor("silence after the live", () => state.dataset.speaking === "false");
    return {
      defaults,
      chat_events: chatEvents,
      generations: generations.size,
      connections: [...connections],
      started: seen.started,
      ended: seen.ended,
      cut: seen.cut,
      stops,
      alert: alertText(),
    };
  } finally {
    observer?.disconnect();
    playback.restore();
    await stop();
  }
}
