// "Mon live": start and stop the live connection, watch the engine's three
// services, open the simulation and journal windows and read the month's figures.
import type { KeyboardEvent, Ref } from "react";
import { FlaskConical, LoaderCircle, LogIn, Play, Radio, RefreshCw, ScrollText, Square } from "lucide-react";
import { formatClock } from "../app/dates";
import { translate } from "../app/i18n/language";
import type { ServiceState, ServiceStatus } from "../app/studio/types";
import type { LiveModel } from "./useMainWindow";
import { MonthlyCarousel } from "../features/carousel/MonthlyCarousel";

export const serviceStatusLabels: Readonly<Record<ServiceStatus, string>> = {
  idle: "En veille",
  connecting: "Connexion",
  waiting: "En attente",
  connected: "Connecté",
  error: "Échec",
  disabled: "Désactivée",
};

function mainButtonLabel(model: LiveModel): string {
  if (model.loading) return translate("Préparation…");
  if (model.authBusy) return translate("Connexion TikTok…");
  if (model.liveAction === "signin") return translate("Se connecter avec TikTok");
  if (model.connecting) return translate("Connexion…");
  if (model.snapshot.session_active) return translate("Reconnexion");
  return translate("Connexion");
}

function MainButtonIcon({ model }: { model: LiveModel }) {
  if (model.locked || model.connecting) return <LoaderCircle className="spin" size={18} aria-hidden="true" />;
  if (model.liveAction === "signin") return <LogIn size={18} aria-hidden="true" />;
  if (model.snapshot.session_active) return <RefreshCw size={18} aria-hidden="true" />;
  return <Play size={18} fill="currentColor" aria-hidden="true" />;
}

function statusLine(model: LiveModel): string {
  const { snapshot } = model;
  if (model.connected) return translate("Les interactions sont reçues. Consulte les voyants de chaque service.");
  if (snapshot.settings.auto_connect) return translate(snapshot.auto_connect.text);
  if (model.authBlocked) {
    return model.account
      ? translate(snapshot.auth.message)
      : translate("Connecte ton compte TikTok pour récupérer automatiquement ton pseudo.");
  }
  return translate("Ton pseudo provient du compte TikTok connecté. Tu peux lancer ton live.");
}

function ConnectPanel({ model }: { model: LiveModel }) {
  const { snapshot, desktop, locked } = model;
  const autoConnect = snapshot.settings.auto_connect;
  const hasAccount = model.account !== null;
  const showResume = autoConnect && snapshot.auto_connect.paused && hasAccount;
  const showPause = snapshot.session_active || (autoConnect && !snapshot.auto_connect.paused && hasAccount);
  const mainDisabled =
    !desktop ||
    locked ||
    model.connecting ||
    model.authBusy ||
    snapshot.simulation_mode === true ||
    (snapshot.session_active && model.authBlocked);
  const pauseLabel = translate("Arrêter le live et mettre la surveillance en pause");

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    if (desktop && !locked && !model.authBlocked && !model.connecting) void model.connect();
  };

  return (
    <section className="panel connect-panel">
      <div className="connect-head">
        <span className={model.connected ? "live-icon online" : "live-icon"} aria-hidden="true">
          <Radio size={20} />
        </span>
        <h2>
          {model.connected
            ? translate("Live de @{0}", { 0: snapshot.settings.username })
            : translate("Connexion TikTok Live")}
        </h2>
      </div>
      <div className="connect-status-row">
        <p className="connect-status" role="status" data-testid="auto-live-status">
          {statusLine(model)}
        </p>
        {showResume && (
          <button
            type="button"
            className="button text"
            data-testid="auto-live-resume"
            disabled={!desktop || locked}
            onClick={() => void model.saveLiveSettings({ ...model.draft, auto_connect: true })}
          >
            {translate("Reprendre ")}
            <Play size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="connect-row">
        <label className="username-field">
          <span className="username-prefix" aria-hidden="true">
            @
          </span>
          <input
            type="text"
            readOnly
            aria-label={translate("Pseudo TikTok")}
            autoComplete="off"
            spellCheck={false}
            value={model.tiktokUsername}
            placeholder={translate(hasAccount ? "Vérifie ton compte TikTok" : "Connecte ton compte TikTok")}
            disabled={locked || !model.hasTikTokIdentity}
            onKeyDown={onKeyDown}
          />
        </label>
        <button
          type="button"
          className="button primary"
          data-testid={model.liveAction === "signin" ? "tiktok-login" : "connect"}
          disabled={mainDisabled}
          onClick={() => void model.handleLiveAction()}
        >
          <MainButtonIcon model={model} />
          {mainButtonLabel(model)}
        </button>
        {showPause && (
          <button
            type="button"
            className="button stop"
            data-testid="auto-live-pause"
            aria-label={pauseLabel}
            title={pauseLabel}
            disabled={model.loading || model.submitting || model.closing}
            onClick={() => void model.disconnect()}
          >
            <Square size={16} fill="currentColor" aria-hidden="true" />
          </button>
        )}
      </div>
    </section>
  );
}

interface ServiceCard {
  id: "tiktok" | "websocket" | "api";
  title: string;
  subtitle: string;
}

function ServiceGrid({ model }: { model: LiveModel }) {
  const cards: ServiceCard[] = [
    {
      id: "tiktok",
      title: translate("TikTok Live"),
      subtitle: translate(model.hasTikTokIdentity ? `@${model.tiktokUsername}` : "Compte TikTok à connecter"),
    },
    { id: "websocket", title: translate("WebSocket"), subtitle: translate(model.draft.ws_url) },
    {
      id: "api",
      title: translate("API de points"),
      subtitle: translate(model.draft.use_api ? "Interactions et points viewers" : "Envoi désactivé"),
    },
  ];
  return (
    <div className="service-grid">
      {cards.map((card) => {
        const state: ServiceState = model.snapshot.states[card.id];
        const text = translate(state.text);
        const { subtitle } = card;
        return (
          <article key={card.id} className={`service-card status-${state.status}`} data-service={card.id}>
            <span className="status-badge">
              {state.status === "connecting" ? (
                <LoaderCircle className="spin" size={12} aria-hidden="true" />
              ) : (
                <span className="badge-dot" aria-hidden="true" />
              )}
              {translate(serviceStatusLabels[state.status] ?? "")}
            </span>
            <h3>{card.title}</h3>
            <p className="service-text" title={text}>
              {text}
            </p>
            <p className="service-subtitle" title={subtitle}>
              {subtitle}
            </p>
          </article>
        );
      })}
    </div>
  );
}

export function LivePage({ model, profileTargetRef }: { model: LiveModel; profileTargetRef: Ref<HTMLDivElement> }) {
  const journalLabel = translate("Ouvrir le journal dans une fenêtre séparée");
  return (
    <div className="live-page">
      <ConnectPanel model={model} />
      <ServiceGrid model={model} />
      <div className="live-strip">
        <div className="live-profile-slot" ref={profileTargetRef} />
        <div className="live-duration">
          <strong>{formatClock(model.duration)}</strong>
          <span>{translate("Durée de connexion")}</span>
        </div>
      </div>
      <div className="live-tools">
        <button
          type="button"
          className="button secondary"
          data-testid="open-simulation"
          disabled={!model.desktop || model.closing}
          onClick={() => void model.openSimulation()}
        >
          <FlaskConical size={17} aria-hidden="true" />
          {translate("Simuler un live")}
        </button>
        <button
          type="button"
          className="button secondary"
          data-testid="open-journal"
          aria-label={journalLabel}
          title={journalLabel}
          disabled={model.openingJournal || model.closing}
          onClick={() => void model.openJournal()}
        >
          <ScrollText size={17} aria-hidden="true" />
          {translate(" Journal")}
        </button>
      </div>
      <MonthlyCarousel
        desktop={model.desktop && !model.closing}
        disabled={model.closing}
        onOpen={model.openMonthlyStatistics}
      />
    </div>
  );
}
