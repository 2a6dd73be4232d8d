// The likes-goals editor: the gauge's page as a live preview with a local
// demonstration total, its settings saved as they change, and its permanent
// OBS link.
import { useEffect, useState } from "react";
import { Plus, Radio, RotateCcw, Sparkles } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { useConfirmation } from "../../../app/ui/confirmation";
import { CheckboxControl, ColorControl, FontOptions, RangeControl, SelectControl, SettingsGroup, TextControl } from "../shared/controls";
import { EditorErrorBanner, EditorNotice, EditorToolbar } from "../shared/EditorChrome";
import { usePreviewFrame } from "../shared/frame";
import { LinkPanel } from "../shared/LinkPanel";
import { PreviewStage } from "../shared/PreviewStage";
import { isLocked, useOverlaySettingsModel } from "../shared/settings-model";
import type { EditorProps } from "../leaderboard/LeaderboardEditor";
import "../shared/overlay-editors.css";
import {
  addQuarter,
  colourPresets,
  DEMO_START_TOTAL,
  GOAL_MAX,
  goalsDefaults,
  goalsOverlay,
  goalsRanges,
  parseGoal,
  TITLE_MAX,
  type GoalsSettings,
} from "./model";

const PREVIEW_HEIGHT = 560;

/** The goal field keeps what is typed, and saves it only when it is a valid goal. */
function GoalField({ value, onChange }: { value: number; onChange: (goal: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <label className="overlay-control text-control field">
      <span>{translate("Likes par objectif")}</span>
      <input
        type="number"
        data-testid="goals-goal"
        min={1}
        max={GOAL_MAX}
        step={1}
        value={text}
        onChange={(event) => {
          const typed = event.currentTarget.value;
          setText(typed);
          const goal = parseGoal(typed);
          if (goal !== null) onChange(goal);
        }}
        onBlur={() => setText(String(value))}
      />
    </label>
  );
}

export function LikesGoalsEditor({ username, disabled, onBack, ports }: EditorProps) {
  useLanguage();
  const confirm = useConfirmation();
  const [state, model] = useOverlaySettingsModel(goalsOverlay, username, ports);
  const [demoTotal, setDemoTotal] = useState(DEMO_START_TOTAL);
  const { settings, live } = state;
  const locked = isLocked(state, disabled);

  const payload = live ? { settings, total: state.liveData.total, room: state.liveData.room } : { settings, total: demoTotal, room: "demo" };
  const [frameRef, ready] = usePreviewFrame("likes-goals", payload);

  const set = <K extends keyof GoalsSettings>(key: K) => (value: GoalsSettings[K]) => model.edit(key, value);
  const range = (key: keyof typeof goalsRanges, label: string) => (
    <RangeControl label={label} testid={`goals-${key}`} value={settings[key]} min={goalsRanges[key][0]} max={goalsRanges[key][1]} onChange={set(key)} />
  );

  const reset = async () => {
    const confirmed = await confirm({
      title: translate("Réinitialiser les réglages ?"),
      message: translate("L’apparence et l’objectif reviendront aux valeurs initiales. Les likes du live seront conservés."),
      confirmLabel: translate("Réinitialiser"),
    });
    if (confirmed) model.replace(goalsDefaults);
  };

  const caption = live
    ? state.liveData.room
      ? "Likes reçus pendant le live courant."
      : "En attente des premiers likes du live."
    : "Likes fictifs. La démonstration ne modifie pas le live.";

  return (
    <section className="overlay-editor goals-editor" data-testid="goals-editor" data-ready={ready ? "true" : "false"}>
      <EditorToolbar
        backLabel="Likes"
        title="Likes Goals"
        subtitle={state.streamer ? `@${state.streamer}` : translate("Un objectif, tous les likes du live.")}
        state={state}
        statusTestid="goals-save-status"
        disabled={false}
        onBack={onBack}
      />
      <EditorErrorBanner state={state} model={model} retry={state.loaded && !state.saved} retryKey="font" />
      <EditorNotice state={state} model={model} />
      <div className="overlay-workspace">
        <div className="overlay-preview-column">
          <div className="overlay-preview-buttons">
            <button type="button" className="button small" aria-pressed={!live} data-testid="goals-demo" onClick={() => model.setLive(false)}>
              <Sparkles size={14} aria-hidden="true" />
              {translate("Démonstration")}
            </button>
            <button
              type="button"
              className="button small"
              aria-pressed={live}
              data-testid="goals-live"
              disabled={!state.loaded || !model.desktop}
              onClick={() => model.setLive(true)}
            >
              <Radio size={14} aria-hidden="true" />
              {translate("Aperçu du live")}
            </button>
            <button
              type="button"
              className="button small"
              data-testid="goals-add"
              disabled={live}
              onClick={() => setDemoTotal((total) => addQuarter(total, settings.goal))}
            >
              <Plus size={14} aria-hidden="true" />
              {translate("Ajouter 25 % de l’objectif")}
            </button>
            <button type="button" className="button small" data-testid="goals-demo-reset" disabled={live} onClick={() => setDemoTotal("0")}>
              <RotateCcw size={14} aria-hidden="true" />
              {translate("Remettre la démo à zéro")}
            </button>
          </div>
          <PreviewStage
            frameRef={frameRef}
            src="/likes/goals/preview.html"
            title="Aperçu Likes Goals"
            width={settings.width}
            height={settings.height}
            maxHeight={PREVIEW_HEIGHT}
            ready={ready}
            testid="goals-frame"
          />
          <p className="overlay-caption" data-testid="goals-caption">
            {translate(caption)}
          </p>
          <LinkPanel state={state} model={model} width={settings.width} height={settings.height} locked={locked} testid="goals" />
        </div>
        <div className="overlay-settings">
          <fieldset disabled={locked}>
            <legend>{translate("Paramètres")}</legend>
            <SettingsGroup title="Objectif et progression">
              <GoalField value={settings.goal} onChange={set("goal")} />
              <SelectControl
                label="Quand l’objectif est atteint"
                testid="goals-mode"
                value={settings.mode}
                choices={[
                  { value: "reset", label: "Recommencer à zéro" },
                  { value: "cumulative", label: "Paliers cumulés" },
                ]}
                onChange={(value) => model.edit("mode", value)}
              />
              <p className="overlay-caption">
                {translate(
                  settings.mode === "reset"
                    ? "Chaque objectif repart à zéro. Les likes en surplus sont conservés pour le suivant."
                    : "Le total reste dans la jauge ; la cible augmente à chaque palier : 10 000 → 20 000 → 30 000…",
                )}
              </p>
              <p className="overlay-caption">
                {translate(
                  "Le total suit le live courant et repart à zéro lors d’un nouveau live. Changer l’objectif recalcule la jauge à partir du même total.",
                )}
              </p>
            </SettingsGroup>
            <SettingsGroup title="Aspect de la jauge">
              <SelectControl
                label="Style"
                testid="goals-style"
                value={settings.style}
                choices={[
                  { value: "glow", label: "Barre lumineuse" },
                  { value: "segments", label: "Segments" },
                  { value: "ring", label: "Anneau" },
                ]}
                onChange={(value) => model.edit("style", value)}
              />
              <div className="overlay-presets">
                {colourPresets.map((preset) => (
                  <button
                    key={preset.label}
                    type="button"
                    className="button small"
                    data-testid={`goals-preset-${preset.color.slice(1)}`}
                    onClick={() => model.replace({ ...settings, color: preset.color, endColor: preset.endColor })}
                  >
                    <span className="overlay-preset-swatch" style={{ background: `linear-gradient(90deg, ${preset.color}, ${preset.endColor})` }} />
                    {translate(preset.label)}
                  </button>
                ))}
              </div>
              <ColorControl label="Couleur de départ" testid="goals-color" value={settings.color} onChange={set("color")} />
              <ColorControl label="Couleur de fin" testid="goals-endColor" value={settings.endColor} onChange={set("endColor")} />
              <ColorControl label="Fond de la jauge" testid="goals-trackColor" value={settings.trackColor} onChange={set("trackColor")} />
              {range("thickness", "Épaisseur de la jauge")}
              <CheckboxControl label="Animer la jauge et les paliers" testid="goals-animate" checked={settings.animate} onChange={set("animate")} />
            </SettingsGroup>
            <SettingsGroup title="Texte">
              <TextControl label="Titre" testid="goals-title" value={settings.title} maxLength={TITLE_MAX} onChange={set("title")} />
              <SelectControl label="Police" testid="goals-font" value={settings.font} onChange={(value) => model.edit("font", value)}>
                {settings.font === "system" && <option value="system">{translate("Classique")}</option>}
                {settings.font === "rounded" && <option value="rounded">{translate("Arrondie")}</option>}
                <FontOptions values="id" current={settings.font} />
              </SelectControl>
              <ColorControl label="Couleur du texte" testid="goals-textColor" value={settings.textColor} onChange={set("textColor")} />
              {range("titleOffsetX", "Décalage horizontal du titre")}
              {range("titleOffsetY", "Décalage vertical du titre")}
              {range("countOffsetX", "Décalage horizontal du compteur")}
              {range("countOffsetY", "Décalage vertical du compteur")}
              <CheckboxControl label="Afficher le pourcentage" testid="goals-showPercent" checked={settings.showPercent} onChange={set("showPercent")} />
              {settings.mode === "reset" && (
                <CheckboxControl
                  label="Afficher le numéro du palier"
                  testid="goals-showMilestone"
                  checked={settings.showMilestone}
                  onChange={set("showMilestone")}
                />
              )}
            </SettingsGroup>
            <SettingsGroup title="Pourcentage dans la jauge">
              {range("percentSize", "Taille du pourcentage")}
              <ColorControl label="Couleur du pourcentage" testid="goals-percentColor" value={settings.percentColor} onChange={set("percentColor")} />
              <p className="overlay-caption">{translate("Le pourcentage reste centré dans la jauge et peut dépasser son épaisseur.")}</p>
            </SettingsGroup>
            <SettingsGroup title="Cadre et dimensions" open={false}>
              <ColorControl label="Couleur du cadre" testid="goals-backgroundColor" value={settings.backgroundColor} onChange={set("backgroundColor")} />
              <RangeControl
                label="Opacité du cadre"
                testid="goals-backgroundOpacity"
                value={settings.backgroundOpacity}
                min={0}
                max={1}
                step={0.01}
                shown={`${Math.round(settings.backgroundOpacity * 100)}%`}
                onChange={set("backgroundOpacity")}
              />
              {range("radius", "Arrondi du cadre")}
              {range("width", "Largeur")}
              {range("height", "Hauteur")}
            </SettingsGroup>
            <button type="button" className="button text" data-testid="goals-reset" onClick={() => void reset()}>
              {translate("Réinitialiser")}
            </button>
          </fieldset>
        </div>
      </div>
    </section>
  );
}
