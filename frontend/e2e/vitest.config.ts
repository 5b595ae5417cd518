import { defineConfig } from "vitest/config";

// The browser suite: Debian's Chromium driven over playwright-core against the built pages and
// the fake page global. One Chromium at a time; every test waits for page events, not time.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
