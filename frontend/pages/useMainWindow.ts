// Controller of the main window: the studio model and its actions, the shown
// page, the window actions and what each page receives.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { engineRequest, invokeCommand, isDesktop, simulationRequest, type JsonValue } from "../app/bridge";
import { defaultSettings } from "../app/studio/defaults";
import { takeOverlayPublication } from "../app/studio/overlay-publication";
import { deriveAccountState, firstDraft, studioFlags, withIdentity } from "../app/studio/rules";
import type { EngineEvent, LiveSettings, Snapshot } from "../app/studio/types";
import { interactionsReplyTaker } from "../features/interactions/game-sync";
import type { LinkedActionRequest } from "../features/interactions/InteractionsPage";
import { useConnectionDuration } from "../app/studio/useConnectionDuration";
import { useSimulationState } from "../app/studio/useSimulationState";
import { failureText, useStudioModel, type StudioSetters } from "../app/studio/useStudioModel";
import { useTtsChatModel } from "../features/voice/useTtsChat";
import { useInteractionsOverlayHost } from "../features/interactions-overlay/useInteractionsOverlayHost";
import { usePublication } from "../features/interactions-overlay/usePublication";
import type { PageId } from "./navigation";

export type ViewerToolKind = "points" | "merge";
export type AuthOperation = "auth_begin" | "auth_cancel" | "auth_logout";

export function openPopup(hash: string, name: string, features: string): void {
  window.open(hash, name, features)?.focus();
}

export function useMainWindow() {
  const desktop = isDesktop();
  const [page, setPage] = useState<PageId>("live");
  const [statisticsPeriod, setStatisticsPeriod] = useState("30");
  const [openingViewer, setOpeningViewer] = useState<ViewerToolKind | null>(null);
  const [openingJournal, setOpeningJournal] = useState(false);
  const [notice, setNotice] = useState("");
  const [smokeCards, setSmokeCards] = useState(false);
  const [smokeGifts, setSmokeGifts] = useState(false);
  const [draft, setDraft] = useState<LiveSettings>(defaultSettings);
  const [submitting, setSubmitting] = useState(false);
  const simulation = useSimulationState(desktop);
  const ttsChat = useTtsChatModel();
  const ttsChatRef = useRef(ttsChat);
  ttsChatRef.current = ttsChat;

  const onFirstSnapshot = useCallback(async (snapshot: Snapshot, setters: StudioSetters) => {
    setDraft(firstDraft(snapshot));
    ttsChatRef.current.onEngineEvent({ kind: "snapshot", data: snapshot });
    ttsChatRef.current.initialize();
    if (!(await invokeCommand<boolean>("smoke_mode"))) return;
    const { runDesktopSmoke } = await import("../features/self-test/runner");
    await runDesktopSmoke(snapshot, { ...setters, setPage, setSmokeCards, setSmokeGifts });
  }, []);

  // The voice chat model takes every engine event before the studio model.
  const onEngineEvent = useCallback((event: EngineEvent) => ttsChatRef.current.onEngineEvent(event), []);

  const model = useStudioModel(desktop, onFirstSnapshot, onEngineEvent);
  const { snapshot, loading, closing, error, setError } = model;
  const account = deriveAccountState(snapshot.auth);
  const flags = studioFlags({ snapshot, loading, closing, submitting, simulationActive: simulation.state.active });
  const authApiUrl = snapshot.auth.api_url ?? "";

  useEffect(() => {
    setDraft((current) => withIdentity(current, account.tiktokUsername, authApiUrl));
  }, [account.tiktokUsername, authApiUrl]);

  const present = useRef(true);
  useEffect(() => {
    present.current = true;
    return () => {
      present.current = false;
    };
  }, []);

  const run = useCallback(
    async <T = JsonValue>(operation: string, data: object): Promise<T | undefined> => {
      setError("");
      setNotice("");
      setSubmitting(true);
      try {
        return await engineRequest<T>({ operation, data });
      } catch (failure) {
        if (present.current) setError(failureText(failure));
        return undefined;
      } finally {
        if (present.current) setSubmitting(false);
      }
    },
    [setError],
  );

  const draftRef = useRef(draft);
  draftRef.current = draft;

  const connect = useCallback(async () => {
    if (account.authBlocked || snapshot.simulation_mode === true) return;
    await run("connect", { ...draftRef.current, username: account.tiktokUsername });
  }, [account.authBlocked, account.tiktokUsername, snapshot.simulation_mode, run]);

  const disconnect = useCallback(async () => {
    await run("disconnect", {});
  }, [run]);

  const saveLiveSettings = useCallback(
    async (data?: Partial<LiveSettings>) => {
      const sent = data ?? draftRef.current;
      const reply = await run<LiveSettings>("set_settings", sent);
      if (!reply || !present.current) return;
      const keys = Object.keys(sent);
      if (keys.length === 1 && keys[0] === "auto_connect") {
        setDraft((current) => ({ ...current, auto_connect: reply.auto_connect }));
      } else {
        setDraft(reply);
      }
      setNotice("Réglages enregistrés.");
    },
    [run],
  );

  const authAction = useCallback(
    async (operation: AuthOperation) => {
      await run(operation, operation === "auth_begin" ? { api_url: draftRef.current.api_url } : {});
    },
    [run],
  );

  const handleLiveAction = useCallback(async () => {
    if (account.liveAction === "connect") {
      await connect();
      return;
    }
    setPage("account");
    await authAction("auth_begin");
  }, [account.liveAction, connect, authAction]);

  const edit = useCallback(<K extends keyof LiveSettings>(key: K, value: LiveSettings[K]) => {
    setDraft((current) => ({ ...current, [key]: value }));
  }, []);

  const openJournal = useCallback(async () => {
    if (!desktop) {
      openPopup("#journal", "vey-journal", "popup,width=1000,height=700");
      return;
    }
    setOpeningJournal(true);
    try {
      await invokeCommand("open_journal");
    } catch (failure) {
      if (present.current) setError(failureText(failure));
    } finally {
      if (present.current) setOpeningJournal(false);
    }
  }, [desktop, setError]);

  const openViewerTool = useCallback(
    async (kind: ViewerToolKind) => {
      if (!desktop) {
        openPopup(`#viewer-${kind}`, `vey-viewer-${kind}`, "popup,width=1000,height=800");
        return;
      }
      setOpeningViewer(kind);
      try {
        await invokeCommand("open_viewer_tool", { kind });
      } catch (failure) {
        if (present.current) setError(failureText(failure));
      } finally {
        if (present.current) setOpeningViewer(null);
      }
    },
    [desktop, setError],
  );

  const openSimulation = useCallback(async () => {
    try {
      await invokeCommand("open_simulation");
    } catch (failure) {
      if (present.current) setError(failureText(failure));
    }
  }, [setError]);

  const stopSimulation = useCallback(async () => {
    try {
      await simulationRequest({ action: "stop" });
    } catch (failure) {
      if (present.current) setError(failureText(failure));
    }
  }, [setError]);

  const openMonthlyStatistics = useCallback(() => {
    setStatisticsPeriod("month");
    setPage("statistics");
  }, []);

  const duration = useConnectionDuration(flags.connected, snapshot.generation);
  const simulationMode = snapshot.simulation_mode === true;
  useEffect(() => takeOverlayPublication(snapshot), [snapshot]);

  const live = {
    snapshot,
    draft,
    desktop,
    connected: flags.connected,
    connecting: flags.connecting,
    loading,
    submitting,
    closing,
    locked: flags.locked,
    account: account.account,
    hasTikTokIdentity: account.hasTikTokIdentity,
    tiktokUsername: account.tiktokUsername,
    authBlocked: account.authBlocked,
    authBusy: account.authBusy,
    liveAction: account.liveAction,
    duration,
    openingJournal,
    connect,
    handleLiveAction,
    disconnect,
    saveLiveSettings,
    openJournal,
    openSimulation,
    openMonthlyStatistics,
  };

  const replaceInteractions = useMemo(
    () => interactionsReplyTaker(model.setSnapshot, () => engineRequest<Snapshot>({ operation: "snapshot", data: {} })),
    [model.setSnapshot],
  );

  const showOverlayPage = useCallback(() => setPage("interactions-overlay"), []);
  // The overlay editor's "edit the action": the interactions page opens that action.
  const [overlayTarget, setOverlayTarget] = useState<LinkedActionRequest | null>(null);
  const editOverlayAction = useCallback((profileId: string, actionId: string) => {
    setOverlayTarget({ profileId, actionId, requestId: crypto.randomUUID() });
    setPage("interactions");
  }, []);
  const overlay = useInteractionsOverlayHost({
    overlayProfileId: typeof snapshot.interactions?.overlayProfileId === "string" ? snapshot.interactions.overlayProfileId : "",
    show: showOverlayPage,
    onError: setError,
  });

  const broadcast = usePublication({
    store: overlay.storage,
    accountUsername: account.tiktokUsername,
    smokeGifts,
    disabled: loading || closing,
    interactions: snapshot.interactions,
  });

  // The interactions page's inputs, with its links to the interactions overlay.
  const interactions = {
    value: snapshot.interactions,
    desktop,
    disabled: flags.locked,
    simulationActive: simulation.state.active,
    onChange: replaceInteractions,
    onError: setError,
    onNotice: setNotice,
    overlayAvailable: overlay.overlayAvailable,
    overlayLoading: overlay.overlayLoading,
    onOpenOverlay: overlay.onOpenOverlay,
    overlayTarget,
  };

  const feedback = {
    simulation: simulation.state,
    simulationMode,
    desktop,
    error,
    notice,
    openSimulation,
    stopSimulation,
    dismissError: () => setError(""),
    dismissNotice: () => setNotice(""),
  };

  return {
    navigation: useMemo(() => ({ page, setPage, autoConnect: snapshot.settings.auto_connect }), [page, snapshot.settings.auto_connect]),
    topbar: {
      page,
      auth: snapshot.auth,
      connected: flags.connected,
      connecting: flags.connecting,
      closing,
      hasTikTokIdentity: account.hasTikTokIdentity,
      tiktokUsername: account.tiktokUsername,
    },
    feedback,
    interactions,
    live,
    statisticsPeriod,
    cards: { smoke: smokeCards },
    ttsChat,
    viewers: { onOpen: openViewerTool, opening: openingViewer, closing },
    account: {
      auth: snapshot.auth,
      sessionActive: snapshot.session_active || simulationMode,
      desktop,
      locked: flags.locked,
      authAction,
    },
    settings: {
      autoConnect: snapshot.settings.auto_connect,
      draft,
      desktop,
      locked: flags.locked,
      edit,
      saveLiveSettings,
    },
    desktop,
    closing,
    loading,
    smokeGifts,
    updateBlocked: flags.updateBlocked,
    interactionsOverlay: {
      storage: overlay.storage,
      panelKey: overlay.panelKey,
      preparing: overlay.preparing,
      save: overlay.save,
      onEditAction: editOverlayAction,
      broadcast,
    },
  };
}

export type MainWindowController = ReturnType<typeof useMainWindow>;
export type LiveModel = MainWindowController["live"];
export type AccountProps = MainWindowController["account"];
export type SettingsProps = MainWindowController["settings"];
