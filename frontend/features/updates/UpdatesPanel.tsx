// The application updates panel, between the banners and the page: always on
// the settings page, elsewhere only while a newer version waits and the user
// has not put it off. While the studio saves and installs, a layer over the
// window keeps every other control out of reach.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { Download, RefreshCw } from "lucide-react";
import { APP_VERSION } from "../../app/deployment";
import { invokeCommand, isDesktop, listenEvent } from "../../app/bridge";
import { currentLanguage, translate } from "../../app/i18n/language";
import { flushPendingSaves } from "../../app/pending-saves";
import {
  UpdatesController,
  isAvailable,
  panelShown,
  progressAmount,
  type ProgressPayload,
  type UpdatesState,
} from "./updates-model";
import "./updates.css";

export interface UpdatesPanelProps {
  settings: boolean;
  blocked: boolean;
  save?: () => Promise<unknown>;
}

function useUpdatesController(blocked: boolean, save: UpdatesPanelProps["save"]) {
  const [controller] = useState(
    () =>
      new UpdatesController({
        desktop: isDesktop(),
        flushPendingSaves,
        bridge: {
          invoke: (command, args) => invokeCommand(command, args),
          listen: (event, handler) => listenEvent<ProgressPayload>(event, (record) => handler(record.payload)),
        },
      }),
  );
  useLayoutEffect(() => {
    controller.blocked = blocked;
    controller.save = save ?? (() => Promise.resolve());
  }, [controller, blocked, save]);
  useEffect(() => {
    void controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  return { controller, state };
}

function DownloadProgress({ state }: { state: UpdatesState }) {
  const amount = progressAmount(state.progress, currentLanguage());
  const text =
    "percent" in amount
      ? translate("Téléchargement de la mise à jour… {0} %", { 0: amount.percent })
      : translate("Téléchargement de la mise à jour… {0} Mo", { 0: amount.megabytes });
  const { received, total } = state.progress;
  return (
    <div className="update-progress">
      <p role="status">{text}</p>
      {total > 0 ? <progress value={Math.min(received, total)} max={total} /> : <progress />}
    </div>
  );
}

const BLOCKED_KEY_EVENTS = ["keydown", "keypress", "keyup"] as const;

/**
 * Covers the window while the editors save and the shell installs. The layer
 * stops the pointer; keys are stopped before any control sees them, so a
 * focused button cannot be pressed with Enter or Space, nor the focus moved
 * with Tab, meanwhile.
 */
function WaitLayer() {
  useEffect(() => {
    const swallow = (event: Event) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    (document.activeElement as HTMLElement | null)?.blur?.();
    for (const type of BLOCKED_KEY_EVENTS) window.addEventListener(type, swallow, true);
    return () => {
      for (const type of BLOCKED_KEY_EVENTS) window.removeEventListener(type, swallow, true);
    };
  }, []);
  return <div className="update-wait-layer" aria-hidden="true" />;
}

export function UpdatesPanel({ settings, blocked, save }: UpdatesPanelProps) {
  const { controller, state } = useUpdatesController(blocked, save);
  if (!panelShown(state, settings)) return null;
  const { update, phase } = state;
  const available = isAvailable(update);
  const idle = phase === "idle";
  const waiting = phase === "saving" || phase === "installing";
  const title = available
    ? translate("Nouvelle version : {0}", { 0: update?.version ?? "" })
    : translate("Mises à jour de l’application");

  return (
    <section className="panel updates-panel" data-testid="app-updates" aria-label={translate("Mises à jour de l’application")}>
      <div className="updates-text">
        <h2 className="updates-title">
          <Download size={18} aria-hidden="true" />
          {title}
        </h2>
        <p className="muted">{translate("Version installée : {0}", { 0: APP_VERSION })}</p>
        {update?.status === "current" && <p role="status">{translate("L’application est à jour.")}</p>}
        {available && (
          <p>
            {translate(
              "L’application se fermera pour installer la mise à jour, puis redémarrera. Tes profils et réglages sont conservés.",
            )}
          </p>
        )}
        {available && blocked && (
          <p className="updates-blocked">
            {translate("Arrête le LIVE ou la simulation et termine les opérations en cours pour installer la mise à jour.")}
          </p>
        )}
        {available && update?.notes && (
          <details className="updates-notes">
            <summary>{translate("Ce qui change")}</summary>
            <p>{update.notes}</p>
          </details>
        )}
        {phase === "checking" && <p role="status">{translate("Vérification des mises à jour…")}</p>}
        {phase === "downloading" && <DownloadProgress state={state} />}
        {waiting && <p role="status">{translate("Sauvegarde et préparation de l’installation…")}</p>}
        {state.error && (
          <p className="updates-error" role="alert">
            {translate(state.error)}
          </p>
        )}
      </div>
      <div className="updates-actions">
        {available && (
          <button
            type="button"
            className="button primary"
            data-testid="update-install"
            disabled={!idle || blocked}
            onClick={() => void controller.install()}
          >
            {translate(update?.status === "ready" ? "Installer et redémarrer" : "Mettre à jour")}
          </button>
        )}
        {available && !state.dismissed && (
          <button type="button" className="button secondary" disabled={!idle} onClick={() => controller.dismiss()}>
            {translate("Plus tard")}
          </button>
        )}
        {settings && (
          <button
            type="button"
            className="button secondary"
            data-testid="update-check"
            disabled={!idle || !isDesktop()}
            onClick={() => void controller.check()}
          >
            <RefreshCw size={16} aria-hidden="true" />
            {translate("Vérifier les mises à jour")}
          </button>
        )}
      </div>
      {waiting && <WaitLayer />}
    </section>
  );
}
