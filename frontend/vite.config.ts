import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Every page shares one bundle graph; a later page adds its HTML file to `input`.
export default defineConfig({
  // Relative, because the desktop bridge serves each window's pages below its own path.
  base: "./",
  resolve: {
    alias: {
      "pivora-jsx/jsx-runtime": here("./src/jsx/jsx-runtime.ts"),
      "pivora-jsx/jsx-dev-runtime": here("./src/jsx/jsx-dev-runtime.ts"),
    },
  },
  esbuild: { jsx: "automatic", jsxImportSource: "pivora-jsx" },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: here("./index.html") },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.ts"],
    environment: "node",
    benchmark: { include: ["src/**/*.bench.ts"] },
  },
});
