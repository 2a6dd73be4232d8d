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
