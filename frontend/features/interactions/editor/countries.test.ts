import { describe, expect, it } from "vitest";
import { GIFT_REGIONS, regionChoices } from "./countries";

describe("gift regions", () => {
  it("hold the 129 distinct codes", () => {
    expect(GIFT_REGIONS).toHaveLength(129);
    expect(new Set(GIFT_REGIONS).size).toBe(129);
  });

  it("are named in the interface language and sorted by its collation", () => {
    const french = regionChoices("fr");
    expect(french).toHaveLength(129);
    expect(french.find((choice) => choice.code === "DE")?.label).toBe("Allemagne (DE)");
    // "Émirats" sorts among the E's in French, not after Z.
    const labels = french.map((choice) => choice.label);
    expect(labels.indexOf("Émirats arabes unis (AE)")).toBeLessThan(labels.indexOf("Finlande (FI)"));
    expect(regionChoices("en").find((choice) => choice.code === "DE")?.label).toBe("Germany (DE)");
  });
});
