// The fusion carousel editor: which overlays rotate, in what order, how long
// each stays and how they change, with a preview that plays either the studio's
// demonstration slides or the streamer's live overlays.
import { useEffect, useRef, useState } from "react";
import { ArrowDown, ArrowUp, Pause, Play, SkipBack, SkipForward, X } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { EditorErrorBanner, EditorNotice, EditorToolbar } from "../shared/EditorChrome";
import { isFrameMessage, postToFrame } from "../shared/frame";
import { LinkPanel } from "../shared/LinkPanel";
import { PreviewStage } from "../shared/PreviewStage";
import { isLocked, useOverlaySettingsModel, type OverlayKind } from "../shared/settings-model";
import {
  allDemoDescriptors,
  carouselEntries,
  demoDescriptors,
  FUSION_TRANSITIONS,
  fusionTransitionLabels,
  MAX_FUSION_OVERLAYS,
  moveOverlay,
  normalizeFusionSettings,
  readActive,
  readFusionState,
  removeOverlay,
  toggleOverlay,
  committedFusionNumber,
  type FusionSettings,
  type FusionState,
} from "./model";
import "../shared/overlay-editors.css";
import "./fusion.css";

export const FUSION_POLL_PAUSE_MS = 1_200;
const PREVIEW_PATH = "/special/fusion/preview.html";

const fusionKind: OverlayKind<FusionSettings, FusionState> = {
  operation: "fusion_overlay",
  scope: "fusion",
  normalise: normalizeFusionSettings,
  emptyLive: () => ({ sources: [], available: allDemoDescriptors() }),
  readLive: readFusionState,
};

export interface FusionEditorProps {
  username: string;
  disabled: boolean;
  onBack: () => void;
  /** Whether the page `special` is the one shown. */
  visible: boolean;
}

type FusionNumberKey = "width" | "height" | "interval" | "transitionDuration";

/**
 * Keeps the text as typed and applies it when committed (the field is left or
 * Enter is pressed): clamping each keystroke would turn the "1" of "1200" into
 * the minimum and save every intermediate value.
 */
function NumberField({ label, unit, field, value, onChange }: { label: string; unit: string; field: FusionNumberKey; value: number; onChange: (value: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const number = committedFusionNumber(text, field);
    if (number === null) {
      setText(String(value));
      return;
    }
    setText(String(number));
    if (number !== value) onChange(number);
  };
  return (
    <label className="overlay-control field fusion-number">
      <span>{translate(label)}</span>
      <span className="fusion-number-input">
        <input
          type="number"
          inputMode="numeric"
          value={text}
          data-testid={`fusion-${field}`}
          onChange={(event) => setText(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") commit();
          }}
          onBlur={commit}
        />
        <span className="muted">{unit}</span>
      </span>
    </label>
  );
}

export function FusionEditor({ username, disabled, onBack, visible }: FusionEditorProps) {
  useLanguage();
  const [state, model] = useOverlaySettingsModel(fusionKind, username);
  const { settings } = state;
  const [sources, setSources] = useState<FusionState["sources"]>([]);
  const [available, setAvailable] = useState<FusionState["available"]>(allDemoDescriptors);
  const [demo, setDemo] = useState(false);
  const [ready, setReady] = useState(false);
  const [active, setActive] = useState("");
  const [paused, setPaused] = useState(false);
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const locked = isLocked(state, disabled);

  // Live slides, polled only with a link, while the page shows, in the studio.
  useEffect(() => {
    if (!model.desktop || !state.loaded || !state.link || !visible) return;
    const generation = model.generation;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const current = () => !stopped && model.isCurrent(generation);
    const tick = () => {
      model.request("state").then(
        (reply) => {
          if (!current()) return;
          const live = readFusionState(reply);
          setSources(live.sources);
          setAvailable(live.available);
        },
        (failure: unknown) => {
          if (current()) model.update({ error: typeof failure === "string" ? failure : String(failure) });
        },
      ).finally(() => {
        if (current()) timer = setTimeout(tick, FUSION_POLL_PAUSE_MS);
      });
    };
    tick();
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [model, state.loaded, state.link, visible, state.streamer]);

  // A new or revoked link makes the live slides of the old one meaningless.
  useEffect(() => setSources([]), [state.link]);

  // Hiding the page drops the frame; the next frame announces itself anew.
  useEffect(() => {
    if (!visible) setReady(false);
  }, [visible]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!isFrameMessage(event, frameRef.current?.contentWindow, window.location.origin)) return;
      const data = event.data as Record<string, unknown> | null;
      if (!data || typeof data !== "object") return;
      if (data.type === "fusion:ready") setReady(true);
      else if (data.type === "fusion:active") {
        const read = readActive(data);
        setActive(read.id);
        setPaused(read.paused);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  const shownSources = demo ? demoDescriptors(settings.overlays) : sources;
  const renderKey = JSON.stringify([settings, shownSources]);
  useEffect(() => {
    if (!ready || !visible) return;
    postToFrame(frameRef.current, { type: "fusion:render", settings, sources: shownSources });
    // renderKey stands for settings and sources.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, visible, renderKey]);

  // The frame counts as ready once it loaded, even before it says so.
  useEffect(() => {
    const frame = frameRef.current;
    if (!frame || !visible) return;
    const onLoad = () => setReady(true);
    frame.addEventListener("load", onLoad);
    return () => frame.removeEventListener("load", onLoad);
  }, [visible]);

  const control = (action: "previous" | "pause" | "resume" | "next") => postToFrame(frameRef.current, { type: "fusion:control", action });
  const entries = carouselEntries(settings.overlays, available);
  const activeEntry = entries.find((entry) => entry.id === active);
  const full = settings.overlays.length >= MAX_FUSION_OVERLAYS;

  return (
    <section className="overlay-editor fusion-editor" data-testid="fusion-editor">
      <EditorToolbar
        backLabel="Special"
        title={translate("Fusion Overlay")}
        subtitle={`${settings.width} × ${settings.height}`}
        state={state}
        statusTestid="fusion-save-status"
        disabled={disabled}
        onBack={onBack}
      />
      <EditorErrorBanner state={state} model={model} retry={!state.saved} retryKey="width" />
      <EditorNotice state={state} model={model} />
      <div className="overlay-workspace">
        <div className="overlay-preview-column">
          <div className="overlay-preview-buttons" role="group">
            <button type="button" className="button small" aria-pressed={!demo} onClick={() => setDemo(false)}>
              {translate("Aperçu du live")}
            </button>
            <button type="button" className="button small" aria-pressed={demo} data-testid="fusion-demo" onClick={() => setDemo(true)}>
              {translate("Démonstration des transitions")}
            </button>
          </div>
          {visible && (
            <PreviewStage
              frameRef={frameRef}
              src={PREVIEW_PATH}
              title="Aperçu Fusion Overlay"
              width={settings.width}
              height={settings.height}
              maxHeight={640}
              ready={ready}
              testid="fusion-frame"
            />
          )}
          <div className="overlay-preview-buttons fusion-playback">
            <button type="button" className="button small" data-testid="fusion-previous" title={translate("Précédent")} onClick={() => control("previous")}>
              <SkipBack size={14} aria-hidden="true" />
              {translate("Précédent")}
            </button>
            <button type="button" className="button small" data-testid="fusion-pause" onClick={() => control(paused ? "resume" : "pause")}>
              {paused ? <Play size={14} aria-hidden="true" /> : <Pause size={14} aria-hidden="true" />}
              {translate(paused ? "Reprendre" : "Pause")}
            </button>
            <button type="button" className="button small" data-testid="fusion-next" title={translate("Suivant")} onClick={() => control("next")}>
              <SkipForward size={14} aria-hidden="true" />
              {translate("Suivant")}
            </button>
            <span className="fusion-active" data-testid="fusion-active">
              {activeEntry ? translate(activeEntry.label) : active || translate("En attente des overlays")}
            </span>
          </div>
          <p className="overlay-caption">
            {translate(
              demo
                ? "Démonstration des transitions avec des données fictives. Les réglages réels sont visibles dans l’aperçu du live."
                : "Les paramètres et les données de chaque overlay sont repris en direct. Les commandes ci-dessus pilotent uniquement l’aperçu.",
            )}
          </p>
          <LinkPanel state={state} model={model} width={settings.width} height={settings.height} locked={locked} testid="fusion" />
          <p className="overlay-caption">{translate("Le lien Fusion est indépendant des liens de tes autres overlays.")}</p>
        </div>
        <div className="overlay-settings">
          <fieldset disabled={locked}>
            <legend>{translate("Paramètres")}</legend>
            <section className="overlay-group fusion-block">
              <h4 className="overlay-group-title">{translate("Overlays à fusionner")}</h4>
              <div className="overlay-group-body">
                <p className="overlay-caption">
                  {translate("Choisis jusqu’à {0} overlays. Leurs réglages restent dans leur rubrique d’origine.", { 0: MAX_FUSION_OVERLAYS })}
                </p>
                <div className="fusion-sources">
                  {available.map((entry) => {
                    const chosen = settings.overlays.includes(entry.id);
                    return (
                      <label key={entry.id} className="overlay-control checkbox-control fusion-source">
                        <input
                          type="checkbox"
                          data-testid={`fusion-source-${entry.id}`}
                          checked={chosen}
                          disabled={!chosen && full}
                          onChange={() => model.edit("overlays", toggleOverlay(settings.overlays, entry.id))}
                        />
                        <span>
                          {translate(entry.label)}
                          {entry.category && <small className="muted"> {translate(entry.category)}</small>}
                        </span>
                      </label>
                    );
                  })}
                </div>
                <p className="overlay-caption">{translate("Les projets Interactions overlay doivent être publiés pour apparaître ici.")}</p>
              </div>
            </section>
            <section className="overlay-group fusion-block">
              <h4 className="overlay-group-title">{translate("Ordre du carrousel")}</h4>
              <div className="overlay-group-body">
                {entries.length === 0 ? (
                  <p className="overlay-caption">{translate("Sélectionne au moins un overlay pour commencer.")}</p>
                ) : (
                  <ol className="fusion-order">
                    {entries.map((entry, position) => (
                      <li key={entry.id} data-testid="fusion-order-row" className={entry.available ? "" : "unavailable"}>
                        <span className="fusion-order-rank">{position + 1}</span>
                        <span className="fusion-order-name">
                          {translate(entry.label)}
                          {!entry.available && <small>{translate("Indisponible : ignoré dans le carrousel")}</small>}
                        </span>
                        <span className="fusion-order-actions">
                          <button
                            type="button"
                            className="icon-button"
                            data-testid={`fusion-up-${position}`}
                            disabled={position === 0}
                            title={translate("Monter")}
                            aria-label={translate("Monter")}
                            onClick={() => model.edit("overlays", moveOverlay(settings.overlays, position, -1))}
                          >
                            <ArrowUp size={15} aria-hidden="true" />
                          </button>
                          <button
                            type="button"
                            className="icon-button"
                            data-testid={`fusion-down-${position}`}
                            disabled={position === entries.length - 1}
                            title={translate("Descendre")}
                            aria-label={translate("Descendre")}
                            onClick={() => model.edit("overlays", moveOverlay(settings.overlays, position, 1))}
                          >
                            <ArrowDown size={15} aria-hidden="true" />
                          </button>
                          <button
                            type="button"
                            className="icon-button"
                            title={translate("Retirer")}
                            aria-label={translate("Retirer")}
                            onClick={() => model.edit("overlays", removeOverlay(settings.overlays, position))}
                          >
                            <X size={15} aria-hidden="true" />
                          </button>
                        </span>
                      </li>
                    ))}
                  </ol>
                )}
              </div>
            </section>
            <section className="overlay-group fusion-block">
              <h4 className="overlay-group-title">{translate("Rotation et transition")}</h4>
              <div className="overlay-group-body">
                <NumberField label="Durée d’affichage par overlay" unit="s" field="interval" value={settings.interval} onChange={(value) => model.edit("interval", value)} />
                <p className="overlay-caption">{translate("La transition s’ajoute au temps d’affichage.")}</p>
                <label className="overlay-control field">
                  <span>{translate("Animation de transition")}</span>
                  <select data-testid="fusion-transition" value={settings.transition} onChange={(event) => model.edit("transition", event.currentTarget.value)}>
                    {FUSION_TRANSITIONS.map((transition) => (
                      <option key={transition} value={transition}>
                        {translate(fusionTransitionLabels[transition])}
                      </option>
                    ))}
                  </select>
                </label>
                {settings.transition !== "none" && (
                  <NumberField
                    label="Durée de la transition"
                    unit="ms"
                    field="transitionDuration"
                    value={settings.transitionDuration}
                    onChange={(value) => model.edit("transitionDuration", value)}
                  />
                )}
              </div>
            </section>
            <section className="overlay-group fusion-block">
              <h4 className="overlay-group-title">{translate("Zone du carrousel")}</h4>
              <div className="overlay-group-body">
                <div className="fusion-pair">
                  <NumberField label="Largeur" unit="px" field="width" value={settings.width} onChange={(value) => model.edit("width", value)} />
                  <NumberField label="Hauteur" unit="px" field="height" value={settings.height} onChange={(value) => model.edit("height", value)} />
                </div>
                <p className="overlay-caption">
                  {translate("Les overlays sont centrés et réduits proportionnellement si nécessaire, sans modifier leurs réglages.")}
                </p>
                {(settings.overlays.includes("cards") || settings.overlays.includes("follow-alerts")) && (
                  <p className="overlay-caption">{translate("Les cartes et alertes restent actives entre leurs passages et peuvent être vides entre deux événements.")}</p>
                )}
              </div>
            </section>
          </fieldset>
        </div>
      </div>
    </section>
  );
}
