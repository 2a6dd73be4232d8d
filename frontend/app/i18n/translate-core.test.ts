import { describe, expect, it } from "vitest";
import { en, fr } from "./dictionaries";
import { isSingularCount, translateWith } from "./translate-core";

describe("translate", () => {
  it.each([
    ["exact key", "Moteur indisponible", "Engine unavailable"],
    ["spaces around a key survive", "  Journal  ", "  Log  "],
    ["trailing space of a label", "Enregistrer ", "Save "],
    ["error prefix", "Error: Moteur indisponible", "Error: Engine unavailable"],
    ["TypeError prefix", "TypeError: Moteur indisponible", "TypeError: Engine unavailable"],
    ["ValueError prefix over lines", "ValueError: \nMoteur indisponible\n", "ValueError: \nEngine unavailable\n"],
    ["prefix without a known rest", "Error: quelque chose", "Error: quelque chose"],
    ["slot filled by the engine", "Connexion au live de @lea_live…", "Connecting to @lea_live’s live…"],
    ["two slots", "Démarrage impossible (relay) : port occupé", "Unable to start (relay): port occupé"],
    ["slot text with a line break", "Message de @ami : salut\nà tous", "Message from @ami: salut\nà tous"],
    ["longest literal wins", "Connexion au live de @lea impossible : aucun service TikTok n’est accessible depuis cet ordinateur.", "Unable to connect to @lea’s live: no TikTok service can be reached from this computer."],
    ["unknown text", "Texte inconnu", "Texte inconnu"],
    ["null", null, ""],
    ["number", 42, "42"],
  ])("%s", (_name, input, expected) => {
    expect(translateWith(en, input)).toBe(expected);
  });

  it("fills slot values and keeps a placeholder without value", () => {
    expect(translateWith(fr, "{0} lignes", { 0: 3 })).toBe("3 lignes");
    expect(translateWith(en, "{0} lignes", { 0: 3 })).toBe("3 lines");
    expect(translateWith(en, "Cadeau de @{0} : {1} × {2}", { 0: "ami", 2: 5 })).toBe("Gift from @ami: {1} × 5");
    expect(translateWith(en, "Texte {0} libre", { 0: "x" })).toBe("Texte x libre");
  });

  it("shows a slot that captured nothing as empty", () => {
    expect(translateWith(en, "Connexion au live de @…")).toBe("Connecting to @’s live…");
  });

  it("does not try slot patterns on texts over 4,096 characters", () => {
    const long = `Connexion au live de @${"a".repeat(4100)}…`;
    expect(translateWith(en, long)).toBe(long);
    const fits = `Connexion au live de @${"a".repeat(4000)}…`;
    expect(translateWith(en, fits)).toBe(`Connecting to @${"a".repeat(4000)}’s live…`);
  });

  it.each([
    "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.",
    "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.",
    "[ENGINE_REJECTED] Connexion au live de @lea impossible : aucun service TikTok n’est accessible depuis cet ordinateur.",
    "[] Moteur indisponible",
    "Error: [IPC_STOPPED] Moteur arrêté.",
  ])("shows an IPC error text unchanged: %s", (text) => {
    expect(translateWith(en, text)).toBe(text);
  });

  it("applies a dictionary of its own", () => {
    const dictionary = { "Bonjour {0} et {1}": "Hello {1} and {0}", "{0} !": "{0}!" };
    expect(translateWith(dictionary, "Bonjour Ana et Léo")).toBe("Hello Léo and Ana");
    expect(translateWith(dictionary, "Salut !")).toBe("Salut!");
  });

  it("orders slot keys by their literal length, keeping the dictionary order on ties", () => {
    const dictionary = { "{0} b": "first", "a {0}": "second", "{0} bc": "longer" };
    expect(translateWith(dictionary, "a bc")).toBe("longer");
    expect(translateWith(dictionary, "a b")).toBe("first");
  });
});

describe("isSingularCount", () => {
  it.each([
    ["fr", 0, true],
    ["fr", 1, true],
    ["fr", 1.5, true],
    ["fr", 2, false],
    ["en", 0, false],
    ["en", 1, true],
    ["en", 2, false],
    ["en", 21, false],
  ] as const)("%s %d", (language, count, expected) => {
    expect(isSingularCount(language, count)).toBe(expected);
  });
});
