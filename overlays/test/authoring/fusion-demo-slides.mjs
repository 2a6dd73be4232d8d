// The fusion page's demo slides are copies of the overlays' own preview
// documents, rebased into each overlay's folder. Refresh them with
//   node overlays/test/authoring/fusion-demo-slides.mjs
// after changing one of the source documents (a unit test checks they agree).
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const overlays = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// Replaced by the shell's asset server with the nonce its content security
// policy allows for the response.
export const STYLE_NONCE_PLACEHOLDER = "__BRINDLE_STYLE_NONCE__";

export const demoSlides = [
  { id: "likes-leaderboard", folder: "likes/leaderboard", document: "index.html", body: '<body data-preview="true">' },
  { id: "top-gifters", folder: "gifts/top-gifters", document: "preview.html" },
  { id: "last-follow", folder: "follows/last-follow", document: "preview.html" },
  { id: "top-gift", folder: "gifts/top-gift", document: "preview.html" },
  { id: "cards", folder: "cards", document: "index.html", fallback: "preview.html" },
  { id: "follow-alerts", folder: "follows/follow-alerts", document: "preview.html", body: '<body data-showcase="true">' },
];

export function buildDemoSlide(slide, source) {
  const head = source.indexOf("<head>");
  const bodyTag = /<body[^>]*>/.exec(source);
  if (head < 0 || !bodyTag) throw new Error(`${slide.folder}/${slide.document} has no head or body`);
  const indent = "\n    ";
  const added = `${indent}<base href="/${slide.folder}/">` +
    `${indent}<style nonce="${STYLE_NONCE_PLACEHOLDER}">html,body{background:transparent!important}</style>`;
  const at = head + "<head>".length;
  let text = source.slice(0, at) + added + source.slice(at);
  if (slide.body) text = text.replace(/<body[^>]*>/, slide.body);
  return text;
}

// The viewer cards page keeps one document for preview and live use, under
// either name.
export function sourceOf(slide) {
  for (const name of [slide.document, slide.fallback].filter(Boolean)) {
    const path = join(overlays, slide.folder, name);
    if (existsSync(path)) return readFileSync(path, "utf8");
  }
  return null;
}

export const slidePath = (slide) => join(overlays, "special", "fusion", `demo-${slide.id}.html`);

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const slide of demoSlides) {
    const source = sourceOf(slide);
    if (source === null) {
      console.warn(`skipped demo-${slide.id}.html: ${slide.folder}/${slide.document} is missing`);
      continue;
    }
    writeFileSync(slidePath(slide), buildDemoSlide(slide, source));
  }
}
