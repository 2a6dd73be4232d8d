import { readFileSync } from "node:fs";
import { expect, it } from "vitest";
import { manifestOf, pageManifests } from "./authoring/page-manifests.mjs";

it.each(pageManifests)("sources.json of $overlay describes the served files", (page) => {
  const stored = JSON.parse(readFileSync(new URL(`../${page.folder}/sources.json`, import.meta.url), "utf8"));
  expect(stored).toEqual(manifestOf(page));
});
