// What frames every hosted-overlay editor: the toolbar with its back button
// and save status, and the error banner with its reload and retry buttons.
import { ArrowLeft, RefreshCw, RotateCcw, TriangleAlert } from "lucide-react";
import { translate } from "../../../app/i18n/language";
import { publicationBehindText, useOverlayPublication } from "../../../app/studio/overlay-publication";
import { ErrorBanner, NoticeBanner } from "../../../app/ui/banners";
import { useConfirmation } from "../../../app/ui/confirmation";
import { saveStatusText, type OverlayEditorState, type OverlaySettingsModel } from "./settings-model";

type AnyState = OverlayEditorState<object, unknown>;

export function EditorToolbar({
  backLabel,
  title,
  subtitle,
  state,
  statusTestid,
  disabled,
  onBack,
}: {
  backLabel: string;
  title: string;
  /** Shown under the title (already in its final form). */
  subtitle: string;
  state: AnyState;
  statusTestid: string;
  disabled: boolean;
  onBack: () => void;
}) {
  const confirm = useConfirmation();
  const leave = async () => {
    if (!state.saved) {
      const confirmed = await confirm({
        title: translate("Quitter les réglages ?"),
        message: translate("Des réglages ne sont pas encore enregistrés. Quitter cet éditeur ?"),
        confirmLabel: translate("Quitter"),
      });
      if (!confirmed) return;
    }
    onBack();
  };
  return (
    <header className="overlay-toolbar">
      <button type="button" className="button small" onClick={() => void leave()} disabled={disabled}>
        <ArrowLeft size={15} aria-hidden="true" />
        {translate(backLabel)}
      </button>
      <div className="overlay-toolbar-title">
        <h2>{title}</h2>
        <p>{subtitle}</p>
      </div>
      <span className={`overlay-save-status${state.saved && state.loaded ? " saved" : ""}`} data-testid={statusTestid} role="status">
        {translate(saveStatusText(state))}
      </span>
      {state.loaded && <PublicationState />}
    </header>
  );
}

export function EditorErrorBanner<S extends object, L>({
  state,
  model,
  retry,
  retryKey,
}: {
  state: OverlayEditorState<S, L>;
  model: OverlaySettingsModel<S, L>;
  /** Whether "Réessayer" shows. */
  retry: boolean;
  /** The key the retry saves again with its present value. */
  retryKey: keyof S;
}) {
  const confirm = useConfirmation();
  if (!state.error) return null;
  const reload = async () => {
    if (!state.saved) {
      const confirmed = await confirm({
        title: translate("Recharger les réglages ?"),
        message: translate("Les modifications non enregistrées seront remplacées par les réglages en ligne."),
        confirmLabel: translate("Recharger"),
      });
      if (!confirmed) return;
    }
    void model.load();
  };
  return (
    <div className="banner error overlay-error" role="alert">
      <TriangleAlert size={18} aria-hidden="true" />
      <span className="banner-text">{translate(state.error)}</span>
      <span className="overlay-error-actions">
        <button type="button" className="button small" onClick={() => void reload()}>
          <RefreshCw size={14} aria-hidden="true" />
          {translate("Recharger les réglages")}
        </button>
        {retry && (
          <button type="button" className="button small" onClick={() => model.edit(retryKey, state.settings[retryKey])}>
            <RotateCcw size={14} aria-hidden="true" />
            {translate("Réessayer")}
          </button>
        )}
      </span>
    </div>
  );
}

/** The notice place: a copy's success, or its failure shown as an error. */
export function EditorNotice<S extends object, L>({ state, model }: { state: OverlayEditorState<S, L>; model: OverlaySettingsModel<S, L> }) {
  const dismiss = () => model.update({ notice: "" });
  return state.noticeFailed ? <ErrorBanner text={state.notice} onDismiss={dismiss} /> : <NoticeBanner text={state.notice} onDismiss={dismiss} />;
}

/** The line that says the hosted overlays have not caught up with what was saved, and why. */
export function PublicationState() {
  const behind = publicationBehindText(useOverlayPublication());
  if (!behind) return null;
  return (
    <p className="overlay-publication-status" data-testid="overlay-publication-state" role="status">
      {translate(behind)}
    </p>
  );
}
