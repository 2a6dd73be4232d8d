// The profile's actions as a list: selection by click, Ctrl+click and keys,
// reordering by drag and drop (with auto-scroll near the edges) or Alt+arrows,
// the quick overlay switch and, during a rehearsal, "Simuler l’action".
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { Keyboard, LoaderCircle, Lock, Play, Plus, Sparkles, Volume2 } from "lucide-react";
import { translate } from "../../app/i18n/language";
import {
  EVENT_LABELS,
  isAddedNativeAction,
  isNativeRow,
  rowCatalogGift,
  rowListName,
  rowSummary,
  showRowText,
  soundDisplayName,
} from "./model";
import { GiftThumbnail } from "./editor/GiftThumbnail";
import { dropIndex, edgeScroll, visibleSpan } from "./reorder";
import type { CatalogGift, InteractionRow } from "./types";

export const DRAG_TYPE = "application/x-vey-action";
const CLICK_GRACE_MS = 200;

const TONE_WORDS: Readonly<Record<string, string>> = { bonus: "Bonus", malus: "Malus", neutral: "Neutre" };

export interface ActionListProps {
  rows: InteractionRow[];
  profile: string;
  hasProfile: boolean;
  gameProfile: boolean;
  selection: number[];
  current: number;
  gifts: CatalogGift[];
  pageLocked: boolean;
  reorderAllowed: boolean;
  canAddCustom: boolean;
  canAddNative: boolean;
  simulationActive: boolean;
  simulateLocked: boolean;
  triggering: number | null;
  onAddCustom(): void;
  onAddNative(): void;
  onSelect(index: number, additive: boolean): void;
  onSelectAll(): void;
  onCollapse(): void;
  onMove(from: number, to: number): void;
  onOverlayToggle(index: number, enabled: boolean): void;
  onSimulate(index: number): void;
}

interface DragState {
  from: number;
  profile: string;
  signature: string;
}

function eventLabel(type: string): string {
  return translate(EVENT_LABELS[type] ?? type);
}

function secondLine(row: InteractionRow): string {
  let text: string;
  if (isNativeRow(row)) {
    text = showRowText(rowSummary(row), translate);
    if (row.game?.settings?.enabled === false) text += translate(" · Désactivée");
  } else {
    text = eventLabel(row.type);
  }
  if (row.sound) text += ` · ${translate(soundDisplayName(row.sound))}`;
  if (row.webhook) {
    text += translate(" · Webhook");
    if (!row.webhook.enabled) text += translate(" · Désactivée");
  }
  return text;
}

function RowPicture({ row, gifts }: { row: InteractionRow; gifts: CatalogGift[] }) {
  if (row.type !== "NewGift") return null;
  return <GiftThumbnail image={rowCatalogGift(row, gifts)?.image} size={26} />;
}

export function ActionList(props: ActionListProps) {
  const { rows, selection, current, pageLocked, reorderAllowed } = props;
  const boxRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const dragRef = useRef<DragState | null>(null);
  const pointerRef = useRef<number | null>(null);
  const frameRef = useRef(0);
  const lastDragEndRef = useRef(0);
  const [destination, setDestination] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const signature = JSON.stringify(rows);
  const canDrag = rows.length >= 2 && reorderAllowed;

  // Read through refs by the drag handlers, which outlive the render they were made in.
  const live = useRef({ profile: props.profile, signature, reorderAllowed });
  live.current = { profile: props.profile, signature, reorderAllowed };

  const dragValid = () => {
    const drag = dragRef.current;
    return drag !== null && drag.profile === live.current.profile && drag.signature === live.current.signature && live.current.reorderAllowed;
  };

  const destinationAt = (pointerY: number): number => {
    const entries = listRef.current ? Array.from(listRef.current.querySelectorAll<HTMLElement>(":scope > .interaction-entry")) : [];
    const middles = entries.map((entry) => {
      const box = entry.getBoundingClientRect();
      return box.top + box.height / 2;
    });
    return dropIndex(middles, pointerY);
  };

  const stopDrag = () => {
    dragRef.current = null;
    pointerRef.current = null;
    cancelAnimationFrame(frameRef.current);
    setDragging(false);
    setDestination(null);
  };

  // Each frame of a drag: scroll when the pointer lingers near an edge, then
  // recompute where the row would land under the moved list.
  const startAutoScroll = () => {
    let last = performance.now();
    const step = (now: number) => {
      if (!dragRef.current) return;
      const box = boxRef.current;
      const pointerY = pointerRef.current;
      if (box && pointerY !== null) {
        const rect = box.getBoundingClientRect();
        const delta = edgeScroll(pointerY, visibleSpan(rect.top, rect.bottom, window.innerHeight), now - last);
        if (delta !== 0) {
          const before = box.scrollTop;
          box.scrollTop += delta;
          if (box.scrollTop !== before) setDestination(destinationAt(pointerY));
        }
      }
      last = now;
      frameRef.current = requestAnimationFrame(step);
    };
    frameRef.current = requestAnimationFrame(step);
  };

  useEffect(() => () => cancelAnimationFrame(frameRef.current), []);

  const onDragStart = (event: DragEvent<HTMLElement>, index: number) => {
    if (!canDrag) {
      event.preventDefault();
      return;
    }
    event.dataTransfer.setData(DRAG_TYPE, String(index));
    event.dataTransfer.effectAllowed = "move";
    const button = event.currentTarget.querySelector(".interaction-row");
    if (button) event.dataTransfer.setDragImage(button, 24, 24);
    dragRef.current = { from: index, profile: props.profile, signature };
    setDragging(true);
    startAutoScroll();
  };

  const onDragOver = (event: DragEvent<HTMLElement>) => {
    if (!dragRef.current) return;
    if (!dragValid()) {
      setDestination(null);
      return;
    }
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    pointerRef.current = event.clientY;
    setDestination(destinationAt(event.clientY));
  };

  const onDragLeave = (event: DragEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    setDestination(null);
  };

  const onDrop = (event: DragEvent<HTMLElement>) => {
    if (!dragRef.current) return;
    event.preventDefault();
    const from = dragRef.current.from;
    const to = destinationAt(event.clientY);
    const valid = dragValid();
    stopDrag();
    lastDragEndRef.current = performance.now();
    if (valid) props.onMove(from, to);
  };

  const onDragEnd = () => {
    stopDrag();
    lastDragEndRef.current = performance.now();
  };

  const onRowClick = (event: MouseEvent<HTMLButtonElement>, index: number) => {
    if (dragRef.current || performance.now() - lastDragEndRef.current < CLICK_GRACE_MS) return;
    props.onSelect(index, event.ctrlKey || event.metaKey);
  };

  const onRowKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (pageLocked) return;
    const command = event.ctrlKey || event.metaKey;
    if (command && !event.altKey && event.key.toLowerCase() === "a") {
      event.preventDefault();
      props.onSelectAll();
      return;
    }
    if (event.key === "Escape" && !command) {
      props.onCollapse();
      return;
    }
    if (event.altKey && !command && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      if (!reorderAllowed) return;
      props.onMove(index, event.key === "ArrowUp" ? index - 1 : index + 2);
    }
  };

  // Keep the current row in view when it, the list or the box's size changes.
  const [boxHeight, setBoxHeight] = useState(0);
  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setBoxHeight(box.clientHeight));
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  useLayoutEffect(() => {
    const box = boxRef.current;
    const entry = listRef.current?.querySelector<HTMLElement>(`:scope > [data-interaction-index="${current}"]`);
    if (!box || !entry || box.clientHeight === 0) return;
    const boxRect = box.getBoundingClientRect();
    const rect = entry.getBoundingClientRect();
    let delta = 0;
    if (rect.top < boxRect.top) delta = rect.top - boxRect.top;
    else if (rect.bottom > boxRect.bottom) delta = Math.min(rect.bottom - boxRect.bottom, rect.top - boxRect.top);
    if (delta === 0) return;
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    box.scrollTo({ top: box.scrollTop + delta, behavior: reduced ? "auto" : "smooth" });
  }, [current, rows.length, props.profile, boxHeight]);

  const selectedCount = selection.length;

  return (
    <section className="interaction-list" aria-label={translate("Actions du profil")}>
      <div className="interaction-list-heading">
        <h2>
          {translate("Actions ")}
          <span className="badge">{rows.length}</span>
        </h2>
        <button type="button" className="button secondary small" data-testid="add-custom-action" disabled={pageLocked || !props.hasProfile || !props.canAddCustom} onClick={props.onAddCustom}>
          <Plus size={15} aria-hidden="true" />
          {translate("Ajouter")}
        </button>
        {props.gameProfile && (
          <button type="button" className="button secondary small" data-testid="add-native-action" disabled={pageLocked || !props.canAddNative} onClick={props.onAddNative}>
            <Sparkles size={15} aria-hidden="true" />
            {translate("Ajouter action native")}
          </button>
        )}
      </div>
      <p className="interaction-selection-help" data-testid="interaction-selection-help">
        {selectedCount > 1 && `${translate("{0} actions sélectionnées", { 0: selectedCount })} · `}
        {translate("Ctrl + clic pour sélectionner plusieurs actions.")} {translate("Glisser pour changer l’ordre.")}
      </p>
      {rows.length === 0 ? (
        <div className="interaction-empty">
          <strong>{translate(props.hasProfile ? "Ta première interaction" : "Aucun profil pour le moment")}</strong>
          <span>
            {translate(
              props.hasProfile
                ? "Ajoute une action pour associer un cadeau ou un message à une touche ou un son."
                : "Clique sur Nouveau pour créer un profil, ou sur Importer pour charger ton fichier JSON.",
            )}
          </span>
        </div>
      ) : (
        <div className={dragging ? "interaction-list-box dragging" : "interaction-list-box"} ref={boxRef} onDragOver={onDragOver} onDragLeave={onDragLeave} onDrop={onDrop}>
          <ol className="interaction-entries" role="list" aria-label={translate("Actions du profil")} ref={listRef}>
            {rows.map((row, index) => {
              const selected = selection.includes(index);
              const native = isNativeRow(row);
              const added = isAddedNativeAction(row);
              const marks = [
                destination === index ? "drop-before" : "",
                destination === rows.length && index === rows.length - 1 ? "drop-after" : "",
              ].filter(Boolean);
              const label = translate("Action {0} : {1} {2}", { 0: index + 1, 1: eventLabel(row.type), 2: row.match });
              const tone = row.overlay?.enabled ? TONE_WORDS[row.overlay.tone] ?? TONE_WORDS.neutral : "";
              const webhookRow = row.webhook !== undefined;
              return (
                <li
                  key={index}
                  className={["interaction-entry", selected ? "selected" : "", ...marks].filter(Boolean).join(" ")}
                  data-interaction-index={index}
                  draggable={canDrag}
                  onDragStart={(event) => onDragStart(event, index)}
                  onDragEnd={onDragEnd}
                >
                  <button
                    type="button"
                    className={native ? "interaction-row native" : "interaction-row"}
                    aria-pressed={selected}
                    data-current={index === current ? "true" : "false"}
                    aria-keyshortcuts="Alt+ArrowUp Alt+ArrowDown"
                    title={translate("Glisser pour réorganiser · Alt + ↑ / ↓ au clavier")}
                    aria-label={label}
                    disabled={pageLocked}
                    onClick={(event) => onRowClick(event, index)}
                    onKeyDown={(event) => onRowKeyDown(event, index)}
                  >
                    <span className="interaction-position">{String(index + 1).padStart(2, "0")}</span>
                    <RowPicture row={row} gifts={props.gifts} />
                    <span className="interaction-text">
                      <strong>{showRowText(rowListName(row), translate)}</strong>
                      <small>{secondLine(row)}</small>
                    </span>
                    {tone && <span className={`interaction-tone tone-${row.overlay?.tone ?? "neutral"}`}>{translate(tone)}</span>}
                    {row.key ? (
                      <kbd className="interaction-key">{row.key}</kbd>
                    ) : row.sound ? (
                      <span className="interaction-sound" aria-hidden="true">
                        <Volume2 size={15} />
                      </span>
                    ) : (
                      <span className="interaction-key empty" aria-hidden="true">
                        <Keyboard size={14} />
                      </span>
                    )}
                    {native && (
                      <span
                        className="interaction-native-mark"
                        title={translate(added ? "Action native ajoutée" : "Interaction native du jeu — impossible à supprimer")}
                        aria-label={translate("Interaction native du jeu")}
                      >
                        {added ? <Sparkles size={14} aria-hidden="true" /> : <Lock size={14} aria-hidden="true" />}
                      </span>
                    )}
                  </button>
                  <label className="interaction-quick-overlay">
                    <input
                      type="checkbox"
                      data-testid={`interaction-quick-overlay-${index}`}
                      aria-label={translate("Inclure l’action {0} dans l’overlay", { 0: index + 1 })}
                      checked={row.overlay?.enabled === true}
                      disabled={pageLocked}
                      onChange={(event) => props.onOverlayToggle(index, event.target.checked)}
                    />
                    <span aria-hidden="true">{translate("Overlay")}</span>
                  </label>
                  {props.simulationActive && (
                    <button
                      type="button"
                      className="button secondary small simulate-action"
                      data-testid={`simulate-action-${index}`}
                      disabled={props.simulateLocked || props.triggering !== null || webhookRow}
                      title={webhookRow ? translate("Pour tester un webhook, utilise « Tester dans 3 secondes » dans Interactions.") : undefined}
                      onClick={() => props.onSimulate(index)}
                    >
                      {props.triggering === index ? <LoaderCircle className="spin" size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
                      {translate("Simuler l’action")}
                    </button>
                  )}
                </li>
              );
            })}
          </ol>
        </div>
      )}
    </section>
  );
}
