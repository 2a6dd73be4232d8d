// Banners above the page: the simulation notice, the preview notice, the last
// failure and the last success.
import { CloudOff, FlaskConical, Square } from "lucide-react";
import { translate } from "../app/i18n/language";
import { publicationBehindText, useOverlayPublication } from "../app/studio/overlay-publication";
import type { SimulationState } from "../app/studio/types";
import { ErrorBanner, NoticeBanner, PreviewBanner } from "../app/ui/banners";

export interface FeedbackProps {
  simulation: SimulationState;
  simulationMode: boolean;
  desktop: boolean;
  error: string;
  notice: string;
  openSimulation: () => void;
  stopSimulation: () => void;
  dismissError: () => void;
  dismissNotice: () => void;
}

export function Feedback(props: FeedbackProps) {
  const { simulation, simulationMode, desktop, error, notice } = props;
  const showSimulation = simulation.reserved || simulationMode;
  const behind = publicationBehindText(useOverlayPublication());
  return (
    <div className="feedback">
      {showSimulation && (
        <div className="banner simulation" data-testid="simulation-notice" role="status">
          <FlaskConical size={18} aria-hidden="true" />
          <span className="banner-text">
            {translate(
              simulation.active
                ? "Simulation en cours — connexion TikTok suspendue"
                : "Simulation suspendue — connexion TikTok en pause",
            )}
          </span>
          <span className="banner-actions">
            <button type="button" className="button secondary small" onClick={props.openSimulation}>
              {translate("Configurer")}
            </button>
            <button type="button" className="button stop small" data-testid="stop-simulation" onClick={props.stopSimulation}>
              <Square size={14} aria-hidden="true" />
              {translate("Arrêter la simulation")}
            </button>
          </span>
        </div>
      )}
      {!desktop && (
        <PreviewBanner text={translate("Aperçu de l’interface. Les connexions sont disponibles dans l’application de bureau.")} />
      )}
      {behind && (
        <div className="banner warning" data-testid="overlay-publication" role="status">
          <CloudOff size={18} aria-hidden="true" />
          <span className="banner-text">{translate(behind)}</span>
        </div>
      )}
      <ErrorBanner text={error} onDismiss={props.dismissError} />
      <NoticeBanner text={notice} onDismiss={props.dismissNotice} />
    </div>
  );
}
