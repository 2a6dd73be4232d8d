// Authoring-time import of the overlay font bank (overlays/shared/fonts/).
//
// Every face comes from a pinned @expo-google-fonts package on the npm
// registry: those packages carry Google Fonts' static TrueType cuts together
// with the font's SIL Open Font License text. The script fetches each package
// with `npm pack`, copies the chosen cut and its licence into the bank, and
// writes the catalogue module, the style sheet and the two provenance
// manifests so that they always agree with the files beside them.
//
// Run it by hand when the bank changes:   node tools/import-fonts.mjs
// Its outputs are committed; the build never runs it.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const bank = join(root, "overlays", "shared", "fonts");
const registry = "https://registry.npmjs.org";

// Catalogue order is picker order. `cut` is the package folder of the static
// face taken: the pages draw at weight 700, so families that Google Fonts
// publishes as variable fonts are taken at their Bold cut, which is what the
// variable face would show at that weight.
const bankFonts = [
  { id: "barlow", label: "Barlow", category: "Classic", family: "Barlow", file: "BarlowSemiCondensed-Bold.ttf", pkg: "barlow-semi-condensed", version: "0.4.1", cut: "700Bold", imported: false },
  { id: "fira", label: "Fira Sans", category: "Classic", family: "Fira", file: "FiraSansCondensed-Bold.ttf", pkg: "fira-sans-condensed", version: "0.4.1", cut: "700Bold", imported: false },
  { id: "pressstart2p", label: "Press Start 2P", category: "Retro", pkg: "press-start-2p", version: "0.4.1", cut: "400Regular" },
  { id: "orbitron", label: "Orbitron", category: "Gaming", pkg: "orbitron", version: "0.4.2", cut: "700Bold" },
  { id: "bungee", label: "Bungee", category: "Gaming", pkg: "bungee", version: "0.4.1", cut: "400Regular" },
  { id: "audiowide", label: "Audiowide", category: "Gaming", pkg: "audiowide", version: "0.4.1", cut: "400Regular" },
  { id: "fredoka", label: "Fredoka", category: "Casual", pkg: "fredoka", version: "0.4.1", cut: "700Bold" },
  { id: "quicksand", label: "Quicksand", category: "Casual", pkg: "quicksand", version: "0.4.1", cut: "700Bold" },
  { id: "pacifico", label: "Pacifico", category: "Elegant", pkg: "pacifico", version: "0.4.1", cut: "400Regular" },
  { id: "playfairdisplay", label: "Playfair Display", category: "Elegant", pkg: "playfair-display", version: "0.4.2", cut: "700Bold" },
  { id: "anton", label: "Anton", category: "Classic", pkg: "anton", version: "0.4.2", cut: "400Regular" },
  { id: "bebasneue", label: "Bebas Neue", category: "Classic", pkg: "bebas-neue", version: "0.4.1", cut: "400Regular" },
  { id: "archivoblack", label: "Archivo Black", category: "Classic", pkg: "archivo-black", version: "0.4.1", cut: "400Regular" },
  { id: "patuaone", label: "Patua One", category: "Casual", pkg: "patua-one", version: "0.4.1", cut: "400Regular" },
  { id: "lilitaone", label: "Lilita One", category: "Casual", pkg: "lilita-one", version: "0.4.1", cut: "400Regular" },
  { id: "baloo2", label: "Baloo 2", category: "Casual", pkg: "baloo-2", version: "0.4.2", cut: "700Bold" },
  { id: "bangers", label: "Bangers", category: "Casual", pkg: "bangers", version: "0.4.1", cut: "400Regular" },
  { id: "righteous", label: "Righteous", category: "Gaming", pkg: "righteous", version: "0.4.1", cut: "400Regular" },
  { id: "russoone", label: "Russo One", category: "Gaming", pkg: "russo-one", version: "0.4.1", cut: "400Regular" },
  { id: "chakrapetch", label: "Chakra Petch", category: "Gaming", pkg: "chakra-petch", version: "0.4.1", cut: "300Light" },
  { id: "rajdhani", label: "Rajdhani", category: "Gaming", pkg: "rajdhani", version: "0.4.1", cut: "300Light" },
  { id: "teko", label: "Teko", category: "Gaming", pkg: "teko", version: "0.4.1", cut: "700Bold" },
  { id: "vt323", label: "VT323", category: "Retro", pkg: "vt323", version: "0.4.1", cut: "400Regular" },
  { id: "kalam", label: "Kalam", category: "Elegant", pkg: "kalam", version: "0.4.1", cut: "300Light" },
  { id: "caveat", label: "Caveat", category: "Elegant", pkg: "caveat", version: "0.4.2", cut: "700Bold" },
  { id: "lobster", label: "Lobster", category: "Elegant", pkg: "lobster", version: "0.4.1", cut: "400Regular" },
];

const systemFonts = [
  { id: "arial", label: "Arial", category: "System", family: "Arial" },
  { id: "georgia", label: "Georgia", category: "Elegant", family: "Georgia" },
  { id: "mono", label: "Monospace", category: "System", family: "monospace" },
];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function fetchPackage(font, work) {
  const spec = `@expo-google-fonts/${font.pkg}@${font.version}`;
  const out = execFileSync("npm", ["pack", spec, "--pack-destination", work, "--json", "--silent"], { encoding: "utf8" });
  const [{ filename, integrity }] = JSON.parse(out);
  const folder = join(work, font.pkg);
  mkdirSync(folder);
  execFileSync("tar", ["xzf", join(work, filename), "-C", folder]);
  return { folder: join(folder, "package"), spec, tarball: `${registry}/@expo-google-fonts/${font.pkg}/-/${font.pkg}-${font.version}.tgz`, integrity };
}

function importFont(font, work) {
  const fetched = fetchPackage(font, work);
  const cutFolder = join(fetched.folder, font.cut);
  const faces = readdirSync(cutFolder).filter((name) => name.endsWith(".ttf"));
  if (faces.length !== 1) throw new Error(`${fetched.spec}: expected one .ttf in ${font.cut}, found ${faces.length}`);
  const face = readFileSync(join(cutFolder, faces[0]));
  const magic = face.readUInt32BE(0);
  if (magic !== 0x00010000 && magic !== 0x74727565) throw new Error(`${fetched.spec}: ${faces[0]} is not a TrueType font`);
  const licence = readFileSync(join(fetched.folder, "LICENSE_FONT"), "utf8");
  if (!licence.includes("SIL Open Font License")) throw new Error(`${fetched.spec}: LICENSE_FONT is not the OFL`);

  const imported = font.imported !== false;
  const file = font.file ?? `${font.id}.ttf`;
  const family = font.family ?? `VEY${font.label.replaceAll(" ", "")}`;
  const license = `${font.id}-OFL.txt`;
  copyFileSync(join(cutFolder, faces[0]), join(bank, file));
  copyFileSync(join(fetched.folder, "LICENSE_FONT"), join(bank, license));
  const packagePath = `package/${font.cut}/${faces[0]}`;
  const entry = { id: font.id, label: font.label, category: font.category, family, file, license };
  if (imported) Object.assign(entry, { source: `${fetched.tarball}#${packagePath}`, sha256: sha256(face) });
  const origin = {
    ...entry,
    sha256: sha256(face),
    package: `@expo-google-fonts/${font.pkg}`,
    version: font.version,
    tarball: fetched.tarball,
    integrity: fetched.integrity,
    packageFile: packagePath,
    licenseFile: "package/LICENSE_FONT",
  };
  return { entry, origin };
}

function catalogModule(entries) {
  const lines = entries.map((entry) => `  Object.freeze(${JSON.stringify(entry)}),`);
  return [
    "// Generated by tools/import-fonts.mjs; edit the script, not this file.",
    "// The overlay font bank: 26 bank faces and 3 system families, in picker order.",
    "export const fontCatalog = Object.freeze([",
    ...lines,
    "]);",
    "",
  ].join("\n");
}

function styleSheet(entries) {
  return entries
    .filter((entry) => entry.file)
    .map((entry) => `@font-face {\n  font-family: "${entry.family}";\n  src: url("./${entry.file}");\n  font-display: swap;\n  font-weight: 100 900;\n}\n`)
    .join("\n");
}

function main() {
  mkdirSync(bank, { recursive: true });
  for (const name of readdirSync(bank)) rmSync(join(bank, name));
  const work = mkdtempSync(join(tmpdir(), "brindle-fonts-"));
  try {
    const imported = bankFonts.map((font) => importFont(font, work));
    const catalog = [...imported.map((item) => item.entry), ...systemFonts];
    writeFileSync(join(bank, "catalog.js"), catalogModule(catalog));
    writeFileSync(join(bank, "fonts.css"), styleSheet(catalog));
    const sources = {
      registry,
      note: "Static faces and licence texts from the @expo-google-fonts packages (Google Fonts' files), one pinned version each.",
      fonts: imported.map((item) => item.origin),
    };
    writeFileSync(join(bank, "sources.json"), `${JSON.stringify(sources, null, 2)}\n`);
    const listed = ["catalog.js", "sources.json"];
    for (const { entry } of imported) listed.push(entry.file, entry.license);
    listed.push("fonts.css");
    const manifest = {
      source: "overlays/shared/fonts",
      files: listed.map((name) => ({ name, sha256: sha256(readFileSync(join(bank, name))) })),
    };
    writeFileSync(join(bank, "manifest.json"), `${JSON.stringify(manifest, null, 2)}\n`);
    console.log(`font bank: ${imported.length} faces, ${manifest.files.length} files listed`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

main();
