// Paints the diamond card's glass away from the page's thread: the page
// sends the card's layers once, then asks for a picture whenever the light
// has moved, and gets it back as a bitmap to lay into the glass's texture.
import { glassClip, glassFacets, paintGlassPicture } from "./glass-paint.js?v=1.14.0";

let card = null;

self.onmessage = ({ data }) => {
  try {
    if (data?.type === "setup") {
      card?.under?.close?.();
      card?.over?.close?.();
      const { width, height, hole } = data;
      card = { id: data.card, width, height, under: data.under, over: data.over, facets: glassFacets(width, height, hole), clip: glassClip(width, height, hole), canvas: new OffscreenCanvas(width, height) };
    } else if (data?.type === "paint") {
      if (!card || card.id !== data.card) {
        self.postMessage({ type: "painted", serial: data.serial, bitmap: null });
        return;
      }
      paintGlassPicture(card.canvas.getContext("2d"), { ...card, angle: data.angle, strength: data.strength });
      const bitmap = card.canvas.transferToImageBitmap();
      self.postMessage({ type: "painted", serial: data.serial, bitmap }, [bitmap]);
    }
  } catch (error) {
    // Whatever this engine lacks here (a 2D context off the page, say), the
    // page paints the glass itself from now on.
    self.postMessage({ type: "failed", message: String(error?.message ?? error) });
  }
};
