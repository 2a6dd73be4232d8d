// The application updates panel keeps its place between the banners and the
// page; on the settings page it shows its frame.
import { Download } from "lucide-react";
import { APP_VERSION } from "../app/deployment";
import { translate } from "../app/i18n/language";

export function UpdatesPanel({ settings }: { settings: boolean }) {
  if (!settings) return null;
  return (
    <section className="panel updates-panel" data-testid="app-updates" aria-label={translate("Mises à jour de l’application")}>
      <span className="placeholder-icon" aria-hidden="true">
        <Download size={22} />
      </span>
      <div>
        <h2>{translate("Mises à jour de l’application")}</h2>
        <p className="muted">{translate("Version installée : {0}", { 0: APP_VERSION })}</p>
        <p className="placeholder-text">{translate("Bientôt disponible")}</p>
      </div>
    </section>
  );
}
