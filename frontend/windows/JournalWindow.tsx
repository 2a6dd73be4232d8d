// The session log window: the engine's messages, live, with search, an
// errors-only filter, saving to a file and clearing.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { Download, Search, Trash2, TriangleAlert } from "lucide-react";
import { engineRequest, invokeCommand, isDesktop, listenEvent } from "../app/bridge";
import { currentLanguage, translate, useLanguage } from "../app/i18n/language";
import { logLevel } from "../app/studio/rules";
import type { EngineEvent, LogEntry, Snapshot } from "../app/studio/types";
import { failureText } from "../app/studio/useStudioModel";
import { useTheme } from "../app/theme";
import { ErrorBanner, InfoBanner, NoticeBanner, PreviewBanner } from "../app/ui/banners";
import { useConfirmation } from "../app/ui/confirmation";
import { filterEntries, initialJournalState, journalReducer } from "./journal-model";
import { useJournalSmoke } from "./journal-smoke";

function formatTime(time: string, language: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return time;
  return date.toLocaleTimeString(language, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
}

export function JournalWindow() {
  const language = useLanguage();
  useTheme();
  const desktop = isDesktop();
  const ask = useConfirmation();
  const [state, dispatch] = useReducer(journalReducer, desktop, initialJournalState);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const [search, setSearch] = useState("");
  const [errorsOnly, setErrorsOnly] = useState(false);
  const [autoScroll, setAutoScroll] = useState(true);
  const [firstSnapshotTaken, setFirstSnapshotTaken] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const present = useRef(true);

  useEffect(() => {
    present.current = true;
    if (!desktop) return;
    let unlisten: (() => Promise<void>) | null = null;
    void (async () => {
      try {
        const stop = await listenEvent<EngineEvent>("engine:event", (record) => {
          if (present.current && record.payload && typeof record.payload === "object") {
            dispatch({ type: "event", event: record.payload });
          }
        });
        if (!present.current) {
          void stop();
          return;
        }
        unlisten = stop;
        const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
        if (!present.current) return;
        dispatch({ type: "first-snapshot", snapshot });
        setFirstSnapshotTaken(true);
      } catch (failure) {
        if (present.current) dispatch({ type: "failed", error: failureText(failure) });
      }
    })();
    return () => {
      present.current = false;
      if (unlisten) void unlisten();
    };
  }, [desktop]);

  const clear = useCallback(async () => {
    const confirmed = await ask({
      title: translate("Effacer le journal ?"),
      message: translate("Les entrées actuelles du journal de session seront effacées."),
      confirmLabel: translate("Effacer"),
    });
    if (!confirmed || !present.current) return;
    dispatch({ type: "set-error", error: "" });
    setNotice("");
    setBusy(true);
    try {
      const reply = await engineRequest<{ watermark: number }>({ operation: "clear_logs", data: {} });
      if (present.current) dispatch({ type: "cleared", watermark: reply.watermark });
    } catch (failure) {
      if (present.current) dispatch({ type: "set-error", error: failureText(failure) });
    } finally {
      if (present.current) setBusy(false);
    }
  }, [ask]);

  const save = useCallback(async () => {
    dispatch({ type: "set-error", error: "" });
    setNotice("");
    setBusy(true);
    try {
      const path = await invokeCommand<string | null>("export_logs", { language: currentLanguage() });
      if (present.current && typeof path === "string") setNotice(translate("Logs enregistrés : {0}", { 0: path }));
    } catch (failure) {
      if (present.current) dispatch({ type: "set-error", error: failureText(failure) });
    } finally {
      if (present.current) setBusy(false);
    }
  }, []);

  const shownText = useCallback((entry: LogEntry) => translate(entry.text), []);
  const isError = useCallback((entry: LogEntry) => logLevel(entry.text) === "error", []);
  // The language is a dependency: the search matches the text as shown.
  const listed = useMemo(
    () => filterEntries(state.entries, search, errorsOnly, shownText, isError),
    [state.entries, search, errorsOnly, shownText, isError, language],
  );
  const errorCount = useMemo(() => state.entries.filter(isError).length, [state.entries, isError]);

  useEffect(() => {
    const list = listRef.current;
    if (autoScroll && list) list.scrollTop = list.scrollHeight;
  }, [autoScroll, state.entries, search, errorsOnly]);

  useJournalSmoke({ desktop, firstSnapshotTaken, loading: state.loading, entries: state.entries, listRef });

  const actionsDisabled = !desktop || state.loading || busy || state.closing;
  const filtering = search !== "" || errorsOnly;
  const count = listed.length;

  return (
    <div className="journal-window">
      <header className="page-title window-title">
        <div>
          <p className="eyebrow">{translate("ACTIVITÉ DU LIVE")}</p>
          <h1>{translate("Journal de session")}</h1>
          <p className="page-description">{translate("Retrouve les messages de TikTok, du serveur et de l’API de points.")}</p>
        </div>
      </header>
      <div className="feedback">
        {!desktop && (
          <PreviewBanner text={translate("Aperçu du journal. Les messages sont disponibles dans l’application de bureau.")} />
        )}
        <ErrorBanner text={state.error} />
        <NoticeBanner text={notice} />
        {state.closing && <InfoBanner>{translate("Fermeture de la session…")}</InfoBanner>}
      </div>
      <section className="panel log-panel" aria-label={translate("Logs du live et du serveur")}>
        <div className="log-head">
          <div>
            <p className="eyebrow">{translate("ACTIVITÉ")}</p>
            <h2>
              {translate("Journal de session")}
              <span className="count-badge">{state.entries.length.toLocaleString(language)}</span>
            </h2>
          </div>
          <div className="log-actions">
            <button
              type="button"
              className="icon-button framed"
              aria-label={translate("Enregistrer les logs")}
              title={translate("Enregistrer les logs")}
              disabled={actionsDisabled}
              onClick={() => void save()}
            >
              <Download size={18} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="icon-button framed danger"
              aria-label={translate("Effacer les logs")}
              title={translate("Effacer les logs")}
              disabled={actionsDisabled}
              onClick={() => void clear()}
            >
              <Trash2 size={18} aria-hidden="true" />
            </button>
          </div>
        </div>
        <div className="log-toolbar">
          <label className="search-field">
            <Search size={16} aria-hidden="true" />
            <input
              type="search"
              aria-label={translate("Rechercher dans les logs")}
              placeholder={translate("Rechercher dans les logs…")}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          </label>
          <button
            type="button"
            className={errorsOnly ? "toggle-button pressed" : "toggle-button"}
            aria-pressed={errorsOnly}
            onClick={() => setErrorsOnly((on) => !on)}
          >
            <TriangleAlert size={15} aria-hidden="true" />
            {translate("Erreurs ")}
            <span className="count-badge">{errorCount.toLocaleString(language)}</span>
          </button>
          <label className="check">
            <input type="checkbox" checked={autoScroll} onChange={(event) => setAutoScroll(event.target.checked)} />
            {translate("Défilement auto")}
          </label>
        </div>
        <div className="log-content" ref={listRef} role="log" aria-label={translate("Messages du moteur")} aria-live="off">
          {count === 0 ? (
            <div className="log-empty">
              <strong>
                {translate(
                  filtering
                    ? "Aucun message correspondant"
                    : state.loading
                      ? "Chargement du journal…"
                      : "Tout est prêt pour ton prochain live",
                )}
              </strong>
              <span>
                {translate(
                  filtering
                    ? "Modifie les filtres pour retrouver tes messages."
                    : "Les logs de TikTok, du serveur et de l’API apparaîtront ici.",
                )}
              </span>
            </div>
          ) : (
            listed.map((entry) => (
              <div key={entry.id} className={`log-line level-${logLevel(entry.text)}`}>
                <time dateTime={entry.time}>{formatTime(entry.time, language)}</time>
                <span className="log-dot" aria-hidden="true" />
                <span className="log-text">{shownText(entry)}</span>
              </div>
            ))
          )}
        </div>
        <footer className="log-footer">
          <span className={state.sessionActive ? "session-state active" : "session-state"}>
            <span className="pill-dot" aria-hidden="true" />
            {translate(state.sessionActive ? "Session en cours" : "En attente d’une session")}
          </span>
          <span>
            {translate(count === 1 ? "{0} ligne" : "{0} lignes", { 0: count.toLocaleString(language) })}
            {translate(" · limite de 2 500")}
          </span>
        </footer>
      </section>
    </div>
  );
}
