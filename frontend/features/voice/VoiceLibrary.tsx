// The local voice library: the engine's catalogue with download progress,
// install and removal, and a preview of each installed voice.
import { useState } from "react";
import { Download, Play, Trash2, X } from "lucide-react";
import { translate, useLanguage } from "../../app/i18n/language";
import { downloadPercent, languageName, libraryTotals, megabytes, sampleSentence } from "./choice";
import type { TtsChatModel, TtsChatView } from "./model";

interface VoiceLibraryProps {
  model: TtsChatModel;
  view: TtsChatView;
  disabled: boolean;
  onClose: () => void;
  onRemove: (id: string, name: string) => void;
}

export function VoiceLibrary({ model, view, disabled, onClose, onRemove }: VoiceLibraryProps) {
  const language = useLanguage();
  const { catalog, busy, error } = view.local;
  const { desktop } = view;
  const [filterLanguage, setFilterLanguage] = useState("");
  const [search, setSearch] = useState("");
  const [variants, setVariants] = useState<Record<string, number>>({});
  const totals = libraryTotals(catalog);
  const catalogLanguages = [...new Set(catalog.voices.map((voice) => voice.language))];
  const wanted = search.trim().toLowerCase();
  const shown = catalog.voices.filter(
    (voice) => (!filterLanguage || voice.language === filterLanguage) && voice.name.toLowerCase().includes(wanted),
  );
  const size = (bytes: number) => translate("{0} Mo", { 0: megabytes(bytes, language) });

  return (
    <div className="panel tts-library" data-testid="tts-voice-library">
      <div className="tts-head">
        <div>
          <h3>{translate("Bibliothèque de voix locales")}</h3>
          <p className="field-note">{translate("Télécharge tes voix une fois, puis utilise-les sans connexion Internet.")}</p>
          <p className="tts-totals">{translate("{0} packs · {1} variantes · {2} langues", { 0: totals.packs, 1: totals.variants, 2: totals.languages })}</p>
        </div>
        <button type="button" className="icon-button" aria-label={translate("Fermer la bibliothèque")} title={translate("Fermer la bibliothèque")} onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </div>
      <div className="tts-pair">
        <label className="tts-field">
          <span className="field-label">{translate("Filtrer par langue")}</span>
          <select value={filterLanguage} onChange={(event) => setFilterLanguage(event.target.value)}>
            <option value="">{translate("Toutes les langues")}</option>
            {catalogLanguages.map((tag) => (
              <option key={tag} value={tag}>
                {languageName(tag, language)}
              </option>
            ))}
          </select>
        </label>
        <label className="tts-field">
          <span className="field-label">{translate("Rechercher une voix")}</span>
          <input type="search" value={search} onChange={(event) => setSearch(event.target.value)} />
        </label>
      </div>
      {desktop && !catalog.runtimeInstalled && (
        <p className="field-note">{translate("Le premier téléchargement ajoute aussi le moteur vocal ({0}).", { 0: size(catalog.runtimeSize) })}</p>
      )}
      {error && (
        <p className="tts-alert" role="alert">
          {translate(error)}
        </p>
      )}
      {!desktop && <p className="tts-notice">{translate("Les voix locales sont disponibles dans l’application de bureau.")}</p>}
      <ul className="tts-voice-list">
        {shown.map((voice) => {
          const variant = variants[voice.id] ?? 0;
          const downloading = busy === voice.id && voice.status === "downloading";
          const percent = downloadPercent(voice);
          return (
            <li key={voice.id} className="tts-voice-row" data-voice-id={voice.id} data-installed={voice.installed ? "true" : "false"}>
              <div className="tts-voice-main">
                <strong className="tts-voice-name">{voice.name}</strong>
                <span className="muted">
                  {languageName(voice.language, language)}
                  {" · "}
                  {size(voice.size)}
                  {voice.speakers > 1 && (
                    <>
                      {" · "}
                      {translate("{0} variantes", { 0: voice.speakers })}
                    </>
                  )}
                </span>
                <details className="tts-licence">
                  <summary>
                    {translate("Licence et source")}
                    {" · "}
                    {voice.license}
                  </summary>
                  <pre>{voice.modelCard}</pre>
                  <p className="field-note">{voice.source}</p>
                </details>
                {voice.installed && voice.speakers > 1 && (
                  <label className="tts-field tts-inline">
                    <span className="field-label">{translate("Variante de voix")}</span>
                    <select
                      value={variant}
                      onChange={(event) => {
                        model.stop();
                        setVariants((current) => ({ ...current, [voice.id]: Number(event.target.value) }));
                      }}
                    >
                      {Array.from({ length: voice.speakers }, (_, index) => (
                        <option key={index} value={index}>
                          {translate("Voix {0}", { 0: index + 1 })}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {downloading && (
                  <div className="tts-progress">
                    <progress
                      max={100}
                      value={percent}
                      aria-label={translate("Téléchargement de {0}", { 0: voice.name })}
                    />
                    <span>{translate("Téléchargement… {0} %", { 0: percent })}</span>
                  </div>
                )}
                {voice.status === "error" && voice.error && (
                  <p className="tts-alert" role="alert">
                    {translate(voice.error)}
                  </p>
                )}
              </div>
              <div className="tts-voice-actions">
                {voice.installed ? (
                  <>
                    <span className="tts-installed">{translate("Installée")}</span>
                    <button
                      type="button"
                      className="button small"
                      disabled={disabled || !desktop}
                      onClick={() => model.previewLocal(voice.id, sampleSentence(voice.language), variant)}
                    >
                      <Play size={14} aria-hidden="true" />
                      {translate("Écouter")}
                    </button>
                    {!voice.builtIn && (
                      <button
                        type="button"
                        className="icon-button framed danger"
                        aria-label={translate("Supprimer la voix {0}", { 0: voice.name })}
                        title={translate("Supprimer la voix {0}", { 0: voice.name })}
                        disabled={disabled || busy !== ""}
                        onClick={() => onRemove(voice.id, voice.name)}
                      >
                        <Trash2 size={16} aria-hidden="true" />
                      </button>
                    )}
                  </>
                ) : (
                  <button
                    type="button"
                    className="button small primary"
                    disabled={disabled || busy !== "" || !desktop}
                    onClick={() => void view.local.run("install", voice.id)}
                  >
                    <Download size={14} aria-hidden="true" />
                    {translate(busy === voice.id ? "Téléchargement…" : "Télécharger")}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      {shown.length === 0 && <p className="muted">{translate("Aucune voix ne correspond à cette recherche.")}</p>}
      <p className="field-note">
        {translate("Les modèles et le moteur sont téléchargés depuis leurs dépôts officiels. Les messages du chat restent sur ton ordinateur pendant la synthèse locale.")}
      </p>
    </div>
  );
}
