// Front-end build step: the overlay pages are plain files (no bundling), kept
// under overlays/ and copied into dist/ beside the studio app, so the studio
// embeds them and the hosted overlay server serves the very same files.
// Test files and developer notes stay behind.
import { cpSync, existsSync } from "node:fs";
import { dirname, join, basename } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const source = join(root, "overlays");
const target = join(root, "dist");
const skipped = (path) => /\.test\.[cm]?[jt]s$/.test(path) || basename(path) === "README.md" || basename(path) === "test";

if (existsSync(source)) {
  cpSync(source, target, { recursive: true, filter: (path) => !skipped(path) });
}
