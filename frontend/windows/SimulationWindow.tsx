// Rehearsal without going live: start and stop the local simulation, change its
// rates while it runs and watch how many events were sent.
import { useCallback, useEffect, useRef, useState } from "react";
import { FlaskConical, Heart, LoaderCircle, MessageCircle, Play, Square, UserPlus, type LucideIcon } from "lucide-react";
import { isDesktop, simulationRequest } from "../app/bridge";
import { currentLanguage, translate, useLanguage } from "../app/i18n/language";
import type { SimulationRates } from "../app/studio/types";
import { useSimulationState } from "../app/studio/useSimulationState";
import { failureText } from "../app/studio/useStudioModel";
import { useTheme } from "../app/theme";
import { ErrorBanner, PreviewBanner } from "../app/ui/banners";
import { parseRate, RATE_UPDATE_DELAY_MS } from "./simulation-rates";
import { useSimulationSmoke } from "./simulation-smoke";

type RateId = keyof SimulationRates;

export const rateFields: readonly { id: RateId; label: string; max: number; countLabel: string; icon: LucideIcon }[] = [
  { id: "likes", label: "Likes par seconde", max: 10000, countLabel: "Likes envoyés", icon: Heart },
  { id: "messages", label: "Messages par seconde", max: 200, countLabel: "Messages envoyés", icon: MessageCircle },
  { id: "follows", label: "Follows par seconde", max: 200, countLabel: "Follows envoyés", icon: UserPlus },
];

const START_RATES: SimulationRates = { likes: 10, messages: 1, follows: 0.2 };

export function SimulationWindow() {
  useLanguage();
  useTheme();
  const desktop = isDesktop();
  const { state, error: loadError } = useSimulationState(desktop);
  const [rates, setRates] = useState<SimulationRates>(START_RATES);
  // What each field shows: an emptied field stays empty while it sends 0.
  const [fields, setFields] = useState<Record<RateId, string>>(() => ({
    likes: String(START_RATES.likes),
    messages: String(START_RATES.messages),
    follows: String(START_RATES.follows),
  }));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [synced, setSynced] = useState(false);
  const updateCounter = useRef(0);
  const tookOver = useRef(false);
  const present = useRef(true);

  useEffect(() => {
    present.current = true;
    return () => {
      present.current = false;
    };
  }, []);

  // Opening the window during a simulation shows the rates it really runs at.
  // Not while a start or stop of this window is under way: a stop clears the
  // sync before the shell reports the simulation inactive.
  useEffect(() => {
    if (!state.active || synced || busy || tookOver.current) return;
    tookOver.current = true;
    setRates(state.rates);
    setFields({
      likes: String(state.rates.likes),
      messages: String(state.rates.messages),
      follows: String(state.rates.follows),
    });
    setSynced(true);
  }, [state.active, state.rates, synced, busy]);

  useEffect(() => {
    if (!state.active || !synced) return;
    const generation = ++updateCounter.current;
    const timer = window.setTimeout(() => {
      if (generation !== updateCounter.current) return;
      simulationRequest({ action: "rates", rates }).then(
        () => {
          if (present.current && generation === updateCounter.current) setError("");
        },
        (failure: unknown) => {
          if (present.current && generation === updateCounter.current) setError(failureText(failure));
        },
      );
    }, RATE_UPDATE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [rates, state.active, synced]);

  const changeRate = (id: RateId, value: string) => {
    setFields((current) => ({ ...current, [id]: value }));
    setRates((current) => ({ ...current, [id]: parseRate(value) }));
  };

  const toggle = useCallback(async () => {
    setBusy(true);
    setError("");
    try {
      if (state.reserved) {
        setSynced(false);
        await simulationRequest({ action: "stop" });
      } else {
        setSynced(true);
        await simulationRequest({ action: "start", rates });
      }
    } catch (failure) {
      if (present.current) setError(failureText(failure));
    } finally {
      if (present.current) setBusy(false);
    }
  }, [state.reserved, rates]);

  useSimulationSmoke(desktop);

  const indicator = translate(
    state.active ? "Simulation en cours" : state.reserved ? "Simulation suspendue" : "Simulation arrêtée",
  );
  const bannerText = error || loadError || state.error;
  const numbers = new Intl.NumberFormat(currentLanguage());

  return (
    <div className="simulation-window" data-testid="simulation-window" data-active={state.active ? "true" : "false"}>
      <div className="simulation-column">
        <header className="simulation-head">
          <span className="page-symbol" aria-hidden="true">
            <FlaskConical size={22} />
          </span>
          <div>
            <p className="eyebrow">{translate("MODE TEST")}</p>
            <h1>{translate("Simuler un live")}</h1>
            <p className="page-description">{translate("Règle le rythme et teste ton jeu en direct.")}</p>
          </div>
        </header>
        <p className={state.active ? "simulation-indicator active" : "simulation-indicator"} role="status">
          <span className="pill-dot" aria-hidden="true" />
          <strong>{indicator}</strong>
          <span className="simulation-endpoint">{state.endpoint}</span>
        </p>
        {!desktop && (
          <PreviewBanner text={translate("Aperçu de l’interface. Les connexions sont disponibles dans l’application de bureau.")} />
        )}
        <ErrorBanner text={bannerText} />
        <section className="panel simulation-panel">
          <h2>{translate("Événements automatiques")}</h2>
          <p className="muted">
            {translate(
              "Les débits se mettent à jour sans arrêter la simulation. Mets 0 pour désactiver un événement.",
            )}
          </p>
          <div className="rate-fields">
            {rateFields.map((field) => {
              const Icon = field.icon;
              return (
                <label key={field.id} className="rate-field">
                  <span className="rate-label">
                    <Icon size={16} aria-hidden="true" />
                    {translate(field.label)}
                  </span>
                  <span className="rate-input">
                    <input
                      type="number"
                      min={0}
                      max={field.max}
                      step={0.1}
                      data-testid={`simulation-${field.id}`}
                      value={fields[field.id]}
                      disabled={busy}
                      onChange={(event) => changeRate(field.id, event.target.value)}
                    />
                    <span className="muted">{translate("/ s")}</span>
                  </span>
                </label>
              );
            })}
          </div>
        </section>
        <div className="simulation-counts">
          {rateFields.map((field) => (
            <div key={field.id} className="count-card">
              <strong>{numbers.format(state.counts[field.id] ?? 0)}</strong>
              <span>{translate(field.countLabel)}</span>
            </div>
          ))}
        </div>
        <button
          type="button"
          className={state.reserved ? "button stop wide" : "button primary wide"}
          data-testid="simulation-toggle"
          disabled={busy}
          onClick={() => void toggle()}
        >
          {busy ? (
            <LoaderCircle className="spin" size={18} aria-hidden="true" />
          ) : state.reserved ? (
            <Square size={16} fill="currentColor" aria-hidden="true" />
          ) : (
            <Play size={16} fill="currentColor" aria-hidden="true" />
          )}
          {translate(state.reserved ? "Arrêter la simulation" : "Démarrer la simulation")}
        </button>
        <p className="field-note">
          {translate(
            "Les événements sont envoyés au relais Node.js local, sans TikTok ni API de points. Dans Interactions, utilise « Simuler l’action » pour envoyer son événement au jeu.",
          )}
        </p>
        <p className="field-note">
          {translate("Fermer cette fenêtre laisse la simulation active. Utilise Arrêter la simulation pour la terminer.")}
        </p>
      </div>
    </div>
  );
}
