import { afterEach, describe, expect, it, vi } from "vitest";
import { isDrawableSource, isRasterDataUrl } from "./canvas";

afterEach(() => vi.unstubAllGlobals());

describe("sources a canvas may draw", () => {
  it.each([
    ["a PNG data URL", "data:image/png;base64,iVBORw0KGgo=", true],
    ["a WebP data URL", "data:image/webp;base64,UklGRg==", true],
    ["an SVG data URL", "data:image/svg+xml;base64,PHN2Zz4=", false],
    ["a data URL that is not base64", "data:image/png,abc", false],
    ["a file of the app", "/assets/heart.png", true],
    ["an address on the app's scheme and host", "app://localhost/assets/heart.png", true],
    ["another host on the same scheme", "app://elsewhere/x.png", false],
    ["another scheme with an opaque origin", "foo://localhost/x.png", false],
    ["a TikTok media address", "https://p16-webcast.tiktokcdn.com/gift.png", false],
  ])("%s", (_name, source, allowed) => {
    vi.stubGlobal("location", new URL("app://localhost/index.html"));
    expect(isDrawableSource(source)).toBe(allowed);
  });

  it("takes only raster data URLs from the engine", () => {
    expect(isRasterDataUrl("data:image/gif;base64,R0lGOD==")).toBe(true);
    expect(isRasterDataUrl("https://example.com/a.png")).toBe(false);
    expect(isRasterDataUrl(42)).toBe(false);
  });
});
