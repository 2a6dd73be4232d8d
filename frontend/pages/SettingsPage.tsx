// "Réglages": the front end's own preferences (theme, language), which apply to
// every window at once, and the live settings the engine keeps.
import { Check, Moon, Sun } from "lucide-react";
import { languagePreference, setLanguagePreference, translate, type LanguagePreference } from "../app/i18n/language";
import { chooseTheme, useTheme, type Theme } from "../app/theme";
import type { SettingsProps } from "./useMainWindow";

export const themeChoices: readonly { id: Theme; name: string; line: string; icon: typeof Sun }[] = [
  { id: "light", name: "Clair", line: "Des surfaces lumineuses et des textes contrastés.", icon: Sun },
  { id: "dark", name: "Sombre", line: "Une interface douce pour les sessions du soir.", icon: Moon },
];

function Switch({
  checked,
  disabled,
  onChange,
  label,
  line,
  testId,
}: {
  checked: boolean;
  disabled: boolean;
  onChange: (value: boolean) => void;
  label: string;
  line: string;
  testId?: string;
}) {
  return (
    <label className="switch-row">
      <span className="switch-text">
        <strong>{label}</strong>
        <span className="muted">{line}</span>
      </span>
      <input
        type="checkbox"
        role="switch"
        className="switch"
        data-testid={testId}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}

function AppearancePanel() {
  const theme = useTheme();
  return (
    <section className="panel settings-panel">
      <p className="eyebrow">{translate("INTERFACE")}</p>
      <h2>{translate("Apparence")}</h2>
      <div className="theme-picker" role="radiogroup" aria-label={translate("Thème de l’application")}>
        {themeChoices.map((choice) => {
          const Icon = choice.icon;
          return (
            <label key={choice.id} className={theme === choice.id ? "theme-card selected" : "theme-card"}>
              <input
                type="radio"
                name="app-theme"
                value={choice.id}
                checked={theme === choice.id}
                onChange={() => chooseTheme(choice.id)}
              />
              <Icon size={20} aria-hidden="true" />
              <span className="theme-name">{translate(choice.name)}</span>
              <span className="muted">{translate(choice.line)}</span>
            </label>
          );
        })}
      </div>
      <p className="field-note">{translate("Appliqué immédiatement et mémorisé sur cet appareil.")}</p>
      <label className="field">
        <span className="field-label">{translate("Langue de l’application")}</span>
        <select
          data-testid="app-language"
          value={languagePreference()}
          onChange={(event) => setLanguagePreference(event.target.value as LanguagePreference)}
        >
          <option value="system">{translate("Langue du système")}</option>
          <option value="fr" lang="fr">
            Français
          </option>
          <option value="en" lang="en">
            English
          </option>
        </select>
      </label>
      <p className="field-note">
        {translate("La langue du système est utilisée par défaut. Si elle n’est pas disponible, l’anglais est utilisé.")}
      </p>
    </section>
  );
}

function LiveSettingsPanel({ autoConnect, draft, desktop, locked, edit, saveLiveSettings }: SettingsProps) {
  return (
    <section className="panel settings-panel">
      <p className="eyebrow">{translate("TRANSPORTS")}</p>
      <h2>{translate("Réglages du live")}</h2>
      <Switch
        label={translate("Connexion automatique")}
        line={translate("Détecter ton live toutes les 10 secondes lorsque l’application est ouverte.")}
        testId="auto-live-toggle"
        checked={autoConnect}
        disabled={!desktop || locked}
        onChange={(value) => void saveLiveSettings({ auto_connect: value })}
      />
      <label className="field">
        <span className="field-label">{translate("Serveur WebSocket")}</span>
        <input type="text" value={draft.ws_url} disabled={locked} spellCheck={false} onChange={(event) => edit("ws_url", event.target.value)} />
        <span className="field-note">{translate("Le serveur local est lancé automatiquement pour ws://127.0.0.1:8080.")}</span>
      </label>
      <Switch
        label={translate("API de points")}
        line={translate("Envoyer les interactions et conserver les messages en attente.")}
        checked={draft.use_api}
        disabled={locked}
        onChange={(value) => edit("use_api", value)}
      />
      <details className="advanced">
        <summary>{translate("Options avancées")}</summary>
        <Switch
          label={translate("Forcer le serveur local")}
          line={translate("Le lancer également lorsque tu utilises une autre adresse WebSocket.")}
          checked={draft.start_node}
          disabled={locked}
          onChange={(value) => edit("start_node", value)}
        />
        <label className="field">
          <span className="field-label">{translate("Commande Node.js de secours")}</span>
          <input type="text" value={draft.node_bin} disabled={locked} spellCheck={false} onChange={(event) => edit("node_bin", event.target.value)} />
          <span className="field-note">{translate("Utilisée uniquement si le serveur packagé est absent.")}</span>
        </label>
      </details>
      <div className="settings-footer">
        <p className="muted">{translate("Les réglages seront utilisés pour la prochaine connexion.")}</p>
        <button
          type="button"
          className="button primary"
          data-testid="save-live-settings"
          disabled={!desktop || locked}
          onClick={() => void saveLiveSettings()}
        >
          {translate("Enregistrer ")}
          <Check size={16} aria-hidden="true" />
        </button>
      </div>
    </section>
  );
}

export function SettingsPage(props: SettingsProps) {
  return (
    <div className="settings-page">
      <AppearancePanel />
      <LiveSettingsPanel {...props} />
    </div>
  );
}
