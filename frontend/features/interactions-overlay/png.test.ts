import { describe, expect, it } from "vitest";
import { pngFileName } from "./png";

describe("PNG file names", () => {
  it.each([
    ["Overlay · Profil 2!", "Overlay-Profil-2-.png"],
    ["mon_overlay-final", "mon_overlay-final.png"],
    ["🎁🎁", "-.png"],
    ["", "interactions-overlay.png"],
    ["Été spécial", "Ete-special.png"],
    ["Overlay Profil par défaut", "Overlay-Profil-par-defaut.png"],
    ["Noël à Zürich, ça œuvre", "Noel-a-Zurich-ca-oeuvre.png"],
    ["a".repeat(120), `${"a".repeat(80)}.png`],
  ])("%j is saved as %s", (name, file) => {
    expect(pngFileName(name)).toBe(file);
  });

  it("always gives a name the shell accepts", () => {
    for (const name of ["../../etc/passwd", "a.b.c", " ", "x".repeat(500), "Nom\u0000nul"]) {
      expect(pngFileName(name)).toMatch(/^[A-Za-z0-9_-]{0,80}\.png$/);
    }
  });
});
