// The interactions overlay editor: the project bar, the composition canvas, the
// properties of the selected blocks, the composition settings, the generation
// of a project from an overlay profile and the PNG export. Every change is
// written to the browser database at once (the store queues the writes); undo
// and redo keep whole workspaces, never the publication of a project.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Copy, Download, FilePlus2, LoaderCircle, Plus, Redo2, RefreshCw, Trash2, TriangleAlert, Undo2, Wand2 } from "lucide-react";
import { isDesktop } from "../../app/bridge";
import { translate, useLanguage } from "../../app/i18n/language";
import { NoticeBanner } from "../../app/ui/banners";
import { useConfirmation } from "../../app/ui/confirmation";
import type { InteractionsModel } from "../interactions/types";
import { requestOverlayProfiles, type OverlayProfile } from "../interactions/overlay-profiles";
import { failureText } from "../overlay-editors/shared/settings-model";
import { BlockProperties, BulkProperties, NumberField } from "./BlockControls";
import {
  deleteBlocks,
  duplicateBlock,
  editBlock,
  editBlocks,
  emptyHistory,
  keepPublication,
  recordStep,
  replaceProject,
  stepHistory,
  type BlockPatch,
  type History,
} from "./editor-model";
import { imageFileToPng, TOO_MANY_PICTURES } from "./image-import";
import { InteractionsOverlayCanvas } from "./InteractionsOverlayCanvas";
import { actionsLeftOut, generateProjectFromProfile, profileItems, restoreFromAction, syncWorkspace } from "./linked";
import { LINKED_PROFILE_MISSING, linkedProjectName } from "./open-profile";
import { prepareAssets } from "./pictures";
import { sameContent, type DynamicPublication } from "./publication";
import { PublicationPanel } from "./PublicationPanel";
import { exportProjectPng, warmUpPngEncoder } from "./png";
import {
  alignBlock,
  arrangeBlocks,
  clampBlock,
  createBlock,
  createProject,
  duplicateProject,
  groupBounds,
  hasBlockOutside,
  moveGroup,
  resizeProject,
  selectedProject,
  UNTITLED_PROJECT,
  type ArrangeMode,
  type BlockAlignment,
} from "./project";
import type { ProjectStore } from "./store";
import {
  isBlockVisible,
  MAX_BLOCKS,
  MAX_PICTURES,
  MAX_PROJECTS,
  MAX_SIDE,
  MIN_SIDE,
  newId,
  type BlockPicture,
  type InteractionsWorkspace,
  type OverlayBlock,
  type OverlayProject,
} from "./types";
import "./interactions-overlay.css";

export const EXPORT_FAILED = "L’export PNG a échoué. Réessaie après avoir vérifié tes images et l’emplacement choisi.";
export const CHOOSE_PROFILE = "Choisis un profil d’actions.";
export const PUBLISHED_ELSEWHERE =
  "Ce projet est publié avec le compte TikTok {0}. Connecte-toi avec ce compte et révoque son lien OBS avant de le supprimer.";
export const SYNC_UNAVAILABLE = "La synchronisation des profils est indisponible. Les projets enregistrés sont conservés.";

export interface InteractionsOverlayPanelProps {
  storage: ProjectStore;
  /** The studio's interactions model: the overlay profile and what makes the profiles worth asking again. */
  interactions?: Pick<InteractionsModel, "overlayProfileId" | "selected" | "profiles" | "region" | "rows"> | null;
  onEditAction?: (profileId: string, actionId: string) => void;
  active: boolean;
  disabled: boolean;
  hidden?: boolean;
  /** The main window's publication of projects: its panel is drawn above the editor. */
  broadcast?: DynamicPublication;
  /** The publication panel of the selected project, drawn above the editor (by default the broadcast's). */
  publication?: (project: OverlayProject) => ReactNode;
  /** The account a project is published for: a project published for it cannot be deleted. */
  publicationHost?: string;
}

const noSubscription = () => () => undefined;

/** The earlier value while the new one has the same content, so effects keyed on it run only on a real change. */
function useStableContent<T>(value: T): T {
  const kept = useRef(value);
  if (!sameContent(kept.current, value)) kept.current = value;
  return kept.current;
}
const noStates = () => null;

const withoutErrorPrefix = (text: string) => text.replace(/^Error: /, "");

function isEditingText(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return element.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName);
}

interface ProfilesState {
  list: OverlayProfile[];
  /** A refresh answered since the panel started: linked projects may be synced with the list. */
  known: boolean;
  loading: boolean;
  error: string;
}

export function InteractionsOverlayPanel({
  storage,
  interactions,
  onEditAction,
  active,
  disabled,
  hidden,
  broadcast,
  publication: publicationSlot,
  publicationHost: givenHost,
}: InteractionsOverlayPanelProps) {
  useLanguage();
  // The host is read on every change of the publication's states, which a
  // new account clears.
  useSyncExternalStore(broadcast?.subscribe ?? noSubscription, broadcast?.states ?? noStates);
  const publicationHost = givenHost ?? broadcast?.host();
  const publication =
    publicationSlot ?? (broadcast ? (shown: OverlayProject) => <PublicationPanel project={shown} broadcast={broadcast} disabled={disabled} /> : undefined);
  const confirm = useConfirmation();
  const state = useSyncExternalStore(storage.subscribe, storage.getState);
  const [selection, setSelection] = useState<string[]>([]);
  const [history, setHistory] = useState<History>(emptyHistory);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [errorDetail, setErrorDetail] = useState("");
  const [notice, setNotice] = useState("");
  const [profiles, setProfiles] = useState<ProfilesState>({ list: [], known: false, loading: false, error: "" });
  const [chosenProfile, setChosenProfile] = useState("");
  const [linking, setLinking] = useState(false);
  const [linkError, setLinkError] = useState("");
  const [missing, setMissing] = useState(0);
  const assets = useRef(new Map<string, BlockPicture[]>());
  const profilesRef = useRef(profiles);
  profilesRef.current = profiles;

  const workspace = state.workspace;
  const project = workspace ? selectedProject(workspace) : undefined;
  const projectId = project?.id;

  // The selection belongs to the project it was made in.
  useEffect(() => setSelection([]), [projectId]);
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((run: () => void) => window.setTimeout(run, 200));
    idle(() => warmUpPngEncoder());
  }, []);

  const refreshProfiles = useCallback(async (): Promise<OverlayProfile[]> => {
    if (!isDesktop()) return [];
    setProfiles((current) => ({ ...current, loading: true }));
    try {
      const list = await requestOverlayProfiles();
      setProfiles({ list, known: true, loading: false, error: "" });
      return list;
    } catch (failure) {
      setProfiles((current) => ({ ...current, loading: false, error: failureText(failure) }));
      throw failure;
    }
  }, []);

  const overlayProfileId = interactions?.overlayProfileId ?? "";
  // The studio hands over a new snapshot on every state change of a live: the
  // profiles are asked again only when what they come from changed.
  const profileInputs = useStableContent([interactions?.selected, interactions?.profiles, interactions?.region, interactions?.rows]);
  useEffect(() => {
    refreshProfiles().catch(() => undefined);
  }, [refreshProfiles, active, profileInputs]);

  /**
   * Writes a workspace: publication taken from the store, an undo step when
   * asked, linked projects synced with the known profiles, the notice cleared.
   */
  const commit = useCallback(
    (next: InteractionsWorkspace, undoable = true) => {
      const stored = storage.workspace;
      if (!stored) return;
      let written = keepPublication(next, stored);
      if (undoable) setHistory((current) => recordStep(current, stored));
      const known = profilesRef.current;
      if (known.known && isDesktop()) written = syncWorkspace(written, known.list, assets.current);
      void storage.update(written);
      setNotice("");
    },
    [storage],
  );

  // Linked projects follow their profiles: pictures prepared, then every project synced, without an undo step.
  const sourceIds = useMemo(
    () => [...new Set((workspace?.projects ?? []).flatMap((entry) => (entry.source ? [entry.source.profileId] : [])))].sort().join("\n"),
    [workspace],
  );
  useEffect(() => {
    if (!profiles.known || sourceIds === "") return;
    const wanted = new Set(sourceIds.split("\n"));
    const used = profiles.list.filter((entry) => wanted.has(entry.id));
    let current = true;
    setLinking(true);
    setLinkError("");
    prepareAssets(used).then(
      (prepared) => {
        if (!current) return;
        for (const [key, pictures] of prepared.assets) assets.current.set(key, pictures);
        setMissing(prepared.missing);
        const stored = storage.workspace;
        if (stored) {
          const synced = syncWorkspace(stored, profiles.list, assets.current);
          if (synced !== stored) void storage.update(synced);
        }
        setLinking(false);
      },
      (failure: unknown) => {
        if (!current) return;
        setLinkError(failureText(failure));
        setLinking(false);
      },
    );
    return () => {
      current = false;
      setLinking(false);
    };
  }, [profiles.list, profiles.known, sourceIds, storage]);

  const undoRedo = useCallback(
    (direction: "undo" | "redo") => {
      const stored = storage.workspace;
      if (!stored) return;
      const step = stepHistory(history, stored, direction);
      if (!step) return;
      setHistory(step.history);
      commit(step.workspace, false);
      setSelection([]);
    },
    [commit, history, storage],
  );

  const deleteSelected = useCallback(async () => {
    if (!project || selection.length === 0) return;
    const ids = new Set(selection);
    const count = project.blocks.filter((block) => ids.has(block.id)).length;
    const confirmed = await confirm({
      title: translate("Supprimer les blocs sélectionnés ?"),
      message: translate("Les {0} blocs sélectionnés seront retirés du projet « {1} ». Tu pourras utiliser Annuler pour les restaurer.", {
        0: count,
        1: project.name,
      }),
    });
    const current = storage.workspace;
    if (!confirmed || !current || current.selected !== project.id) return;
    const latest = selectedProject(current);
    if (!latest) return;
    commit(replaceProject(current, deleteBlocks(latest, ids)));
    setSelection([]);
  }, [commit, confirm, project, selection, storage]);

  // Keyboard shortcuts of the page, outside text fields and dialogs.
  const shortcuts = useRef<(event: KeyboardEvent) => void>(() => undefined);
  shortcuts.current = (event: KeyboardEvent) => {
    if (!active || disabled || busy || !project) return;
    if (document.querySelector("dialog[open]") || isEditingText(document.activeElement)) return;
    const key = event.key.toLowerCase();
    const command = event.ctrlKey || event.metaKey;
    if (command && key === "z") {
      event.preventDefault();
      undoRedo(event.shiftKey ? "redo" : "undo");
    } else if (command && key === "y") {
      event.preventDefault();
      undoRedo("redo");
    } else if ((event.key === "Delete" || event.key === "Backspace") && selection.length > 0) {
      event.preventDefault();
      void deleteSelected();
    }
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => shortcuts.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  if (!workspace || !project) {
    return (
      <section className="panel io-page io-loading" hidden={hidden} role="status">
        {state.error ? translate(withoutErrorPrefix(state.error)) : translate("Chargement des projets…")}
      </section>
    );
  }

  const locked = disabled || busy;
  const published = publicationHost === undefined ? Boolean(project.broadcast?.streamer) : publicationHost !== "" && project.broadcast?.streamer === publicationHost;
  // Published under another account (or while signed out): its link can only be revoked from that account.
  const publishedElsewhere = !published && project.broadcast?.streamer ? project.broadcast.streamer : "";
  const deleteHint = published
    ? translate("Révoque le lien OBS avant de supprimer ce projet.")
    : publishedElsewhere
      ? translate(PUBLISHED_ELSEWHERE, { 0: publishedElsewhere })
      : translate("Supprimer le projet");
  const visibleCount = project.blocks.filter(isBlockVisible).length;
  const selectedBlocks = project.blocks.filter((block) => selection.includes(block.id));
  const single = selectedBlocks.length === 1 ? selectedBlocks[0] : null;
  const sourceProfile = project.source ? profiles.list.find((entry) => entry.id === project.source!.profileId) : undefined;
  const syncFailed = Boolean(profiles.error || linkError || sourceProfile?.error !== undefined);
  const leftOut = profiles.known ? actionsLeftOut(project, profiles.list) : 0;
  const hasHiddenLinked = project.blocks.some((block) => block.link && block.link.state !== "active");

  /** Works on the selected project as the store holds it now (async flows may have waited). */
  const changeProject = (change: (current: OverlayProject) => OverlayProject, undoable = true) => {
    const current = storage.workspace;
    const latest = current && current.projects.find((entry) => entry.id === project.id);
    if (!current || !latest) return;
    commit(replaceProject(current, change(latest)), undoable);
  };

  const editSelected = (patch: BlockPatch) => {
    if (single) changeProject((current) => editBlock(current, single.id, patch));
    else changeProject((current) => editBlocks(current, new Set(selection), patch));
  };

  const selectProject = (id: string) => {
    commit({ ...workspace, selected: id }, false);
  };

  const newProject = () => {
    if (workspace.projects.length >= MAX_PROJECTS) return;
    const created = createProject(translate("Projet {0}", { 0: workspace.projects.length + 1 }).slice(0, 100));
    commit({ ...workspace, projects: [...workspace.projects, created], selected: created.id });
  };

  const duplicate = () => {
    if (workspace.projects.length >= MAX_PROJECTS) return;
    const copy = duplicateProject(project, translate("{0} (copie)", { 0: project.name }).slice(0, 100));
    commit({ ...workspace, projects: [...workspace.projects, copy], selected: copy.id });
  };

  const deleteProject = async () => {
    const confirmed = await confirm({
      title: translate("Supprimer le projet ?"),
      message: translate("Le projet « {0} » et tous ses blocs seront supprimés de cet appareil.", { 0: project.name }),
    });
    const current = storage.workspace;
    if (!confirmed || !current || current.selected !== project.id || current.projects.length <= 1) return;
    const still = current.projects.find((entry) => entry.id === project.id);
    if (!still || still.broadcast?.streamer) return;
    const projects = current.projects.filter((entry) => entry.id !== project.id);
    commit({ ...current, projects, selected: projects[0].id });
  };

  const addBlock = () => {
    if (project.blocks.length >= MAX_BLOCKS) return;
    const block = createBlock(project, translate("Nouveau cadeau"));
    changeProject((current) => ({ ...current, blocks: [...current.blocks, block] }));
    setSelection([block.id]);
  };

  const duplicateSelected = () => {
    if (!single) return;
    const copy = duplicateBlock(project, single.id);
    if (!copy) return;
    commit(replaceProject(workspace, copy.project));
    setSelection([copy.id]);
  };

  const moveSelection = (ids: readonly string[], target: { x?: number; y?: number }) =>
    changeProject((current) => moveGroup(current, new Set(ids), target));

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  /** Pictures (or the icon) from files: checked, converted, appended to the block. */
  const addPictures = (blockId: string | null, files: File[], icon = false) => {
    const targetId = blockId ?? (single ? single.id : null);
    const target = project.blocks.find((block) => block.id === targetId);
    if (!target || files.length === 0 || busy) return;
    if (!icon && target.link) return;
    if (!icon && target.images.length + files.length > MAX_PICTURES) {
      setError(TOO_MANY_PICTURES);
      setErrorDetail("");
      return;
    }
    void run(async () => {
      setError("");
      setErrorDetail("");
      try {
        const sources: string[] = [];
        for (const file of icon ? files.slice(0, 1) : files) sources.push(await imageFileToPng(file));
        changeProject((current) => ({
          ...current,
          blocks: current.blocks.map((block) => {
            if (block.id !== target.id) return block;
            const next = icon
              ? { ...block, icon: sources[0] }
              : { ...block, images: [...block.images, ...sources.map((source) => ({ id: newId(), source }))].slice(0, MAX_PICTURES) };
            return clampBlock(current, next);
          }),
        }));
        setSelection([target.id]);
      } catch (failure) {
        setError(failureText(failure));
      }
    });
  };

  const removePicture = async (index: number) => {
    if (!single) return;
    const confirmed = await confirm({
      title: translate("Retirer cette image ?"),
      message: translate("L’image {0} sera retirée de ce bloc. Le fichier d’origine est conservé.", { 0: index + 1 }),
      confirmLabel: translate("Retirer"),
    });
    if (!confirmed) return;
    const picture = single.images[index];
    changeProject((current) =>
      editBlock(current, single.id, { images: (current.blocks.find((block) => block.id === single.id)?.images ?? []).filter((entry) => entry.id !== picture?.id) }),
    );
  };

  const removeIcon = async () => {
    if (!single) return;
    const confirmed = await confirm({
      title: translate("Retirer l’icône ?"),
      message: translate("L’icône sera retirée de ce bloc. Le fichier d’origine est conservé."),
      confirmLabel: translate("Retirer"),
    });
    if (confirmed) changeProject((current) => editBlock(current, single.id, { icon: "" }));
  };

  const clearSelectedTexts = async () => {
    const confirmed = await confirm({
      title: translate("Effacer les textes sélectionnés ?"),
      message: translate("Le texte des {0} blocs sélectionnés sera effacé.", { 0: selectedBlocks.length }),
      confirmLabel: translate("Effacer"),
    });
    if (confirmed) changeProject((current) => editBlocks(current, new Set(selection), { text: "" }));
  };

  const exportPng = () =>
    run(async () => {
      setError("");
      setErrorDetail("");
      setNotice("");
      try {
        let target = project;
        if (project.source) {
          const source = project.source;
          const list = await refreshProfiles();
          const profile = list.find((entry) => entry.id === source.profileId);
          if (!profile || profile.error !== undefined) throw LINKED_PROFILE_MISSING;
          const prepared = await prepareAssets([profile]);
          for (const [key, pictures] of prepared.assets) assets.current.set(key, pictures);
          setMissing(prepared.missing);
          const current = storage.workspace ?? workspace;
          const synced = syncWorkspace(current, list, assets.current);
          if (synced !== current) commit(synced, false);
          target = synced.projects.find((entry) => entry.id === project.id) ?? project;
        }
        const path = await exportProjectPng(target);
        if (path) setNotice(translate("PNG enregistré : {0}", { 0: path }));
      } catch (failure) {
        setError(EXPORT_FAILED);
        // The shell's own refusal (a PNG out of its limits, a wrong extension) says what to change.
        const detail = failureText(failure);
        setErrorDetail(detail === EXPORT_FAILED ? "" : detail);
      }
    });

  const generate = () => {
    if (busy || workspace.projects.length >= MAX_PROJECTS) return;
    void run(async () => {
      setError("");
      setErrorDetail("");
      try {
        const list = await refreshProfiles();
        const wanted = chosenProfile || overlayProfileId || list[0]?.id || "";
        const profile = list.find((entry) => entry.id === wanted);
        if (!profile) throw CHOOSE_PROFILE;
        const name = linkedProjectName(profile.name);
        generateProjectFromProfile(profile, name, new Map());
        const prepared = await prepareAssets([profile]);
        for (const [key, pictures] of prepared.assets) assets.current.set(key, pictures);
        setMissing(prepared.missing);
        const created = generateProjectFromProfile(profile, name, assets.current);
        const current = storage.workspace;
        if (!current || current.projects.length >= MAX_PROJECTS) return;
        commit({ ...current, projects: [...current.projects, created], selected: created.id });
      } catch (failure) {
        setError(failureText(failure));
      }
    });
  };

  const arrange = (mode: ArrangeMode) => changeProject((current) => arrangeBlocks(current, mode));
  const align = (alignment: BlockAlignment) => {
    if (single) changeProject((current) => editBlock(current, single.id, { x: alignBlock(current, single, alignment).x }));
  };

  const generationValue =
    chosenProfile && profiles.list.some((entry) => entry.id === chosenProfile)
      ? chosenProfile
      : profiles.list.some((entry) => entry.id === overlayProfileId)
        ? overlayProfileId
        : (profiles.list[0]?.id ?? "");

  const storeError = withoutErrorPrefix(state.error);
  const status = busy ? "Traitement en cours…" : state.saved ? "Enregistré sur cet appareil" : "Sauvegarde en cours…";
  const exportBlocked =
    visibleCount === 0 || (project.source !== undefined && (linking || profiles.loading || syncFailed));

  // The link section of a single linked block.
  const linkedItem =
    single?.link && sourceProfile && sourceProfile.error === undefined
      ? profileItems(sourceProfile).find((item) => item.id === single.link!.actionId)
      : undefined;
  const actionAvailable = Boolean(linkedItem) && !linking && !profiles.loading && !syncFailed;

  return (
    <section
      className="io-page gifts-editor"
      hidden={hidden}
      data-testid="gifts-panel"
      data-loaded="true"
      data-saved={String(state.saved)}
      data-project-id={project.id}
    >
      {(error || storeError) && (
        <div className="banner error" role="alert">
          <TriangleAlert size={18} aria-hidden="true" />
          <span className="banner-text">
            {translate(error || storeError)}
            {error && errorDetail && ` ${translate(errorDetail)}`}
          </span>
          {!error && storeError && (
            <button type="button" className="button small" onClick={() => void storage.retry()}>
              <RefreshCw size={14} aria-hidden="true" />
              {translate("Réessayer")}
            </button>
          )}
        </div>
      )}
      <div data-testid="gifts-notice">
        <NoticeBanner text={notice} onDismiss={() => setNotice("")} />
      </div>
      {syncFailed && (
        <div className="banner info" role="status">
          <TriangleAlert size={18} aria-hidden="true" />
          <span className="banner-text">{translate(SYNC_UNAVAILABLE)}</span>
          <button type="button" className="button small" onClick={() => void refreshProfiles().catch(() => undefined)}>
            <RefreshCw size={14} aria-hidden="true" />
            {translate("Réessayer")}
          </button>
        </div>
      )}
      {project.source && missing > 0 && (
        <p className="io-warning">{translate("Certaines images sont indisponibles : une vignette portant le nom du cadeau les remplace.")}</p>
      )}
      {project.source && (
        <div className="io-source" data-testid="gifts-source">
          <strong>{translate("Lié au profil : {0}", { 0: project.source.profileName })}</strong>{" "}
          <span>
            {translate(linking || profiles.loading ? "Mise à jour des blocs liés…" : "Les cadeaux suivent automatiquement les paramètres des actions.")}
          </span>
          {hasHiddenLinked && (
            <p className="muted">
              {translate("Les actions décochées ou supprimées sont masquées dans l’aperçu et le PNG. Leur mise en page reste conservée.")}
            </p>
          )}
        </div>
      )}
      {leftOut > 0 && project.blocks.length >= MAX_BLOCKS && (
        <p className="io-warning">
          {translate("Limite de 100 blocs atteinte : {0} actions cochées ne peuvent pas être ajoutées à ce projet.", { 0: leftOut })}
        </p>
      )}
      {hasBlockOutside(project) && (
        <p className="io-warning">{translate("Certains blocs dépassent de la composition : la partie extérieure sera coupée à l’export.")}</p>
      )}
      {publication && <div className="io-publication">{publication(project)}</div>}
      <fieldset className="io-editor gifts-fieldset" disabled={locked} inert={locked}>
        <div className="panel io-bar">
          <label className="io-field io-project-field">
            <span>{translate("Projet")}</span>
            <select data-testid="gifts-project" value={project.id} onChange={(event) => selectProject(event.currentTarget.value)}>
              {workspace.projects.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.name || translate(UNTITLED_PROJECT)}
                </option>
              ))}
            </select>
          </label>
          <div className="io-actions">
            <button type="button" className="button small" data-testid="gifts-new-project" disabled={workspace.projects.length >= MAX_PROJECTS} onClick={newProject}>
              <FilePlus2 size={15} aria-hidden="true" />
              {translate("Nouveau projet")}
            </button>
            <button
              type="button"
              className="icon-button"
              data-testid="gifts-duplicate-project"
              disabled={workspace.projects.length >= MAX_PROJECTS}
              title={translate("Dupliquer le projet")}
              aria-label={translate("Dupliquer le projet")}
              onClick={duplicate}
            >
              <Copy size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="icon-button danger"
              data-testid="gifts-delete-project"
              disabled={workspace.projects.length <= 1 || published || publishedElsewhere !== ""}
              title={deleteHint}
              aria-label={translate("Supprimer le projet")}
              onClick={() => void deleteProject()}
            >
              <Trash2 size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="icon-button"
              data-testid="gifts-undo"
              disabled={history.undo.length === 0}
              title={translate("Annuler")}
              aria-label={translate("Annuler")}
              onClick={() => undoRedo("undo")}
            >
              <Undo2 size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="icon-button"
              data-testid="gifts-redo"
              disabled={history.redo.length === 0}
              title={translate("Rétablir")}
              aria-label={translate("Rétablir")}
              onClick={() => undoRedo("redo")}
            >
              <Redo2 size={16} aria-hidden="true" />
            </button>
            <button type="button" className="button small primary" data-testid="gifts-export" disabled={exportBlocked} onClick={() => void exportPng()}>
              {busy ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : <Download size={15} aria-hidden="true" />}
              {translate("Exporter en PNG")}
            </button>
          </div>
          <span className={`io-status${state.saved && !busy ? " saved" : ""}`} role="status" data-testid="gifts-status">
            {translate(status)}
          </span>
        </div>
        {publishedElsewhere && (
          <p className="io-help muted" data-testid="gifts-published-elsewhere">
            {deleteHint}
          </p>
        )}
        <details className="panel io-generator" data-testid="gifts-generator">
          <summary>{translate("Créer un overlay depuis un profil")}</summary>
          <div className="io-generator-body">
            <label className="io-field">
              <span>{translate("Profil d’actions à utiliser")}</span>
              <select data-testid="gifts-generation-profile" value={generationValue} onChange={(event) => setChosenProfile(event.currentTarget.value)}>
                {profiles.list.length === 0 && <option value="">{translate("Aucun profil d’actions disponible")}</option>}
                {profiles.list.map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {`${entry.name} · ${profileItems(entry).filter((item) => item.enabled).length} ${translate("actions cochées")}`}
                  </option>
                ))}
              </select>
            </label>
            <button
              type="button"
              className="button small"
              data-testid="gifts-generate-profile"
              disabled={profiles.loading || profiles.list.length === 0 || workspace.projects.length >= MAX_PROJECTS}
              onClick={generate}
            >
              <Wand2 size={15} aria-hidden="true" />
              {translate("Générer depuis ce profil")}
            </button>
            <p className="io-help muted">{translate("Crée un nouveau projet avec les actions cochées dans leur onglet Overlays. Les projets existants restent conservés.")}</p>
          </div>
        </details>
        <div className="io-workspace">
          <InteractionsOverlayCanvas
            project={project}
            selection={selection}
            disabled={locked}
            onSelect={setSelection}
            onMoveGroup={moveSelection}
            onDropFiles={(blockId, files) => addPictures(blockId, files)}
          />
          <div className="io-controls">
            <button type="button" className="button primary wide" data-testid="gifts-add-block" disabled={project.blocks.length >= MAX_BLOCKS} onClick={addBlock}>
              <Plus size={15} aria-hidden="true" />
              {translate("Ajouter un bloc")}
            </button>
            {selectedBlocks.length === 0 && (
              <p className="io-help muted">{translate("Sélectionne un bloc dans l’aperçu pour modifier son texte, ses images et sa mise en page.")}</p>
            )}
            {single?.link && project.source && (
              <section className="io-section io-link" data-testid="gifts-action-link">
                <strong>{linkedItem ? translate("Lié à « {0} »", { 0: linkedItem.name }) : translate("Action liée indisponible")}</strong>
                <span className="muted">{translate("Profil : {0}", { 0: project.source.profileName })}</span>
                <button
                  type="button"
                  className="button small"
                  data-testid="gifts-edit-action"
                  disabled={!onEditAction}
                  onClick={() => onEditAction?.(single.link!.profileId, single.link!.actionId)}
                >
                  {translate("Modifier l’action")}
                </button>
                <p className="io-origin" data-testid="gifts-text-origin">
                  {translate(single.link.textOverride ? "Texte personnalisé" : "Texte de l’action")}
                  {single.link.textOverride && (
                    <button
                      type="button"
                      className="button text small"
                      data-testid="gifts-restore-text"
                      disabled={!actionAvailable}
                      onClick={() => linkedItem && changeProject((current) => ({ ...current, blocks: current.blocks.map((block) => (block.id === single.id ? clampBlock(current, restoreFromAction(block, linkedItem, "text")) : block)) }))}
                    >
                      {translate("Reprendre le texte de l’action")}
                    </button>
                  )}
                </p>
                <p className="io-origin" data-testid="gifts-color-origin">
                  {translate(single.link.colorOverride ? "Couleur personnalisée" : "Couleur de l’action")}
                  {single.link.colorOverride && (
                    <button
                      type="button"
                      className="button text small"
                      data-testid="gifts-restore-color"
                      disabled={!actionAvailable}
                      onClick={() => linkedItem && changeProject((current) => ({ ...current, blocks: current.blocks.map((block) => (block.id === single.id ? restoreFromAction(block, linkedItem, "color") : block)) }))}
                    >
                      {translate("Reprendre la couleur de l’action")}
                    </button>
                  )}
                </p>
                <p className="io-help muted">
                  {translate(
                    actionAvailable
                      ? "Le cadeau suit les paramètres de l’action. Les textes et couleurs personnalisés restent propres à ce bloc."
                      : "La source est indisponible ou en cours de lecture. Les réglages du bloc sont conservés.",
                  )}
                </p>
              </section>
            )}
            {single && (
              <>
                <BlockProperties
                  key={single.id}
                  block={single}
                  canDuplicate={project.blocks.length < MAX_BLOCKS}
                  onEdit={editSelected}
                  onDuplicate={duplicateSelected}
                  onDelete={() => void deleteSelected()}
                  onAddImages={(files) => addPictures(single.id, files)}
                  onIcon={(file) => addPictures(single.id, [file], true)}
                  onRemoveImage={(index) => void removePicture(index)}
                  onRemoveIcon={() => void removeIcon()}
                />
                <div className="io-section io-align">
                  {(
                    [
                      ["left", "À gauche"],
                      ["center", "Au centre"],
                      ["right", "À droite"],
                    ] as const
                  ).map(([value, label]) => (
                    <button key={value} type="button" className="button small" data-testid={`gifts-align-block-${value}`} onClick={() => align(value)}>
                      {translate(label)}
                    </button>
                  ))}
                </div>
              </>
            )}
            {selectedBlocks.length > 1 && (
              <BulkProperties
                blocks={selectedBlocks}
                bounds={groupBounds(selectedBlocks)}
                onEdit={editSelected}
                onClearText={() => void clearSelectedTexts()}
                onMoveGroup={(target) => moveSelection(selection, target)}
                onDelete={() => void deleteSelected()}
              />
            )}
            <details className="io-section io-settings" data-testid="gifts-composition-settings">
              <summary>{translate("Composition et disposition")}</summary>
              <label className="io-field">
                <span>{translate("Nom du projet")}</span>
                <input
                  type="text"
                  data-testid="gifts-name"
                  value={project.name}
                  maxLength={100}
                  onChange={(event) => changeProject((current) => ({ ...current, name: event.currentTarget.value.slice(0, 100) }))}
                />
              </label>
              <div className="io-row">
                <NumberField label="Largeur" testid="gifts-width" value={project.width} min={MIN_SIDE} max={MAX_SIDE} onValue={(width) => changeProject((current) => resizeProject(current, { width }))} />
                <NumberField label="Hauteur" testid="gifts-height" value={project.height} min={MIN_SIDE} max={MAX_SIDE} onValue={(height) => changeProject((current) => resizeProject(current, { height }))} />
              </div>
              <label className="io-field io-colour">
                <span>{translate("Couleur du fond")}</span>
                <span className="io-colour-value">
                  <input
                    type="color"
                    data-testid="gifts-background"
                    value={project.background}
                    onChange={(event) => changeProject((current) => ({ ...current, background: event.currentTarget.value }))}
                  />
                  <code>{project.background}</code>
                </span>
              </label>
              <label className="io-check">
                <input
                  type="checkbox"
                  data-testid="gifts-transparent"
                  checked={project.transparent}
                  onChange={(event) => changeProject((current) => ({ ...current, transparent: event.currentTarget.checked }))}
                />
                <span>{translate("Fond transparent à l’export")}</span>
              </label>
              <label className="io-field">
                <span>
                  {translate("Espacement des blocs")}
                  {" · "}
                  {project.spacing}
                  {" px"}
                </span>
                <input
                  type="range"
                  data-testid="gifts-spacing"
                  min={0}
                  max={120}
                  value={project.spacing}
                  onChange={(event) => changeProject((current) => ({ ...current, spacing: Number(event.currentTarget.value) }))}
                />
              </label>
              <div className="io-arrange">
                {(
                  [
                    ["vertical", "Organiser en colonne"],
                    ["horizontal", "Organiser en lignes"],
                    ["color", "Trier par couleur de texte"],
                  ] as const
                ).map(([mode, label]) => (
                  <button key={mode} type="button" className="button small" data-testid={`gifts-arrange-${mode}`} disabled={project.blocks.length === 0} onClick={() => arrange(mode)}>
                    {translate(label)}
                  </button>
                ))}
              </div>
            </details>
            <BlockList project={project} selection={selection} onSelect={setSelection} />
          </div>
        </div>
      </fieldset>
      <p className="io-footer muted">
        {translate("Les projets restent sur cet appareil. Les blocs liés suivent les profils d’actions ; le PNG exporté reste une image fixe.")}
      </p>
    </section>
  );
}

const LINK_BADGES = { active: "Lié", disabled: "Décochée", missing: "Supprimée" } as const;

function BlockList({ project, selection, onSelect }: { project: OverlayProject; selection: readonly string[]; onSelect(ids: string[]): void }) {
  const pick = (block: OverlayBlock, modifier: boolean) => {
    if (!modifier) onSelect([block.id]);
    else onSelect(selection.includes(block.id) ? selection.filter((id) => id !== block.id) : [...selection, block.id]);
  };
  return (
    <section className="io-section io-block-list" aria-label={translate("Blocs")}>
      <div className="io-section-head">
        <h3>{translate("Blocs")}</h3>
        <span className="muted">{`${project.blocks.length}/100`}</span>
      </div>
      {project.blocks.length === 0 ? (
        <p className="io-help muted">{translate("Chaque bloc associe des images de cadeaux à un texte personnalisé.")}</p>
      ) : (
        <ol>
          {project.blocks.map((block, index) => (
            <li key={block.id}>
              <button
                type="button"
                className={`io-block-entry${selection.includes(block.id) ? " selected" : ""}`}
                data-testid="gifts-block-entry"
                aria-pressed={selection.includes(block.id)}
                onClick={(event) => pick(block, event.ctrlKey || event.metaKey || event.shiftKey)}
              >
                <span className="io-block-number">{index + 1}</span>
                <span className="io-block-text">{block.text || translate("Bloc sans texte")}</span>
                {block.link && <span className={`io-badge ${block.link.state}`}>{translate(LINK_BADGES[block.link.state])}</span>}
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

export default InteractionsOverlayPanel;
