// "Interactions": the streamer's interaction profiles and their actions. The
// page stays mounted while other pages are shown, so its automatic save and its
// profile selector on "Mon live" keep working everywhere. Requests other than
// the save go through one runner, one at a time; the rows being edited live in
// the autosave store, which the engine's replies never overwrite while edits
// are pending.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { ChevronDown, Gamepad2, LoaderCircle, Square, Zap } from "lucide-react";
import { engineRequest, invokeCommand, simulationRequest } from "../../app/bridge";
import { currentLanguage, singular, translate } from "../../app/i18n/language";
import { registerPendingSave } from "../../app/pending-saves";
import { failureText } from "../../app/studio/useStudioModel";
import { useConfirmation } from "../../app/ui/confirmation";
import { InteractionAutosave, type AutosaveView } from "./autosave";
import { ActionList } from "./ActionList";
import { ActionEditor } from "./editor/ActionEditor";
import { applyBulkChange } from "./editor/bulk";
import { BulkEditor } from "./editor/BulkEditor";
import { GiftCatalogBar } from "./editor/GiftCatalogBar";
import { useGiftCatalog } from "./editor/gift-catalog";
import { ImportReviewDialog } from "./import/ImportReviewDialog";
import {
  canAddCustomRow,
  canAddNativeAction,
  isAddedNativeAction,
  isGameProfile,
  isNativeRow,
  LIMITS,
  nativeEffects,
  newCustomRow,
  newNativeAction,
  patchRowOverlay,
  rowConfirmName,
  showRowText,
} from "./model";
import { requestOverlayProfiles } from "./overlay-profiles";
import { moveRow } from "./reorder";
import type { GameImportPreview, ImportMode, InteractionRow, InteractionsModel } from "./types";
import "./interactions.css";

export interface LinkedActionRequest {
  profileId: string;
  actionId: string;
  requestId: string;
}

export interface InteractionsPageProps {
  value: InteractionsModel;
  desktop: boolean;
  disabled: boolean;
  visible: boolean;
  simulationActive: boolean;
  onChange(model: InteractionsModel): void;
  onError(text: string): void;
  onNotice(text: string): void;
  liveProfileTarget: Element | null;
  overlayAvailable: boolean;
  overlayLoading: boolean;
  onOpenOverlay(profileId: string): void;
  overlayTarget?: LinkedActionRequest | null;
}

type NamingMode = "create" | "duplicate" | "rename";
const NAMING_LABELS: Readonly<Record<NamingMode, string>> = {
  create: "Nouveau profil",
  duplicate: "Copie du profil",
  rename: "Renommer le profil",
};

export const LINKED_ACTION_MISSING = "L’action liée est introuvable. Le bloc et ses réglages sont conservés.";
const IMPORT_NOTICES: Readonly<Record<ImportMode, string>> = {
  update: "Profil « {0} » mis à jour. L’ancienne version a été sauvegardée.",
  merge: "Profil « {0} » créé avec les interactions du jeu et du profil custom.",
  new: "Profil « {0} » importé.",
};

export const LINKED_ACTION_UNSAVED = "Corrige ou annule les modifications non enregistrées, puis réessaie d’ouvrir l’action liée.";

interface Selection {
  profile: string;
  indices: number[];
}

type FileAction = "import" | "export" | "sound";

function effectiveSelection(selection: Selection, profile: string, count: number): number[] {
  if (selection.profile !== profile) return count > 0 ? [0] : [];
  return selection.indices.filter((index) => Number.isInteger(index) && index >= 0 && index < count);
}

function saveStatus(hasProfile: boolean, view: AutosaveView): { state: string; text: string } {
  if (!hasProfile) return { state: "idle", text: "Aucun profil" };
  if (view.error) return { state: "error", text: "Échec de la sauvegarde automatique" };
  if (view.dirty || view.saving) return { state: "saving", text: "Enregistrement automatique…" };
  return { state: "saved", text: "Modifications enregistrées automatiquement" };
}

function isModel(value: unknown): value is InteractionsModel {
  return typeof value === "object" && value !== null && Array.isArray((value as { rows?: unknown }).rows);
}

function isGamePreview(value: unknown): value is GameImportPreview {
  return typeof value === "object" && value !== null && (value as { kind?: unknown }).kind === "game";
}

export function InteractionsPage(props: InteractionsPageProps) {
  const { value, desktop, disabled, visible } = props;
  const ask = useConfirmation();

  // The latest inputs, for replies that settle after the render they started in.
  const latest = useRef(props);
  latest.current = props;
  const present = useRef(true);
  useEffect(() => {
    present.current = true;
    return () => {
      present.current = false;
    };
  }, []);

  const store = useMemo(
    () =>
      new InteractionAutosave(
        {
          canSave: () => latest.current.desktop,
          save: (profile, rows) => engineRequest<InteractionsModel>({ operation: "interactions", data: { action: "save", profile, rows } }),
        },
        value,
      ),
    // One store per page instance: later models reach it through `receive`.
    [],
  );
  const view = useSyncExternalStore(store.subscribe, store.getView, store.getView);

  useEffect(
    () =>
      store.attach({
        onChange: (model) => latest.current.onChange(model),
        onError: (text) => latest.current.onError(text),
      }),
    [store],
  );
  useEffect(() => store.receive(value), [store, value]);
  useEffect(() => registerPendingSave(() => store.flush()), [store]);

  const selected = value.selected ?? "";
  const hasProfile = selected !== "";
  const gameProfile = isGameProfile(value);
  const rows = view.profile === selected ? view.rows : Array.isArray(value.rows) ? value.rows : [];
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  // Selection, reset to the first row whenever the selected profile changes.
  const [selection, setSelection] = useState<Selection>({ profile: selected, indices: [0] });
  const effective = effectiveSelection(selection, selected, rows.length);
  const current = effective.length > 0 ? effective[effective.length - 1] : 0;
  useEffect(() => {
    setSelection((now) => (now.profile === selected ? now : { profile: selected, indices: [0] }));
  }, [selected]);
  const select = useCallback((indices: number[]) => setSelection({ profile: latest.current.value.selected ?? "", indices }), []);

  const [naming, setNaming] = useState<{ mode: NamingMode; text: string } | null>(null);
  const [preview, setPreview] = useState<GameImportPreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [triggering, setTriggering] = useState<number | null>(null);
  const runnerBusy = useRef(false);
  const [gamePanelOpen, setGamePanelOpen] = useState(false);
  useEffect(() => setGamePanelOpen(false), [selected]);
  const [openingLink, setOpeningLink] = useState<string | null>(null);
  const [editorKey, setEditorKey] = useState(0);

  const catalog = useGiftCatalog({ visible, desktop, region: value.region ?? "" });

  const pageLocked = disabled || busy || openingLink !== null;
  const editingLocked = pageLocked || !desktop || view.saving;
  const unsaved = view.dirty;
  const reorderAllowed = !pageLocked && desktop && visible && view.profile === selected;

  // --- Runner: one request at a time -------------------------------------------------

  const runInteractions = useCallback(async (data: Record<string, unknown>, after?: (reply: InteractionsModel) => void) => {
    if (runnerBusy.current) return;
    runnerBusy.current = true;
    const { onError, onNotice } = latest.current;
    onError("");
    onNotice("");
    setBusy(true);
    try {
      const reply = await engineRequest<InteractionsModel>({ operation: "interactions", data });
      if (!present.current) return;
      latest.current.onChange(reply);
      setNaming(null);
      after?.(reply);
    } catch (failure) {
      if (present.current) latest.current.onError(failureText(failure));
    } finally {
      runnerBusy.current = false;
      if (present.current) setBusy(false);
    }
  }, []);

  const runFile = useCallback(async (action: FileAction, then: (result: unknown) => void) => {
    if (runnerBusy.current) return;
    runnerBusy.current = true;
    const { onError, onNotice } = latest.current;
    onError("");
    onNotice("");
    setBusy(true);
    try {
      const result = await invokeCommand<unknown>("interaction_file", { action, language: currentLanguage() });
      if (!present.current || result === null || result === undefined) return;
      then(result);
    } catch (failure) {
      if (present.current) latest.current.onError(failureText(failure));
    } finally {
      runnerBusy.current = false;
      if (present.current) setBusy(false);
    }
  }, []);

  const chooseProfile = (name: string) => void runInteractions({ action: "select", name });

  const importProfile = () =>
    void runFile("import", (result) => {
      if (isGamePreview(result)) {
        setNaming(null);
        setPreview(result);
        return;
      }
      if (!isModel(result)) return;
      latest.current.onChange(result);
      if (result.profileKind === "tikfinity") {
        latest.current.onNotice(
          "Profil TikFinity importé : webhooks prêts. Les actions sans événement restent désactivées jusqu’à leur configuration.",
        );
      }
    });

  const exportProfile = () => {
    const game = gameProfile;
    void runFile("export", () => {
      latest.current.onNotice(game ? "Profil de jeu exporté avec son fichier complémentaire et ses sons." : "Profil exporté avec ses sons.");
    });
  };

  const chooseSound = useCallback(() => {
    const profile = latest.current.value.selected;
    const wanted = effectiveSelection(selection, profile, rowsRef.current.length);
    const key = JSON.stringify(wanted);
    void runFile("sound", (result) => {
      if (typeof result !== "string") return;
      const now = effectiveSelection(selectionRef.current, latest.current.value.selected, rowsRef.current.length);
      if (latest.current.value.selected !== profile || JSON.stringify(now) !== key || store.getView().profile !== profile) return;
      store.edit((list) => list.map((row, index) => (wanted.includes(index) ? { ...row, sound: result } : row)));
    });
  }, [runFile, selection, store]);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  const testRow = useCallback(() => {
    const row = rowsRef.current[current];
    if (!row) return;
    void runInteractions({ action: "test", row }, () => {
      latest.current.onNotice(row.webhook ? "Test webhook dans 3 secondes." : "Test dans 3 secondes : place ton jeu au premier plan.");
    });
  }, [current, runInteractions]);

  const simulate = async (index: number) => {
    if (runnerBusy.current) return;
    runnerBusy.current = true;
    latest.current.onError("");
    setTriggering(index);
    try {
      await simulationRequest({ action: "trigger", index, profile: selected });
    } catch (failure) {
      if (present.current) latest.current.onError(failureText(failure));
    } finally {
      runnerBusy.current = false;
      if (present.current) setTriggering(null);
    }
  };

  // --- Row edits --------------------------------------------------------------------

  // The editors' changes: a patch for every selected row, the current row
  // replaced whole, or one bulk field for the selection the editor was opened with.
  const updateSelected = (patch: Partial<InteractionRow>) => {
    const indices = effective;
    store.edit((list) => list.map((row, index) => (indices.includes(index) ? { ...row, ...patch } : row)));
  };

  const replaceCurrent = (next: InteractionRow) => {
    const index = current;
    store.edit((list) => list.map((row, i) => (i === index ? next : row)));
  };

  const bulkChange = (profile: string, indices: number[]) => (fieldId: string, fieldValue: unknown) => {
    const now = effectiveSelection(selectionRef.current, latest.current.value.selected, rowsRef.current.length);
    if (latest.current.value.selected !== profile || store.getView().profile !== profile || JSON.stringify(now) !== JSON.stringify(indices)) return;
    store.edit((list) => applyBulkChange(list, indices, fieldId, fieldValue));
  };

  const addCustom = () => {
    const index = rows.length;
    store.edit((list) => [...list, newCustomRow()]);
    select([index]);
  };

  const addNative = () => {
    const list = rowsRef.current;
    const currentRow = list[current];
    const effect = currentRow && isNativeRow(currentRow) && !isAddedNativeAction(currentRow) ? currentRow : nativeEffects(list)[0];
    if (!effect) return;
    const firstCustom = list.findIndex((row) => !row.nativeId);
    const at = firstCustom === -1 ? list.length : firstCustom;
    const added = newNativeAction(effect);
    store.edit((rowsNow) => [...rowsNow.slice(0, at), added, ...rowsNow.slice(at)]);
    select([at]);
  };

  const toggleOverlay = (index: number, enabled: boolean) => {
    store.edit((list) => list.map((row, i) => (i === index ? patchRowOverlay(row, { enabled }) : row)));
  };

  const listRef = useRef<HTMLDivElement>(null);
  const move = (from: number, to: number) => {
    const before = JSON.stringify(rowsRef.current);
    const profile = selected;
    const moved = moveRow(rowsRef.current, effective, from, to);
    if (!moved) return;
    store.edit((list) => (JSON.stringify(list) === before ? moved.rows : list));
    if (JSON.stringify(store.getView().rows) !== JSON.stringify(moved.rows)) return;
    select(moved.selection);
    requestAnimationFrame(() => {
      if (latest.current.value.selected !== profile || !latest.current.visible) return;
      listRef.current?.querySelector<HTMLElement>(`[data-interaction-index="${moved.index}"] .interaction-row`)?.focus({ preventScroll: true });
    });
  };

  const onSelectRow = (index: number, additive: boolean) => {
    if (!additive) {
      select([index]);
      return;
    }
    select(effective.includes(index) ? effective.filter((entry) => entry !== index) : [...effective, index]);
  };

  const deleteAction = async () => {
    const index = current;
    const row = rowsRef.current[index];
    if (!row) return;
    const profile = selected;
    const signature = JSON.stringify(row);
    const confirmed = await ask({
      title: translate("Supprimer cette action ?"),
      message: translate("L’action « {0} » sera supprimée du profil « {1} ».", {
        0: showRowText(rowConfirmName(row, index), translate),
        1: profile,
      }),
    });
    if (!confirmed || !present.current) return;
    if (latest.current.value.selected !== profile || !latest.current.visible || store.getView().profile !== profile) return;
    if (JSON.stringify(rowsRef.current[index]) !== signature) return;
    store.edit((list) => (JSON.stringify(list[index]) === signature ? list.filter((_, i) => i !== index) : list));
    select([Math.max(0, index - 1)]);
  };

  const deleteProfile = async () => {
    const profile = selected;
    const confirmed = await ask({
      title: translate("Supprimer le profil ?"),
      message: translate("Le profil « {0} » et ses {1} actions seront supprimés. Cette opération est définitive.", {
        0: profile,
        1: rowsRef.current.length,
      }),
    });
    if (!confirmed || !present.current) return;
    if (latest.current.value.selected !== profile || !latest.current.visible) return;
    void runInteractions({ action: "delete" });
  };

  const openNaming = (mode: NamingMode) => {
    const text = mode === "create" ? "" : mode === "duplicate" ? `${selected} copie` : selected;
    setNaming({ mode, text: text.slice(0, LIMITS.profileName) });
  };

  const submitNaming = (event: FormEvent) => {
    event.preventDefault();
    if (!naming || editingLocked || naming.text.trim() === "") return;
    void runInteractions({ action: naming.mode, name: naming.text });
  };

  // --- Linked action from the interactions overlay editor ------------------------------

  const handledLink = useRef("");
  const [pendingLink, setPendingLink] = useState<LinkedActionRequest | null>(null);
  const target = props.overlayTarget ?? null;
  useEffect(() => {
    if (!target || openingLink !== null || target.requestId === handledLink.current) return;
    if (!visible || pageLocked || view.saving || !desktop) return;
    if (view.dirty && view.error) {
      handledLink.current = target.requestId;
      latest.current.onError(LINKED_ACTION_UNSAVED);
      return;
    }
    if (view.dirty) return;
    handledLink.current = target.requestId;
    setOpeningLink(target.requestId);
    const missing = Symbol("missing");
    void (async () => {
      try {
        const profiles = await requestOverlayProfiles();
        const entry = profiles.find((profile) => profile.id === target.profileId);
        if (!entry || entry.error !== undefined || !(entry.items ?? []).some((item) => item.id === target.actionId)) throw missing;
        let model = latest.current.value;
        if (model.overlayProfileId !== target.profileId) {
          model = await engineRequest<InteractionsModel>({ operation: "interactions", data: { action: "select", name: entry.name } });
        }
        const found = model.overlayProfileId === target.profileId && (model.rows ?? []).some((row) => row.overlay?.id === target.actionId);
        if (!present.current || !latest.current.visible || latest.current.overlayTarget?.requestId !== target.requestId) return;
        if (!found) throw missing;
        latest.current.onChange(model);
        setPendingLink(target);
      } catch (failure) {
        if (present.current) latest.current.onError(failure === missing ? LINKED_ACTION_MISSING : failureText(failure));
      } finally {
        if (present.current) setOpeningLink(null);
      }
    })();
  }, [target, openingLink, visible, pageLocked, view.saving, view.dirty, view.error, desktop]);

  useEffect(() => {
    if (!pendingLink) return;
    if (value.overlayProfileId !== pendingLink.profileId || view.profile !== selected || view.dirty || view.saving) return;
    const index = view.rows.findIndex((row) => row.overlay?.id === pendingLink.actionId);
    setPendingLink(null);
    if (index === -1) return;
    select([index]);
    setEditorKey((key) => key + 1);
  }, [pendingLink, value.overlayProfileId, view, selected, select]);

  // --- Derived values for the view -------------------------------------------------

  const status = saveStatus(hasProfile, view);
  const overlayCount = rows.filter((row) => row.overlay?.enabled === true).length;
  const overlayProfileId = typeof value.overlayProfileId === "string" ? value.overlayProfileId : "";
  const sync = value.gameSync;
  const instances = sync?.instances ?? [];
  const showInstanceSelect =
    instances.length > 1 || (instances.length >= 1 && !!sync?.instanceId && !instances.some((entry) => entry.instanceId === sync.instanceId));
  const profileBarLocked = editingLocked || unsaved || !hasProfile;
  const selectedRows = effective.map((index) => rows[index]).filter((row): row is InteractionRow => row !== undefined);

  const liveStatus = view.saving || view.dirty
    ? "Enregistrement automatique…"
    : hasProfile && !value.enabled
      ? "Les actions automatiques sont désactivées."
      : value.profiles.length === 0
        ? "Crée ou importe ton premier profil pour configurer tes actions."
        : "";

  const profileOptions = (
    <>
      {!hasProfile && <option value="">{translate("Aucun profil")}</option>}
      {value.profiles.map((name) => (
        <option key={name} value={name}>
          {name}
        </option>
      ))}
    </>
  );

  const liveSelector = props.liveProfileTarget
    ? createPortal(
        <div className="live-interaction-strip" data-testid="live-interaction-profile">
          <label className="live-interaction-label">
            <span>{translate(value.enabled && hasProfile ? "Profil d’interactions activé :" : "Profil d’interactions sélectionné :")}</span>
            <select
              data-testid="live-interaction-profile-select"
              aria-label={translate("Profil d’interactions")}
              value={selected}
              disabled={editingLocked || unsaved || !hasProfile}
              onChange={(event) => chooseProfile(event.target.value)}
            >
              {profileOptions}
            </select>
          </label>
          {liveStatus && (
            <span className="live-interaction-status" role="status">
              {translate(liveStatus)}
            </span>
          )}
        </div>,
        props.liveProfileTarget,
      )
    : null;

  const toolbarLine = hasProfile
    ? value.active
      ? "Les événements de ton live déclenchent les actions du profil."
      : value.enabled
        ? "Prêt : lance le live depuis le bouton Connexion de « Mon live »."
        : "Les actions automatiques sont désactivées."
    : "Crée ou importe ton premier profil pour configurer tes actions.";

  const stopTitle = translate("Arrêter les sons et annuler les actions en attente");

  return (
    <section className="panel interactions-panel" data-testid="interactions-panel" hidden={!visible} aria-label={translate("Interactions")}>
      {liveSelector}
      {openingLink !== null && (
        <p className="interaction-link-status" role="status">
          <LoaderCircle className="spin" size={14} aria-hidden="true" />
          {translate("Ouverture de l’action liée…")}
        </p>
      )}

      <div className="interaction-toolbar">
        <div className="interaction-toolbar-title">
          <span className="interaction-toolbar-icon" aria-hidden="true">
            {gameProfile ? <Gamepad2 size={20} /> : <Zap size={20} />}
          </span>
          <div>
            {gameProfile ? (
              <h2>
                <button
                  type="button"
                  className="game-profile-disclosure"
                  data-testid="game-profile-disclosure"
                  aria-expanded={gamePanelOpen}
                  aria-controls="game-profile-panel"
                  onClick={() => setGamePanelOpen((open) => !open)}
                >
                  {value.gameProfile?.gameName}
                  <ChevronDown size={16} aria-hidden="true" />
                </button>
              </h2>
            ) : (
              <h2>{translate("Tes interactions, tes actions")}</h2>
            )}
            <p className="interaction-toolbar-line">{translate(toolbarLine)}</p>
          </div>
        </div>
        <div className="interaction-toolbar-actions">
          <label className="interaction-enable">
            <input
              type="checkbox"
              checked={value.enabled}
              disabled={editingLocked}
              onChange={(event) => void runInteractions({ action: "enable", enabled: event.target.checked })}
            />
            {translate("Activer les actions")}
          </label>
          <button type="button" className="button stop small" title={stopTitle} disabled={pageLocked || !desktop} onClick={() => void runInteractions({ action: "stop" })}>
            <Square size={14} aria-hidden="true" />
            {translate("Arrêter les actions")}
          </button>
        </div>
      </div>
      <GiftCatalogBar catalog={catalog} region={value.region ?? ""} locked={editingLocked} disabled={disabled} desktop={desktop} />

      {value.profileKind === "tikfinity" && (
        <p className="interaction-webhook-note">{translate("Profil webhook · Le jeu doit être ouvert avec son récepteur webhook activé.")}</p>
      )}

      {gameProfile && (
        <div id="game-profile-panel" className="game-profile-panel" hidden={!gamePanelOpen} inert={!gamePanelOpen} aria-live="polite">
          <p className={sync?.status === "applied" ? "game-profile-sync applied" : "game-profile-sync"}>
            {translate("Profil de jeu : ")}
            <strong>{[value.gameProfile?.gameName, value.gameProfile?.gameVersion].filter(Boolean).join(" · ")}</strong>
            <span className="game-profile-sync-text">{sync?.text ? translate(sync.text) : translate("En attente du jeu")}</span>
          </p>
          {showInstanceSelect && (
            <label className="field">
              <span className="field-label">{translate("Jeu connecté")}</span>
              <select
                aria-label={translate("Jeu à configurer")}
                value={instances.some((entry) => entry.instanceId === sync?.instanceId) ? sync?.instanceId : ""}
                disabled={editingLocked || unsaved}
                onChange={(event) => void runInteractions({ action: "game_target", instanceId: event.target.value })}
              >
                <option value="" disabled>
                  {translate("Choisir le jeu…")}
                </option>
                {instances.map((entry, index) => (
                  <option key={entry.instanceId} value={entry.instanceId} disabled={!entry.compatible}>
                    {`${entry.gameName} · ${entry.gameVersion}${translate(" · fenêtre ")}${index + 1}`}
                  </option>
                ))}
              </select>
            </label>
          )}
          <button type="button" className="button secondary small" disabled={editingLocked || unsaved} onClick={() => void runInteractions({ action: "game_sync" })}>
            {translate(sync?.status === "error" ? "Réessayer" : "Actualiser")}
          </button>
        </div>
      )}

      <div className="interaction-profile-bar">
        <label className="field interaction-profile-field">
          <span className="field-label">{translate("Profil")}</span>
          <select aria-label={translate("Profil d’interactions")} value={selected} disabled={profileBarLocked} onChange={(event) => chooseProfile(event.target.value)}>
            {profileOptions}
          </select>
        </label>
        <button type="button" className="button secondary secondary-button" disabled={editingLocked || unsaved} onClick={() => openNaming("create")}>
          {translate("Nouveau")}
        </button>
        <button type="button" className="button secondary secondary-button" title={translate("Dupliquer le profil")} disabled={profileBarLocked} onClick={() => openNaming("duplicate")}>
          {translate("Dupliquer")}
        </button>
        <button type="button" className="button secondary secondary-button" disabled={profileBarLocked} onClick={() => openNaming("rename")}>
          {translate("Renommer")}
        </button>
        <button type="button" className="button secondary secondary-button" title={translate("Supprimer le profil")} disabled={profileBarLocked} onClick={() => void deleteProfile()}>
          {translate("Supprimer")}
        </button>
        <button type="button" className="button secondary secondary-button" disabled={editingLocked || unsaved} onClick={importProfile}>
          {translate("Importer")}
        </button>
        <button type="button" className="button secondary secondary-button" disabled={profileBarLocked} onClick={exportProfile}>
          {translate("Exporter")}
        </button>
      </div>

      <div className="interaction-overlay-bar">
        <span data-testid="interaction-overlay-count">{translate(singular(overlayCount) ? "{0} action dans l’overlay" : "{0} actions dans l’overlay", { 0: overlayCount })}</span>
        <button
          type="button"
          className="button secondary small"
          data-testid="interaction-open-overlay"
          disabled={editingLocked || unsaved || props.overlayLoading || overlayProfileId === "" || (!props.overlayAvailable && overlayCount === 0)}
          onClick={() => props.onOpenOverlay(overlayProfileId)}
        >
          {translate(props.overlayLoading ? "Chargement des projets…" : props.overlayAvailable ? "Ouvrir l’overlay" : "Créer l’overlay du profil")}
        </button>
      </div>

      {preview && (
        <ImportReviewDialog
          key={preview.importId}
          preview={preview}
          onImported={(model, mode) => {
            if (!present.current) return;
            latest.current.onChange(model);
            setSelection({ profile: model.selected ?? "", indices: [0] });
            setPreview(null);
            latest.current.onNotice((IMPORT_NOTICES[mode] ?? IMPORT_NOTICES.new).replace("{0}", () => model.selected ?? ""));
          }}
          onCancelled={() => setPreview(null)}
        />
      )}

      {naming && (
        <form className="interaction-naming" onSubmit={submitNaming}>
          <label className="field">
            <span className="field-label">{translate(NAMING_LABELS[naming.mode])}</span>
            <input
              type="text"
              autoFocus
              maxLength={LIMITS.profileName}
              value={naming.text}
              onChange={(event) => setNaming({ ...naming, text: event.target.value })}
            />
          </label>
          <button type="submit" className="button primary small" disabled={editingLocked || naming.text.trim() === ""}>
            {translate("Valider")}
          </button>
          <button type="button" className="button secondary small" onClick={() => setNaming(null)}>
            {translate("Annuler")}
          </button>
        </form>
      )}

      <div className="interaction-editor" ref={listRef}>
        <ActionList
          rows={rows}
          profile={selected}
          hasProfile={hasProfile}
          gameProfile={gameProfile}
          selection={effective}
          current={current}
          gifts={catalog.gifts}
          pageLocked={pageLocked}
          reorderAllowed={reorderAllowed}
          canAddCustom={canAddCustomRow(rows, gameProfile)}
          canAddNative={canAddNativeAction(rows)}
          simulationActive={props.simulationActive}
          simulateLocked={editingLocked || unsaved}
          triggering={triggering}
          onAddCustom={addCustom}
          onAddNative={addNative}
          onSelect={onSelectRow}
          onSelectAll={() => select(rows.map((_, index) => index))}
          onCollapse={() => select(rows.length > 0 ? [current] : [])}
          onMove={move}
          onOverlayToggle={toggleOverlay}
          onSimulate={(index) => void simulate(index)}
        />
        <div className="interaction-details-slot">
          {selectedRows.length === 0 ? (
            <p className="interaction-placeholder">
              {translate(hasProfile ? "Sélectionne ou ajoute une action pour la configurer." : "Tes profils et tes sons seront ajoutés uniquement par toi.")}
            </p>
          ) : (
            selectedRows.length === 1 ? (
              <ActionEditor
                key={selected}
                row={selectedRows[0]}
                index={current}
                nativeEffects={nativeEffects(rows)}
                gifts={catalog.gifts}
                region={value.region ?? ""}
                catalogLoading={catalog.loading}
                locked={pageLocked}
                desktop={desktop}
                openKey={editorKey}
                onUpdate={updateSelected}
                onReplace={replaceCurrent}
                onDelete={() => void deleteAction()}
                onChooseSound={chooseSound}
                onTest={testRow}
              />
            ) : (
              <BulkEditor
                key={`${selected}:${effective.join(",")}`}
                rows={rows}
                selected={effective}
                locked={pageLocked || view.profile !== selected}
                desktop={desktop}
                onBulkChange={bulkChange(selected, effective)}
                onChooseSound={chooseSound}
              />
            )
          )}
        </div>
      </div>

      <footer className="interaction-footer">
        <span className={`interaction-save-status ${status.state}`} data-testid="interaction-save-status" data-state={status.state} role="status">
          {translate(status.text)}
        </span>
        <span className="interaction-footer-note">{translate("Les touches s’envoient à la fenêtre au premier plan.")}</span>
        {view.error !== "" && (
          <span className="interaction-footer-actions">
            <button type="button" className="button secondary small" disabled={pageLocked || view.saving} onClick={() => store.retry()}>
              {translate("Réessayer")}
            </button>
            <button
              type="button"
              className="button secondary small"
              disabled={pageLocked}
              onClick={() => {
                store.discard(latest.current.value);
              }}
            >
              {translate("Annuler les modifications")}
            </button>
          </span>
        )}
      </footer>
    </section>
  );
}
