// The viewer cards page: card layout and texts saved 400 ms after the last
// change, a test card in the embedded cards page, and the protected link for
// the broadcasting tool. Its state outlives the page in the cards workspace.
import { useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeft, Copy, ExternalLink, Link2, Play, RefreshCw, RotateCcw, Save, ShieldOff, TriangleAlert } from "lucide-react";
import { engineRequest, invokeCommand, isDesktop } from "../../../app/bridge";
import { OVERLAY_HOST } from "../../../app/deployment";
import { translate, useLanguage } from "../../../app/i18n/language";
import { PublicationState } from "../shared/EditorChrome";
import { registerPendingSave } from "../../../app/pending-saves";
import { NoticeBanner } from "../../../app/ui/banners";
import { useConfirmation } from "../../../app/ui/confirmation";
import { PreviewHeading } from "../shared/PreviewStage";
import { isFrameMessage, postToFrame } from "../shared/frame";
import { CheckboxControl, ColorControl, RangeControl, SelectControl, SettingsGroup, TextControl } from "../shared/controls";
import {
  accountIdentity,
  cardBorderNames,
  cardNumberRules,
  cardsLinkActive,
  cardsLinkUrl,
  cardTypeLabels,
  choosePreview,
  defaultCardSettings,
  defaultPreviewChoice,
  editorStreamer,
  parseCardSettings,
  rangeDisplay,
  readCardsLink,
  readCardsLoad,
  readImportLink,
  RevisionGuard,
  serializeCardsValue,
  storedUniverseVolume,
  UNIVERSE_VOLUME_KEY,
  type CardColourKey,
  type CardNumberKey,
  type CardSettings,
  type CardsLinkObject,
  type CardsValue,
  type PreviewChoice,
} from "./model";
import { cardsWorkspace, type CardsWorkspace } from "./workspace";
import "../shared/overlay-editors.css";
import "./cards.css";

const SAVE_DELAY_MS = 400;
const CONFIGURE_DELAY_MS = 70;
const NO_LINK_TEXT = "Crée un lien protégé avant de le copier dans ton logiciel de diffusion.";
const TEXT_COLOUR_WHEN_AUTO = "#111827";

const previewFlags = [
  ["holo", "Holographique"],
  ["gold", "Gold"],
  ["diamond", "Diamond"],
  ["premium", "Abonné"],
] as const;

const variantChoices = [
  { value: "viewer", label: "Carte du viewer" },
  { value: "universe", label: "Univers · aperçu" },
];

export interface CardsEditorProps {
  /** The signed-in account's user name (empty when signed out). */
  username: string;
  /** The account's avatar address, already passed through trustedAvatarUrl. */
  avatarUrl: string;
  disabled: boolean;
  /** The main window's self-test runs the cards scenario. */
  smokeCards?: boolean;
  onBack: () => void;
  workspace?: CardsWorkspace;
}

const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Storage errors leave the key; it is tried again after the next save.
  }
}

export function CardsEditor({ username, avatarUrl, disabled, smokeCards = false, onBack, workspace: given }: CardsEditorProps) {
  useLanguage();
  const desktop = isDesktop();
  const confirm = useConfirmation();
  const workspace = useMemo(() => given ?? cardsWorkspace(), [given]);
  const account = smokeCards ? "cards_smoke" : accountIdentity(username);
  const streamerForSettings = smokeCards ? "cards_smoke" : editorStreamer(username);

  const initial = useMemo(() => {
    const checkpoint = workspace.checkpoint;
    if (checkpoint && checkpoint.identity === account) return checkpoint;
    const value: CardsValue = { settings: defaultCardSettings(streamerForSettings), preview: { ...defaultPreviewChoice } };
    return { identity: account, value, importText: "", loaded: !desktop, autoSave: false, lastSaved: serializeCardsValue(value), error: "" };
    // Taken once per display; an account change reloads below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const [value, setValue] = useState<CardsValue>(initial.value);
  const [loaded, setLoaded] = useState(initial.loaded);
  const [error, setError] = useState(initial.error);
  const [notice, setNotice] = useState("");
  const [importText, setImportText] = useState(initial.importText);
  const [lastSaved, setLastSaved] = useState(initial.lastSaved);
  const [saving, setSaving] = useState(false);
  // The last save failed: the automatic save waits for the next edit, so the
  // status says so and the Save button comes back to try again.
  const [saveFailed, setSaveFailed] = useState(false);
  const [autoSave, setAutoSave] = useState(initial.autoSave);
  const [variant, setVariant] = useState<"viewer" | "universe">("viewer");
  const [ready, setReady] = useState(false);
  const [connected, setConnected] = useState(false);
  const [phase, setPhase] = useState("");
  const [linkContext, setLinkContext] = useState<CardsLinkObject | null>(null);
  const [linkBusy, setLinkBusy] = useState(false);
  const [reloads, setReloads] = useState(0);

  const frame = useRef<HTMLIFrameElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const [stageScale, setStageScale] = useState(0.25);
  const shown = useRef(true);
  const saveCounter = useRef(0);
  const linkRunning = useRef(false);
  const firstLoad = useRef(true);
  const volumeKeyPresent = useRef(false);
  const guard = useRef(new RevisionGuard()).current;
  const serialized = serializeCardsValue(value);
  const live = useRef({ value, serialized, lastSaved, loaded, autoSave, disabled, account, importText, error });
  live.current = { value, serialized, lastSaved, loaded, autoSave, disabled, account, importText, error };

  const { settings, preview } = value;
  guard.bind(`${account}|${settings.streamer}`);
  const active = cardsLinkActive(account, settings, linkContext);
  let linkUrl = "";
  if (active && linkContext) {
    try {
      linkUrl = cardsLinkUrl(OVERLAY_HOST, settings.streamer, linkContext);
    } catch {
      linkUrl = "";
    }
  }

  // Every render leaves the checkpoint the next display starts from.
  workspace.checkpoint = { identity: account, value, importText, loaded, autoSave, lastSaved, error };

  // Opening, an account change, and "Recharger les réglages".
  useEffect(() => {
    const restored = workspace.checkpoint;
    const keep =
      firstLoad.current &&
      reloads === 0 &&
      initial.identity === account &&
      initial.loaded &&
      initial.value.settings.streamer === streamerForSettings &&
      serializeCardsValue(initial.value) !== initial.lastSaved;
    firstLoad.current = false;
    if (!desktop) return;
    if (keep && restored) return;
    let current = true;
    setLoaded(false);
    setAutoSave(false);
    setError("");
    const data: Record<string, unknown> = { action: "load" };
    if (account) data.streamer = account;
    engineRequest({ operation: "card_overlay", data }).then(
      (reply) => {
        if (!current || !shown.current) return;
        const result = readCardsLoad(reply, streamerForSettings);
        if (!result.ok) {
          setError(result.error);
          return;
        }
        let next = result.load.value;
        const stored = readStorage(UNIVERSE_VOLUME_KEY);
        if (stored !== null) {
          volumeKeyPresent.current = true;
          if (next.settings.universeVolume === 0) next = { ...next, settings: { ...next.settings, universeVolume: storedUniverseVolume(stored) } };
        }
        setValue(next);
        setLastSaved(result.load.lastSaved);
        setAutoSave(true);
        setLoaded(true);
      },
      (failure: unknown) => {
        if (current && shown.current) setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
    // The display's first values are read through `initial`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account, reloads]);

  // The older local volume key goes once the loaded settings are saved.
  useEffect(() => {
    if (volumeKeyPresent.current && loaded && serialized === lastSaved) {
      removeStorage(UNIVERSE_VOLUME_KEY);
      volumeKeyPresent.current = false;
    }
  }, [loaded, serialized, lastSaved]);

  const save = async (): Promise<boolean> => {
    const mine = ++saveCounter.current;
    const identity = live.current.account;
    const saved = live.current.value;
    const still = () => shown.current && identity === live.current.account && mine === saveCounter.current;
    setSaving(true);
    try {
      const written = await workspace.writes.submit(saved);
      if (written && still()) {
        setLastSaved(serializeCardsValue(saved));
        setError("");
        setAutoSave(true);
        setSaveFailed(false);
      }
      return written;
    } catch (failure) {
      if (still()) {
        setError(errorText(failure));
        setSaveFailed(true);
      }
      return false;
    } finally {
      if (still()) setSaving(false);
    }
  };

  // Automatic save, 400 ms after the last change.
  useEffect(() => {
    if (!loaded || disabled || !autoSave || serialized === lastSaved) return;
    const timer = setTimeout(() => void save(), SAVE_DELAY_MS);
    return () => clearTimeout(timer);
    // save reads the latest value through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, disabled, autoSave, serialized, lastSaved]);

  // Leaving the page: what is not saved yet is handed to the queue.
  useEffect(
    () => () => {
      shown.current = false;
      guard.invalidate();
      const state = live.current;
      if (!state.loaded || !state.autoSave || state.disabled || state.serialized === state.lastSaved) return;
      const leaving = state.value;
      workspace.writes.submit(leaving).catch((failure: unknown) => {
        const checkpoint = workspace.checkpoint;
        if (checkpoint && serializeCardsValue(checkpoint.value) === serializeCardsValue(leaving)) checkpoint.error = errorText(failure);
      });
    },
    [guard, workspace],
  );

  // The updates panel waits for what is not saved yet.
  useEffect(
    () =>
      registerPendingSave(async () => {
        const state = live.current;
        if (!state.loaded || state.serialized === state.lastSaved) return;
        await workspace.writes.submit(state.value);
      }),
    [workspace],
  );

  // The link context follows the account and the shown streamer.
  useEffect(() => {
    if (!desktop || !loaded || !account) return;
    const check = guard.begin();
    setLinkBusy(true);
    setLinkContext(null);
    engineRequest({ operation: "card_overlay", data: { action: "link_context", streamer: settings.streamer } }).then(
      (reply) => {
        if (check()) setLinkContext(readCardsLink(reply));
      },
      () => undefined,
    ).finally(() => {
      if (check()) setLinkBusy(false);
    });
  }, [desktop, loaded, account, settings.streamer, guard]);

  // Preview frame: handshake, status and universe phases.
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!isFrameMessage(event, frame.current?.contentWindow ?? null, window.location.origin)) return;
      const data = event.data as Record<string, unknown> | null;
      if (!data || typeof data !== "object") return;
      if (data.type === "vey:cards:ready") setReady(true);
      else if (data.type === "vey:cards:status") setConnected(data.connected === true);
      else if (data.type === "vey:cards:universe") setPhase(String(data.phase ?? ""));
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  const post = (message: Record<string, unknown>) => postToFrame(frame.current, message);
  const access = active ? linkContext : null;
  const frameAvatar = smokeCards ? "" : avatarUrl;

  useEffect(() => {
    if (!ready || !loaded) return;
    const timer = setTimeout(() => {
      post({ type: "vey:cards:configure", settings, preview, access, variant, avatarUrl: frameAvatar });
    }, CONFIGURE_DELAY_MS);
    return () => clearTimeout(timer);
    // Posting reads the frame through its ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, loaded, serialized, access?.token, access?.streamer, variant, frameAvatar]);

  useEffect(() => {
    if (ready && loaded) post({ type: "vey:cards:universe-volume", volume: settings.universeVolume });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, loaded, settings.universeVolume]);

  // The 1080 × 1920 page, scaled to the stage's width.
  useEffect(() => {
    const element = stage.current;
    if (!element) return;
    // The whole card column fits a 640-pixel-high stage, centred in its width.
    const measure = () => element.clientWidth > 0 && setStageScale(Math.min(element.clientWidth / 1080, 640 / 1920));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const setSetting = (key: keyof CardSettings, next: unknown) => {
    setNotice("");
    setValue((current) => {
      const parsed = parseCardSettings({ ...current.settings, [key]: next } as Record<string, unknown>, current.settings.streamer);
      if (!parsed.ok) {
        setError(parsed.error);
        return current;
      }
      return { ...current, settings: parsed.settings };
    });
  };

  const setChoice = <K extends keyof PreviewChoice>(key: K, next: PreviewChoice[K]) => {
    setValue((current) => ({ ...current, preview: choosePreview(current.preview, key, next) }));
  };

  const reset = () => {
    setValue({ settings: defaultCardSettings(streamerForSettings), preview: { ...defaultPreviewChoice } });
    setAutoSave(true);
  };

  const runImport = () => {
    const result = readImportLink(importText, OVERLAY_HOST, streamerForSettings);
    if (result.kind === "error") {
      setError(result.error);
      return;
    }
    if (result.kind === "reload") {
      setReloads((count) => count + 1);
      return;
    }
    setValue((current) => ({ ...current, settings: result.settings }));
    setAutoSave(true);
    setError("");
    setNotice("Réglages du lien importés.");
  };

  const linkOperation = async (action: "copy" | "open") => {
    if (linkRunning.current) return;
    linkRunning.current = true;
    const check = guard.begin();
    setLinkBusy(true);
    try {
      const parsed = parseCardSettings(live.current.value.settings as unknown as Record<string, unknown>, streamerForSettings);
      if (!parsed.ok) throw parsed.error;
      if (!(await save())) return;
      if (!check() || !shown.current) return;
      const link = readCardsLink(await engineRequest({ operation: "card_overlay", data: { action: "link_context", streamer: parsed.settings.streamer } }));
      if (!check() || !shown.current) return;
      if (!link) throw NO_LINK_TEXT;
      const url = cardsLinkUrl(OVERLAY_HOST, parsed.settings.streamer, link);
      if (desktop) await invokeCommand("overlay_link", { action, link: url });
      else if (action === "copy") await navigator.clipboard.writeText(url);
      else window.open(url, "_blank", "noopener");
      if (!check() || !shown.current) return;
      setLinkContext(link);
      setError("");
      setNotice(action === "copy" ? "Lien copié. Colle-le dans une source navigateur de ton logiciel de diffusion." : "Overlay ouvert dans ton navigateur.");
    } catch (failure) {
      if (check() && shown.current) {
        setLinkContext(null);
        setError(errorText(failure));
      }
    } finally {
      linkRunning.current = false;
      if (check() && shown.current) setLinkBusy(false);
    }
  };

  const linkChange = async (action: "link_issue" | "link_revoke") => {
    if (linkRunning.current) return;
    if (action === "link_revoke") {
      const ok = await confirm({
        title: translate("Révoquer ce lien OBS ?"),
        message: translate("Les sources OBS utilisant ce lien ne pourront plus afficher cet overlay. Un nouveau lien devra être copié dans OBS."),
        confirmLabel: translate("Révoquer"),
      });
      if (!ok || linkRunning.current || !shown.current) return;
    }
    linkRunning.current = true;
    const check = guard.begin();
    setLinkBusy(true);
    setNotice("");
    try {
      const reply = await engineRequest({ operation: "card_overlay", data: { action, streamer: live.current.value.settings.streamer } });
      if (!check() || !shown.current) return;
      setLinkContext(readCardsLink(reply));
      setNotice(action === "link_issue" ? "Lien protégé créé. Copie-le dans ta source navigateur." : "Lien révoqué. Les overlays qui l’utilisent seront déconnectés.");
    } catch (failure) {
      if (check() && shown.current) setError(errorText(failure));
    } finally {
      linkRunning.current = false;
      if (check() && shown.current) setLinkBusy(false);
    }
  };

  const locked = disabled || !loaded;
  const linkLocked = locked || linkBusy || !account;
  const saveStatus = saving
    ? "Enregistrement…"
    : serialized === lastSaved
      ? "Réglages enregistrés"
      : saveFailed
        ? "Réglages non enregistrés : réessaie avec Enregistrer."
        : autoSave
          ? "Enregistrement automatique…"
          : "Enregistre pour remplacer les réglages illisibles.";
  // Saving is automatic; the button is there only when it is not.
  const offerSave = !autoSave || (saveFailed && serialized !== lastSaved);

  const range = (key: CardNumberKey, label: string, step: number, unit = "%") => {
    const rule = cardNumberRules[key];
    return (
      <RangeControl
        label={label}
        value={settings[key]}
        min={rule.min}
        max={rule.max}
        step={step}
        shown={rangeDisplay(key, settings[key], unit)}
        testid={`cards-${key}`}
        onChange={(next) => setSetting(key, next)}
      />
    );
  };
  const textControls = (scaleKey: CardNumberKey, colourKey: CardColourKey, variantName: string) => (
    <>
      {range(scaleKey, "Taille du texte", 0.01)}
      <ColorControl
        label="Couleur du texte"
        ariaLabel={translate("Couleur du texte {0}", { 0: variantName })}
        value={settings[colourKey] === "auto" ? TEXT_COLOUR_WHEN_AUTO : settings[colourKey]}
        testid={`cards-${colourKey}`}
        onChange={(next) => setSetting(colourKey, next)}
      />
    </>
  );

  const universe = variant === "universe";
  const statusText = universe
    ? phase === "error"
      ? "Lecture vidéo impossible. Réessaie la carte Univers."
      : phase === "loading"
        ? "Chargement de la vidéo Univers…"
        : "Univers · la carte repart après la fin de la vidéo"
    : !ready
      ? "Chargement de l’aperçu…"
      : connected
        ? "API connectée · cartes du live actives"
        : active
          ? "Connexion au flux de cartes…"
          : "Aperçu de test · crée ton lien pour activer les cartes du live";

  return (
    <section className="cards-page" data-testid="cards-editor">
      <div className="cards-toolbar">
        <button type="button" className="button" data-testid="cards-back" disabled={disabled} onClick={onBack}>
          <ArrowLeft size={16} aria-hidden="true" />
          {translate("Special")}
        </button>
      </div>
      <section className="cards-panel" data-testid="cards-panel" data-ready={ready && loaded ? "true" : "false"} data-saved={serialized === lastSaved ? "true" : "false"}>
        {error && (
          <div className="banner error cards-error" role="alert">
            <TriangleAlert size={18} aria-hidden="true" />
            <span className="banner-text">{translate(error)}</span>
            <button type="button" className="button small" disabled={disabled} onClick={() => setReloads((count) => count + 1)}>
              <RefreshCw size={14} aria-hidden="true" />
              {translate("Recharger les réglages")}
            </button>
          </div>
        )}
        <NoticeBanner text={notice} onDismiss={() => setNotice("")} />
        <div className="cards-layout">
          <div className="cards-settings">
            <section className="panel cards-identity">
              <h2>{translate("Ton overlay")}</h2>
              <p className="cards-streamer-row">
                <span className="muted">{translate("Pseudo du streamer")}</span>
                <strong data-testid="cards-streamer">{account ? `@${account}` : translate("Compte TikTok non connecté")}</strong>
              </p>
              <p className="field-note">{translate("Les cartes réelles apparaissent avec stats, !stats, !card ou !carte dans le chat.")}</p>
            </section>
            <fieldset className="panel cards-form" disabled={locked}>
              <SettingsGroup title="Disposition et animation">
                {range("x", "Position horizontale", 0.1)}
                {range("y", "Position verticale", 0.1)}
                {range("scale", "Taille de la carte", 0.01)}
                {range("duration", "Durée d’affichage", 0.5, "s")}
                {range("particles", "Nombre de particules", 1, "")}
              </SettingsGroup>
              <SettingsGroup title="Texte · cartes classiques">
                {textControls("textScale", "textColor", "normal")}
                <CheckboxControl
                  label="Adapter la couleur au type de carte"
                  testid="cards-auto-color"
                  checked={settings.textColor === "auto"}
                  onChange={(checked) => setSetting("textColor", checked ? "auto" : TEXT_COLOUR_WHEN_AUTO)}
                />
              </SettingsGroup>
              <SettingsGroup title="Texte · cartes Gold" open={false}>
                {textControls("goldTextScale", "goldTextColor", "gold")}
              </SettingsGroup>
              <SettingsGroup title="Holographisme" open={false}>
                {range("holoLines", "Nombre de lignes brillantes", 1, "")}
                <p className="field-note">{translate("0 masque les lignes. Ces réglages concernent les cartes holographiques classiques et Gold.")}</p>
              </SettingsGroup>
              <SettingsGroup title="Carte Diamond" open={false}>
                {range("diamondFacetIntensity", "Intensité des facettes", 1)}
                {range("diamondFacetSpeed", "Vitesse des facettes", 1)}
                {range("diamondGlow", "Intensité du halo", 1)}
                {textControls("diamondTextScale", "diamondTextColor", "diamond")}
              </SettingsGroup>
              <SettingsGroup title="Carte de test">
                <div className="editor-pair">
                  <SelectControl
                    label="Type de carte"
                    value={preview.type}
                    testid="cards-type"
                    choices={Object.entries(cardTypeLabels).map(([key, label]) => ({ value: key, label }))}
                    onChange={(next) => setChoice("type", next as PreviewChoice["type"])}
                  />
                  <SelectControl
                    label="Bordure"
                    value={preview.border}
                    testid="cards-border"
                    choices={[{ value: "", label: "Bordure d’origine" }, ...cardBorderNames.map((name) => ({ value: name, label: name }))]}
                    onChange={(next) => setChoice("border", next)}
                  />
                </div>
                <div className="cards-checks">
                  {previewFlags.map(([key, label]) => (
                    <CheckboxControl key={key} label={label} testid={`cards-${key}`} checked={preview[key]} onChange={(checked) => setChoice(key, checked)} />
                  ))}
                </div>
                <p className="field-note">
                  {translate("Ces variantes servent à la prévisualisation. Les cartes du live gardent le type et les attributs de chaque viewer.")}
                </p>
              </SettingsGroup>
              <SettingsGroup title="Reprendre un lien existant" open={false}>
                <TextControl
                  label="URL de l’overlay ou de l’éditeur"
                  value={importText}
                  maxLength={4096}
                  placeholder={`https://${OVERLAY_HOST}/overlay?streamer=…`}
                  testid="cards-import-link"
                  onChange={setImportText}
                />
                <button type="button" className="button" data-testid="cards-import" disabled={locked || importText.trim() === ""} onClick={runImport}>
                  {translate("Importer les réglages")}
                </button>
              </SettingsGroup>
            </fieldset>
            <div className="cards-save-row">
              {offerSave && (
                <button type="button" className="button primary" data-testid="cards-save" disabled={locked || saving} onClick={() => void save()}>
                  <Save size={16} aria-hidden="true" />
                  {translate("Enregistrer")}
                </button>
              )}
              <button type="button" className="button" disabled={locked} onClick={reset}>
                <RotateCcw size={16} aria-hidden="true" />
                {translate("Réinitialiser")}
              </button>
              <span className="editor-save-state" role="status">
                {translate(saveStatus)}
              </span>
              {username && <PublicationState />}
            </div>
          </div>
          <div className="editor-side">
            <section className="panel editor-preview">
              <PreviewHeading width={1080} height={1920} />
              <fieldset className="editor-bare" disabled={locked || !ready}>
                <SelectControl
                  label="Carte à prévisualiser"
                  value={variant}
                  testid="cards-preview-variant"
                  choices={variantChoices}
                  onChange={(next) => setVariant(next === "universe" ? "universe" : "viewer")}
                />
              </fieldset>
              <div className="editor-stage cards-stage" ref={stage} style={{ height: 1920 * stageScale }}>
                <iframe
                  ref={frame}
                  src={`cards/preview.html${smokeCards ? "?test=1" : ""}`}
                  title={translate("Prévisualisation des cartes viewers")}
                  allow="autoplay"
                  data-testid="cards-frame"
                  width={1080}
                  height={1920}
                  style={{ transform: `scale(${stageScale})`, left: `calc(50% - ${540 * stageScale}px)` }}
                  onLoad={() => post({ type: "vey:cards:hello" })}
                />
              </div>
              {universe && (
                // Directly below the picture it changes the sound of.
                <fieldset className="editor-bare" disabled={locked || !ready}>
                  <RangeControl
                    label="Volume de la vidéo Univers"
                    value={settings.universeVolume}
                    min={0}
                    max={100}
                    step={1}
                    shown={`${settings.universeVolume} %`}
                    testid="cards-universe-volume"
                    valueTestid="cards-universe-volume-value"
                    onChange={(next) => setSetting("universeVolume", next)}
                  />
                </fieldset>
              )}
              <p className="cards-status" role="status">
                <span className={`cards-dot${connected ? " online" : ""}`} aria-hidden="true" />
                {translate(statusText)}
              </p>
              <button type="button" className="button" data-testid="cards-test" disabled={locked || !ready} onClick={() => post({ type: "vey:cards:test" })}>
                <Play size={16} aria-hidden="true" />
                {translate(universe ? "Relancer la carte Univers" : "Afficher une carte de test")}
              </button>
            </section>
            <section className="panel editor-link">
              <h2>{translate("Lien pour ton logiciel de diffusion")}</h2>
              <div className="overlay-link-actions">
                <button
                  type="button"
                  className="button primary"
                  data-testid="cards-issue"
                  disabled={linkLocked || !desktop}
                  onClick={() => void linkChange("link_issue")}
                >
                  <Link2 size={16} aria-hidden="true" />
                  {translate(linkBusy ? "Vérification…" : active ? "Renouveler le lien" : "Créer mon lien protégé")}
                </button>
                {active && (
                  <button type="button" className="button danger" data-testid="cards-revoke" disabled={linkLocked} onClick={() => void linkChange("link_revoke")}>
                    <ShieldOff size={16} aria-hidden="true" />
                    {translate("Révoquer ce lien")}
                  </button>
                )}
              </div>
              <p className="field-note">{translate("Ajoute une source navigateur dans OBS ou LIVE Studio, de 1080 × 1920 pixels, avec un fond transparent.")}</p>
              <label className="overlay-control">
                <span>{translate("URL de l’overlay")}</span>
                <textarea
                  className="overlay-link-url"
                  readOnly
                  rows={3}
                  value={linkUrl}
                  placeholder={translate("Crée ton lien protégé pour afficher cette URL.")}
                  data-testid="cards-link"
                  onFocus={(event) => event.currentTarget.select()}
                />
              </label>
              <div className="overlay-link-actions">
                <button type="button" className="button" data-testid="cards-copy" disabled={linkLocked || !active} onClick={() => void linkOperation("copy")}>
                  <Copy size={16} aria-hidden="true" />
                  {translate("Copier le lien")}
                </button>
                <button type="button" className="button" disabled={linkLocked || !active} onClick={() => void linkOperation("open")}>
                  <ExternalLink size={16} aria-hidden="true" />
                  {translate("Ouvrir l’overlay")}
                </button>
              </div>
              <p className="field-note">{translate("Les réglages sont enregistrés en ligne. OBS les met à jour automatiquement sans changer le lien.")}</p>
            </section>
          </div>
        </div>
      </section>
    </section>
  );
}
