// Phaser's Canvas renderer draws images without their tint, so under Canvas
// a card would lose its type colours and its border colour (a plain white
// border). There each tinted image shows instead a copy of its texture with
// the tint multiplied into its pixels, made once per texture and colour, the
// same product the WebGL renderer computes per pixel. The tint is still set
// on the image, so whoever reads it sees the same value under both.

const MAX_COPIES = 24;
const copies = new Map(); // texture manager → keys of tinted copies, oldest first

export const tintedKey = (key, colour) => `${key}#tint-${colour.toString(16).padStart(6, "0")}`;

// Multiplies every pixel's colour by the tint; alpha is kept.
export function multiplyPixels(data, colour) {
  const r = ((colour >> 16) & 255) / 255;
  const g = ((colour >> 8) & 255) / 255;
  const b = (colour & 255) / 255;
  for (let i = 0; i < data.length; i += 4) {
    data[i] = Math.round(data[i] * r);
    data[i + 1] = Math.round(data[i + 1] * g);
    data[i + 2] = Math.round(data[i + 2] * b);
  }
  return data;
}

function tintedCopy(scene, key, colour) {
  const textures = scene.textures;
  const copy = tintedKey(key, colour);
  const made = copies.get(textures) ?? [];
  copies.set(textures, made);
  if (textures.exists(copy)) return copy;
  const source = textures.get(key).getSourceImage();
  const width = source.width;
  const height = source.height;
  if (!width || !height) return key;
  // Copies of colours no longer shown go first; the card on stage was
  // removed before its successor asks for its own.
  while (made.length >= MAX_COPIES) {
    const oldest = made.shift();
    if (textures.exists(oldest)) textures.remove(oldest);
  }
  const canvas = textures.createCanvas(copy, width, height);
  const g = canvas.getContext();
  g.drawImage(source, 0, 0);
  const pixels = g.getImageData(0, 0, width, height);
  multiplyPixels(pixels.data, colour);
  g.putImageData(pixels, 0, 0);
  canvas.refresh();
  made.push(copy);
  return copy;
}

export function tintImage(scene, image, colour) {
  image.setTint(colour);
  if (scene.sys.game.config.renderType !== Phaser.CANVAS || colour === 0xffffff) return image;
  const key = image.texture.key;
  const width = image.displayWidth;
  const height = image.displayHeight;
  image.setTexture(tintedCopy(scene, key, colour));
  return image.setDisplaySize(width, height);
}
