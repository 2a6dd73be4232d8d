// The statistics line chart, drawn as SVG: one path per selected series, a grid
// on a rounded scale, time labels, and a crosshair with a tooltip that follows
// the pointer or the keyboard.
import { useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { translate } from "../../app/i18n/language";
import { formatAxisTime, formatCompact, formatCount, formatDateTime } from "./format";
import {
  buildSeries,
  CHART_HEIGHT,
  chartCeiling,
  indexAt,
  pieces,
  PLOT_BOTTOM,
  PLOT_LEFT,
  PLOT_RIGHT_MARGIN,
  PLOT_TOP,
  pointX,
  pointY,
  seriesById,
  timeLabelIndices,
  type SeriesId,
  type StatisticsPoint,
} from "./model";

const MIN_WIDTH = 280;
const TOOLTIP_ROOM = 245;

interface ChartProps {
  points: readonly StatisticsPoint[];
  selected: readonly SeriesId[];
  cumulative: boolean;
  comparison: boolean;
  detail: boolean;
}

function useContainerWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(MIN_WIDTH);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setWidth(Math.max(MIN_WIDTH, Math.floor(element.clientWidth)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

export function StatisticsChart({ points, selected, cumulative, comparison, detail }: ChartProps) {
  const { ref, width } = useContainerWidth();
  // The crosshair remembers the points it was chosen on: new points make it
  // meaningless, and a refresh with fewer points must not read past their end
  // in the render that brings them, before any effect could clear it.
  const [cursor, setCursor] = useState<{ points: readonly StatisticsPoint[]; index: number } | null>(null);
  const descriptionId = useId();
  const clipPrefix = useId();
  const count = points.length;
  const active = cursor !== null && cursor.points === points && cursor.index >= 0 && cursor.index < count ? cursor.index : null;
  const setActive = (index: number | null) => setCursor(index === null ? null : { points, index });

  const series = useMemo(() => buildSeries(points, selected, cumulative, comparison), [points, selected, cumulative, comparison]);
  const ceiling = useMemo(() => chartCeiling(series, comparison), [series, comparison]);
  const plotRight = width - PLOT_RIGHT_MARGIN;

  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    if (count === 0) return;
    const box = event.currentTarget.getBoundingClientRect();
    setActive(indexAt(event.clientX - box.left, count, width));
  };

  const onKeyDown = (event: KeyboardEvent<SVGSVGElement>) => {
    if (count === 0) return;
    const moves: Record<string, (index: number) => number> = {
      ArrowLeft: (index) => Math.max(0, index - 1),
      ArrowRight: (index) => Math.min(count - 1, index + 1),
      Home: () => 0,
      End: () => count - 1,
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    setActive(move(active ?? count - 1));
  };

  const grid = [0, 0.25, 0.5, 0.75, 1].map((share) => share * ceiling);
  const activeX = active === null ? 0 : pointX(active, count, width);

  return (
    <div className="statistics-chart" ref={ref}>
      <svg
        data-testid="statistics-chart"
        data-point-count={count}
        width={width}
        height={CHART_HEIGHT}
        viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
        role="img"
        aria-label={translate("Graphique des statistiques du live")}
        aria-describedby={descriptionId}
        tabIndex={0}
        onPointerMove={onPointerMove}
        onPointerLeave={() => setActive(null)}
        onFocus={() => setActive(count > 0 ? count - 1 : null)}
        onBlur={() => setActive(null)}
        onKeyDown={onKeyDown}
      >
        <desc id={descriptionId}>
          {translate("Les boutons des indicateurs permettent d’afficher ou de masquer chaque courbe.")}
        </desc>
        <g className="statistics-grid">
          {grid.map((value) => {
            const y = pointY(value, ceiling);
            return (
              <g key={value}>
                <line x1={PLOT_LEFT} x2={plotRight} y1={y} y2={y} strokeDasharray="3 5" />
                <text x={PLOT_LEFT - 8} y={y + 4} textAnchor="end">
                  {comparison ? `${formatCount(value)} %` : formatCompact(value)}
                </text>
              </g>
            );
          })}
        </g>
        <g className="statistics-axis">
          {timeLabelIndices(count).map((index, position, all) => (
            <text
              key={index}
              x={pointX(index, count, width)}
              y={PLOT_BOTTOM + 24}
              textAnchor={position === 0 ? "start" : position === all.length - 1 ? "end" : "middle"}
            >
              {formatAxisTime(points[index].at, detail)}
            </text>
          ))}
        </g>
        {series.map((entry) => {
          const color = seriesById[entry.id].color;
          const runs = pieces(entry.display);
          const path = runs
            .filter((run) => run.values.length > 1)
            .map((run) =>
              run.values
                .map((value, offset) => {
                  const x = pointX(run.start + offset, count, width).toFixed(2);
                  return `${offset === 0 ? "M" : "L"}${x} ${pointY(value, ceiling).toFixed(2)}`;
                })
                .join(" "),
            )
            .join(" ");
          return (
            <g key={entry.id} className="statistics-series" data-series={entry.id} clipPath={`url(#${CSS.escape(clipPrefix + entry.id)})`}>
              {/* Drawn from the newest point back: the reveal grows from the right edge. */}
              <clipPath id={clipPrefix + entry.id}>
                <rect className="statistics-reveal" x={0} y={0} width={width} height={CHART_HEIGHT} />
              </clipPath>
              {path && (
                <path
                  d={path}
                  fill="none"
                  style={{ stroke: color }}
                  strokeWidth={2.5}
                  strokeLinecap="round"
                  strokeLinejoin="round"
                  strokeDasharray={entry.id === "viewers" ? "6 4" : undefined}
                />
              )}
              {runs
                .filter((run) => run.values.length === 1)
                .map((run) => (
                  <circle key={run.start} cx={pointX(run.start, count, width)} cy={pointY(run.values[0], ceiling)} r={3} style={{ fill: color }} />
                ))}
            </g>
          );
        })}
        {active !== null && (
          <g className="statistics-crosshair">
            <line x1={activeX} x2={activeX} y1={PLOT_TOP} y2={PLOT_BOTTOM} />
            {series.map((entry) => {
              const value = entry.display[active];
              return value === null ? null : (
                <circle key={entry.id} cx={activeX} cy={pointY(value, ceiling)} r={4.5} style={{ fill: seriesById[entry.id].color }} />
              );
            })}
          </g>
        )}
      </svg>
      {active !== null && (
        <div
          className="statistics-tooltip"
          role="status"
          style={{ left: Math.min(width - TOOLTIP_ROOM, Math.max(8, activeX + 12)) }}
        >
          <strong>{formatDateTime(points[active].at, detail)}</strong>
          {series.map((entry) => (
            <span key={entry.id} className="statistics-tooltip-row" data-series={entry.id}>
              <i className="statistics-dot" style={{ background: seriesById[entry.id].color }} aria-hidden="true" />
              <span>{translate(seriesById[entry.id].label)}</span>
              <b>{formatCount(entry.values[active])}</b>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
