// The last-follow editor window: settings saved 400 ms after the last change,
// the embedded last-follow page as a live preview, and the protected link.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Copy, KeyRound, Link2, RefreshCw, ShieldOff, UserPlus } from "lucide-react";
import { invokeCommand, isDesktop, type JsonValue } from "../../../app/bridge";
import { OVERLAY_HOST } from "../../../app/deployment";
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
  avatarMotions,
  editLastFollow,
  followStatusText,
  lastFollowLinkUrl,
  lastFollowParticles,
  normalizeLastFollow,
  readLastFollowLink,
  sameSettings,
  snapshotAccount,
  textMotions,
  TITLE_LIMIT,
  type LastFollowLink,
  type LastFollowRangeKey,
  type LastFollowSettings,
} from "./last-follow-model";
import { FollowControlsHead, FollowWindowHeading } from "./FollowWindowParts";
import { playFollowExercise, SMOKE_STREAMER, useFollowWindowStart } from "./use-follow-window";
import "../shared/overlay-editors.css";
import "./follows.css";

const SAVE_DELAY_MS = 400;
const PREVIEW_PATH = "/follows/last-follow/preview.html";
const STAGE_WIDTH = 640;
const STAGE_HEIGHT = 440;

type Save = { streamer: string; settings: LastFollowSettings };

function followRequest<T = JsonValue>(data: Record<string, unknown>): Promise<T> {
  return invokeCommand<T>("follow_request", { data });
}

export function LastFollowEditor() {
  useLanguage();
  useTheme();
  const desktop = isDesktop();
  const confirm = useConfirmation();
  const [settings, setSettings] = useState<LastFollowSettings>(() => normalizeLastFollow({}));
  const [streamer, setStreamer] = useState("");
  const [access, setAccess] = useState<LastFollowLink | null>(null);
  const [loaded, setLoaded] = useState(!desktop);
  const [ready, setReady] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [saved, setSaved] = useState(false);
  const [status, setStatus] = useState("Aperçu de démonstration");
  const [closing, setClosing] = useState(false);
  const [reloads, setReloads] = useState(0);

  const frame = useRef<HTMLIFrameElement>(null);
  const generation = useRef(0);
  const changes = useRef(0);
  const linkAction = useRef<number | null>(null);
  const closingRef = useRef(false);
  const open = useRef(true);
  const known = useRef<{ streamer: string; id: string | null }>({ streamer: "", id: null });
  // The account of the last snapshot: an account change is judged against
  // it, not against what the context named, so that a context that
  // disagrees with the snapshots costs one reload, not one per snapshot.
  const lastSeen = useRef<{ streamer: string; id: string | null } | null>(null);
  const current = useRef({ settings, streamer });
  current.current = { settings, streamer };

  const queue = useMemo(
    () => new LatestWriteQueue<Save>((value) => followRequest({ action: "save", streamer: value.streamer, settings: value.settings }).then(() => undefined)),
    [],
  );

  const linkUrl = lastFollowLinkUrl(OVERLAY_HOST, streamer, access, Date.now());

  const loadContext = useCallback(async () => {
    if (!isDesktop() || closingRef.current) return;
    setLoaded(false);
    setError("");
    setAccess(null);
    setSaved(false);
    const mine = ++generation.current;
    linkAction.current = null;
    setBusy(false);
    try {
      const reply = await followRequest<Record<string, unknown> | null>({ action: "context" });
      if (mine !== generation.current) return;
      const data = reply ?? {};
      const name = typeof data.streamer === "string" ? data.streamer : "";
      const id = data.account_id;
      known.current = { streamer: name, id: typeof id === "string" ? id : typeof id === "number" ? String(id) : null };
      setStreamer(name);
      setSettings(normalizeLastFollow(data.settings));
      setLoaded(true);
      const link = await followRequest(name ? { action: "link_context", streamer: name } : { action: "link_context" });
      if (mine !== generation.current) return;
      setAccess(readLastFollowLink(link));
    } catch (failure) {
      if (mine !== generation.current) return;
      setLoaded(false);
      setError(failureText(failure));
    }
  }, []);

  // Start, and again on "Recharger les réglages".
  const [smoke, smokeRef] = useFollowWindowStart(translate("Last follow · Brindle"), reloads, {
    onEngineEvent: (payload) => onEngineEvent(payload),
    load: loadContext,
    onError: setError,
    onUnmount: () => {
      open.current = false;
      generation.current += 1;
    },
  });

  function onEngineEvent(payload: Record<string, unknown> | null) {
    if (!payload || typeof payload !== "object") return;
    if (payload.kind === "closing") {
      closingRef.current = true;
      setClosing(true);
      generation.current += 1;
      changes.current += 1;
      setBusy(true);
      setAccess(null);
      postToFrame(frame.current, { type: "follow:clear" });
      return;
    }
    if (payload.kind !== "snapshot" || closingRef.current) return;
    takeOverlayPublication(payload.data);
    const account = snapshotAccount(payload.data);
    const expected = smokeRef.current ? SMOKE_STREAMER : account.username;
    const before = lastSeen.current ?? known.current;
    lastSeen.current = { streamer: expected, id: account.id };
    if (expected === before.streamer && account.id === before.id) return;
    const hadStreamer = known.current.streamer !== "";
    known.current = { streamer: expected, id: account.id };
    setStreamer("");
    setAccess(null);
    if (hadStreamer) postToFrame(frame.current, { type: "follow:clear" });
    void loadContext();
  }

  // Automatic save, 400 ms after the last change.
  useEffect(() => {
    if (!desktop || !loaded || !streamer || closingRef.current) return;
    setSaved(false);
    if (settings.title.trim() === "") return;
    const mine = generation.current;
    const change = changes.current;
    const timer = setTimeout(() => {
      queue.submit({ streamer, settings }).then(
        () => {
          if (open.current && mine === generation.current && change === changes.current) setSaved(true);
        },
        (failure: unknown) => {
          if (open.current && mine === generation.current && change === changes.current) setError(failureText(failure));
        },
      );
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [desktop, loaded, streamer, settings, queue]);

  // The self-test's exercise of this window, once, when everything it drives is there.
  const exercised = useRef(false);
  useEffect(() => {
    if (!desktop || !smoke || !ready || !loaded || !streamer || exercised.current) return;
    exercised.current = true;
    void playFollowExercise("follow:smoke", () => import("../../self-test/follow-editors").then((module) => module.exerciseFollowEditor()));
  }, [desktop, smoke, ready, loaded, streamer]);

  // The preview follows the settings and, outside the self-test, the live link.
  useEffect(() => {
    if (ready) postToFrame(frame.current, { type: "follow:settings", settings });
  }, [ready, settings]);
  useEffect(() => {
    if (ready && access && linkUrl && !smoke) postToFrame(frame.current, { type: "follow:connect", streamer, token: access.token });
  }, [ready, access, linkUrl, smoke, streamer]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!isFrameMessage(event, frame.current?.contentWindow ?? null, window.location.origin)) return;
      const data = event.data as Record<string, unknown> | null;
      if (!data || typeof data !== "object") return;
      if (data.type === "follow:ready") setReady(true);
      else if (data.type === "follow:status") setStatus(followStatusText(data));
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  const edit = (key: keyof LastFollowSettings, value: unknown) => {
    if (closingRef.current) return;
    const next = editLastFollow(current.current.settings, key, value);
    if (sameSettings(next, current.current.settings)) return;
    changes.current += 1;
    setSettings(next);
  };

  const saveNow = async () => {
    const { settings: value, streamer: name } = current.current;
    await queue.submit({ streamer: name, settings: value });
  };

  const runLinkAction = async (action: "link_issue" | "link_revoke") => {
    const mine = generation.current;
    if (closingRef.current || linkAction.current === mine) return;
    if (action === "link_revoke") {
      const ok = await confirm({
        title: translate("Révoquer ce lien OBS ?"),
        message: translate("Les sources OBS utilisant ce lien ne pourront plus afficher cet overlay. Un nouveau lien devra être copié dans OBS."),
        confirmLabel: translate("Révoquer"),
      });
      if (!ok || mine !== generation.current || closingRef.current) return;
    }
    linkAction.current = mine;
    setBusy(true);
    setError("");
    setNotice("");
    try {
      await saveNow();
      const reply = await followRequest({ action, streamer: current.current.streamer });
      if (mine !== generation.current || closingRef.current) return;
      setAccess(readLastFollowLink(reply));
      if (action === "link_issue") setNotice("Lien protégé prêt à copier.");
      else {
        setNotice("Lien révoqué.");
        postToFrame(frame.current, { type: "follow:clear" });
      }
    } catch (failure) {
      if (mine === generation.current && !closingRef.current) setError(failureText(failure));
    } finally {
      if (mine === generation.current && !closingRef.current) {
        linkAction.current = null;
        setBusy(false);
      }
    }
  };

  const copy = async () => {
    if (closingRef.current) return;
    setError("");
    try {
      await saveNow();
      await invokeCommand("overlay_link", { action: "copy", link: linkUrl });
      setNotice("Lien copié.");
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const reload = () => {
    setReloads((count) => count + 1);
  };

  const locked = !loaded || closing;
  const range = (key: LastFollowRangeKey, label: string, min: number, max: number, step = 1) => (
    <RangeControl
      label={label}
      value={settings[key]}
      min={min}
      max={max}
      step={step}
      shown={String(settings[key])}
      testid={`follow-${key}`}
      onChange={(value) => edit(key, value)}
    />
  );
  const colour = (key: keyof LastFollowSettings, label: string) => (
    <ColorControl label={label} value={String(settings[key])} testid={`follow-${key}`} onChange={(value) => edit(key, value)} />
  );
  const choice = (key: keyof LastFollowSettings, label: string, labels: Readonly<Record<string, string>>) => (
    <SelectControl
      label={label}
      value={String(settings[key])}
      testid={`follow-${key}`}
      choices={Object.entries(labels).map(([value, text]) => ({ value, label: text }))}
      onChange={(value) => edit(key, value)}
    />
  );
  const saveState = saved ? "Réglages enregistrés automatiquement" : streamer ? "Enregistrement automatique…" : "Connecte ton compte pour enregistrer";

  return (
    <main className="follow-window" data-testid="follow-editor" data-ready={ready && loaded ? "true" : "false"} data-saved={saved ? "true" : "false"}>
      <FollowWindowHeading
        title="Last follow"
        description="La photo et le pseudo de ton dernier follower, dans ton live."
        icon={<UserPlus size={22} />}
      />
      {error && (
        <div className="follow-error">
          <ErrorBanner text={error} />
          <button type="button" className="button" onClick={reload} disabled={closing}>
            <RefreshCw size={16} aria-hidden="true" />
            {translate("Recharger les réglages")}
          </button>
        </div>
      )}
      <NoticeBanner text={notice} onDismiss={() => setNotice("")} />
      <div className="follow-layout">
        <section className="panel follow-controls" aria-label={translate("Paramètres de l’overlay")}>
          <FollowControlsHead title="Personnaliser" streamer={streamer} streamerTestid="follow-streamer" />
          <fieldset className="follow-form" disabled={locked}>
            <SettingsGroup title="Titre">
              <TextControl label="Texte" value={settings.title} maxLength={TITLE_LIMIT} testid="follow-title" onChange={(value) => edit("title", value)} />
              <SelectControl label="Police du titre" value={settings.titleFont} testid="follow-font" onChange={(value) => edit("titleFont", value)}>
                <FontOptions values="id" current={settings.titleFont} />
              </SelectControl>
              {range("titleSize", "Taille du titre", 16, 90)}
              <div className="editor-pair">
                {colour("titleColor", "Texte")}
                {colour("titleBorderColor", "Contour")}
              </div>
              {range("titleBorderWidth", "Épaisseur du contour (px)", 0, 5, 0.5)}
              {choice("titleMotion", "Animation", textMotions)}
              {settings.titleMotion !== "none" && range("titleDuration", "Durée du cycle (s)", 0.5, 8, 0.1)}
            </SettingsGroup>
            <SettingsGroup title="Pseudo">
              <SelectControl label="Police du pseudo" value={settings.nameFont} testid="follow-nameFont" onChange={(value) => edit("nameFont", value)}>
                <FontOptions values="id" current={settings.nameFont} />
              </SelectControl>
              {range("nameSize", "Taille du pseudo", 14, 80)}
              <div className="editor-pair">
                {colour("nameColor", "Texte")}
                {colour("nameBorderColor", "Contour")}
              </div>
              {range("nameBorderWidth", "Épaisseur du contour (px)", 0, 5, 0.5)}
              {choice("nameMotion", "Animation", textMotions)}
              {settings.nameMotion !== "none" && range("nameDuration", "Durée du cycle (s)", 0.5, 8, 0.1)}
            </SettingsGroup>
            <SettingsGroup title="Photo de profil">
              {range("avatarSize", "Taille de la photo", 40, 240)}
              {colour("ringColor", "Couleur de la bordure")}
              {range("ringWidth", "Épaisseur de la bordure (px)", 0, 12)}
              {choice("avatarMotion", "Animation", avatarMotions)}
              {settings.avatarMotion !== "none" && range("avatarDuration", "Durée du cycle (s)", 0.5, 12, 0.1)}
            </SettingsGroup>
            <SettingsGroup title="Particules en arrière-plan" open={false}>
              {choice("particlePreset", "Style de particules", lastFollowParticles)}
              {settings.particlePreset !== "none" && (
                <>
                  {colour("particleColor", "Couleur")}
                  {range("particleCount", "Nombre de particules", 0, 150)}
                  {range("particleSize", "Taille (px)", 1, 12)}
                  {range("particleSpeed", "Vitesse (px/s)", 5, 80)}
                  {range("particleOpacity", "Opacité", 0, 1, 0.05)}
                  {range("particleSpread", "Dispersion (%)", 20, 100)}
                </>
              )}
            </SettingsGroup>
            <SettingsGroup title="Position et échelle" open={false}>
              {range("x", "Position horizontale (%)", 0, 100)}
              {range("y", "Position verticale (%)", 0, 100)}
              {range("scale", "Échelle", 0.4, 2, 0.05)}
            </SettingsGroup>
          </fieldset>
          <p className="editor-save-state" role="status">
            {translate(saveState)}
          </p>
          {streamer && <PublicationState />}
        </section>
        <div className="editor-side">
          <section className="panel editor-preview">
            <PreviewHeading width={STAGE_WIDTH} height={STAGE_HEIGHT} />
            <WidthPreviewStage
              frameRef={frame}
              src={PREVIEW_PATH}
              title="Aperçu de l’overlay Last follow"
              testid="follow-frame"
              width={STAGE_WIDTH}
              height={STAGE_HEIGHT}
              background={settings.previewBackground}
              onLoad={() => setReady(true)}
            />
            <p className="follow-status" role="status">
              {translate(status)}
            </p>
            <div className="follow-preview-tools">
              <fieldset className="editor-bare" disabled={locked}>
                {colour("previewBackground", "Fond de l’aperçu")}
              </fieldset>
              <button type="button" className="button" data-testid="follow-test" onClick={() => postToFrame(frame.current, { type: "follow:test" })}>
                {translate("Afficher un follow de test")}
              </button>
              <button type="button" className="button" data-testid="follow-clear" onClick={() => postToFrame(frame.current, { type: "follow:clear" })}>
                {translate("Aucun follow")}
              </button>
            </div>
          </section>
          <section className="panel editor-link">
            <h2>
              <KeyRound size={18} aria-hidden="true" /> {translate("Ton lien protégé")}
            </h2>
            <p className="muted">{translate("Ajoute une source navigateur de 640 × 440 dans OBS ou LIVE Studio. Le fond de l’overlay est transparent.")}</p>
            <textarea
              className="overlay-link-url"
              readOnly
              rows={3}
              value={linkUrl}
              aria-label={translate("Lien protégé Last follow")}
              placeholder={translate("Connecte ton compte puis crée ton lien protégé.")}
              data-testid="follow-link"
              onFocus={(event) => event.currentTarget.select()}
            />
            <div className="overlay-link-actions">
              <button
                type="button"
                className="button primary"
                data-testid="follow-issue"
                disabled={busy || !streamer || !desktop}
                onClick={() => void runLinkAction("link_issue")}
              >
                <Link2 size={16} aria-hidden="true" />
                {translate(access ? "Renouveler le lien" : "Créer mon lien protégé")}
              </button>
              <button type="button" className="button" data-testid="follow-copy" disabled={!linkUrl || busy || !desktop} onClick={() => void copy()}>
                <Copy size={16} aria-hidden="true" />
                {translate("Copier")}
              </button>
              <button
                type="button"
                className="button danger"
                data-testid="follow-revoke"
                disabled={!access || busy || !desktop}
                onClick={() => void runLinkAction("link_revoke")}
              >
                <ShieldOff size={16} aria-hidden="true" />
                {translate("Révoquer")}
              </button>
            </div>
            <p className="field-note">{translate("Les réglages sont enregistrés en ligne. OBS les met à jour automatiquement sans changer le lien.")}</p>
          </section>
        </div>
      </div>
    </main>
  );
}
