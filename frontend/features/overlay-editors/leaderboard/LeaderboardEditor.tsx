// The leader-board editor, for the likes leader board and the top gifters: the
// overlay's page as a live preview, its settings saved as they change, and its
// permanent OBS link.
import { useMemo, useState } from "react";
import { Radio, Sparkles, TrendingUp } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { CheckboxControl, ColorControl, FontOptions, RangeControl, SelectControl, SettingsGroup } from "../shared/controls";
import { EditorErrorBanner, EditorNotice, EditorToolbar } from "../shared/EditorChrome";
import { usePreviewFrame } from "../shared/frame";
import { LinkPanel } from "../shared/LinkPanel";
import { PreviewStage } from "../shared/PreviewStage";
import { isLocked, useOverlaySettingsModel, type EditorPorts } from "../shared/settings-model";
import "../shared/overlay-editors.css";
import {
  demoRows,
  leaderboardKinds,
  leaderboardOverlay,
  leaderboardRanges,
  overtake,
  type LeaderboardKindId,
  type LeaderboardSettings,
} from "./model";

export interface EditorProps {
  username: string;
  disabled: boolean;
  onBack: () => void;
  ports?: EditorPorts;
}

const EFFECT_CHOICES = [
  { value: "none", label: "Aucune" },
  { value: "pulse", label: "Pulsation douce" },
  { value: "sheen", label: "Reflet glissant" },
  { value: "sparkle", label: "Étincelles" },
];

const NAME_CHOICES = [
  { value: "username", label: "Username (identifiant)" },
  { value: "nickname", label: "Nickname (pseudo TikTok)" },
];

const PREVIEW_HEIGHT = 640;

export function LeaderboardEditor({ kind: kindId, username, disabled, onBack, ports }: EditorProps & { kind: LeaderboardKindId }) {
  useLanguage();
  const kind = leaderboardKinds[kindId];
  const overlay = useMemo(() => leaderboardOverlay(kind), [kind]);
  const [state, model] = useOverlaySettingsModel(overlay, username, ports);
  const [demo, setDemo] = useState(() => demoRows(kind.metric));
  const { settings, live } = state;
  const locked = isLocked(state, disabled);
  const id = (name: string) => `${kind.id}-${name}`;

  const rows = live ? state.liveData.rows : demo;
  const [frameRef, ready] = usePreviewFrame(kind.messagePrefix, { settings, rows });

  const set = <K extends keyof LeaderboardSettings>(key: K) => (value: LeaderboardSettings[K]) => model.edit(key, value);
  const range = (key: keyof typeof leaderboardRanges, label: string, unit = "") => (
    <RangeControl
      label={label}
      testid={id(key)}
      value={settings[key]}
      min={leaderboardRanges[key][0]}
      max={leaderboardRanges[key][1]}
      shown={`${settings[key]}${unit}`}
      onChange={set(key)}
    />
  );

  const caption = live
    ? state.liveData.room
      ? translate(kind.roomCaption, { 0: state.liveData.room })
      : translate(kind.waitingCaption)
    : translate("Viewers fictifs. La démonstration ne modifie pas le classement du live.");

  return (
    <section className={`overlay-editor ${id("editor")}`} data-testid={id("editor")} data-ready={ready ? "true" : "false"}>
      <EditorToolbar
        backLabel={kind.backLabel}
        title={kind.title}
        subtitle={state.streamer ? `@${state.streamer}` : translate("Aperçu du classement")}
        state={state}
        statusTestid={id("save-status")}
        disabled={false}
        onBack={onBack}
      />
      <EditorErrorBanner state={state} model={model} retry={state.loaded && !state.saved} retryKey="font" />
      <EditorNotice state={state} model={model} />
      <div className="overlay-workspace">
        <div className="overlay-preview-column">
          <div className="overlay-preview-buttons">
            <button type="button" className="button small" aria-pressed={!live} data-testid={id("demo")} onClick={() => model.setLive(false)}>
              <Sparkles size={14} aria-hidden="true" />
              {translate("Démonstration")}
            </button>
            <button
              type="button"
              className="button small"
              aria-pressed={live}
              data-testid={id("live")}
              disabled={!state.loaded || !model.desktop}
              onClick={() => model.setLive(true)}
            >
              <Radio size={14} aria-hidden="true" />
              {translate("Aperçu du live")}
            </button>
            <button
              type="button"
              className="button small"
              data-testid={id("overtake")}
              disabled={live}
              onClick={() => setDemo((current) => overtake(current, kind.metric))}
            >
              <TrendingUp size={14} aria-hidden="true" />
              {translate("Simuler un dépassement")}
            </button>
          </div>
          <PreviewStage
            frameRef={frameRef}
            src={kind.previewPage}
            title={kind.frameTitle}
            width={settings.width}
            height={settings.height}
            maxHeight={PREVIEW_HEIGHT}
            ready={ready}
            testid={id("frame")}
          />
          <p className="overlay-caption" data-testid={id("caption")}>
            {caption}
          </p>
          <LinkPanel state={state} model={model} width={settings.width} height={settings.height} locked={locked} testid={kind.id} />
        </div>
        <div className="overlay-settings">
          <fieldset disabled={locked}>
            <legend>{translate("Paramètres")}</legend>
            <SettingsGroup title="Texte et portraits">
              <SelectControl
                label="Position des infos et du titre"
                testid={id("infoSide")}
                value={settings.infoSide}
                choices={[
                  { value: "left", label: kind.leftLabel },
                  { value: "right", label: kind.rightLabel },
                ]}
                onChange={(value) => model.edit("infoSide", value)}
              />
              <SelectControl
                label="Nom affiché"
                testid={id("nameMode")}
                value={settings.nameMode}
                choices={NAME_CHOICES}
                onChange={(value) => model.edit("nameMode", value)}
              />
              {settings.nameMode === "nickname" && <p className="overlay-caption">{translate(kind.nicknameHelp)}</p>}
              <SelectControl label="Police d’écriture" testid={id("font")} value={settings.font} onChange={(value) => model.edit("font", value)}>
                <FontOptions values="id" current={settings.font} />
              </SelectControl>
              {range("fontSize", "Taille du texte", " px")}
              <ColorControl label="Couleur du texte" testid={id("textColor")} value={settings.textColor} onChange={set("textColor")} />
              {range("avatarSize", "Taille des photos de profil", " px")}
            </SettingsGroup>
            <SettingsGroup title="Frame et classement">
              <ColorControl label="Couleur de la frame" testid={id("frameColor")} value={settings.frameColor} onChange={set("frameColor")} />
              <RangeControl
                label="Opacité de la frame"
                testid={id("frameOpacity")}
                value={settings.frameOpacity}
                min={0}
                max={1}
                step={0.01}
                shown={`${Math.round(settings.frameOpacity * 100)} %`}
                onChange={set("frameOpacity")}
              />
              {range("width", "Largeur de la frame", " px")}
              {range("height", "Hauteur de la frame", " px")}
              {range("rowGap", "Espacement entre les lignes", " px")}
              {range("maxViewers", "Nombre maximum de viewers")}
            </SettingsGroup>
            <SettingsGroup title="Défilement automatique">
              <CheckboxControl label="Faire défiler le classement" testid={id("autoScroll")} checked={settings.autoScroll} onChange={set("autoScroll")} />
              {range("scrollInterval", "Pause entre les défilements", " s")}
              {range("scrollSpeed", "Vitesse de défilement", " px/s")}
              <p className="overlay-caption">
                {translate("Le classement défile en continu jusqu’à la dernière ligne, marque la pause définie, puis recommence en haut.")}
              </p>
            </SettingsGroup>
            <SettingsGroup title="Scintillement du podium">
              {([1, 2, 3] as const).map((rank) => {
                const colourKey = `top${rank}Color` as const;
                const effectKey = `top${rank}Effect` as const;
                return (
                  <div key={rank} className="overlay-podium">
                    <h4>{translate("Top {0}", { 0: rank })}</h4>
                    <ColorControl label="Couleur du scintillement" testid={id(colourKey)} value={settings[colourKey]} onChange={set(colourKey)} />
                    <SelectControl
                      label="Animation du scintillement"
                      testid={id(effectKey)}
                      value={settings[effectKey]}
                      choices={EFFECT_CHOICES}
                      onChange={(value) => model.edit(effectKey, value)}
                    />
                  </div>
                );
              })}
            </SettingsGroup>
          </fieldset>
        </div>
      </div>
    </section>
  );
}
