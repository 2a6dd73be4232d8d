// Shapes and the renderer shared by the authoring-time drawings: a picture is a
// list of layers over signed-distance shapes, anti-aliased over one pixel.
export const hex = (text) => [1, 3, 5].map((index) => parseInt(text.slice(index, index + 2), 16) / 255);
export const mix = (a, b, t) => a.map((value, index) => value + (b[index] - value) * t);
export const clamp01 = (value) => Math.min(1, Math.max(0, value));

// A picture is a list of layers; each layer gives, for a point, a signed
// distance (negative inside) and a colour. Edges are anti-aliased over one pixel.
export function render(size, layers) {
  const pixels = new Float64Array(size * size * 4);
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      const u = (x + 0.5) / size;
      const v = (y + 0.5) / size;
      let colour = [0, 0, 0];
      let alpha = 0;
      for (const layer of layers) {
        const distance = layer.shape(u, v) * size;
        const coverage = clamp01(0.5 - distance) * (layer.opacity ?? 1);
        if (coverage <= 0) continue;
        const paint = layer.paint(u, v);
        const outAlpha = coverage + alpha * (1 - coverage);
        colour = colour.map((value, index) => (paint[index] * coverage + value * alpha * (1 - coverage)) / outAlpha);
        alpha = outAlpha;
      }
      const offset = (y * size + x) * 4;
      pixels.set([...colour, alpha], offset);
    }
  }
  const bytes = new Uint8Array(size * size * 4);
  for (let index = 0; index < pixels.length; index += 1) bytes[index] = Math.round(clamp01(pixels[index]) * 255);
  return bytes;
}

export const circle = (cx, cy, r) => (u, v) => Math.hypot(u - cx, v - cy) - r;
export const ellipse = (cx, cy, rx, ry) => (u, v) => (Math.hypot((u - cx) / rx, (v - cy) / ry) - 1) * Math.min(rx, ry);
export const union = (...shapes) => (u, v) => Math.min(...shapes.map((shape) => shape(u, v)));
export const subtract = (a, b) => (u, v) => Math.max(a(u, v), -b(u, v));
export const box = (cx, cy, hx, hy, round = 0) => (u, v) => {
  const dx = Math.abs(u - cx) - hx + round;
  const dy = Math.abs(v - cy) - hy + round;
  return Math.hypot(Math.max(dx, 0), Math.max(dy, 0)) + Math.min(Math.max(dx, dy), 0) - round;
};
// Heart from two circles and a rotated square.
export const heart = (cx, cy, s) => {
  const lobe = s * 0.3;
  const left = circle(cx - lobe * 0.72, cy - lobe * 0.35, lobe);
  const right = circle(cx + lobe * 0.72, cy - lobe * 0.35, lobe);
  const point = (u, v) => {
    const x = u - cx;
    const y = v - (cy + lobe * 0.25);
    const ru = (x + y) / Math.SQRT2;
    const rv = (y - x) / Math.SQRT2;
    return box(0, 0, lobe * 0.92, lobe * 0.92, lobe * 0.08)(ru, rv);
  };
  return union(left, right, point);
};
export const solid = (colour) => () => colour;
export const radial = (cx, cy, r, inner, outer) => (u, v) => mix(inner, outer, clamp01(Math.hypot(u - cx, v - cy) / r));
export const linear = (from, to, a, b) => (u, v) => mix(a, b, clamp01(((u - from[0]) * (to[0] - from[0]) + (v - from[1]) * (to[1] - from[1])) / ((to[0] - from[0]) ** 2 + (to[1] - from[1]) ** 2)));
