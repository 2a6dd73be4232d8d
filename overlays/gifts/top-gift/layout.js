// Keeps the top gift composition, with the full reach of every motion,
// inside the 640 × 640 page. Resting boxes are measured and each motion's
// reach is added arithmetically, so fitting never waits for an animation.
const PAGE = 640;
const MARGIN = 4;

export function envelope(rect, motion) {
  const { width, height } = rect;
  let horizontal = 2;
  let above = 2;
  let below = 2;
  switch (motion) {
    case "float":
      above = 12;
      break;
    case "pulse":
      horizontal = 2 + 0.035 * width;
      above = 2 + 0.035 * height;
      below = above;
      break;
    case "bouncy":
      horizontal = 2 + 0.05 * width;
      above = 2 + 0.035 * height + 24;
      below = 2 + 0.035 * height + 3;
      break;
    case "glow":
      horizontal = 26;
      above = 26;
      below = 26;
      break;
    case "rock":
      horizontal = 2 + 0.13 * height + 0.01 * width;
      above = 2 + 0.065 * width + 0.01 * height;
      below = above;
      break;
    default:
      break;
  }
  return { left: rect.left - horizontal, right: rect.right + horizontal, top: rect.top - above, bottom: rect.bottom + below };
}

// Scale (never above 1) about the origin, then shift back into the band.
export function fitTransform(origin, boxes) {
  const left = Math.min(...boxes.map((box) => box.left));
  const right = Math.max(...boxes.map((box) => box.right));
  const top = Math.min(...boxes.map((box) => box.top));
  const bottom = Math.max(...boxes.map((box) => box.bottom));
  const inner = PAGE - 2 * MARGIN;
  const scale = Math.min(1, inner / (right - left), inner / (bottom - top));
  const scaled = (edge, center) => center + (edge - center) * scale;
  const shift = (low, high) => Math.min(Math.max(0, MARGIN - low), PAGE - MARGIN - high);
  return {
    scale,
    x: shift(scaled(left, origin.x), scaled(right, origin.x)),
    y: shift(scaled(top, origin.y), scaled(bottom, origin.y)),
  };
}

export function fitComposition(widget, settings) {
  if (widget.hidden) return;
  widget.style.setProperty("--fit-scale", "1");
  widget.style.setProperty("--fit-x", "0px");
  widget.style.setProperty("--fit-y", "0px");
  const anchor = widget.getBoundingClientRect();
  const origin = { x: anchor.left + window.scrollX, y: anchor.top + window.scrollY };
  const half = settings.giftSize / 2;
  const gift = { left: origin.x - half, right: origin.x + half, top: origin.y - half, bottom: origin.y + half, width: settings.giftSize, height: settings.giftSize };
  const boxes = [envelope(gift, settings.giftMotion)];
  const parts = [
    ["title-position", settings.titleMotion],
    ["label-position", settings.textMotion],
    ["avatar-position", settings.avatarMotion],
  ];
  for (const [id, motion] of parts) {
    const element = document.getElementById(id);
    if (!element || element.getClientRects().length === 0) continue;
    const box = element.getBoundingClientRect();
    boxes.push(
      envelope(
        { left: box.left + window.scrollX, right: box.right + window.scrollX, top: box.top + window.scrollY, bottom: box.bottom + window.scrollY, width: box.width, height: box.height },
        motion,
      ),
    );
  }
  const fit = fitTransform(origin, boxes);
  widget.style.setProperty("--fit-scale", String(fit.scale));
  widget.style.setProperty("--fit-x", `${fit.x}px`);
  widget.style.setProperty("--fit-y", `${fit.y}px`);
}
