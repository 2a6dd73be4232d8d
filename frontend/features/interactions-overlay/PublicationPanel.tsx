// "Overlay dynamique OBS": the publication of the selected project, as the
// main window's DynamicPublication runs it. The panel only shows its state
// and starts its manual actions; uploads happen in the model, on any page.
import { useState, useSyncExternalStore } from "react";
import { Copy, Link2, RefreshCw, Unlink } from "lucide-react";
import { translate, useLanguage } from "../../app/i18n/language";
import { useConfirmation } from "../../app/ui/confirmation";
import type { DynamicPublication, PublicationState } from "./publication";
import type { OverlayProject } from "./types";

export interface PublicationPanelProps {
  project: OverlayProject;
  broadcast: DynamicPublication;
  /** The studio is loading or closing. */
  disabled: boolean;
}

const NETWORK_NOTE = "La dernière composition publiée reste affichée pendant une coupure réseau.";

function statusText(state: PublicationState | undefined): string {
  if (state?.phase === "synced") return "À jour dans OBS";
  if (!state || state.phase === "syncing") return "Synchronisation avec OBS…";
  return "Synchronisation en attente";
}

export function PublicationPanel({ project, broadcast, disabled }: PublicationPanelProps) {
  useLanguage();
  const confirm = useConfirmation();
  const states = useSyncExternalStore(broadcast.subscribe, broadcast.states);
  const [copyNote, setCopyNote] = useState("");
  const host = broadcast.host();
  const state = states.get(project.id);
  const published = host !== "" && project.broadcast?.streamer === host;
  const syncing = state?.phase === "syncing";
  const locked = disabled || syncing;
  const context = state?.context;
  const canCopy = !disabled && published && Boolean(context?.link) && context?.published === true;

  const copy = async () => {
    if (!context?.link) return;
    try {
      await broadcast.copy(context.link);
      setCopyNote("Lien OBS copié.");
    } catch {
      setCopyNote("Impossible de copier le lien.");
    }
  };

  const revoke = async () => {
    const confirmed = await confirm({
      title: translate("Révoquer ce lien OBS ?"),
      message: translate("Les sources OBS utilisant ce lien ne pourront plus afficher cet overlay. Un nouveau lien devra être copié dans OBS."),
      confirmLabel: translate("Révoquer"),
    });
    if (confirmed) await broadcast.revoke(project.id);
  };

  return (
    <section className="io-section io-broadcast" data-testid="gifts-broadcast" aria-label={translate("Overlay dynamique OBS")}>
      <h3>{translate("Overlay dynamique OBS")}</h3>
      <p className="io-help muted">
        {translate("Un lien permanent pour ce projet. Les changements des interactions et de la composition apparaissent automatiquement dans OBS, sans réexporter de PNG.")}
      </p>
      {!published ? (
        <>
          <button type="button" className="button primary" data-testid="gifts-publish" disabled={locked || host === ""} onClick={() => void broadcast.enable(project.id)}>
            <Link2 size={15} aria-hidden="true" />
            {translate("Créer le lien OBS")}
          </button>
          {host === "" && <p className="io-help muted">{translate("Connecte ton compte TikTok pour créer un lien OBS. L’export PNG reste disponible sans connexion.")}</p>}
        </>
      ) : (
        <>
          <p className={`io-broadcast-status ${state?.phase ?? "syncing"}`} data-testid="gifts-broadcast-status" role="status">
            {translate(statusText(state))}
          </p>
          <p className="io-help muted">
            {`${translate("Source navigateur OBS : {0} × {1} pixels.", { 0: project.width, 1: project.height })} ${translate(
              "Garde VEY ouvert et connecté à Internet pour transmettre les changements. La dernière composition publiée reste disponible après fermeture.",
            )}`}
          </p>
          <div className="io-row io-broadcast-actions">
            <button type="button" className="button small" data-testid="gifts-copy-link" disabled={!canCopy} onClick={() => void copy()}>
              <Copy size={14} aria-hidden="true" />
              {translate("Copier le lien OBS")}
            </button>
            <button type="button" className="button small" data-testid="gifts-retry-publish" disabled={locked} onClick={() => void broadcast.retry(project.id)}>
              <RefreshCw size={14} aria-hidden="true" />
              {translate("Recharger et synchroniser")}
            </button>
            <button type="button" className="button small danger" disabled={locked} onClick={() => void revoke()}>
              <Unlink size={14} aria-hidden="true" />
              {translate("Révoquer le lien")}
            </button>
          </div>
          {copyNote && (
            <p className="io-help" role="status">
              {translate(copyNote)}
            </p>
          )}
        </>
      )}
      {(published || state?.phase === "conflict") && (
        <details className="io-broadcast-rotate">
          <summary>{translate("Renouveler le lien OBS")}</summary>
          <p className="io-help muted">{translate("Le renouvellement invalide l’ancien lien. Il faudra remplacer le lien dans OBS.")}</p>
          <button type="button" className="button small" disabled={locked} onClick={() => void broadcast.rotate(project.id)}>
            {translate("Renouveler le lien")}
          </button>
        </details>
      )}
      {state?.error && (
        <p className="io-help error" role="alert">
          {`${translate(state.error)} ${translate(NETWORK_NOTE)}`}
        </p>
      )}
    </section>
  );
}
