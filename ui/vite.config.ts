import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  // The program serves dist/ itself; the dev server is only for `npm run dev`.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No inline scripts or styles: the pages run under a strict policy.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  // Non-ASCII letters written as escapes: a script of ASCII alone is held by
  // WebKit in one byte per character, one with a single "č" in two.
  esbuild: { charset: "ascii" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The text-table checks run thousands of assertions; a loaded two-core
    // machine needs more than the default five seconds for them.
    testTimeout: 30000,
  },
});
