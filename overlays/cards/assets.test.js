import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { expect, it } from "vitest";

const folder = new URL("./assets/", import.meta.url);
const manifest = JSON.parse(readFileSync(new URL("./sources.json", import.meta.url), "utf8"));
const layout = JSON.parse(readFileSync(new URL("unity-layout.json", folder), "utf8"));

// Width and height from a PNG header, or from a JPEG's start-of-frame marker.
function size(bytes) {
  if (bytes.readUInt32BE(0) === 0x89504e47) return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  for (let at = 2; at < bytes.length;) {
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

const EXPECTED = {
  "Card_BGGold1.png": [660, 920], "Card_BGDiamond.png": [1061, 1482], "Card_BorderExt.png": [660, 920], "Badge_Top.png": [94, 28],
  "Dazuz_oui.png": [1323, 1371], "PlaceHolderTexture.jpg": [1273, 1390], "etoiletiktok.png": [174, 151],
  "gold-sparkle-v1.png": [1254, 1254], "diamond1_blue.png": [512, 512],
};
for (const name of ["Normal", "Water", "Grass", "Fighting", "Psy", "Dragon", "Electric", "Dark", "Fire", "Fairy", "Steel"]) {
  EXPECTED[`Card_BG${name}.png`] = [660, 920];
  EXPECTED[`Type_${name}.png`] = [132, 132];
}

it.each(Object.entries(EXPECTED))("%s has its size", (file, expected) => {
  expect(size(readFileSync(new URL(file, folder)))).toEqual(expected);
});

it("every image the layout names exists, and the manifest's digests match the files", () => {
  const named = Object.values(layout.templates).flat().map((entry) => entry.asset)
    .concat([layout.gold, layout.placeholder, layout.sparkle, layout.premium.asset]).map((path) => path.split("/").pop());
  for (const file of named) expect(Object.keys(EXPECTED)).toContain(file);
  expect(manifest.files.map((entry) => entry.file).sort()).toEqual([...Object.keys(EXPECTED), "unity-layout.json"].sort());
  for (const entry of manifest.files) {
    expect(createHash("sha256").update(readFileSync(new URL(entry.file, folder))).digest("hex"), entry.file).toBe(entry.sha256);
  }
});
