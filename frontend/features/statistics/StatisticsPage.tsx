// The main window's statistics page: a period (or one live of it), its totals,
// the chart of its counters over time and the history of its lives.
import { useState } from "react";
import { ChartColumn, Check, LoaderCircle, RefreshCw } from "lucide-react";
import { ErrorBanner } from "../../app/ui/banners";
import { translate } from "../../app/i18n/language";
import { formatCount, formatDateTime } from "./format";
import {
  formatRecorded,
  periodOptions,
  statisticsSeries,
  type SeriesId,
  type SessionRecord,
  type StatisticsPeriod,
  type StatisticsReply,
} from "./model";
import { StatisticsChart } from "./StatisticsChart";
import { useStatisticsQuery } from "./useStatisticsQuery";
import "./statistics.css";

export const DEFAULT_SERIES: readonly SeriesId[] = ["messages", "follows", "joins", "coins"];

/** The caption under each metric button's total. */
export function seriesCaption(id: SeriesId): string {
  if (id === "coins") return "pièces TikTok · valeur cumulée";
  if (id === "joins") return "arrivées reçues, retours inclus";
  if (id === "viewers") return "maximum simultané observé";
  return "sur la période choisie";
}

function sessionStateText(session: SessionRecord): string {
  if (session.status === "recording") return translate("En cours…");
  if (session.status === "interrupted") return translate("Interrompu");
  return "";
}

interface PageProps {
  desktop: boolean;
  initialPeriod?: StatisticsPeriod;
}

export function StatisticsPage({ desktop, initialPeriod = "30" }: PageProps) {
  const query = useStatisticsQuery(desktop, initialPeriod);
  const [selected, setSelected] = useState<readonly SeriesId[]>(DEFAULT_SERIES);
  const [cumulative, setCumulative] = useState(false);
  const [comparison, setComparison] = useState(true);
  const { data, session } = query;
  const shown = query.hasData ? data : null;

  const chooseLive = (live: SessionRecord | null) => {
    query.selectSession(live);
    setCumulative(live !== null);
  };

  const toggleSeries = (id: SeriesId) =>
    setSelected((current) => (current.includes(id) ? current.filter((entry) => entry !== id) : [...current, id]));

  return (
    <section className="statistics-page" data-testid="statistics-panel" data-loaded={data ? "true" : "false"} aria-label={translate("Statistiques")}>
      <div className="panel statistics-toolbar">
        <label className="statistics-field">
          <span>{translate("Période")}</span>
          <select
            data-testid="statistics-period"
            value={query.period}
            onChange={(event) => query.changePeriod(event.target.value as StatisticsPeriod)}
          >
            {periodOptions.map((option) => (
              <option key={option.value} value={option.value}>
                {translate(option.label)}
              </option>
            ))}
          </select>
        </label>
        {query.period === "custom" && (
          <>
            <label className="statistics-field">
              <span>{translate("Du")}</span>
              <input type="date" data-testid="statistics-from" value={query.from} onChange={(event) => query.changeDate("from", event.target.value)} />
            </label>
            <label className="statistics-field">
              <span>{translate("Au")}</span>
              <input type="date" data-testid="statistics-to" value={query.to} onChange={(event) => query.changeDate("to", event.target.value)} />
            </label>
          </>
        )}
        <button
          type="button"
          className="icon-button statistics-refresh"
          aria-label={translate("Actualiser les statistiques")}
          title={translate("Actualiser les statistiques")}
          disabled={!desktop || query.loading}
          onClick={query.refresh}
        >
          <RefreshCw size={17} aria-hidden="true" className={query.loading ? "spin" : undefined} />
        </button>
      </div>

      <ErrorBanner text={query.error} />
      {data?.recording_error && (
        <ErrorBanner text="Sauvegarde des statistiques indisponible. Vérifie le disque et réessaie." />
      )}

      {query.loading && !data && (
        <div className="panel statistics-loading" role="status">
          <LoaderCircle className="spin" size={20} aria-hidden="true" />
          <span>{translate("Chargement des statistiques…")}</span>
        </div>
      )}

      {!query.loading && !shown && !query.error && (
        <div className="panel statistics-empty stats-empty">
          <ChartColumn size={26} aria-hidden="true" />
          <h2>{translate("Aucun live sur cette période")}</h2>
          <p className="muted">
            {desktop
              ? translate("Tes statistiques s’enregistrent automatiquement quand ton live est connecté à l’application.")
              : translate("Les statistiques sont disponibles dans l’application de bureau.")}
          </p>
        </div>
      )}

      {shown && (
        <StatisticsContent
          data={shown}
          session={session}
          selected={selected}
          cumulative={cumulative}
          comparison={comparison}
          detail={session !== null || query.period === "1"}
          onChooseLive={chooseLive}
          onToggleSeries={toggleSeries}
          onCumulative={setCumulative}
          onComparison={setComparison}
        />
      )}

      <p className="statistics-note muted">
        {translate("Sauvegarde locale toutes les 5 secondes, avec un détail par minute. Seuls les événements reçus pendant la connexion sont comptés.")}
      </p>
    </section>
  );
}

interface ContentProps {
  data: StatisticsReply;
  session: SessionRecord | null;
  selected: readonly SeriesId[];
  cumulative: boolean;
  comparison: boolean;
  detail: boolean;
  onChooseLive: (live: SessionRecord | null) => void;
  onToggleSeries: (id: SeriesId) => void;
  onCumulative: (on: boolean) => void;
  onComparison: (on: boolean) => void;
}

function StatisticsContent(props: ContentProps) {
  const { data, session, selected } = props;
  const sessions = Array.isArray(data.sessions) ? data.sessions : [];
  const points = Array.isArray(data.points) ? data.points : [];
  return (
    <>
      <div className="panel statistics-heading">
        <div>
          <p className="eyebrow">{translate(session ? "DÉTAIL DU LIVE" : "VUE D’ENSEMBLE")}</p>
          <h2>{session ? `@${session.streamer}` : translate("L’activité de tes lives")}</h2>
          <p className="muted statistics-summary">
            {translate("{0} lives · {1} enregistrées", { 0: formatCount(data.totals.lives), 1: formatRecorded(data.totals.seconds) })}
            {data.recording && (
              <span className="statistics-recording">
                <i className="statistics-recording-dot" aria-hidden="true" />
                {translate("Enregistrement en cours")}
              </span>
            )}
          </p>
        </div>
        <label className="statistics-field">
          <span>{translate("Live")}</span>
          <select
            data-testid="statistics-live"
            value={session?.id ?? ""}
            onChange={(event) => props.onChooseLive(sessions.find((entry) => entry.id === event.target.value) ?? null)}
          >
            <option value="">{translate("Tous les lives de la période")}</option>
            {sessions.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {`@${entry.streamer} · ${formatDateTime(entry.started)}`}
              </option>
            ))}
          </select>
        </label>
      </div>

      <div className="statistics-metrics" role="group" aria-label={translate("Courbes visibles")}>
        {statisticsSeries.map((info) => {
          const on = selected.includes(info.id);
          return (
            <button
              key={info.id}
              type="button"
              className={`statistics-metric${on ? " selected" : ""}`}
              data-testid={`statistics-toggle-${info.id}`}
              aria-pressed={on}
              title={translate("Afficher ou masquer cette courbe")}
              onClick={() => props.onToggleSeries(info.id)}
            >
              <span className="statistics-metric-label">
                <i className="statistics-dot" style={{ background: info.color }} aria-hidden="true" />
                {translate(info.label)}
                {on && <Check size={14} aria-hidden="true" />}
              </span>
              <strong>{formatCount(data.totals[info.id])}</strong>
              <span className="statistics-metric-caption">{translate(seriesCaption(info.id))}</span>
            </button>
          );
        })}
      </div>

      <div className="panel statistics-chart-panel">
        <div className="statistics-chart-head">
          <h2>{translate("Évolution dans le temps")}</h2>
          <label className="statistics-check">
            <input type="checkbox" data-testid="statistics-cumulative" checked={props.cumulative} onChange={(event) => props.onCumulative(event.target.checked)} />
            {translate("Cumul")}
          </label>
          <label className="statistics-check">
            <input type="checkbox" data-testid="statistics-comparison" checked={props.comparison} onChange={(event) => props.onComparison(event.target.checked)} />
            {translate("Comparer les courbes")}
          </label>
        </div>
        {selected.length > 0 ? (
          <StatisticsChart points={points} selected={selected} cumulative={props.cumulative} comparison={props.comparison} detail={props.detail} />
        ) : (
          <p className="statistics-no-series muted">{translate("Sélectionne au moins un indicateur pour afficher sa courbe.")}</p>
        )}
        <p className="statistics-help muted">
          {props.comparison
            ? translate("Chaque courbe utilise son propre maximum à 100 %. Survole le graphique pour lire les valeurs réelles.")
            : translate("Toutes les courbes utilisent la même échelle de valeurs réelles.")}
          {translate(" Le pic de spectateurs reste un maximum, même en mode cumul.")}
        </p>
      </div>

      <div className="panel statistics-history">
        <h2>{translate("Historique des lives")}</h2>
        <p className="muted">{translate("Clique sur une date pour explorer un live.")}</p>
        <div className="statistics-table-wrap">
          <table>
            <thead>
              <tr>
                <th>{translate("Début du live")}</th>
                <th>{translate("Durée enregistrée")}</th>
                <th>{translate("Messages")}</th>
                <th>{translate("Follows")}</th>
                <th>{translate("Cadeaux")}</th>
                <th>{translate("Pièces")}</th>
              </tr>
            </thead>
            <tbody>
              {sessions.map((entry) => {
                const state = sessionStateText(entry);
                return (
                  <tr key={entry.id} className={session?.id === entry.id ? "selected" : undefined}>
                    <td>
                      <button type="button" className="link-button" data-live-id={entry.id} title={translate("Explorer ce live")} onClick={() => props.onChooseLive(entry)}>
                        {formatDateTime(entry.started)}
                      </button>
                      <span className="statistics-streamer muted">
                        {`@${entry.streamer}`}
                        {state && ` · ${state}`}
                      </span>
                    </td>
                    <td>{formatRecorded(entry.seconds)}</td>
                    <td>{formatCount(entry.totals?.messages)}</td>
                    <td>{formatCount(entry.totals?.follows)}</td>
                    <td>{formatCount(entry.totals?.gifts)}</td>
                    <td>{formatCount(entry.totals?.coins)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </div>
    </>
  );
}
