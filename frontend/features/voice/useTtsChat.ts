// The voice chat model for the main window, built once with the webview's
// storage, speech synthesis, audio and the engine bridge, and torn down with
// the window.
import { useEffect, useState, useSyncExternalStore } from "react";
import { engineRequest, isDesktop } from "../../app/bridge";
import { TtsChatModel, type StorageLike, type TtsChatView, type VoiceSource } from "./model";
import { browserAudioPorts, browserSynthesis, type SystemVoice } from "./speech";

function browserStorage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function browserVoices(): VoiceSource | null {
  if (typeof window === "undefined" || !("speechSynthesis" in window)) return null;
  const synthesis = window.speechSynthesis;
  return {
    list: () => synthesis.getVoices() as SystemVoice[],
    watch: (changed) => {
      synthesis.addEventListener("voiceschanged", changed);
      return () => synthesis.removeEventListener("voiceschanged", changed);
    },
  };
}

export function createBrowserTtsChatModel(): TtsChatModel {
  const engine = (operation: string, data: Record<string, unknown>) => engineRequest({ operation, data });
  const audio = browserAudioPorts((data) => engine("tts_voices", data));
  return new TtsChatModel({
    desktop: isDesktop(),
    storage: browserStorage(),
    engine,
    synthesis: browserSynthesis(),
    systemVoices: browserVoices(),
    audio,
  });
}

/** One model for the life of the calling component (the main window). */
export function useTtsChatModel(): TtsChatModel {
  const [model, setModel] = useState(createBrowserTtsChatModel);
  useEffect(() => {
    // A development remount runs the clean-up once before the real mount.
    if (model.isDisposed) {
      setModel(createBrowserTtsChatModel());
      return undefined;
    }
    return () => model.dispose();
  }, [model]);
  return model;
}

export function useTtsChatView(model: TtsChatModel): TtsChatView {
  return useSyncExternalStore(model.subscribe, model.getView);
}
