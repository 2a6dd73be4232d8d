import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { expect, it } from "vitest";

const assets = new URL("./assets/", import.meta.url);

it("sources.json names the drawing of each event picture and its exact bytes", () => {
  const manifest = JSON.parse(readFileSync(new URL("sources.json", assets), "utf8")) as { files: { file: string; source: string; sha256: string }[] };
  expect(manifest.files.map((entry) => entry.file).sort()).toEqual(["follow.png", "heart.png"]);
  for (const entry of manifest.files) {
    expect(readFileSync(new URL(`../../../${entry.source}`, import.meta.url)).length).toBeGreaterThan(0);
    expect(createHash("sha256").update(readFileSync(new URL(entry.file, assets))).digest("hex"), entry.file).toBe(entry.sha256);
  }
});
