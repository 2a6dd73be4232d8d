import { readFileSync, readdirSync } from "node:fs";
import { expect, it } from "vitest";

// Every page file carries its page's version query, so that a browser source
// that cached an older page takes the new one; the font bank's catalogue and
// style sheet, reached from each page folder, must carry it as well.
const pages = ["follows/follow-alerts", "follows/last-follow", "gifts/top-gift", "gifts/top-gifters", "likes/goals", "likes/leaderboard"];
const overlays = new URL("../", import.meta.url);

it.each(pages)("%s reaches the font bank with its own version query", (folder) => {
  const read = (name) => readFileSync(new URL(`${folder}/${name}`, overlays), "utf8");
  const version = /\.\/app\.js\?v=([0-9.]+)"/.exec(read("index.html"))?.[1];
  expect(version).toBeTruthy();
  const sources = readdirSync(new URL(`${folder}/`, overlays)).filter((name) => /\.(html|js|css)$/.test(name) && !name.endsWith(".test.js"));
  const references = sources.flatMap((name) => [...read(name).matchAll(/["(]([^"()]*shared\/fonts\/[^"()]*)[")]/g)].map((match) => `${name}: ${match[1]}`));
  expect(references.length).toBeGreaterThan(0);
  expect(references.filter((reference) => !reference.endsWith(`?v=${version}`))).toEqual([]);
});
