// Where the clip may show through the frame. The clip lies under the whole
// frame; what a viewer sees of it is what the frame's windows let through.
// Pure pixel work on the frame's alpha, so it can be checked on small
// drawn frames without a document.

// Marks every pixel reachable from the image's edge through pixels of alpha
// below 128 (four-neighbour steps): the outside of the frame.
export function outsideOf(alpha, width, height) {
  const outside = new Uint8Array(width * height);
  const queue = new Int32Array(width * height);
  let head = 0;
  let tail = 0;
  const visit = (i) => {
    if (outside[i] || alpha(i) >= 128) return;
    outside[i] = 1;
    queue[tail++] = i;
  };
  for (let x = 0; x < width; x += 1) { visit(x); visit((height - 1) * width + x); }
  for (let y = 0; y < height; y += 1) { visit(y * width); visit(y * width + width - 1); }
  while (head < tail) {
    const i = queue[head++];
    const x = i % width;
    if (x > 0) visit(i - 1);
    if (x < width - 1) visit(i + 1);
    if (i >= width) visit(i - width);
    if (i < width * (height - 1)) visit(i + width);
  }
  return outside;
}

// The box of the frame's see-through pixels inside its rim (the windows),
// as {left, top, right, bottom} with right and bottom exclusive; null when
// that box would take in some of the outside, so a plain rectangle cannot
// stand in for the silhouette, or when the frame has no window at all.
// Outside the box, inside the rim, the frame is opaque or nearly so (its
// anti-aliased rim), so the clip under it cannot be seen there.
export function windowBox(alpha, outside, width, height) {
  let left = width;
  let top = height;
  let right = -1;
  let bottom = -1;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const i = y * width + x;
      if (outside[i] || alpha(i) >= 128) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
    }
  }
  if (right < 0) return null;
  for (let y = top; y <= bottom; y += 1) {
    for (let x = left; x <= right; x += 1) if (outside[y * width + x]) return null;
  }
  return { left, top, right: right + 1, bottom: bottom + 1 };
}
