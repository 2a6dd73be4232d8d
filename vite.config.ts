import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { deploymentFile, deploymentPlugin } from "./frontend/tooling/deployment-values.ts";

const checkout = fileURLToPath(new URL(".", import.meta.url));

// The studio app is built into dist/, which the shell embeds whole at build time.
// Its deployment values come from the configured CMake build folder
// ($BRINDLE_BUILD_DIR, default "build"), for the build and for Vitest alike.
export default defineConfig({
  root: "frontend",
  base: "/",
  publicDir: "public",
  plugins: [react(), deploymentPlugin(deploymentFile(checkout))],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // The dictionaries travel as a module of their own, preloaded beside
        // the application's entry.
        codeSplitting: {
          groups: [{ name: "dictionaries", test: /frontend[\\/]app[\\/]i18n[\\/]dictionaries\.ts$/ }],
        },
      },
    },
  },
  test: {
    root: ".",
    include: ["frontend/**/*.test.ts", "frontend/**/*.test.tsx", "overlays/**/*.test.{js,mjs,ts}"],
    environment: "node",
    // A deadline only bounds a failing test; on a two-core CI machine with the
    // browser suites beside it, a test that probes a video or builds a large
    // picture can need several times vitest's 5 s default.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
