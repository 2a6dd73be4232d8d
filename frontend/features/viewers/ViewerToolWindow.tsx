// The window of one viewer tool: adding points to a viewer, or merging two
// accounts. Every operation is reviewed, then confirmed; what is pending must be
// resumed (or, for points, cancelled) before anything new is sent.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import { Check, FolderOpen, LoaderCircle, RotateCcw, TriangleAlert } from "lucide-react";
import { invokeCommand, isDesktop, listenEvent } from "../../app/bridge";
import { currentLanguage, translate, useLanguage } from "../../app/i18n/language";
import { useTheme } from "../../app/theme";
import { PreviewBanner } from "../../app/ui/banners";
import {
  COUNTERS,
  MAX_RESULTS,
  ViewerToolModel,
  estimatedBalance,
  formDisabled,
  type Account,
  type Json,
  type Phrase,
  type Side,
  type ViewerToolKind,
  type ViewerToolState,
} from "./model";
import { formatCount } from "./numbers";
import { renderPhrase } from "./phrase";
import "./viewers.css";

export const toolTitles: Readonly<Record<ViewerToolKind, string>> = {
  merge: "Fusionner des comptes",
  points: "Ajouter des points",
};

const documentTitles: Readonly<Record<ViewerToolKind, string>> = {
  merge: "Fusionner des comptes · Brindle",
  points: "Ajouter des points · Brindle",
};

// A window plays its self-test once, whatever the view's remounts.
let smokeStarted = false;

const show = (phrase: Phrase) => renderPhrase(phrase, translate, currentLanguage());
const count = (value: Json | undefined) => formatCount(value ?? null, currentLanguage());

function useViewerTool(kind: ViewerToolKind): [ViewerToolModel, ViewerToolState] {
  const desktop = isDesktop();
  const [model] = useState(
    () => new ViewerToolModel(kind, desktop, (data) => invokeCommand("viewer_request", { data })),
  );
  const state = useSyncExternalStore(model.subscribe, model.getState);

  useEffect(() => {
    model.activate();
    document.title = translate(documentTitles[kind]);
    if (!desktop) return () => model.dispose();
    let gone = false;
    let stop: (() => Promise<void>) | null = null;
    void (async () => {
      try {
        const unlisten = await listenEvent<Json>("viewer:busy", ({ payload }) =>
          model.showBusyText(typeof payload === "string" ? payload : JSON.stringify(payload)),
        );
        if (gone) {
          void unlisten();
          return;
        }
        stop = unlisten;
      } catch (failure) {
        model.startFailed(failure);
        return;
      }
      await model.initialize();
      if (!gone && !smokeStarted) {
        smokeStarted = true;
        const { runViewerToolSmoke } = await import("./viewer-smoke");
        await runViewerToolSmoke(kind, model);
      }
    })();
    return () => {
      gone = true;
      model.dispose();
      void stop?.();
    };
  }, [model, kind, desktop]);

  return [model, state];
}

/** Scrolls a panel into view when it appears, so a confirmation is never below the fold. */
function useRevealed<T extends HTMLElement>(shown: boolean) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    if (shown) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [shown]);
  return ref;
}

function Banner({ kind, text }: { kind: "error" | "notice"; text: string }) {
  if (!text) return null;
  return (
    <div className={`banner ${kind}`} role={kind === "error" ? "alert" : "status"}>
      {kind === "error" ? <TriangleAlert size={18} aria-hidden="true" /> : <Check size={18} aria-hidden="true" />}
      <span className="banner-text">{text}</span>
    </div>
  );
}

function AccountMarks({ account }: { account: Account }) {
  return (
    <>
      {account.username_retired && ` · ${translate("Pseudo à confirmer")}`}
      {account.tiktok_user_id !== undefined && ` · ${translate("ID TikTok : {0}", { 0: account.tiktok_user_id })}`}
    </>
  );
}

interface SearchProps {
  model: ViewerToolModel;
  state: ViewerToolState;
  side: Side;
  label: string;
  disabled: boolean;
  testId: "first" | "second";
}

function SearchBlock({ model, state, side, label, disabled, testId }: SearchProps) {
  const query = state.queries[side];
  const results = state.results[side];
  const chosen = state.selected[side];
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!disabled && query.trim() !== "") void model.search(side);
  };
  return (
    <form className="viewer-search" onSubmit={submit}>
      <label className="field">
        <span className="field-label">{translate(label)}</span>
        <span className="viewer-search-row">
          <input
            type="text"
            data-testid={`viewer-${testId}-query`}
            value={query}
            placeholder={translate("Pseudo ou début de pseudo")}
            autoComplete="off"
            spellCheck={false}
            disabled={disabled}
            onChange={(event) => model.setQuery(side, event.target.value)}
          />
          <button
            type="submit"
            className="button secondary"
            data-testid={`viewer-${testId}-search`}
            disabled={disabled || query.trim() === ""}
          >
            {translate("Rechercher")}
          </button>
        </span>
      </label>
      {results.length > 0 && (
        <div className="viewer-results" role="group" aria-label={translate("Résultats : {0}", { 0: translate(label) })}>
          {results.map((account) => {
            const selected = chosen !== null && String(chosen.id) === String(account.id);
            return (
              <button
                key={String(account.id)}
                type="button"
                className={`viewer-result${selected ? " selected" : ""}`}
                aria-pressed={selected}
                disabled={disabled}
                onClick={() => model.choose(side, account)}
              >
                <span className="viewer-result-name">
                  {"@" + account.viewer_username}
                  <AccountMarks account={account} />
                </span>
                <span className="viewer-result-balance">
                  {translate("{0} points", { 0: count(account.points_balance) })}
                </span>
                {selected && <Check size={16} aria-hidden="true" />}
              </button>
            );
          })}
          {results.length === MAX_RESULTS && (
            <p className="field-note">{translate("40 résultats maximum. Affine le pseudo si nécessaire.")}</p>
          )}
        </div>
      )}
    </form>
  );
}

function MergePreview({ model, state }: { model: ViewerToolModel; state: ViewerToolState }) {
  const plan = state.plan;
  if (!plan) return null;
  const [first, second] = plan.accounts;
  const kept = plan.accounts.find((account) => String(account.id) === state.preserve) ?? null;
  const names = [...new Set(plan.names)];
  const attributeLabels = Object.keys(first.attributes);
  const value = (raw: Json | undefined) => (raw === undefined || raw === null ? "" : typeof raw === "string" ? raw : JSON.stringify(raw));
  return (
    <section className="panel viewer-merge-preview">
      <h2>{translate("Aperçu de la fusion")}</h2>
      <fieldset className="viewer-preserve" disabled={state.busy}>
        <legend className="field-label">{translate("Attributs à conserver")}</legend>
        {plan.accounts.map((account) => (
          <label key={String(account.id)} className="viewer-radio">
            <input
              type="radio"
              name="preserve"
              value={String(account.id)}
              checked={state.preserve === String(account.id)}
              onChange={() => model.setPreserve(String(account.id))}
            />
            <span>
              {"@" + account.viewer_username}
              <AccountMarks account={account} />
            </span>
          </label>
        ))}
      </fieldset>
      <label className="field">
        <span className="field-label">{translate("Pseudo final")}</span>
        <select
          data-testid="viewer-final-username"
          value={state.finalUsername}
          disabled={state.busy}
          onChange={(event) => model.setFinalUsername(event.target.value)}
        >
          {names.map((name) => (
            <option key={name} value={name}>
              {"@" + name}
            </option>
          ))}
        </select>
      </label>
      <div className="viewer-table-scroll">
        <table className="viewer-preview-table">
          <thead>
            <tr>
              <th scope="col">{translate("Valeur")}</th>
              <th scope="col">{"@" + plan.names[0]}</th>
              <th scope="col">{"@" + plan.names[1]}</th>
              <th scope="col">{translate("Après fusion")}</th>
            </tr>
          </thead>
          <tbody>
            {COUNTERS.map(({ key, label }) => (
              <tr key={key}>
                <th scope="row">{translate(label)}</th>
                <td>{count(first.counters[key])}</td>
                <td>{count(second.counters[key])}</td>
                <td>{count(plan.totals[key])}</td>
              </tr>
            ))}
            {attributeLabels.map((label) => (
              <tr key={`attribute-${label}`}>
                <th scope="row">{translate(label)}</th>
                <td>{value(first.attributes[label])}</td>
                <td>{value(second.attributes[label])}</td>
                <td>{kept ? value(kept.attributes[label]) : ""}</td>
              </tr>
            ))}
            <tr>
              <th scope="row">{translate("Pseudo")}</th>
              <td>{"@" + plan.names[0]}</td>
              <td>{"@" + plan.names[1]}</td>
              <td>{"@" + state.finalUsername}</td>
            </tr>
          </tbody>
        </table>
      </div>
      <p className="field-note">
        {translate(
          "Les cinq compteurs sont additionnés. Les attributs viennent du compte choisi et l’historique des deux comptes est conservé. L’API conserve une sauvegarde et l’app en télécharge une copie.",
        )}
      </p>
      <button
        type="button"
        className="button primary"
        data-testid="viewer-review-merge"
        disabled={state.busy}
        onClick={() => model.reviewMerge()}
      >
        {translate("Vérifier la fusion")}
      </button>
    </section>
  );
}

function Review({ model, state }: { model: ViewerToolModel; state: ViewerToolState }) {
  const ref = useRevealed<HTMLElement>(state.review);
  if (!state.review) return null;
  const merge = state.kind === "merge";
  const plan = state.plan;
  const kept = plan?.accounts.find((account) => String(account.id) === state.preserve);
  const resumed = state.retry;
  const account = state.selected[0];
  const estimate = estimatedBalance(state);
  const heading = merge ? "Confirmer la fusion" : resumed ? "Vérifier l’envoi en attente" : "Confirmer l’ajout de points";
  const confirm = merge ? "Confirmer la fusion" : resumed ? "Vérifier cet envoi" : "Confirmer l’ajout";
  const amount = resumed ? resumed.amount : state.amount.trim();
  return (
    <section ref={ref} className="panel viewer-confirmation" aria-label={translate("Confirmation de l’opération")}>
      <h2>{translate(heading)}</h2>
      {merge && plan ? (
        <>
          <p>
            {translate("@{0} et @{1} chez @{2} deviennent un seul compte : @{3}.", {
              0: plan.names[0],
              1: plan.names[1],
              2: plan.streamer || state.streamer,
              3: state.finalUsername,
            })}
          </p>
          <p>
            {translate("Attributs conservés : @{0}. Total : {1} points.", {
              0: kept?.viewer_username ?? "",
              1: count(plan.totals.points_balance),
            })}
          </p>
        </>
      ) : (
        <>
          <p>
            {translate("Destinataire : @{0} chez @{1}.", {
              0: resumed ? resumed.viewer : (account?.viewer_username ?? ""),
              1: resumed ? resumed.streamer : state.streamer,
            })}
          </p>
          <p>
            {estimate !== null
              ? translate("Ajout : +{0} points · solde estimé après ajout : {1} points.", { 0: count(amount), 1: count(estimate) })
              : translate("Ajout : +{0} points.", { 0: count(amount) })}
          </p>
        </>
      )}
      <div className="confirmation-actions">
        <button type="button" className="button secondary" disabled={state.busy} onClick={() => model.closeReview()}>
          {translate("Annuler")}
        </button>
        <button
          type="button"
          className="button primary"
          data-testid="viewer-confirm"
          disabled={state.busy || state.blocked}
          onClick={() => void (merge ? model.confirmMerge() : model.confirmCredit())}
        >
          {translate(confirm)}
        </button>
      </div>
    </section>
  );
}

function CancelConfirmation({ model, state }: { model: ViewerToolModel; state: ViewerToolState }) {
  const ref = useRevealed<HTMLElement>(state.cancelling !== null);
  const pending = state.cancelling;
  if (!pending) return null;
  return (
    <section
      ref={ref}
      className="panel viewer-confirmation viewer-cancel"
      data-testid="viewer-cancel-confirmation"
      aria-label={translate("Annulation de l’envoi")}
    >
      <h2>{translate("Annuler l’envoi en attente")}</h2>
      <p>
        {translate("+{0} points pour @{1} chez @{2}.", { 0: count(pending.amount), 1: pending.viewer, 2: pending.streamer })}
      </p>
      <p className="field-note">
        {translate(
          "L’API vérifiera si l’envoi a déjà été effectué. S’il a déjà été crédité, les points resteront sur le compte et l’attente sera clôturée.",
        )}
      </p>
      <div className="confirmation-actions">
        <button type="button" className="button secondary" disabled={state.busy} onClick={() => model.keepCredit()}>
          {translate("Conserver l’envoi")}
        </button>
        <button
          type="button"
          className="button stop"
          data-testid="viewer-confirm-cancel"
          disabled={state.busy}
          onClick={() => void model.confirmCancel()}
        >
          {translate("Confirmer l’annulation")}
        </button>
      </div>
    </section>
  );
}

function PendingSection({ model, state }: { model: ViewerToolModel; state: ViewerToolState }) {
  if (state.kind === "merge") {
    if (state.pendingMerges.length === 0) return null;
    return (
      <section className="panel viewer-pending" data-testid="pending-merge">
        <h2>{translate("Fusion en attente de vérification")}</h2>
        <p className="field-note">
          {translate("Reprends cette demande pour vérifier ou terminer la fusion avec les mêmes choix.")}
        </p>
        {state.pendingMerges.map((pending) => (
          <div key={String(pending.plan_id)} className="viewer-pending-row">
            <span>
              <strong>{"@" + pending.final_username}</strong> {translate("chez @{0}", { 0: pending.streamer })}
            </span>
            <button
              type="button"
              className="button primary small"
              disabled={state.busy}
              onClick={() => void model.resumeMerge(pending)}
            >
              <RotateCcw size={15} aria-hidden="true" />
              {translate("Reprendre cette fusion")}
            </button>
          </div>
        ))}
      </section>
    );
  }
  if (state.pending.length === 0) return null;
  return (
    <section className="panel viewer-pending" data-testid="pending-credit">
      <h2>{translate("Envoi en attente de vérification")}</h2>
      <p className="field-note">
        {translate(
          "Reprends le même envoi pour vérifier ou terminer l’ajout, ou annule-le s’il n’a pas encore été effectué.",
        )}
      </p>
      {state.pending.map((pending) => (
        <div key={String(pending.operation_id)} className="viewer-pending-row">
          <span>
            <strong>{"@" + pending.viewer}</strong>
            {" · +"}
            {translate("{0} points", { 0: count(pending.amount) })} {translate("chez @{0}", { 0: pending.streamer })}
          </span>
          <span className="viewer-pending-actions">
            <button
              type="button"
              className="button primary small"
              disabled={state.busy}
              onClick={() => model.resumeCredit(pending)}
            >
              <RotateCcw size={15} aria-hidden="true" />
              {translate("Reprendre cet envoi")}
            </button>
            <button
              type="button"
              className="button stop small"
              data-testid="viewer-cancel-pending"
              disabled={state.busy}
              onClick={() => model.askCancel(pending)}
            >
              {translate("Annuler cet envoi")}
            </button>
          </span>
        </div>
      ))}
    </section>
  );
}

export function ViewerToolWindow({ kind }: { kind: ViewerToolKind }) {
  useLanguage();
  useTheme();
  const [model, state] = useViewerTool(kind);
  const disabled = formDisabled(state);
  const merge = kind === "merge";
  const chosen = state.selected[0];
  const bothQueries = state.queries[0].trim() !== "" && state.queries[1].trim() !== "";

  return (
    <main className={`viewer-window viewer-window-${kind}`} data-testid={`viewer-tool-${kind}`}>
      <header className="page-title window-title">
        <div>
          <p className="eyebrow">{translate("GESTION VIEWERS")}</p>
          <h1>{translate(toolTitles[kind])}</h1>
          <p className="page-description">
            {translate(
              merge
                ? "Réunis deux comptes et conserve les attributs de ton choix."
                : "Recherche un viewer et ajoute des points à son solde.",
            )}
          </p>
        </div>
      </header>

      <div className="viewer-banners">
        {!state.desktop && (
          <PreviewBanner
            text={translate("Aperçu de l’interface. La gestion viewers est disponible dans l’application de bureau.")}
          />
        )}
        <Banner kind="error" text={show(state.error)} />
        <Banner kind="notice" text={show(state.notice)} />
        {state.warnings.map((warning, index) => (
          <Banner key={`${index}-${warning}`} kind="error" text={translate(warning)} />
        ))}
        {state.busy && (
          <div className="viewer-progress" role="status">
            <LoaderCircle className="spin" size={18} aria-hidden="true" />
            <span>{translate("Opération en cours…")}</span>
          </div>
        )}
        {state.blocked && !state.busy && (
          <button type="button" className="button secondary" onClick={() => void model.initialize()}>
            <RotateCcw size={16} aria-hidden="true" />
            {translate("Réessayer")}
          </button>
        )}
      </div>

      <PendingSection model={model} state={state} />

      {merge && state.completedMerge && !state.completedMerge.backup_path && (
        <button
          type="button"
          className="button secondary"
          disabled={state.busy}
          onClick={() => void model.downloadBackup()}
        >
          {translate("Télécharger la sauvegarde")}
        </button>
      )}

      <CancelConfirmation model={model} state={state} />

      <section className="panel viewer-form-panel">
        <label className="field">
          <span className="field-label">{translate("Streamer")}</span>
          <input
            type="text"
            data-testid="viewer-streamer"
            value={state.streamer}
            placeholder={translate("Pseudo du streamer")}
            autoComplete="off"
            spellCheck={false}
            disabled={disabled}
            onChange={(event) => model.setStreamer(event.target.value)}
          />
        </label>
        <SearchBlock
          model={model}
          state={state}
          side={0}
          label={merge ? "Compte A" : "Viewer"}
          disabled={disabled}
          testId="first"
        />
        {merge ? (
          <>
            <SearchBlock model={model} state={state} side={1} label="Compte B" disabled={disabled} testId="second" />
            <button
              type="button"
              className="button primary"
              data-testid="viewer-preview"
              disabled={disabled || !bothQueries}
              onClick={() => void model.preview()}
            >
              {translate("Prévisualiser la fusion")}
            </button>
          </>
        ) : (
          <>
            <label className="field">
              <span className="field-label">{translate("Points à ajouter")}</span>
              <input
                type="text"
                inputMode="numeric"
                data-testid="viewer-amount"
                value={state.amount}
                placeholder={translate("Ex. 100")}
                autoComplete="off"
                disabled={disabled}
                onChange={(event) => model.setAmount(event.target.value)}
              />
            </label>
            {chosen && (
              <p className="viewer-recipient">
                {translate("Destinataire : @{0} chez @{1} · {2} points", {
                  0: chosen.viewer_username,
                  1: state.streamer,
                  2: count(chosen.points_balance),
                })}
              </p>
            )}
            <button
              type="button"
              className="button primary"
              data-testid="viewer-review-credit"
              disabled={disabled || !chosen || state.amount.trim() === ""}
              onClick={() => model.reviewCredit()}
            >
              {translate("Vérifier l’ajout")}
            </button>
          </>
        )}
      </section>

      {merge && <MergePreview model={model} state={state} />}
      <Review model={model} state={state} />

      {merge && (
        <button
          type="button"
          className="button secondary viewer-backups"
          disabled={!state.desktop || state.busy}
          onClick={() => void model.openBackups()}
        >
          <FolderOpen size={16} aria-hidden="true" />
          {translate("Ouvrir les sauvegardes")}
        </button>
      )}
    </main>
  );
}
