// The composition canvas: the project drawn as SVG at its own size, with click
// and marquee selection, group dragging, arrow-key moves and pictures dropped
// on a block. Only visible blocks are drawn; a drag only redraws the blocks it
// moves, so a hundred blocks stay smooth.
import { memo, useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type PointerEvent } from "react";
import { translate } from "../../app/i18n/language";
import { cssFontFamily } from "../overlay-editors/shared/fonts";
import { useElementWidth } from "../overlay-editors/shared/frame";
import { marqueeSelection, pressOnBlock, rectBetween, type Rect } from "./editor-model";
import { blockFont, layoutBlock, lineAnchor, pictureCell, topToBaseline } from "./layout";
import { groupBounds } from "./project";
import { CELL, isBlockVisible, type OverlayBlock, type OverlayProject } from "./types";

export const ZOOM_LEVELS = [
  { value: 100, label: "Adapter à la fenêtre" },
  { value: 125, label: "125 %" },
  { value: 150, label: "150 %" },
  { value: 200, label: "200 %" },
] as const;

export const GUIDE_COLOUR = "#c89bff";

const ANCHORS = { left: "start", center: "middle", right: "end" } as const;

/** What a block draws in its own coordinates; unchanged by a drag, so a drag step never redraws it. */
const BlockBody = memo(function BlockBody({ block, placeholder }: { block: OverlayBlock; placeholder: string }) {
  const box = layoutBlock(block);
  const anchor = lineAnchor(box, block);
  // On the alphabetic baseline, where the PNG's "top" line puts it; an engine
  // that cannot tell keeps the hanging baseline.
  const baseline = box.lines.length > 0 ? topToBaseline(blockFont(block)) : Number.NaN;
  const measured = Number.isFinite(baseline);
  return (
    <g transform={`scale(${block.scale})`}>
      <rect width={box.width} height={box.height} fill="transparent" />
      {block.images.length === 0 && (
        <g transform={`translate(${box.imageX} ${box.imageY})`}>
          <rect width={CELL} height={CELL} fill="#22222a" stroke="#88818e" strokeDasharray="5 4" />
          <text x={56} y={62} fill="#c8bfd3" fontSize={16} textAnchor="middle">
            {placeholder}
          </text>
        </g>
      )}
      {block.images.map((image, k) => {
        const cell = pictureCell(box, k);
        return <image key={image.id} href={image.source} x={cell.x} y={cell.y} width={CELL} height={CELL} preserveAspectRatio="xMidYMid meet" />;
      })}
      {block.icon && box.iconSize > 0 && (
        <image href={block.icon} x={box.iconX} y={box.iconY} width={box.iconSize} height={box.iconSize} preserveAspectRatio="xMidYMid meet" />
      )}
      {box.lines.length > 0 && (
        <text
          fontFamily={cssFontFamily(block.font)}
          fontWeight="bold"
          fontSize={block.fontSize}
          textAnchor={ANCHORS[block.align]}
          dominantBaseline={measured ? undefined : "text-before-edge"}
          fill={block.color}
          stroke={block.strokeWidth > 0 ? block.stroke : undefined}
          strokeWidth={block.strokeWidth > 0 ? 2 * block.strokeWidth : undefined}
          strokeLinejoin="round"
          paintOrder="stroke"
          xmlSpace="preserve"
        >
          {box.lines.map((line, i) => (
            <tspan key={i} x={anchor} y={box.textY + i * box.lineHeight + (measured ? baseline : 0)}>
              {line}
            </tspan>
          ))}
        </text>
      )}
    </g>
  );
});

interface BlockShapeProps {
  block: OverlayBlock;
  dx: number;
  dy: number;
  selected: boolean;
  guides: boolean;
  /** The translated caption of an empty picture cell. */
  placeholder: string;
}

/** One block at its place, as the canvas draws it; the self-test draws projects with it off-screen. */
export const BlockShape = memo(function BlockShape({ block, dx, dy, selected, guides, placeholder }: BlockShapeProps) {
  const box = layoutBlock(block);
  return (
    <g
      data-testid="gifts-block"
      data-block-id={block.id}
      data-selected={String(selected)}
      className="io-block"
      transform={`translate(${block.x + dx} ${block.y + dy})`}
    >
      <BlockBody block={block} placeholder={placeholder} />
      {guides && selected && (
        <rect
          className="io-guide"
          x={-4}
          y={-4}
          width={box.width * block.scale + 8}
          height={box.height * block.scale + 8}
          fill="none"
          stroke={GUIDE_COLOUR}
          strokeWidth={2}
          strokeDasharray="6 4"
          vectorEffect="non-scaling-stroke"
          pointerEvents="none"
        />
      )}
    </g>
  );
});

interface Drag {
  pointer: number;
  start: { x: number; y: number };
  kind: "move" | "marquee";
  ids: readonly string[];
  before: readonly string[];
  modifier: boolean;
}

export interface InteractionsOverlayCanvasProps {
  project: OverlayProject;
  selection: readonly string[];
  disabled: boolean;
  onSelect(ids: string[]): void;
  /** Moves the blocks as a group so that their bounding box's corner reaches the point. */
  onMoveGroup(ids: readonly string[], corner: { x: number; y: number }): void;
  onDropFiles(blockId: string | null, files: File[]): void;
}

function useWindowHeight(): number {
  const [height, setHeight] = useState(() => window.innerHeight);
  useEffect(() => {
    const follow = () => setHeight(window.innerHeight);
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, []);
  return height;
}

const withModifier = (event: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => event.ctrlKey || event.metaKey || event.shiftKey;

export function InteractionsOverlayCanvas({ project, selection, disabled, onSelect, onMoveGroup, onDropFiles }: InteractionsOverlayCanvasProps) {
  const [zoom, setZoom] = useState(100);
  const [guides, setGuides] = useState(true);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [panelRef, panelWidth] = useElementWidth<HTMLDivElement>();
  const windowHeight = useWindowHeight();
  const svgRef = useRef<SVGSVGElement>(null);

  const visible = project.blocks.filter(isBlockVisible);
  const placeholder = translate("Image");
  const selected = new Set(selection);
  const moving = drag?.kind === "move" ? new Set(drag.ids) : null;
  const aspect = project.width / project.height;
  const displayWidth =
    zoom === 100 ? Math.min(panelWidth, 0.68 * windowHeight * aspect) : (panelWidth * zoom) / 100;

  // A drag belongs to the project it started on.
  useEffect(() => {
    setDrag(null);
    setOffset({ x: 0, y: 0 });
  }, [project.id]);

  const toProject = (event: { clientX: number; clientY: number }) => {
    const rect = svgRef.current!.getBoundingClientRect();
    return {
      x: ((event.clientX - rect.left) * project.width) / (rect.width || 1),
      y: ((event.clientY - rect.top) * project.height) / (rect.height || 1),
    };
  };

  const blockIdAt = (target: EventTarget | null): string | null => {
    const element = target instanceof Element ? target.closest("[data-block-id]") : null;
    return element?.getAttribute("data-block-id") ?? null;
  };

  const onPointerDown = (event: PointerEvent<SVGSVGElement>) => {
    // The press itself focuses the canvas (it is focusable), so arrow keys work at once.
    if (disabled || event.button !== 0 || drag) return;
    const point = toProject(event);
    const modifier = withModifier(event);
    const id = blockIdAt(event.target);
    if (id) {
      const pressed = pressOnBlock(selection, id, modifier);
      onSelect(pressed.selection);
      if (!pressed.drag) return;
      setDrag({ pointer: event.pointerId, start: point, kind: "move", ids: pressed.selection, before: selection, modifier });
    } else {
      if (!modifier) onSelect([]);
      setDrag({ pointer: event.pointerId, start: point, kind: "marquee", ids: [], before: selection, modifier });
    }
    setOffset({ x: 0, y: 0 });
    event.currentTarget.setPointerCapture(event.pointerId);
  };

  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    if (!drag || event.pointerId !== drag.pointer) return;
    const point = toProject(event);
    setOffset({ x: point.x - drag.start.x, y: point.y - drag.start.y });
  };

  const finish = (event: PointerEvent<SVGSVGElement>) => {
    if (!drag || event.pointerId !== drag.pointer) return;
    const point = toProject(event);
    // Blocks land on whole project pixels, whatever the zoom.
    const dx = Math.round(point.x - drag.start.x);
    const dy = Math.round(point.y - drag.start.y);
    setDrag(null);
    setOffset({ x: 0, y: 0 });
    if (drag.kind === "marquee") {
      onSelect(marqueeSelection(project, rectBetween(drag.start, point), drag.before, drag.modifier));
      return;
    }
    if (dx === 0 && dy === 0) return;
    const bounds = groupBounds(project.blocks.filter((block) => drag.ids.includes(block.id)));
    if (bounds) onMoveGroup(drag.ids, { x: bounds.x + dx, y: bounds.y + dy });
  };

  const cancel = () => {
    setDrag(null);
    setOffset({ x: 0, y: 0 });
  };

  const onKeyDown = (event: KeyboardEvent<SVGSVGElement>) => {
    const step = event.shiftKey ? 10 : 1;
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [-step, 0],
      ArrowRight: [step, 0],
      ArrowUp: [0, -step],
      ArrowDown: [0, step],
    };
    const move = moves[event.key];
    if (!move || disabled || selection.length === 0) return;
    event.preventDefault();
    const bounds = groupBounds(project.blocks.filter((block) => selected.has(block.id)));
    if (bounds) onMoveGroup(selection, { x: bounds.x + move[0], y: bounds.y + move[1] });
  };

  const onDragOver = (event: DragEvent<SVGSVGElement>) => {
    if (!disabled && event.dataTransfer.types.includes("Files")) event.preventDefault();
  };

  const onDrop = (event: DragEvent<SVGSVGElement>) => {
    if (disabled) return;
    const files = Array.from(event.dataTransfer.files);
    if (files.length === 0) return;
    event.preventDefault();
    onDropFiles(blockIdAt(event.target), files);
  };

  const marquee: Rect | null =
    drag?.kind === "marquee" ? rectBetween(drag.start, { x: drag.start.x + offset.x, y: drag.start.y + offset.y }) : null;
  // One screen pixel in project pixels, so the marquee's outline stays thin at any zoom.
  const pixel = displayWidth > 0 ? project.width / displayWidth : 1;

  return (
    <section className="panel io-canvas-panel" aria-label={translate("Aperçu de la composition")}>
      <div className="io-canvas-toolbar">
        <span className="io-canvas-size">
          {project.width}
          {" × "}
          {project.height}
          {" px"}
        </span>
        <label className="io-inline-field">
          <span>{translate("Zoom")}</span>
          <select data-testid="gifts-zoom" value={zoom} onChange={(event) => setZoom(Number(event.currentTarget.value))}>
            {ZOOM_LEVELS.map((level) => (
              <option key={level.value} value={level.value}>
                {translate(level.label)}
              </option>
            ))}
          </select>
        </label>
        <label className="io-inline-field">
          <input type="checkbox" data-testid="gifts-guides" checked={guides} onChange={(event) => setGuides(event.currentTarget.checked)} />
          <span>{translate("Repères")}</span>
        </label>
      </div>
      <div className="io-canvas-scroll" ref={panelRef}>
        <svg
          ref={svgRef}
          data-testid="gifts-canvas"
          className="io-canvas"
          role="img"
          tabIndex={0}
          aria-label={translate("Composition : {0} blocs", { 0: visible.length })}
          viewBox={`0 0 ${project.width} ${project.height}`}
          width={Math.max(1, displayWidth)}
          height={Math.max(1, displayWidth / aspect)}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={finish}
          onPointerCancel={cancel}
          onLostPointerCapture={(event) => drag && event.pointerId === drag.pointer && cancel()}
          onKeyDown={onKeyDown}
          onDragOver={onDragOver}
          onDrop={onDrop}
        >
          <rect className="io-canvas-background" width={project.width} height={project.height} fill={project.background} />
          {visible.map((block) => {
            const shifted = moving?.has(block.id) ?? false;
            return (
              <BlockShape
                key={block.id}
                block={block}
                dx={shifted ? offset.x : 0}
                dy={shifted ? offset.y : 0}
                selected={selected.has(block.id)}
                guides={guides}
                placeholder={placeholder}
              />
            );
          })}
          {marquee && (
            <rect
              data-testid="gifts-marquee"
              x={marquee.x}
              y={marquee.y}
              width={marquee.width}
              height={marquee.height}
              fill={`${GUIDE_COLOUR}33`}
              stroke={GUIDE_COLOUR}
              strokeWidth={pixel}
              pointerEvents="none"
            />
          )}
        </svg>
      </div>
      {project.blocks.length === 0 && <p className="io-canvas-empty muted">{translate("Ajoute un bloc pour commencer ta composition.")}</p>}
      <p className="io-canvas-help muted">
        {translate("Déplace les blocs à la souris. Ctrl + clic ou Maj + clic pour sélectionner plusieurs blocs ; flèches pour les ajuster.")}
      </p>
    </section>
  );
}
