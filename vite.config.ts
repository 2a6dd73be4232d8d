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
  },
  test: {
    root: ".",
    include: ["frontend/**/*.test.ts", "frontend/**/*.test.tsx", "overlays/**/*.test.{js,mjs,ts}"],
    environment: "node",
  },
});
