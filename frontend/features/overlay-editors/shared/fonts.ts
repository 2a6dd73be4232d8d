// The overlay pages' font bank as the editors offer it. The same 29 families,
// in the same order, as the pages' own catalogue: a choice made here is a font
// the page can draw.
import { translate } from "../../../app/i18n/language";

export type FontCategory = "Classic" | "Retro" | "Gaming" | "Casual" | "Elegant" | "System";

export interface FontEntry {
  id: string;
  label: string;
  category: FontCategory;
  family: string;
  /** Whether the bank ships a file for it (system families have none). */
  file: boolean;
}

const entry = (id: string, label: string, category: FontCategory, family: string, file = true): FontEntry =>
  Object.freeze({ id, label, category, family, file });

export const fontCatalog: readonly FontEntry[] = Object.freeze([
  entry("barlow", "Barlow", "Classic", "Barlow"),
  entry("fira", "Fira Sans", "Classic", "Fira"),
  entry("pressstart2p", "Press Start 2P", "Retro", "VEYPressStart2P"),
  entry("orbitron", "Orbitron", "Gaming", "VEYOrbitron"),
  entry("bungee", "Bungee", "Gaming", "VEYBungee"),
  entry("audiowide", "Audiowide", "Gaming", "VEYAudiowide"),
  entry("fredoka", "Fredoka", "Casual", "VEYFredoka"),
  entry("quicksand", "Quicksand", "Casual", "VEYQuicksand"),
  entry("pacifico", "Pacifico", "Elegant", "VEYPacifico"),
  entry("playfairdisplay", "Playfair Display", "Elegant", "VEYPlayfairDisplay"),
  entry("anton", "Anton", "Classic", "VEYAnton"),
  entry("bebasneue", "Bebas Neue", "Classic", "VEYBebasNeue"),
  entry("archivoblack", "Archivo Black", "Classic", "VEYArchivoBlack"),
  entry("patuaone", "Patua One", "Casual", "VEYPatuaOne"),
  entry("lilitaone", "Lilita One", "Casual", "VEYLilitaOne"),
  entry("baloo2", "Baloo 2", "Casual", "VEYBaloo2"),
  entry("bangers", "Bangers", "Casual", "VEYBangers"),
  entry("righteous", "Righteous", "Gaming", "VEYRighteous"),
  entry("russoone", "Russo One", "Gaming", "VEYRussoOne"),
  entry("chakrapetch", "Chakra Petch", "Gaming", "VEYChakraPetch"),
  entry("rajdhani", "Rajdhani", "Gaming", "VEYRajdhani"),
  entry("teko", "Teko", "Gaming", "VEYTeko"),
  entry("vt323", "VT323", "Retro", "VEYVT323"),
  entry("kalam", "Kalam", "Elegant", "VEYKalam"),
  entry("caveat", "Caveat", "Elegant", "VEYCaveat"),
  entry("lobster", "Lobster", "Elegant", "VEYLobster"),
  entry("arial", "Arial", "System", "Arial", false),
  entry("georgia", "Georgia", "Elegant", "Georgia", false),
  entry("mono", "Monospace", "System", "monospace", false),
]);

export const fontIds: ReadonlySet<string> = new Set(fontCatalog.map((font) => font.id));

/** System families older settings may hold; accepted as a value, never offered anew. */
export const legacyFontFamilies: readonly string[] = Object.freeze(["Verdana", "Trebuchet MS", "Courier New", "Impact"]);

export const fontCategoryLabels: readonly (readonly [FontCategory, string])[] = Object.freeze([
  ["Classic", "Classiques"],
  ["Retro", "Rétro"],
  ["Gaming", "Jeux vidéo"],
  ["Casual", "Casual"],
  ["Elegant", "Élégantes"],
  ["System", "Système"],
] as const);

export function fontById(id: string): FontEntry | undefined {
  return fontCatalog.find((font) => font.id === id);
}

/** A family as it goes into a CSS font shorthand: quoted, except the generic monospace. */
export function cssFontFamily(family: string): string {
  return family === "monospace" ? family : JSON.stringify(family);
}

export interface FontOption {
  value: string;
  label: string;
  /** The CSS family the option is drawn in. */
  family: string;
}

export interface FontOptionGroup {
  label: string;
  options: FontOption[];
}

export interface FontOptionList {
  /** A legacy family the current value names, offered first so the select can show it. */
  extra: FontOption | null;
  groups: FontOptionGroup[];
}

/** The options of a font select, grouped by category, valued by id or by CSS family. */
export function overlayFontOptions(values: "id" | "family" = "family", current = ""): FontOptionList {
  const extra =
    values === "family" && legacyFontFamilies.includes(current) ? { value: current, label: current, family: current } : null;
  const groups = fontCategoryLabels.map(([category, label]) => ({
    label: translate(label),
    options: fontCatalog
      .filter((font) => font.category === category)
      .map((font) => ({ value: values === "id" ? font.id : font.family, label: font.label, family: font.family })),
  }));
  return { extra, groups };
}

export const FONT_LOAD_FAILURE = "Une police d’overlay ne peut pas être chargée.";

/** The part of the document's font set the loader needs. */
export interface FontLoader {
  load(font: string): Promise<readonly unknown[]>;
}

let fontsLoading: Promise<void> | null = null;

/**
 * Loads every font of the bank at once, for views that draw text in them on a
 * canvas. The first attempt is shared by all callers; a failed one is
 * forgotten, so the next call tries again.
 */
export function loadOverlayFonts(loader: FontLoader = document.fonts as unknown as FontLoader): Promise<void> {
  if (fontsLoading) return fontsLoading;
  const attempt = Promise.all(
    fontCatalog
      .filter((font) => font.file)
      .map(async (font) => {
        const faces = await loader.load(`700 32px ${cssFontFamily(font.family)}`);
        if (faces.length === 0) throw FONT_LOAD_FAILURE;
      }),
  ).then(
    () => undefined,
    (error: unknown) => {
      if (fontsLoading === attempt) fontsLoading = null;
      throw typeof error === "string" ? error : FONT_LOAD_FAILURE;
    },
  );
  fontsLoading = attempt;
  return attempt;
}
