// Where the gift picker's list opens: below the field unless that side is too
// short for the list and the side above has more room.

export interface PickerPlacement {
  up: boolean;
  /** Highest height of the list, in pixels. */
  maxHeight: number;
}

export function giftListPlacement(box: { top: number; bottom: number }, viewportHeight: number, options: number): PickerPlacement {
  const below = viewportHeight - box.bottom;
  const above = box.top;
  const wanted = Math.min(280, 42 + Math.max(1, options) * 54);
  const up = below < wanted && above > below;
  const available = up ? above : below;
  return { up, maxHeight: Math.max(90, Math.min(230, available - 52)) };
}
