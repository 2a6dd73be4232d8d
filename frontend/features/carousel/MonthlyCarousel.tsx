// The closing block of the live page: the month's nine figures, three at a
// time on three pages that turn by themselves, each compared with the same
// stretch of the previous month. Any figure opens the statistics page.
import { useEffect, useRef, useState, useSyncExternalStore, type FocusEvent } from "react";
import type { LucideIcon } from "lucide-react";
import {
  ArrowRight,
  ChevronLeft,
  ChevronRight,
  Clock,
  Coins,
  Eye,
  Heart,
  MessageSquare,
  Minus,
  Pause,
  Play,
  Radio,
  Share2,
  Timer,
  TrendingDown,
  TrendingUp,
  UserPlus,
} from "lucide-react";
import { currentLanguage, translate } from "../../app/i18n/language";
import {
  carouselPages,
  monthlyComparisons,
  type Change,
  type MetricComparison,
  type MetricId,
  type MonthlyMetric,
  type MonthWindows,
  type StatisticsReply,
} from "./monthly-model";
import type { MonthlyPollState } from "./monthly-poll";
import { useDocumentHidden, useMonthlyStatistics } from "./useMonthlyStatistics";
import "./carousel.css";

export const ROTATION_MS = 6_000;
const NBSP = "\u00a0";

const metricIcons: Readonly<Record<MetricId, LucideIcon>> = {
  coins: Coins,
  peak: Eye,
  average: Timer,
  follows: UserPlus,
  likes: Heart,
  messages: MessageSquare,
  duration: Clock,
  lives: Radio,
  shares: Share2,
};

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function subscribeMotion(onChange: () => void): () => void {
  const query = window.matchMedia(REDUCED_MOTION);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribeMotion, () => window.matchMedia(REDUCED_MOTION).matches, () => false);
}

function formatDate(date: Date | string, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(currentLanguage(), options).format(typeof date === "string" ? new Date(date) : date);
}

const DAY_TIME: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" };
const LIMIT: Intl.DateTimeFormatOptions = {
  day: "2-digit",
  month: "short",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  timeZoneName: "short",
};
const MONTH: Intl.DateTimeFormatOptions = { month: "long", year: "numeric" };

export function formatMetricValue(value: number | null, metric: MonthlyMetric): string {
  if (value === null) return "—";
  if (metric.unit === "duration") {
    if (value < 60) return translate("{0} s", { 0: Math.floor(value) });
    const hours = Math.floor(value / 3600);
    const minutes = Math.floor((value % 3600) / 60);
    return hours !== 0 ? translate("{0} h {1} min", { 0: hours, 1: minutes }) : translate("{0} min", { 0: minutes });
  }
  return new Intl.NumberFormat(currentLanguage()).format(value);
}

function changeText(change: Change): string {
  if (change.kind === "new") return translate("Nouveau");
  if (change.kind === "missing" || change.ratio === null) return "—";
  return new Intl.NumberFormat(currentLanguage(), {
    style: "percent",
    maximumFractionDigits: 1,
    signDisplay: "exceptZero",
  }).format(change.ratio);
}

function explanation(change: Change): string {
  if (change.kind === "new") return translate("Base précédente à zéro : pourcentage non calculable.");
  if (change.kind === "missing") return translate("Comparaison indisponible : données insuffisantes.");
  return translate("Variation = (valeur actuelle − valeur précédente) / valeur précédente.");
}

function trend(change: Change): "up" | "down" | "flat" {
  if (change.ratio === null || change.ratio === 0) return "flat";
  return change.ratio > 0 ? "up" : "down";
}

const TrendIcons: Readonly<Record<"up" | "down" | "flat", LucideIcon>> = { up: TrendingUp, down: TrendingDown, flat: Minus };

function periodTitle(periods: MonthWindows | null): string {
  if (!periods?.previous) return "";
  return translate("Période actuelle : {0} → {1}. Référence : {2} → {3}.", {
    0: formatDate(periods.current.start, LIMIT),
    1: formatDate(periods.current.end, LIMIT),
    2: formatDate(periods.previous.start, LIMIT),
    3: formatDate(periods.previous.end, LIMIT),
  });
}

function referenceLine(periods: MonthWindows | null): string {
  if (!periods) return translate("Comparaison au même avancement du mois précédent");
  if (!periods.previous) return translate("Comparatif disponible après la première minute du mois.");
  if (periods.clamped) return translate("Référence : {0} complet (mois plus court).", { 0: formatDate(periods.previousMonth, MONTH) });
  return translate("Référence : du 1er au {0}.", { 0: formatDate(periods.previous.end, DAY_TIME) });
}

function statusLine(desktop: boolean, poll: MonthlyPollState): string {
  const { data, previous } = poll;
  if (!desktop) return translate("Les statistiques sont disponibles dans l’application de bureau.");
  if (data?.recording_error || previous?.recording_error) {
    return translate("Sauvegarde des statistiques indisponible. Vérifie le disque et réessaie.");
  }
  if (poll.error) {
    return data
      ? translate("Actualisation indisponible. Dernières valeurs conservées.")
      : translate("Statistiques indisponibles pour le moment.");
  }
  if (!data) return translate("Chargement des statistiques…");
  if (poll.comparisonError) return translate("Comparatif indisponible. Les valeurs du mois restent affichées.");
  if (previous && previous.totals.lives === 0) return translate("Aucun live enregistré sur la période de référence.");
  if (data.totals.lives > 0) {
    const asOf = poll.periods?.asOf;
    return asOf
      ? translate("Arrêté au {0} · historique local", { 0: formatDate(asOf, DAY_TIME) })
      : translate("Ce mois · données enregistrées sur ce PC");
  }
  return translate("Aucun live enregistré ce mois.");
}

function formatRate(rate: number): string {
  return new Intl.NumberFormat(currentLanguage(), { maximumSignificantDigits: 4 }).format(rate);
}

function ChangeBadge({ id, change, title }: { id: MetricId; change: Change; title: string }) {
  const text = changeText(change);
  const direction = trend(change);
  const Icon = TrendIcons[direction];
  return (
    <span
      className={`monthly-change ${direction}`}
      data-testid={`monthly-change-${id}`}
      data-kind={change.kind}
      data-ratio={change.ratio ?? ""}
      aria-label={translate("Évolution : {0}", { 0: change.kind === "missing" ? translate("Sans référence") : text })}
      title={`${title}\n${explanation(change)}`.trim()}
    >
      <Icon size={13} aria-hidden="true" />
      {text}
    </span>
  );
}

function HourlyBadge({ id, comparison, title }: { id: MetricId; comparison: MetricComparison; title: string }) {
  const change = comparison.hourly;
  if (!change) {
    return (
      <span className="monthly-hourly" data-testid={`monthly-hourly-${id}`} data-kind="none" data-ratio="" aria-hidden="true">
        {NBSP}
      </span>
    );
  }
  const { currentRate, referenceRate } = comparison;
  const lines = [title, explanation(change)];
  if (currentRate !== null && referenceRate !== null) {
    lines.push(translate("{0}/h actuellement ; {1}/h sur la référence.", { 0: formatRate(currentRate), 1: formatRate(referenceRate) }));
  }
  return (
    <span
      className={`monthly-hourly ${trend(change)}`}
      data-testid={`monthly-hourly-${id}`}
      data-kind={change.kind}
      data-ratio={change.ratio ?? ""}
      title={lines.filter((line) => line !== "").join("\n")}
    >
      {translate("Par h de live : {0}", { 0: changeText(change) })}
    </span>
  );
}

interface CardProps {
  metric: MonthlyMetric;
  data: StatisticsReply | null;
  comparison: MetricComparison;
  title: string;
  disabled: boolean;
  onOpen: () => void;
}

function MonthlyCard({ metric, data, comparison, title, disabled, onOpen }: CardProps) {
  const Icon = metricIcons[metric.id];
  const value = data ? metric.value(data.totals) : null;
  return (
    <button
      type="button"
      className={`monthly-card tone-${metric.colour}`}
      data-testid={`monthly-stat-${metric.id}`}
      data-value={value ?? ""}
      title={
        metric.id === "average"
          ? translate("Temps connecté moyen par live enregistré, live en cours inclus.")
          : translate("Ouvrir les statistiques de ce mois")
      }
      disabled={disabled}
      onClick={onOpen}
    >
      <span className="monthly-card-label">
        <Icon size={16} aria-hidden="true" />
        {translate(metric.label)}
      </span>
      <strong className="monthly-card-value">{formatMetricValue(value, metric)}</strong>
      <span className="monthly-card-unit">{translate(metric.unit === "coins" ? "pièces TikTok" : "Ce mois")}</span>
      <span className="monthly-card-changes">
        <ChangeBadge id={metric.id} change={comparison.total} title={title} />
        <HourlyBadge id={metric.id} comparison={comparison} title={title} />
      </span>
    </button>
  );
}

export interface MonthlyCarouselProps {
  desktop: boolean;
  disabled: boolean;
  onOpen: () => void;
}

export function MonthlyCarousel({ desktop, disabled, onOpen }: MonthlyCarouselProps) {
  const poll = useMonthlyStatistics(desktop);
  const hidden = useDocumentHidden();
  const reducedMotion = useReducedMotion();
  const [page, setPage] = useState(0);
  const [paused, setPaused] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const region = useRef<HTMLElement>(null);
  const rotating = !paused && !hovered && !focused && !hidden && !reducedMotion && !disabled;

  useEffect(() => {
    if (!rotating) return undefined;
    const timer = setTimeout(() => setPage((current) => (current + 1) % carouselPages.length), ROTATION_MS);
    return () => clearTimeout(timer);
  }, [rotating, page]);

  const onBlur = (event: FocusEvent<HTMLElement>) => {
    if (!region.current?.contains(event.relatedTarget as Node | null)) setFocused(false);
  };

  const { data, previous, periods } = poll;
  const comparisons = monthlyComparisons(poll.error ? null : data, previous);
  const title = periodTitle(periods);
  const shown = carouselPages[page];
  const pageName = translate(shown.name);
  const monthLabel = formatDate(periods ? new Date(periods.key) : new Date(), MONTH);
  const step = (delta: number) => setPage((current) => (current + delta + carouselPages.length) % carouselPages.length);
  const pauseLabel = translate(paused ? "Reprendre le carrousel" : "Mettre le carrousel en pause");

  return (
    <section
      ref={region}
      className="panel monthly-carousel"
      data-testid="monthly-carousel"
      aria-roledescription={translate("carrousel")}
      aria-label={translate("Statistiques du mois")}
      data-page={page}
      data-loaded={data !== null}
      data-rotating={rotating}
      data-current-end={periods?.current.end ?? ""}
      data-previous-end={periods?.previous?.end ?? ""}
      data-reference-clamped={periods?.clamped ?? false}
      data-snapshot={periods?.asOf?.toISOString() ?? ""}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={onBlur}
    >
      <div className="monthly-head">
        <div>
          <p className="eyebrow">{translate("CE MOIS")}</p>
          <h2>
            {translate("Tes stats du mois")}
            {` · ${monthLabel}`}
          </h2>
        </div>
        <button type="button" className="button text" disabled={disabled} onClick={onOpen}>
          {translate("Voir les statistiques")}
          <ArrowRight size={15} aria-hidden="true" />
        </button>
      </div>
      <p className="monthly-reference" data-testid="monthly-reference" title={title}>
        {referenceLine(periods)}
      </p>
      <div
        key={page}
        className="monthly-slide"
        role="group"
        aria-roledescription={translate("diapositive")}
        aria-label={pageName}
        aria-live={rotating ? "off" : "polite"}
      >
        {shown.metrics.map((metric) => (
          <MonthlyCard
            key={metric.id}
            metric={metric}
            data={data}
            comparison={comparisons[metric.id]}
            title={title}
            disabled={disabled}
            onOpen={onOpen}
          />
        ))}
      </div>
      <div className="monthly-foot">
        <p className="monthly-status" role="status">
          {statusLine(desktop, poll)}
        </p>
        <div className="monthly-nav" role="group" aria-label={translate("Parcourir les statistiques du mois")}>
          <button
            type="button"
            className="icon-button"
            data-testid="monthly-previous"
            aria-label={translate("Statistiques précédentes")}
            title={translate("Statistiques précédentes")}
            disabled={disabled}
            onClick={() => step(-1)}
          >
            <ChevronLeft size={16} aria-hidden="true" />
          </button>
          {carouselPages.map((entry, index) => (
            <button
              key={entry.name}
              type="button"
              className="monthly-dot"
              data-testid={`monthly-page-${index}`}
              aria-label={translate("Afficher : {0}", { 0: translate(entry.name) })}
              aria-pressed={index === page}
              disabled={disabled}
              onClick={() => setPage(index)}
            />
          ))}
          <button
            type="button"
            className="icon-button"
            data-testid="monthly-next"
            aria-label={translate("Statistiques suivantes")}
            title={translate("Statistiques suivantes")}
            disabled={disabled}
            onClick={() => step(1)}
          >
            <ChevronRight size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="icon-button"
            data-testid="monthly-pause"
            aria-label={pauseLabel}
            title={pauseLabel}
            aria-pressed={paused}
            disabled={disabled || reducedMotion}
            onClick={() => setPaused((current) => !current)}
          >
            {paused || reducedMotion ? <Play size={15} aria-hidden="true" /> : <Pause size={15} aria-hidden="true" />}
          </button>
        </div>
      </div>
    </section>
  );
}
