import { describe, expect, it } from "vitest";
import { cssFontFamily, FONT_LOAD_FAILURE, fontCatalog, loadOverlayFonts, overlayFontOptions, type FontLoader } from "./fonts";

interface BankEntry {
  id: string;
  label: string;
  category: string;
  family: string;
  file?: string;
}

describe("font catalogue", () => {
  it("is the overlay pages' bank, entry for entry", async () => {
    const bank = new URL("../../../../overlays/shared/fonts/catalog.js", import.meta.url).href;
    const bankCatalog = ((await import(/* @vite-ignore */ bank)) as { fontCatalog: BankEntry[] }).fontCatalog;
    expect(fontCatalog.map(({ id, label, category, family, file }) => ({ id, label, category, family, file }))).toEqual(
      bankCatalog.map(
        ({ id, label, category, family, file }) => ({ id, label, category, family, file: Boolean(file) }),
      ),
    );
    expect(fontCatalog).toHaveLength(29);
  });
});

describe("overlayFontOptions", () => {
  it("groups by category in display order, catalogue order inside, valued by family by default", () => {
    const list = overlayFontOptions();
    expect(list.extra).toBeNull();
    expect(list.groups.map((group) => group.label)).toEqual(["Classiques", "Rétro", "Jeux vidéo", "Casual", "Élégantes", "Système"]);
    expect(list.groups[0].options.map((option) => option.value)).toEqual(["Barlow", "Fira", "VEYAnton", "VEYBebasNeue", "VEYArchivoBlack"]);
    expect(list.groups[5].options.map((option) => option.label)).toEqual(["Arial", "Monospace"]);
    expect(list.groups.flatMap((group) => group.options)).toHaveLength(29);
  });

  it("by id offers ids; a legacy family is offered first only when it is the current family value", () => {
    expect(overlayFontOptions("id").groups[1].options.map((option) => option.value)).toEqual(["pressstart2p", "vt323"]);
    expect(overlayFontOptions("family", "Impact").extra).toEqual({ value: "Impact", label: "Impact", family: "Impact" });
    expect(overlayFontOptions("id", "Impact").extra).toBeNull();
    expect(overlayFontOptions("family", "Comic Sans MS").extra).toBeNull();
  });
});

describe("cssFontFamily", () => {
  it.each([
    ["monospace", "monospace"],
    ["Barlow", '"Barlow"'],
    ["Trebuchet MS", '"Trebuchet MS"'],
    ['Evil"; color: red', '"Evil\\"; color: red"'],
  ])("%s", (family, css) => {
    expect(cssFontFamily(family)).toBe(css);
  });
});

describe("loadOverlayFonts", () => {
  const loader = (missing: string | null) => {
    const asked: string[] = [];
    const fonts: FontLoader = {
      load: async (font) => {
        asked.push(font);
        return missing && font.includes(missing) ? [] : [{}];
      },
    };
    return { asked, fonts };
  };

  it("fails when a face is missing, then tries again and keeps the success", async () => {
    const broken = loader("VEYLobster");
    await expect(loadOverlayFonts(broken.fonts)).rejects.toBe(FONT_LOAD_FAILURE);
    expect(broken.asked).toHaveLength(26);
    expect(broken.asked).toContain('700 32px "VEYLobster"');
    expect(broken.asked.some((font) => font.includes("Arial"))).toBe(false);

    const working = loader(null);
    await loadOverlayFonts(working.fonts);
    expect(working.asked).toHaveLength(26);
    const later = loader("Barlow");
    await loadOverlayFonts(later.fonts);
    expect(later.asked).toEqual([]);
  });
});
