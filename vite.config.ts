import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The studio app is built into dist/, which the shell embeds whole at build time.
export default defineConfig({
  root: "frontend",
  base: "/",
  publicDir: "public",
  plugins: [react()],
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
  },
});
