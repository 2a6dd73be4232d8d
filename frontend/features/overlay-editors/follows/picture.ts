// Turns a chosen picture file into the PNG the follow alerts store: checked
// for type and size before decoding, refused above 24 megapixels, scaled to at
// most 512 pixels a side.
import {
  MAX_PICTURE_PIXELS,
  PICTURE_FILE_TEXT,
  PICTURE_SIZE_TEXT,
  pictureFileRefusal,
  pictureName,
  pictureSize,
} from "./follow-alerts-model";

export interface PreparedPicture {
  name: string;
  src: string;
}

export async function prepareAlertPicture(file: File): Promise<PreparedPicture> {
  const refusal = pictureFileRefusal(file.type, file.size);
  if (refusal) throw refusal;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw PICTURE_FILE_TEXT;
  }
  try {
    if (bitmap.width * bitmap.height > MAX_PICTURE_PIXELS) throw PICTURE_SIZE_TEXT;
    const size = pictureSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext("2d");
    if (!context) throw PICTURE_FILE_TEXT;
    context.imageSmoothingQuality = "high";
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return { name: pictureName(file.name), src: canvas.toDataURL("image/png") };
  } finally {
    bitmap.close();
  }
}
