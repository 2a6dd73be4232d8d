// The follow-alerts editor window: every change saved at once, up to twelve
// pictures, the embedded alert page as a preview, tests in the preview and in
// the live overlay, and the protected link the shell copies itself.
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import { Bell, Copy, ImagePlus, Link2, RefreshCw, RotateCcw, ShieldOff, Trash2, X } from "lucide-react";
import { invokeCommand, isDesktop, type JsonValue } from "../../../app/bridge";
import { translate, useLanguage } from "../../../app/i18n/language";
import { takeOverlayPublication } from "../../../app/studio/overlay-publication";
import { PublicationState } from "../shared/EditorChrome";
import { useTheme } from "../../../app/theme";
import { ErrorBanner, NoticeBanner } from "../../../app/ui/banners";
import { useConfirmation } from "../../../app/ui/confirmation";
import { LatestWriteQueue } from "../shared/latest-write-queue";
import { PreviewHeading, WidthPreviewStage } from "../shared/PreviewStage";
import { isFrameMessage, postToFrame } from "../shared/frame";
import { failureText } from "../shared/settings-model";
import { ColorControl, FontOptions, RangeControl, SelectControl, SettingsGroup, TextControl } from "../shared/controls";
import {
  alertMessage,
  alertParticleLabels,
  enterLabels,
  exitLabels,
  MAX_PICTURES,
  normalizeFollowAlerts,
  randomPictureId,
  readAlertLink,
  readAssets,
  SAMPLE_HANDLE,
  TEST_NAME_PATTERN,
  TEXT_LIMIT,
  TOO_MANY_PICTURES_TEXT,
  validTestName,
  type AlertRangeKey,
  type FollowAlertSettings,
  type PictureAsset,
} from "./follow-alerts-model";
import { snapshotAccount } from "./last-follow-model";
import { prepareAlertPicture } from "./picture";
import { FollowControlsHead, FollowWindowHeading } from "./FollowWindowParts";
import { playFollowExercise, SMOKE_STREAMER, useFollowWindowStart } from "./use-follow-window";
import "../shared/overlay-editors.css";
import "./follows.css";

const PREVIEW_PATH = "/follows/follow-alerts/preview.html";
const DEFAULT_PICTURE = "/follows/follow-alerts/default.png";
const STAGE_WIDTH = 640;
const STAGE_HEIGHT = 440;

type Save = { streamer: string; settings: FollowAlertSettings };
type Action = "copy" | "link_issue" | "link_revoke" | "test" | "clear";

function alertRequest<T = JsonValue>(data: Record<string, unknown>): Promise<T> {
  return invokeCommand<T>("follow_alert_request", { data });
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function FollowAlertsEditor() {
  useLanguage();
  useTheme();
  const desktop = isDesktop();
  const confirm = useConfirmation();
  const [settings, setSettings] = useState<FollowAlertSettings>(() => normalizeFollowAlerts({}));
  const [assets, setAssets] = useState<PictureAsset[]>([]);
  const [link, setLink] = useState("");
  const [streamer, setStreamer] = useState("");
  const [loaded, setLoaded] = useState(!desktop);
  const [saved, setSaved] = useState(!desktop);
  const [busy, setBusy] = useState(false);
  const [closed, setClosed] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [ready, setReady] = useState(false);
  const [testName, setTestName] = useState(SAMPLE_HANDLE);
  const [reloads, setReloads] = useState(0);

  const frame = useRef<HTMLIFrameElement>(null);
  const files = useRef<HTMLInputElement>(null);
  const generation = useRef(0);
  const lock = useRef(false);
  const loadedRef = useRef(!desktop);
  const seenAccount = useRef<string | null>(null);
  const roadStarted = useRef(false);
  const current = useRef({ settings, streamer, assets });
  current.current = { settings, streamer, assets };
  loadedRef.current = loaded;

  const queue = useMemo(
    () => new LatestWriteQueue<Save>((value) => alertRequest({ action: "save", streamer: value.streamer, settings: value.settings }).then(() => undefined)),
    [],
  );

  const loadContext = useCallback(async () => {
    const mine = ++generation.current;
    setError("");
    try {
      const reply = record(await alertRequest({ action: "context" }));
      if (mine !== generation.current) return;
      const name = typeof reply.streamer === "string" ? reply.streamer : "";
      if (seenAccount.current === null) seenAccount.current = name;
      setStreamer(name);
      setSettings(normalizeFollowAlerts(reply.settings));
      setAssets(readAssets(reply.assets));
      setLink(typeof reply.link === "string" ? reply.link : "");
      setLoaded(true);
      setSaved(true);
    } catch (failure) {
      if (mine === generation.current) setError(failureText(failure));
    }
  }, []);

  // Start, and again on "Recharger les réglages".
  const [smoke, smokeRef] = useFollowWindowStart(`${translate("Alertes follows")} · Brindle`, reloads, {
    onEngineEvent: (payload) => onEngineEvent(payload),
    load: loadContext,
    onError: setError,
    onSmokePage: (page) => {
      if (page !== "overlay-road" || roadStarted.current) return;
      // The overlay road's part of this window, once; it waits for the editor itself.
      roadStarted.current = true;
      void import("../overlay-road").then(({ runFollowAlertsRoad }) => runFollowAlertsRoad());
    },
    onUnmount: () => {
      generation.current += 1;
    },
  });

  function onEngineEvent(payload: Record<string, unknown> | null) {
    if (!payload || typeof payload !== "object") return;
    if (payload.kind === "closing") {
      generation.current += 1;
      lock.current = true;
      setClosed(true);
      postToFrame(frame.current, { type: "alert:clear" });
      return;
    }
    if (payload.kind !== "snapshot") return;
    takeOverlayPublication(payload.data);
    const account = smokeRef.current ? SMOKE_STREAMER : snapshotAccount(payload.data).username;
    if (seenAccount.current === null) {
      seenAccount.current = account;
      return;
    }
    if (account === seenAccount.current) return;
    seenAccount.current = account;
    generation.current += 1;
    setLoaded(false);
    setSaved(false);
    setStreamer("");
    setLink("");
    setAssets([]);
    lock.current = false;
    setBusy(false);
    postToFrame(frame.current, { type: "alert:clear" });
    setReloads((count) => count + 1);
  }

  // The self-test's exercise of this window, once, when everything it drives is there.
  const exercised = useRef(false);
  useEffect(() => {
    if (!desktop || !smoke || !ready || !loaded || exercised.current) return;
    exercised.current = true;
    void playFollowExercise("follow-alert:smoke", () =>
      import("../../self-test/follow-editors").then((module) => module.exerciseFollowAlertEditor()),
    );
  }, [desktop, smoke, ready, loaded]);

  // The preview redraws with every change of settings or pictures.
  useEffect(() => {
    if (ready) postToFrame(frame.current, { type: "alert:settings", settings, assets });
  }, [ready, settings, assets]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!isFrameMessage(event, frame.current?.contentWindow ?? null, window.location.origin)) return;
      const data = record(event.data);
      if (data.type === "alert:ready") setReady(true);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  const submit = (next: FollowAlertSettings) => {
    if (!isDesktop()) return;
    const mine = generation.current;
    queue.submit({ streamer: current.current.streamer, settings: next }).then(
      (written) => {
        if (written && mine === generation.current) setSaved(true);
      },
      (failure: unknown) => {
        if (mine === generation.current && current.current.settings === next) setError(failureText(failure));
      },
    );
  };

  const edit = (key: keyof FollowAlertSettings, value: unknown) => {
    if (lock.current || !loadedRef.current) return;
    const next = normalizeFollowAlerts({ ...current.current.settings, [key]: value });
    current.current = { ...current.current, settings: next };
    setSettings(next);
    setSaved(false);
    setError("");
    submit(next);
  };

  const saveAndWait = () => queue.submit({ streamer: current.current.streamer, settings: current.current.settings });

  const importPictures = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const chosen = Array.from(input.files ?? []);
    input.value = "";
    if (lock.current || !loadedRef.current || chosen.length === 0) return;
    const mine = generation.current;
    lock.current = true;
    setBusy(true);
    setError("");
    try {
      if (chosen.length + current.current.settings.images.length > MAX_PICTURES) throw TOO_MANY_PICTURES_TEXT;
      if (isDesktop()) await saveAndWait();
      for (const file of chosen) {
        const picture = await prepareAlertPicture(file);
        if (mine !== generation.current) return;
        if (isDesktop()) {
          const reply = record(
            await alertRequest({ action: "import", streamer: current.current.streamer, settings: current.current.settings, image: picture }),
          );
          if (mine !== generation.current) return;
          const next = normalizeFollowAlerts(reply.settings);
          const nextAssets = readAssets(reply.assets);
          current.current = { ...current.current, settings: next, assets: nextAssets };
          setSettings(next);
          setAssets(nextAssets);
          setSaved(true);
        } else {
          const id = randomPictureId();
          const next = normalizeFollowAlerts({ ...current.current.settings, images: [...current.current.settings.images, id] });
          const nextAssets = [...current.current.assets, { id, ...picture }];
          current.current = { ...current.current, settings: next, assets: nextAssets };
          setSettings(next);
          setAssets(nextAssets);
          setSaved(false);
        }
      }
    } catch (failure) {
      if (mine === generation.current) setError(failureText(failure));
    } finally {
      if (mine === generation.current) {
        lock.current = false;
        setBusy(false);
      }
    }
  };

  const run = async (action: Action) => {
    if (lock.current || !loadedRef.current) return;
    if (action === "clear" || action === "link_revoke") {
      const ok = await confirm(
        action === "clear"
          ? {
              title: translate("Vider la file OBS ?"),
              message: translate("Les alertes en cours et en attente seront effacées des sources OBS ouvertes."),
              confirmLabel: translate("Vider la file"),
            }
          : {
              title: translate("Révoquer ce lien OBS ?"),
              message: translate("Les sources OBS utilisant ce lien ne pourront plus afficher cet overlay. Un nouveau lien devra être copié dans OBS."),
              confirmLabel: translate("Révoquer"),
            },
      );
      if (!ok || lock.current) return;
    }
    const mine = generation.current;
    lock.current = true;
    setBusy(true);
    setError("");
    try {
      await saveAndWait();
      if (mine !== generation.current) return;
      const name = current.current.streamer;
      if (action === "copy") {
        await invokeCommand("copy_follow_alert_link", { link });
        if (mine === generation.current) setNotice("Lien copié.");
      } else if (action === "link_issue" || action === "link_revoke") {
        const reply = await alertRequest({ action, streamer: name });
        if (mine !== generation.current) return;
        setLink(readAlertLink(reply));
        setNotice(action === "link_issue" ? "Lien protégé prêt à copier." : "Lien révoqué.");
      } else if (action === "test") {
        await alertRequest({ action: "test", streamer: name, username: testName });
        if (mine === generation.current) setNotice("Alerte de test envoyée à OBS.");
      } else {
        await alertRequest({ action: "clear", streamer: name });
        if (mine === generation.current) setNotice("File d’alertes vidée.");
      }
    } catch (failure) {
      if (mine === generation.current) setError(failureText(failure));
    } finally {
      if (mine === generation.current) {
        lock.current = false;
        setBusy(false);
      }
    }
  };

  const retry = () => {
    if (loadedRef.current) {
      setError("");
      setSaved(false);
      submit(current.current.settings);
    } else setReloads((count) => count + 1);
  };

  const reload = () => {
    generation.current += 1;
    lock.current = false;
    setBusy(false);
    setLoaded(false);
    setSaved(false);
    setReloads((count) => count + 1);
  };

  const removePicture = async (position: number) => {
    const id = settings.images[position];
    const asset = assets.find((entry) => entry.id === id);
    const name = asset?.name || translate("Image {0}", { 0: String(position + 1) });
    const ok = await confirm({
      title: translate("Retirer cette image ?"),
      message: translate("L’image « {0} » sera retirée des alertes follows. Le fichier d’origine est conservé.", { 0: name }),
    });
    if (!ok) return;
    edit(
      "images",
      current.current.settings.images.filter((entry) => entry !== id),
    );
  };

  const locked = busy || !loaded || closed;
  const testValid = validTestName(testName);
  const range = (key: AlertRangeKey, label: string, min: number, max: number, step = 1, unit = "") => (
    <RangeControl
      label={label}
      value={settings[key]}
      min={min}
      max={max}
      step={step}
      shown={`${settings[key]}${unit}`}
      testid={`alert-${key}`}
      onChange={(value) => edit(key, value)}
    />
  );
  const colour = (key: "textColor" | "borderColor" | "particleColor", label: string) => (
    <ColorControl label={label} value={settings[key]} testid={`alert-${key}`} onChange={(value) => edit(key, value)} />
  );
  const motion = (key: "enter" | "exit", label: string, labels: Readonly<Record<string, string>>) => (
    <SelectControl
      label={label}
      value={settings[key]}
      testid={`alert-${key}`}
      choices={Object.entries(labels).map(([value, text]) => ({ value, label: text }))}
      onChange={(value) => edit(key, value)}
    />
  );
  const chosenAssets = settings.images.map((id) => ({ id, asset: assets.find((entry) => entry.id === id) }));

  return (
    <main className="follow-window" data-testid="alert-editor" data-ready={loaded && ready ? "true" : "false"} data-saved={saved ? "true" : "false"}>
      <FollowWindowHeading
        title="Alertes follows"
        description="Une image et un message personnalisé à chaque nouveau follow."
        icon={<Bell size={22} />}
      />
      {error && (
        <div className="follow-error">
          <ErrorBanner text={error} />
          <button type="button" className="button" onClick={retry} disabled={busy || closed}>
            <RotateCcw size={16} aria-hidden="true" />
            {translate("Réessayer")}
          </button>
          <button type="button" className="button" data-testid="alert-reload" onClick={reload} disabled={busy || closed}>
            <RefreshCw size={16} aria-hidden="true" />
            {translate("Recharger les réglages")}
          </button>
        </div>
      )}
      <NoticeBanner text={notice} onDismiss={() => setNotice("")} />
      <div className="follow-layout">
        <section className="panel follow-controls" aria-label={translate("Paramètres de l’overlay")}>
          <FollowControlsHead title="Message de bienvenue" streamer={streamer} />
          <fieldset className="follow-form" disabled={locked}>
            <p className="field-note">{translate("Le pseudo est ajouté automatiquement entre les deux textes.")}</p>
            <div className="editor-pair">
              <TextControl
                label="Texte avant le pseudo"
                value={settings.before}
                maxLength={TEXT_LIMIT}
                placeholder={translate("Ex. : Bienvenue")}
                testid="alert-before"
                onChange={(value) => edit("before", value)}
              />
              <TextControl
                label="Texte après le pseudo"
                value={settings.after}
                maxLength={TEXT_LIMIT}
                placeholder={translate("Ex. : Merci pour ton follow !")}
                testid="alert-after"
                onChange={(value) => edit("after", value)}
              />
            </div>
            <p className="alert-sample" data-testid="alert-sample">
              {alertMessage(settings, testName || SAMPLE_HANDLE)}
            </p>
            <SettingsGroup title="Images de l’alerte">
              <p className="field-note">{translate("Une image au-dessus du texte. Avec plusieurs images, le choix est aléatoire à chaque follow.")}</p>
              <div className="alert-pictures">
                {chosenAssets.length === 0 ? (
                  <figure className="alert-picture">
                    <img src={DEFAULT_PICTURE} alt={translate("Image de bienvenue par défaut")} />
                    <figcaption>{translate("Image de bienvenue par défaut")}</figcaption>
                  </figure>
                ) : (
                  chosenAssets.map(({ id, asset }, position) => {
                    const label = asset?.name || translate("Image {0}", { 0: String(position + 1) });
                    return (
                      <figure className="alert-picture alert-image-tile" key={id}>
                        {asset ? <img src={asset.src} alt={label} /> : <span className="alert-picture-missing" aria-hidden="true" />}
                        <figcaption title={label}>{label}</figcaption>
                        <button
                          type="button"
                          className="icon-button alert-picture-remove"
                          aria-label={translate("Retirer l’image {0}", { 0: label })}
                          title={translate("Retirer l’image {0}", { 0: label })}
                          data-testid={`alert-remove-${position}`}
                          onClick={() => void removePicture(position)}
                        >
                          <X size={14} aria-hidden="true" />
                        </button>
                      </figure>
                    );
                  })
                )}
              </div>
              <label className={`button alert-upload${locked || settings.images.length >= MAX_PICTURES ? " disabled" : ""}`}>
                <ImagePlus size={16} aria-hidden="true" />
                {translate("Ajouter des images")}
                <input
                  ref={files}
                  type="file"
                  accept="image/png,image/jpeg,image/webp"
                  multiple
                  data-testid="alert-images"
                  disabled={locked || settings.images.length >= MAX_PICTURES}
                  onChange={(event) => void importPictures(event)}
                />
              </label>
              <p className="field-note">{translate("{0}/12 images · PNG, JPEG ou WebP · enregistrées en ligne", { 0: String(settings.images.length) })}</p>
              {range("imageSize", "Taille de l’image", 60, 260, 1, " px")}
              {range("gap", "Espace entre l’image et le texte", 0, 32, 1, " px")}
            </SettingsGroup>
            <SettingsGroup title="Style du texte">
              <SelectControl label="Police d’écriture" value={settings.font} testid="alert-font" onChange={(value) => edit("font", value)}>
                <FontOptions values="id" current={settings.font} />
              </SelectControl>
              {range("fontSize", "Taille du texte", 12, 64, 1, " px")}
              <div className="editor-pair">
                {colour("textColor", "Couleur du texte")}
                {colour("borderColor", "Couleur de la bordure")}
              </div>
              {range("borderWidth", "Épaisseur de la bordure", 0, 6, 0.5, " px")}
            </SettingsGroup>
            <SettingsGroup title="Durée et animations">
              {range("duration", "Temps d’affichage", 1, 30, 0.5, " s")}
              <p className="field-note">{translate("La durée d’affichage commence après l’animation d’entrée.")}</p>
              <div className="editor-pair">
                {motion("enter", "Animation d’entrée", enterLabels)}
                {motion("exit", "Animation de sortie", exitLabels)}
              </div>
              {range("motionDuration", "Durée des animations", 0.1, 2, 0.1, " s")}
            </SettingsGroup>
            <SettingsGroup title="Particules en burst">
              <p className="field-note">{translate("Une seule explosion de particules au début de chaque alerte, synchronisée avec l’animation d’entrée.")}</p>
              <SelectControl
                label="Type de particules"
                value={settings.particlePreset}
                testid="alert-particlePreset"
                choices={Object.entries(alertParticleLabels).map(([value, text]) => ({ value, label: text }))}
                onChange={(value) => edit("particlePreset", value)}
              />
              {settings.particlePreset !== "none" && (
                <>
                  {colour("particleColor", "Couleur des particules")}
                  {range("particleCount", "Nombre de particules", 10, 200, 5)}
                  {range("particleSize", "Taille des particules", 3, 30, 1, " px")}
                  {range("particleSpeed", "Vitesse du burst", 40, 320, 10)}
                  {range("particleDuration", "Durée des particules", 0.3, 3, 0.1, " s")}
                  {range("particleSpread", "Dispersion du burst", 10, 100, 5, " %")}
                  {range("particleOpacity", "Opacité des particules", 0, 1, 0.05)}
                  <p className="field-note">
                    {translate("Les particules s’arrêtent à la fin de l’alerte. Les confettis mélangent la couleur choisie à d’autres couleurs.")}
                  </p>
                </>
              )}
            </SettingsGroup>
          </fieldset>
          <p className="editor-save-state" role="status">
            {translate(saved ? "Réglages enregistrés automatiquement" : "Enregistrement automatique…")}
          </p>
          {streamer && <PublicationState />}
        </section>
        <div className="editor-side">
          <section className="panel editor-preview">
            <PreviewHeading width={STAGE_WIDTH} height={STAGE_HEIGHT} />
            <WidthPreviewStage
              frameRef={frame}
              src={PREVIEW_PATH}
              title="Aperçu des alertes follows"
              testid="alert-frame"
              width={STAGE_WIDTH}
              height={STAGE_HEIGHT}
              onLoad={() => setReady(true)}
            />
            <div className="follow-preview-tools">
              <TextControl label="Pseudo de test" value={testName} maxLength={64} pattern={TEST_NAME_PATTERN} testid="alert-username" onChange={setTestName} />
              <button
                type="button"
                className="button primary"
                data-testid="alert-test"
                disabled={!ready || !testValid}
                onClick={() => {
                  postToFrame(frame.current, { type: "alert:clear" });
                  postToFrame(frame.current, { type: "alert:test", username: testName });
                }}
              >
                {translate("Tester l’aperçu")}
              </button>
              <button type="button" className="button" data-testid="alert-clear-preview" onClick={() => postToFrame(frame.current, { type: "alert:clear" })}>
                {translate("Masquer")}
              </button>
            </div>
            <p className="field-note">{translate("Les follows successifs sont affichés un par un, dans l’ordre.")}</p>
          </section>
          <section className="panel editor-link">
            <h2>{translate("Lien OBS permanent")}</h2>
            <p className="muted">{translate("Ajoute une source navigateur de 640 × 440 dans OBS ou LIVE Studio. Le fond de l’overlay est transparent.")}</p>
            <textarea
              className="overlay-link-url"
              readOnly
              rows={3}
              value={link}
              aria-label={translate("Lien OBS permanent")}
              data-testid="alert-link"
              onFocus={(event) => event.currentTarget.select()}
            />
            <div className="overlay-link-actions">
              <button type="button" className="button primary" data-testid="alert-copy" disabled={locked || !link} onClick={() => void run("copy")}>
                <Copy size={16} aria-hidden="true" />
                {translate("Copier le lien")}
              </button>
              <button type="button" className="button" data-testid="alert-test-obs" disabled={locked || !link || !testValid} onClick={() => void run("test")}>
                <Bell size={16} aria-hidden="true" />
                {translate("Tester dans OBS")}
              </button>
              <button type="button" className="button" data-testid="alert-clear-obs" disabled={locked || !link} onClick={() => void run("clear")}>
                <Trash2 size={16} aria-hidden="true" />
                {translate("Vider la file OBS")}
              </button>
            </div>
            <p className="field-note">
              {translate(
                "Tes images et réglages sont enregistrés sur le serveur. Le lien reste identique quand tu personnalises l’overlay ; les sources OBS ouvertes se mettent à jour automatiquement.",
              )}
            </p>
            <div className="overlay-link-actions">
              <button type="button" className="button" data-testid="alert-renew" disabled={locked} onClick={() => void run("link_issue")}>
                <Link2 size={16} aria-hidden="true" />
                {translate(link ? "Renouveler le lien" : "Créer mon lien protégé")}
              </button>
              <button type="button" className="button danger" data-testid="alert-revoke" disabled={locked || !link} onClick={() => void run("link_revoke")}>
                <ShieldOff size={16} aria-hidden="true" />
                {translate("Révoquer")}
              </button>
            </div>
            <p className="field-note">
              {translate(
                "Le renouvellement ou la révocation coupe l’ancien lien. Le lien OBS permet uniquement d’afficher ton overlay, jamais de modifier tes réglages.",
              )}
            </p>
          </section>
        </div>
      </div>
    </main>
  );
}
