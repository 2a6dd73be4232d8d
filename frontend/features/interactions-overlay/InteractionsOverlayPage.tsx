// The interactions-overlay page of the main window: the projects kept on this
// computer, each shown as the picture it exports, with creation, renaming,
// deletion and the PNG export. The composition editor takes the preview's
// place in a later version.
import { useEffect, useState, useSyncExternalStore } from "react";
import { Download, FilePlus2, LoaderCircle, RefreshCw, Trash2, TriangleAlert } from "lucide-react";
import { translate, useLanguage } from "../../app/i18n/language";
import { NoticeBanner } from "../../app/ui/banners";
import { useConfirmation } from "../../app/ui/confirmation";
import { requestOverlayProfiles } from "../interactions/overlay-profiles";
import { failureText } from "../overlay-editors/shared/settings-model";
import { syncLinkedProject } from "./linked";
import { LINKED_PROFILE_MISSING } from "./open-profile";
import { prepareAssets } from "./pictures";
import { exportProjectPng, renderProjectPng } from "./png";
import { createProject, hasBlockOutside, selectedProject, UNTITLED_PROJECT } from "./project";
import type { ProjectStore } from "./store";
import { isBlockVisible, MAX_PROJECTS, type InteractionsWorkspace, type OverlayProject } from "./types";
import "./interactions-overlay.css";

export const EXPORT_FAILED = "L’export PNG a échoué. Réessaie après avoir vérifié tes images et l’emplacement choisi.";

export interface InteractionsOverlayPageProps {
  storage: ProjectStore;
  active: boolean;
  disabled: boolean;
  hidden?: boolean;
}

const withoutErrorPrefix = (text: string) => text.replace(/^Error: /, "");

/** The project drawn as it will be exported, redrawn shortly after each change. */
function ProjectPicture({ project }: { project: OverlayProject }) {
  const [address, setAddress] = useState("");
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let current = true;
    let made = "";
    const timer = setTimeout(() => {
      renderProjectPng(project).then(
        (bytes) => {
          if (!current) return;
          made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
          setAddress(made);
          setFailure("");
        },
        (error: unknown) => current && setFailure(failureText(error)),
      );
    }, 120);
    return () => {
      current = false;
      clearTimeout(timer);
      if (made) URL.revokeObjectURL(made);
    };
  }, [project]);
  const visible = project.blocks.filter(isBlockVisible).length;
  return (
    <figure className="io-preview" aria-label={translate("Aperçu de la composition")}>
      <div className="io-preview-stage" style={{ aspectRatio: `${project.width} / ${project.height}` }}>
        {address && (
          <img
            data-testid="gifts-render"
            src={address}
            alt={translate("Composition : {0} blocs", { 0: visible })}
            width={project.width}
            height={project.height}
          />
        )}
      </div>
      <figcaption>
        {project.width} × {project.height} px
        {failure && <span className="io-preview-failure"> · {translate(failure)}</span>}
      </figcaption>
    </figure>
  );
}

export function InteractionsOverlayPage({ storage, active, disabled, hidden }: InteractionsOverlayPageProps) {
  useLanguage();
  const confirm = useConfirmation();
  const state = useSyncExternalStore(storage.subscribe, storage.getState);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [errorDetail, setErrorDetail] = useState("");
  const [notice, setNotice] = useState("");
  const workspace = state.workspace;
  const project = workspace ? selectedProject(workspace) : undefined;

  if (!workspace || !project) {
    return (
      <section className="panel io-page io-loading" hidden={hidden} role="status">
        {state.error ? translate(withoutErrorPrefix(state.error)) : translate("Chargement des projets…")}
      </section>
    );
  }

  const published = Boolean(project.broadcast?.streamer);
  const locked = disabled || busy;
  const commit = (next: InteractionsWorkspace) => {
    void storage.update(next);
    setNotice("");
  };
  const replaceProject = (next: OverlayProject) =>
    commit({ ...workspace, projects: workspace.projects.map((entry) => (entry.id === next.id ? next : entry)) });

  const newProject = () => {
    if (workspace.projects.length >= MAX_PROJECTS) return;
    const created = createProject(translate("Projet {0}", { 0: workspace.projects.length + 1 }).slice(0, 100));
    commit({ ...workspace, projects: [...workspace.projects, created], selected: created.id });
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

  const exportPng = async () => {
    setBusy(true);
    setError("");
    setErrorDetail("");
    setNotice("");
    try {
      let target = project;
      if (project.source) {
        const source = project.source;
        const profile = (await requestOverlayProfiles()).find((entry) => entry.id === source.profileId);
        if (!profile || profile.error !== undefined) throw LINKED_PROFILE_MISSING;
        const { assets } = await prepareAssets([profile]);
        const current = storage.workspace ?? workspace;
        const latest = current.projects.find((entry) => entry.id === project.id) ?? project;
        target = syncLinkedProject(latest, [profile], assets);
        if (target !== latest) {
          void storage.update({ ...current, projects: current.projects.map((entry) => (entry.id === target.id ? target : entry)) });
        }
      }
      const path = await exportProjectPng(target);
      if (path) setNotice(translate("PNG enregistré : {0}", { 0: path }));
    } catch (failure) {
      setError(EXPORT_FAILED);
      // The shell's own refusal (a PNG out of its limits, a wrong extension) says what to change.
      const detail = failureText(failure);
      setErrorDetail(detail === EXPORT_FAILED ? "" : detail);
    } finally {
      setBusy(false);
    }
  };

  const visibleBlocks = project.blocks.filter(isBlockVisible).length;
  const storeError = withoutErrorPrefix(state.error);
  const status = busy ? "Traitement en cours…" : state.saved ? "Enregistré sur cet appareil" : "Sauvegarde en cours…";

  return (
    <section
      className="io-page"
      hidden={hidden}
      data-testid="gifts-panel"
      data-loaded="true"
      data-saved={String(state.saved)}
      data-project-id={project.id}
      data-active={String(active)}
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
      {project.source && (
        <p className="io-source" data-testid="gifts-source">
          {translate("Lié au profil : {0}", { 0: project.source.profileName })}
        </p>
      )}
      {hasBlockOutside(project) && (
        <p className="io-warning">{translate("Certains blocs dépassent de la composition : la partie extérieure sera coupée à l’export.")}</p>
      )}
      <fieldset className="panel io-bar" disabled={locked} inert={locked}>
        <label className="io-field">
          <span>{translate("Projet")}</span>
          <select
            data-testid="gifts-project"
            value={project.id}
            onChange={(event) => commit({ ...workspace, selected: event.target.value })}
          >
            {workspace.projects.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name || translate(UNTITLED_PROJECT)}
              </option>
            ))}
          </select>
        </label>
        <label className="io-field">
          <span>{translate("Nom du projet")}</span>
          <input
            data-testid="gifts-name"
            value={project.name}
            maxLength={100}
            onChange={(event) => replaceProject({ ...project, name: event.target.value.slice(0, 100) })}
          />
        </label>
        <div className="io-actions">
          <button
            type="button"
            className="button small"
            data-testid="gifts-new-project"
            disabled={workspace.projects.length >= MAX_PROJECTS}
            onClick={newProject}
          >
            <FilePlus2 size={15} aria-hidden="true" />
            {translate("Nouveau projet")}
          </button>
          <button
            type="button"
            className="button small danger"
            data-testid="gifts-delete-project"
            disabled={workspace.projects.length <= 1 || published}
            title={translate(published ? "Révoque le lien OBS avant de supprimer ce projet." : "Supprimer le projet")}
            onClick={() => void deleteProject()}
          >
            <Trash2 size={15} aria-hidden="true" />
            {translate("Supprimer le projet")}
          </button>
          <button
            type="button"
            className="button small primary"
            data-testid="gifts-export"
            disabled={visibleBlocks === 0}
            onClick={() => void exportPng()}
          >
            {busy ? <LoaderCircle className="spin" size={15} aria-hidden="true" /> : <Download size={15} aria-hidden="true" />}
            {translate("Exporter en PNG")}
          </button>
        </div>
        <span className="io-status" role="status">
          {translate(status)}
        </span>
      </fieldset>
      <ProjectPicture project={project} />
      <p className="io-footer muted">
        {translate("Les projets restent sur cet appareil. Les blocs liés suivent les profils d’actions ; le PNG exporté reste une image fixe.")}
      </p>
    </section>
  );
}

export default InteractionsOverlayPage;
