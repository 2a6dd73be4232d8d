// Reordering the action list: the move itself, where a dragged row would land,
// and how fast the list scrolls while a drag hovers near its edges. Pure
// numbers, so the drag handlers in the page stay thin.

export interface MoveResult<T> {
  rows: T[];
  selection: number[];
  /** The moved row's new index. */
  index: number;
}

/**
 * Moves the row at `from` so that it lands before the row that was at `to`
 * (`to` may be the number of rows: the end). Selected indices follow their
 * rows. Null when the move would change nothing or does not fit the list.
 */
export function moveRow<T>(rows: readonly T[], selection: readonly number[], from: number, to: number): MoveResult<T> | null {
  if (!Number.isInteger(from) || !Number.isInteger(to)) return null;
  if (from < 0 || from >= rows.length || to < 0 || to > rows.length) return null;
  if (to === from || to === from + 1) return null;
  const index = to > from ? to - 1 : to;
  const next = rows.slice();
  const [moved] = next.splice(from, 1);
  next.splice(index, 0, moved);
  const follow = (i: number): number => {
    if (i === from) return index;
    if (from < i && i < to) return i - 1;
    if (to <= i && i < from) return i + 1;
    return i;
  };
  return { rows: next, selection: selection.map(follow), index };
}

/** Keyboard moves: Alt+ArrowUp puts the row before the previous one, Alt+ArrowDown after the next one. */
export function keyboardTarget(index: number, key: string): number | null {
  if (key === "ArrowUp") return index - 1;
  if (key === "ArrowDown") return index + 2;
  return null;
}

/** The first row whose vertical middle lies below the pointer, or the end of the list. */
export function dropIndex(middles: readonly number[], pointerY: number): number {
  const found = middles.findIndex((middle) => middle > pointerY);
  return found === -1 ? middles.length : found;
}

/** The part of the list box inside the window. */
export function visibleSpan(boxTop: number, boxBottom: number, windowHeight: number): { top: number; bottom: number } {
  const top = Math.max(0, boxTop);
  return { top, bottom: Math.max(top, Math.min(windowHeight, boxBottom)) };
}

export const EDGE_ZONE_MAX = 56;
const STEP_CAP_MS = 40;
const SPEED = 0.7;

/**
 * Pixels to scroll the list in one animation frame while a drag hovers within
 * an edge zone of its visible part: negative upwards, faster nearer the edge,
 * and proportional to the frame's time so a slow machine scrolls as far.
 */
export function edgeScroll(pointerY: number, span: { top: number; bottom: number }, elapsedMs: number): number {
  const height = span.bottom - span.top;
  const zone = Math.min(EDGE_ZONE_MAX, Math.max(1, height) / 4);
  const step = Math.min(STEP_CAP_MS, Math.max(0, elapsedMs)) * SPEED;
  const fromTop = pointerY - span.top;
  const fromBottom = span.bottom - pointerY;
  let factor = 0;
  if (fromTop < zone) factor = -Math.min(1, (zone - fromTop) / zone);
  else if (fromBottom < zone) factor = Math.min(1, (zone - fromBottom) / zone);
  return factor * step;
}
