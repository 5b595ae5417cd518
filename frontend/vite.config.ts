import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Every page shares one bundle graph: the windows' page and the streaming-overlay page.
// The chunks the pages load on demand or share: the streaming page takes only the shared module,
// the trajectory and the overlay surface; three.js stays inside the 3D view's chunk.
function chunkOf(id: string): string | undefined {
  const path = id.split("\\").join("/");
  if (/\/node_modules\/(react|react-dom|scheduler)\//.test(path)) return "shared";
  if (/\/src\/(i18n|jsx)\/|\/src\/storage\.ts$|\/src\/vocab\/(inputs|keys|keyboard-keys)/.test(path)) return "shared";
  if (path.includes("/src/vocab/trajectory")) return "trajectory";
  if (/\/src\/controller\/|\/src\/controller3d\/pose\.ts$/.test(path)) return "Controller";
  if (/\/src\/overlay\/(OverlaySurface|keymouse|reader|overlay\.css)/.test(path)) return "OverlaySurface";
  return undefined;
}

export default defineConfig({
  // The community catalogue's directory: the build setting PIVORA_CATALOGUE_BASE, which the desktop
  // program's security policy names too (none when unset).
  define: { __PIVORA_CATALOGUE_BASE__: JSON.stringify(process.env.PIVORA_CATALOGUE_BASE ?? "") },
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
      input: { index: here("./index.html"), obs: here("./obs.html") },
      output: { manualChunks: chunkOf },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.ts"],
    environment: "node",
    // Each file in a context of its own inside a few worker threads: a process per file spent
    // more time starting and loading the runner than running the tests.
    pool: "vmThreads",
    // A generous outer limit: the machine may be loaded by other builds.
    testTimeout: 60_000,
    benchmark: { include: ["src/**/*.bench.ts"] },
  },
});
