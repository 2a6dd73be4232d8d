import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { fr } from "../../app/i18n/dictionaries";
import { cardBorderNames, cardTypeLabels } from "./cards/model";
import { alertParticleLabels, enterLabels, exitLabels } from "./follows/follow-alerts-model";
import { avatarMotions, lastFollowParticles, textMotions } from "./follows/last-follow-model";
import { fusionSources, fusionTransitionLabels } from "./fusion/model";

const here = fileURLToPath(new URL(".", import.meta.url));

// The shared controls translate their label, title and choice texts themselves,
// so the views hand them French literals the dictionary scan of translate()
// calls does not see.
function controlLiterals(): string[] {
  const texts: string[] = [];
  for (const folder of ["cards", "follows", "fusion"]) {
    for (const name of readdirSync(join(here, folder)).filter((file) => file.endsWith(".tsx"))) {
      const source = readFileSync(join(here, folder, name), "utf8");
      for (const match of source.matchAll(/\b(?:label|title|backLabel)="([^"]+)"/g)) texts.push(match[1]);
      for (const match of source.matchAll(/\b(?:range|colour|choice|motion)\(\s*"\w+",\s*"([^"]+)"/g)) texts.push(match[1]);
      for (const match of source.matchAll(/\[\s*"\w+",\s*"([^"]+)"\s*\]/g)) texts.push(match[1]);
    }
  }
  return texts;
}

describe("overlay editor texts", () => {
  it("are dictionary keys, tables and control labels alike", () => {
    const texts = [
      ...Object.values(fusionTransitionLabels),
      ...fusionSources.map((source) => source.label),
      ...Object.values(cardTypeLabels),
      ...cardBorderNames,
      ...Object.values(textMotions),
      ...Object.values(avatarMotions),
      ...Object.values(lastFollowParticles),
      ...Object.values(alertParticleLabels),
      ...Object.values(enterLabels),
      ...Object.values(exitLabels),
      ...controlLiterals(),
      "Alertes follows · Brindle",
    ];
    expect(texts.length).toBeGreaterThan(150);
    expect([...new Set(texts.filter((text) => !Object.hasOwn(fr, text)))]).toEqual([]);
  });
});
