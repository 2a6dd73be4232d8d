// Provenance manifests ("sources.json") of the follow pages: which files the
// page is made of, with their SHA-256. No page reads them; refresh them with
//   node overlays/test/authoring/page-manifests.mjs
// after changing one of the listed files (a unit test checks they agree).
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const overlays = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

export const pageManifests = [
  {
    folder: "follows/follow-alerts",
    overlay: "follow-alerts",
    files: ["index.html", "preview.html", "app.js", "model.js", "schema.js", "particles.js", "styles.css", "default.png"],
  },
  {
    folder: "follows/last-follow",
    overlay: "last-follow",
    fontBank: "../../shared/fonts/catalog.js",
    files: [
      "index.html",
      "preview.html",
      "app.js",
      "model.js",
      "schema.js",
      "motion.js",
      "particles.js",
      "overlay-preferences.js",
      "font-catalog.js",
      "fonts.css",
      "styles.css",
      "assets/demo-avatar.svg",
    ],
  },
];

export function manifestOf({ folder, overlay, fontBank, files }) {
  const manifest = { renderer: "Brindle-Overlays", overlay };
  if (fontBank) manifest.fontBank = fontBank;
  manifest.files = files.map((name) => ({ name, sha256: createHash("sha256").update(readFileSync(join(overlays, folder, name))).digest("hex") }));
  return manifest;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const page of pageManifests) {
    writeFileSync(join(overlays, page.folder, "sources.json"), `${JSON.stringify(manifestOf(page), null, 2)}\n`);
  }
}
