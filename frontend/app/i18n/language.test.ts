import { describe, expect, it } from "vitest";
import { resolveLanguage, windowTitleFor } from "./language";

describe("resolveLanguage", () => {
  it.each([
    ["fr", "en-US", "fr"],
    ["en", "fr-FR", "en"],
    ["system", "fr", "fr"],
    ["system", "FR", "fr"],
    ["system", "fr-CA", "fr"],
    ["system", "fr_BE", "fr"],
    ["system", "fra", "en"],
    ["system", "fry-NL", "en"],
    ["system", "en-fr", "en"],
    ["system", "de-DE", "en"],
    ["system", "", "en"],
    ["system", null, "en"],
  ] as const)("%s with browser %s gives %s", (preference, browser, expected) => {
    expect(resolveLanguage(preference, browser)).toBe(expected);
  });
});

describe("windowTitleFor", () => {
  it("names the window by its exact fragment", () => {
    expect(windowTitleFor("#journal")).toBe("Journal de session · Brindle");
    expect(windowTitleFor("#simulation")).toBe("Simulation de live");
    expect(windowTitleFor("#journal/")).toBe("Brindle");
    expect(windowTitleFor("")).toBe("Brindle");
    expect(windowTitleFor("#toString")).toBe("Brindle");
  });
});
