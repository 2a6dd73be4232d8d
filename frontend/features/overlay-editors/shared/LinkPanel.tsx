// "Lien OBS permanent": the overlay's protected link for a browser source, with
// copy, renew and revoke. Renewing or revoking waits for the newest save, so
// the engine never issues a link for settings older than those on screen.
import { Copy, Link2, RefreshCw, Unlink } from "lucide-react";
import { translate } from "../../../app/i18n/language";
import { useConfirmation } from "../../../app/ui/confirmation";
import type { OverlayEditorState, OverlaySettingsModel } from "./settings-model";

export function LinkPanel<S extends object, L>({
  state,
  model,
  width,
  height,
  locked,
  testid,
}: {
  state: OverlayEditorState<S, L>;
  model: OverlaySettingsModel<S, L>;
  width: number;
  height: number;
  locked: boolean;
  /** Prefix of the panel's test ids, e.g. "likes". */
  testid: string;
}) {
  const confirm = useConfirmation();
  const unsaved = !state.saved;

  const renew = async () => {
    const confirmed = await confirm({
      title: translate("Renouveler le lien ?"),
      message: translate("L’ancien lien OBS ne fonctionnera plus. Il faudra le remplacer dans OBS."),
      confirmLabel: translate("Renouveler le lien"),
    });
    if (confirmed) await model.changeLink("link_issue");
  };
  const revoke = async () => {
    const confirmed = await confirm({
      title: translate("Révoquer le lien OBS ?"),
      message: translate("Les sources OBS utilisant ce lien seront masquées."),
      confirmLabel: translate("Révoquer le lien"),
    });
    if (confirmed) await model.changeLink("link_revoke");
  };

  return (
    <section
      className="overlay-link-panel"
      aria-labelledby={`${testid}-link-heading`}
      data-testid={`${testid}-link-panel`}
      data-link={state.link ? "active" : "none"}
    >
      <h3 id={`${testid}-link-heading`}>
        <Link2 size={16} aria-hidden="true" />
        {translate("Lien OBS permanent")}
      </h3>
      <p className="overlay-caption">{translate("Ajoute une source navigateur aux dimensions {0} × {1}.", { 0: width, 1: height })}</p>
      <div className="overlay-link-actions">
        <button
          type="button"
          className="button small primary"
          data-testid={`${testid}-copy`}
          disabled={!state.link || locked}
          onClick={() => void model.copyLink()}
        >
          <Copy size={14} aria-hidden="true" />
          {translate("Copier le lien")}
        </button>
        <button
          type="button"
          className="button small"
          data-testid={`${testid}-renew`}
          disabled={locked || unsaved}
          onClick={() => void renew()}
        >
          <RefreshCw size={14} aria-hidden="true" />
          {translate("Renouveler le lien")}
        </button>
        <button
          type="button"
          className="button small stop"
          data-testid={`${testid}-revoke`}
          disabled={!state.link || locked || unsaved}
          onClick={() => void revoke()}
        >
          <Unlink size={14} aria-hidden="true" />
          {translate("Révoquer le lien")}
        </button>
      </div>
    </section>
  );
}
