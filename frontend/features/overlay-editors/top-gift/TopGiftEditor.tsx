// The top-gift editor: the overlay's page as a live preview with demonstration
// gifts, a timed test pushed to the live overlay, its settings saved as they
// change, and its protected link.
import { useEffect, useState } from "react";
import { Ban, Copy, Gift, Link2, Radio, RefreshCw, Sparkles, Square, Unlink } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { useConfirmation } from "../../../app/ui/confirmation";
import { CheckboxControl, ColorControl, FontOptions, RangeControl, SelectControl, SettingsGroup, TextControl } from "../shared/controls";
import { EditorErrorBanner, EditorToolbar } from "../shared/EditorChrome";
import { usePreviewFrame } from "../shared/frame";
import { PreviewStage } from "../shared/PreviewStage";
import { failureText, isLocked, useOverlaySettingsModel, type OverlayEditorState, type OverlaySettingsModel } from "../shared/settings-model";
import type { EditorProps } from "../leaderboard/LeaderboardEditor";
import "../shared/overlay-editors.css";
import {
  choiceLabels,
  demoGifts,
  demoTopGift,
  nextDemoGift,
  testExpiry,
  TITLE_TEXT_MAX,
  topGiftChoices,
  topGiftOverlay,
  topGiftRanges,
  type ChoiceKey,
  type DemoGift,
  type RangeKey,
  type TopGiftLive,
  type TopGiftSettings,
} from "./model";

const STAGE_SIZE = 640;
export const TEST_NOTICE = "Test envoyé dans OBS / LIVE Studio pendant 15 secondes. Le vrai Top gift revient ensuite.";

type Model = OverlaySettingsModel<TopGiftSettings, TopGiftLive>;
type State = OverlayEditorState<TopGiftSettings, TopGiftLive>;

function TopGiftLinkPanel({ state, model, locked }: { state: State; model: Model; locked: boolean }) {
  const confirm = useConfirmation();
  const renew = async () => {
    const confirmed = await confirm({
      title: translate("Renouveler le lien OBS ?"),
      message: translate("L’ancien lien cessera de fonctionner. Remplace-le dans OBS après le renouvellement."),
      confirmLabel: translate("Renouveler le lien"),
    });
    if (confirmed) await model.changeLink("link_issue");
  };
  const revoke = async () => {
    const confirmed = await confirm({
      title: translate("Révoquer le lien OBS ?"),
      message: translate("Les sources utilisant ce lien seront masquées."),
      confirmLabel: translate("Révoquer le lien"),
    });
    if (confirmed) await model.changeLink("link_revoke");
  };
  return (
    <section className="overlay-link-panel" aria-labelledby="top-gift-link-heading" data-testid="top-gift-link-panel" data-link={state.link ? "active" : "none"}>
      <h3 id="top-gift-link-heading">
        <Link2 size={16} aria-hidden="true" />
        {translate("Ton lien protégé")}
      </h3>
      <p className="overlay-caption">{translate("Ajoute une source navigateur de 640 × 640 dans OBS ou LIVE Studio.")}</p>
      <label className="overlay-control">
        <span>{translate("Lien OBS")}</span>
        <textarea
          readOnly
          rows={2}
          className="overlay-link-url"
          data-testid="top-gift-link"
          value={state.link}
          onFocus={(event) => event.currentTarget.select()}
        />
      </label>
      <div className="overlay-link-actions">
        <button type="button" className="button small primary" data-testid="top-gift-copy" disabled={!state.link || locked} onClick={() => void model.copyLink()}>
          <Copy size={14} aria-hidden="true" />
          {translate("Copier le lien")}
        </button>
        <button type="button" className="button small" data-testid="top-gift-renew" disabled={locked || !model.desktop} onClick={() => void renew()}>
          <RefreshCw size={14} aria-hidden="true" />
          {translate("Renouveler le lien")}
        </button>
        <button type="button" className="button small stop" data-testid="top-gift-revoke" disabled={!state.link || locked} onClick={() => void revoke()}>
          <Unlink size={14} aria-hidden="true" />
          {translate("Révoquer le lien")}
        </button>
      </div>
      <p className={`overlay-link-notice${state.noticeFailed ? " failed" : ""}`} data-testid="top-gift-notice" role={state.noticeFailed ? "alert" : "status"}>
        {state.notice ? translate(state.notice) : ""}
      </p>
    </section>
  );
}

export function TopGiftEditor({ username, disabled, onBack, ports }: EditorProps) {
  useLanguage();
  const [state, model] = useOverlaySettingsModel(topGiftOverlay, username, ports);
  const [counter, setCounter] = useState(0);
  const [selected, setSelected] = useState<DemoGift["id"]>("galaxy");
  const [noGift, setNoGift] = useState(false);
  const [expiry, setExpiry] = useState(0);
  const { settings, live } = state;
  const locked = isLocked(state, disabled);

  const selectedGift = demoGifts.find((gift) => gift.id === selected) ?? demoGifts[0];
  const top = live ? state.liveData.top : noGift ? null : demoTopGift(counter, selectedGift);
  const [frameRef, ready] = usePreviewFrame("top-gift", { settings, top });

  // The stop button shows while the test runs on the live overlay, and goes by itself when it ends.
  useEffect(() => {
    if (expiry === 0) return;
    const timer = setTimeout(() => setExpiry(0), Math.max(0, expiry - Date.now()));
    return () => clearTimeout(timer);
  }, [expiry]);

  const sendTest = async () => {
    const before = counter;
    const gift = nextDemoGift(selected);
    setNoGift(false);
    setSelected(gift.id);
    setCounter(before + 1);
    if (!model.desktop) return;
    const generation = model.generation;
    model.update({ busy: true, error: "" });
    try {
      await model.newestSave();
      if (!model.isCurrent(generation)) return;
      const reply = await model.request("test", { gift: gift.id, variant: (before + 1) % 2 });
      if (!model.isCurrent(generation)) return;
      setExpiry(testExpiry(reply) ?? 0);
      model.update({ notice: TEST_NOTICE });
    } catch (failure) {
      if (model.isCurrent(generation)) model.update({ error: failureText(failure) });
    } finally {
      if (model.isCurrent(generation)) model.update({ busy: false });
    }
  };

  const stopTest = async () => {
    const generation = model.generation;
    model.update({ busy: true });
    try {
      await model.request("test_clear");
      if (model.isCurrent(generation)) setExpiry(0);
    } catch (failure) {
      if (model.isCurrent(generation)) model.update({ error: failureText(failure) });
    } finally {
      if (model.isCurrent(generation)) model.update({ busy: false });
    }
  };

  const set = <K extends keyof TopGiftSettings>(key: K) => (value: TopGiftSettings[K]) => model.edit(key, value);
  const range = (key: RangeKey, label: string) => {
    const [min, max, decimals] = topGiftRanges[key];
    return (
      <RangeControl label={label} testid={`top-gift-${key}`} value={settings[key]} min={min} max={max} step={decimals ? 0.1 : 1} onChange={set(key)} />
    );
  };
  const choice = (key: ChoiceKey, label: string) => (
    <SelectControl
      label={label}
      testid={`top-gift-${key}`}
      value={settings[key]}
      choices={topGiftChoices[key].map((value) => ({ value, label: choiceLabels[value] ?? value }))}
      onChange={(value) => model.edit(key, value)}
    />
  );
  const colour = (key: keyof TopGiftSettings & `${string}Color`, label: string) => (
    <ColorControl label={label} testid={`top-gift-${key}`} value={settings[key]} onChange={set(key)} />
  );
  const font = (key: "titleFont" | "font", label: string) => (
    <SelectControl label={label} testid={`top-gift-${key}`} value={settings[key]} onChange={(value) => model.edit(key, value)}>
      <FontOptions values="id" current={settings[key]} />
    </SelectControl>
  );

  return (
    <section className="overlay-editor top-gift-editor" data-testid="top-gift-editor" data-ready={ready ? "true" : "false"}>
      <EditorToolbar
        backLabel="Gifts"
        title="Top gift"
        subtitle={state.streamer ? `@${state.streamer}` : translate("Démonstration")}
        state={state}
        statusTestid="top-gift-save-status"
        disabled={false}
        onBack={onBack}
      />
      <EditorErrorBanner state={state} model={model} retry retryKey="font" />
      <div className="overlay-workspace">
        <div className="overlay-preview-column">
          <div className="overlay-preview-buttons">
            <button type="button" className="button small" aria-pressed={!live} data-testid="top-gift-demo" onClick={() => model.setLive(false)}>
              <Sparkles size={14} aria-hidden="true" />
              {translate("Démonstration")}
            </button>
            <button
              type="button"
              className="button small"
              aria-pressed={live}
              data-testid="top-gift-live"
              disabled={!model.desktop || !state.loaded}
              onClick={() => model.setLive(true)}
            >
              <Radio size={14} aria-hidden="true" />
              {translate("Aperçu du live")}
            </button>
            <button type="button" className="button small primary" data-testid="top-gift-test" disabled={locked} onClick={() => void sendTest()}>
              <Gift size={14} aria-hidden="true" />
              {translate("Nouveau Top gift de test")}
            </button>
            {expiry !== 0 && (
              <button type="button" className="button small stop" data-testid="top-gift-test-clear" disabled={locked} onClick={() => void stopTest()}>
                <Square size={14} aria-hidden="true" />
                {translate("Arrêter le test OBS")}
              </button>
            )}
            <button type="button" className="button small" data-testid="top-gift-no-gift" disabled={live} onClick={() => setNoGift(true)}>
              <Ban size={14} aria-hidden="true" />
              {translate("Aucun cadeau")}
            </button>
            <SelectControl
              label="Cadeau d’aperçu"
              testid="top-gift-demo-gift"
              value={selected}
              disabled={live}
              onChange={(value) => {
                setSelected(value as DemoGift["id"]);
                setNoGift(false);
                setCounter((count) => count + 1);
              }}
            >
              {demoGifts.map((gift) => (
                <option key={gift.id} value={gift.id}>
                  {gift.name}
                </option>
              ))}
            </SelectControl>
          </div>
          <PreviewStage
            frameRef={frameRef}
            src="/gifts/top-gift/preview.html"
            title="Aperçu Top gift"
            width={STAGE_SIZE}
            height={STAGE_SIZE}
            maxHeight={STAGE_SIZE}
            minScale={0.1}
            ready={ready}
            testid="top-gift-frame"
          />
          <p className="overlay-caption" data-testid="top-gift-caption">
            {translate(
              live
                ? "Cadeau le plus précieux reçu pendant le live courant."
                : "Démonstration locale. Le bouton de test affiche aussi le cadeau dans OBS / LIVE Studio pendant 15 secondes, sans points ni actions de jeu.",
            )}
          </p>
          <TopGiftLinkPanel state={state} model={model} locked={locked} />
        </div>
        <div className="overlay-settings">
          <fieldset disabled={locked}>
            <legend>{translate("Paramètres")}</legend>
            <SettingsGroup title="Titre au-dessus du cadeau">
              <TextControl label="Texte du titre" testid="top-gift-titleText" value={settings.titleText} maxLength={TITLE_TEXT_MAX} onChange={set("titleText")} />
              {font("titleFont", "Police du titre")}
              {range("titleFontSize", "Taille du titre")}
              {colour("titleColor", "Couleur du titre")}
              {range("titleBorderWidth", "Épaisseur du contour du titre")}
              {colour("titleBorderColor", "Couleur du contour du titre")}
              {range("titleOffsetX", "Décalage horizontal du titre")}
              {range("titleOffsetY", "Décalage vertical du titre")}
              {choice("titleMotion", "Animation du titre")}
              {range("titleDuration", "Cycle du titre (s)")}
            </SettingsGroup>
            <SettingsGroup title="Cadeau et animations">
              {range("giftSize", "Taille du cadeau")}
              {choice("entrance", "Animation au changement")}
              {range("entranceDuration", "Durée de l’apparition (ms)")}
              {choice("giftMotion", "Animation continue du cadeau")}
              {range("giftDuration", "Cycle du cadeau (s)")}
            </SettingsGroup>
            <SettingsGroup title="Texte du spectateur">
              {choice("nameMode", "Nom affiché")}
              {font("font", "Police du texte")}
              {range("fontSize", "Taille du texte")}
              {colour("textColor", "Couleur du texte")}
              {range("textBorderWidth", "Épaisseur du contour")}
              {colour("textBorderColor", "Couleur du contour")}
              {range("textOffsetX", "Décalage horizontal du texte")}
              {range("textOffsetY", "Décalage vertical du texte")}
              {choice("textMotion", "Animation du texte")}
              {range("textDuration", "Cycle du texte (s)")}
            </SettingsGroup>
            <SettingsGroup title="Photo du spectateur" open={false}>
              <CheckboxControl label="Afficher la photo du spectateur" testid="top-gift-showAvatar" checked={settings.showAvatar} onChange={set("showAvatar")} />
              {range("avatarSize", "Taille de la photo")}
              {range("avatarOffsetX", "Décalage horizontal de la photo")}
              {range("avatarOffsetY", "Décalage vertical de la photo")}
              {range("avatarBorderWidth", "Épaisseur du contour de la photo")}
              {colour("avatarBorderColor", "Couleur du contour de la photo")}
              {choice("avatarMotion", "Animation de la photo")}
              {range("avatarDuration", "Cycle de la photo (s)")}
            </SettingsGroup>
            <SettingsGroup title="Particules au nouveau Top gift" open={false}>
              {choice("particlePreset", "Particules en burst")}
              {range("particleCount", "Quantité de particules")}
              {range("particleSize", "Taille des particules")}
              {range("particleSpeed", "Vitesse des particules")}
              {range("particleSpread", "Dispersion des particules")}
              {range("particleOpacity", "Opacité des particules")}
              {range("particleDuration", "Durée des particules (s)")}
              {colour("particleColor", "Couleur des particules")}
            </SettingsGroup>
          </fieldset>
        </div>
      </div>
    </section>
  );
}
