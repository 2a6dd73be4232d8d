// The modal that decides what becomes of an imported game profile: a new
// profile, a merge with a custom profile, or an update of a profile of the same
// game (previewed first, applied on a second confirmation). The engine holds
// the import until the dialog commits or cancels it, so every way out of the
// dialog goes through one of those two requests.
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { Gamepad2, LoaderCircle, X } from "lucide-react";
import { engineRequest } from "../../../app/bridge";
import { singular, translate, useLanguage } from "../../../app/i18n/language";
import { NATIVE_EVENT_LABELS } from "../model";
import type { GameImportPreview, ImportMode, InteractionsModel, ProfileUpdateReview, UpdateWarning } from "../types";
import { slots } from "../editor/slots";
import { ImportSession, submitLabel, type ImportState } from "./import-state";
import "./import.css";

export interface ImportReviewDialogProps {
  preview: GameImportPreview;
  onImported(model: InteractionsModel, mode: ImportMode): void;
  onCancelled(): void;
}

export const IMPORT_MODES: readonly { mode: ImportMode; title: string; line: string; testId: string }[] = [
  { mode: "new", title: "Importer dans un nouveau profil", line: "Créer un profil avec les interactions du jeu.", testId: "profile-import-new-mode" },
  {
    mode: "merge",
    title: "Fusionner avec un profil existant",
    line: "Réunir les interactions du jeu et celles d’un profil custom.",
    testId: "profile-import-merge-mode",
  },
  {
    mode: "update",
    title: "Mettre à jour un profil existant",
    line: "Reprendre les réglages compatibles d’un profil du même jeu.",
    testId: "profile-import-update-mode",
  },
];

export const WARNING_REASONS: Readonly<Record<string, string>> = {
  event: "Événement devenu incompatible",
  parameter: "Valeur incompatible remplacée par une valeur autorisée",
  removed_parameter: "Paramètre retiré du jeu",
  removed_action: "Action retirée du nouveau profil",
  removed_rule: "Action native ajoutée devenue incompatible",
};

const REVIEW_WARNING_LIMIT = 100;

/** A before or after value of a warning, in words. */
export function warningValue(value: unknown): string {
  if (typeof value === "string") {
    const event = Object.hasOwn(NATIVE_EVENT_LABELS, value) ? NATIVE_EVENT_LABELS[value] : undefined;
    return translate(event ?? value);
  }
  if (value === null || typeof value !== "object") return String(value);
  return JSON.stringify(value);
}

function WarningLine({ warning }: { warning: UpdateWarning }) {
  const reason = WARNING_REASONS[warning.reason] ?? warning.reason;
  const hasField = typeof warning.field === "string" && warning.field !== "";
  return (
    <li>
      <strong>{warning.action}</strong>
      {hasField && ` · ${translate(warning.field)}`}
      {` : ${translate(reason)}`}
      {warning.after !== undefined &&
        ` · ${warning.before !== undefined ? `${warningValue(warning.before)} → ` : ""}${warningValue(warning.after)}`}
    </li>
  );
}

function UpdateReview({ review }: { review: ProfileUpdateReview }) {
  const headingId = useId();
  const warnings = Array.isArray(review.warnings) ? review.warnings : [];
  const risky = review.resetValues > 0 || review.removedRules > 0 || review.removedActions > 0;
  return (
    <section className="profile-update-review" data-testid="profile-update-review" aria-labelledby={headingId}>
      <h3 id={headingId}>{translate("Récapitulatif de la mise à jour")}</h3>
      <p className="profile-update-versions">
        {review.oldVersion} → {review.newVersion}
      </p>
      {review.oldProfileId !== review.newProfileId && (
        <p>{translate("Le modèle de profil change : {0} → {1}.", slots(review.oldProfileId, review.newProfileId))}</p>
      )}
      <ul>
        <li>
          {translate("{0} actions natives conservées, {1} ajoutées, {2} retirées.", slots(
            review.retainedActions,
            review.addedActions,
            review.removedActions,
          ))}
        </li>
        <li>{translate("{0} actions personnalisées et {1} actions natives ajoutées conservées.", slots(review.customActions, review.retainedRules))}</li>
      </ul>
      {risky && (
        <p className="profile-update-warning" role="status">
          {translate("{0} réglages incompatibles, {1} actions désactivées, {2} actions natives ajoutées retirées.", slots(
            review.resetValues,
            review.disabledActions,
            review.removedRules,
          ))}{" "}
          {translate("Les actions dont un réglage devient incompatible seront désactivées. Vérifie-les après la mise à jour.")}
        </p>
      )}
      {warnings.length > 0 && (
        <details className="profile-update-changes">
          <summary>{translate("Voir les changements à vérifier")}</summary>
          <ul>
            {warnings.map((warning, index) => (
              <WarningLine key={index} warning={warning} />
            ))}
          </ul>
        </details>
      )}
      {warnings.length === REVIEW_WARNING_LIMIT && (
        <p className="muted">{translate("La liste est limitée aux 100 premiers changements. La sauvegarde conserve toutes les anciennes données.")}</p>
      )}
      <p>
        {translate("Le profil sera remplacé après validation. Une sauvegarde de son ancienne version sera conservée dans :")}{" "}
        <code>{review.backupRoot}</code>
      </p>
    </section>
  );
}

export function ImportReviewDialog({ preview, onImported, onCancelled }: ImportReviewDialogProps) {
  useLanguage();
  const [state, setState] = useState<ImportState>(() => ({ mode: null, name: "", target: "", busy: false, error: "", review: null }));
  const callbacks = useRef({ onImported, onCancelled });
  callbacks.current = { onImported, onCancelled };
  const [session] = useState(
    () =>
      new ImportSession(preview, (operation, data) => engineRequest({ operation, data }), {
        onState: setState,
        onImported: (model, mode) => callbacks.current.onImported(model, mode),
        onCancelled: () => callbacks.current.onCancelled(),
      }),
  );
  const dialogRef = useRef<HTMLDialogElement>(null);
  const fieldRef = useRef<HTMLInputElement & HTMLSelectElement>(null);
  const titleId = useId();
  const textId = useId();
  const listId = useId();

  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    session.reopen();
    const dialog = dialogRef.current;
    if (dialog && !dialog.open) dialog.showModal();
    return () => {
      mounted.current = false;
      session.close();
      if (dialog?.open) dialog.close();
    };
  }, [session]);

  useEffect(() => {
    if (state.mode) fieldRef.current?.focus();
  }, [state.mode]);

  const { busy } = state;
  const label = submitLabel(state, preview);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void session.submit();
  };
  const cancel = () => void session.cancel();
  const matchesCandidate = preview.customProfiles.some((profile) => profile.name === state.target);

  return (
    <dialog
      ref={dialogRef}
      className="profile-import-dialog"
      data-testid="profile-import-dialog"
      aria-labelledby={titleId}
      aria-describedby={textId}
      onCancel={(event) => {
        // Escape releases the import on the engine's side; the page closes the
        // dialog once the engine has let it go.
        event.preventDefault();
        cancel();
      }}
      onClose={(event) => {
        // The browser closes a modal by itself on a repeated Escape without a
        // user gesture in between; the import is still pending, so the dialog
        // comes back and the close counts as a cancellation.
        const dialog = event.currentTarget;
        if (dialog.open || !dialog.isConnected || !mounted.current) return;
        dialog.showModal();
        cancel();
      }}
    >
      <form onSubmit={submit} noValidate>
        <div className="profile-import-head">
          <span className="profile-import-icon" aria-hidden="true">
            <Gamepad2 size={20} />
          </span>
          <h2 id={titleId}>{translate("Importer un profil de jeu")}</h2>
          <button
            type="button"
            className="icon-button"
            aria-label={translate("Annuler l’import")}
            title={translate("Annuler l’import")}
            disabled={busy}
            onClick={cancel}
          >
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <p id={textId} className="profile-import-text">
          {translate("Le profil de jeu « {0} » va être importé. Choisis de créer, fusionner ou mettre à jour un profil.", slots(preview.gameName))}
        </p>
        {(preview.notes ?? []).map((note) => (
          <p key={note} className="profile-import-note" role="status">
            {translate(note)}
          </p>
        ))}
        <div className="profile-import-modes" role="group" aria-label={translate("Mode d’import")}>
          {IMPORT_MODES.map((entry) => (
            <button
              key={entry.mode}
              type="button"
              className="profile-import-mode"
              data-testid={entry.testId}
              aria-pressed={state.mode === entry.mode}
              disabled={busy}
              onClick={() => session.chooseMode(entry.mode)}
            >
              <strong>{translate(entry.title)}</strong>
              <small>{translate(entry.line)}</small>
            </button>
          ))}
        </div>

        {state.mode === "update" && (
          <div className="profile-import-section">
            <label className="field">
              <span className="field-label">{translate("Profil du même jeu à mettre à jour")}</span>
              <select
                ref={fieldRef}
                data-testid="profile-import-update-target"
                value={state.target}
                disabled={busy || preview.gameProfiles.length === 0}
                onChange={(event) => session.changeTarget(event.target.value)}
              >
                <option value="">{translate("Choisir un profil…")}</option>
                {preview.gameProfiles.map((profile) => (
                  <option key={profile.name} value={profile.name}>
                    {`${profile.name} · ${profile.gameVersion}`}
                  </option>
                ))}
              </select>
            </label>
            {preview.gameProfiles.length === 0 && <p className="field-note">{translate("Aucun profil existant de ce jeu n’est disponible.")}</p>}
            <p className="field-note">
              {translate(
                "Tes actions personnalisées, sons et réglages d’overlay sont conservés. Les ajouts personnalisés du fichier importé ne sont pas fusionnés.",
              )}
            </p>
            {state.review && <UpdateReview review={state.review} />}
          </div>
        )}

        {state.mode === "new" && (
          <div className="profile-import-section">
            <label className="field">
              <span className="field-label">{translate("Nom du nouveau profil")}</span>
              <input
                ref={fieldRef}
                type="text"
                data-testid="profile-import-name"
                maxLength={80}
                placeholder={preview.suggestedName}
                autoComplete="off"
                value={state.name}
                disabled={busy}
                onChange={(event) => session.changeName(event.target.value)}
              />
            </label>
          </div>
        )}

        {state.mode === "merge" && (
          <div className="profile-import-section">
            {preview.customProfiles.length > 0 ? (
              <>
                <label className="field">
                  <span className="field-label">{translate("Profil custom à fusionner")}</span>
                  <input
                    ref={fieldRef}
                    type="text"
                    data-testid="profile-import-merge-target"
                    maxLength={80}
                    list={listId}
                    placeholder={translate("Choisir ou rechercher un profil…")}
                    autoComplete="off"
                    value={state.target}
                    disabled={busy}
                    onChange={(event) => session.changeTarget(event.target.value)}
                  />
                </label>
                <datalist id={listId}>
                  {preview.customProfiles.map((profile) => (
                    <option
                      key={profile.name}
                      value={profile.name}
                      label={translate(singular(profile.actionCount) ? "{0} action" : "{0} actions", slots(profile.actionCount))}
                    />
                  ))}
                </datalist>
                <p className="field-note">{translate("La fusion crée un nouveau profil. Tes profils existants sont conservés.")}</p>
                {state.target !== "" && !matchesCandidate && (
                  <p className="field-note warning">{translate("Choisis un profil dans les suggestions.")}</p>
                )}
              </>
            ) : (
              <p className="field-note">
                {translate("Aucun profil entièrement custom n’est disponible. Crée ou importe un profil custom avant de fusionner.")}
              </p>
            )}
          </div>
        )}

        {state.error && (
          <p className="profile-import-error" role="alert">
            {translate(state.error)}
          </p>
        )}

        <div className="profile-import-actions">
          <button type="button" className="button secondary" data-testid="profile-import-cancel" disabled={busy} onClick={cancel}>
            {translate("Annuler")}
          </button>
          {label && (
            <button type="submit" className="button primary" data-testid="profile-import-submit" disabled={busy}>
              {busy && <LoaderCircle className="spin" size={16} aria-hidden="true" />}
              {translate(label)}
            </button>
          )}
        </div>
      </form>
    </dialog>
  );
}
