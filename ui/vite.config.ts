/// <reference types="node" />
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import { build } from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

// "virtual:texts/<language>": that language's column of the text rows as a
// module of its own, so the page loads one language instead of seven.
function languageTables(): Plugin {
  const prefix = "virtual:texts/";
  const written = fileURLToPath(new URL("src/texts/tables/written.ts", import.meta.url));
  return {
    name: "quorsql-language-tables",
    resolveId: (id) => (id.startsWith(prefix) ? `\0${id}` : undefined),
    async load(id) {
      if (!id.startsWith(`\0${prefix}`)) return undefined;
      const lang = id.slice(prefix.length + 1);
      const out = await build({ entryPoints: [written], bundle: true, format: "esm", write: false, metafile: true, logLevel: "silent" });
      for (const input of Object.keys(out.metafile.inputs)) this.addWatchFile(path.resolve(input));
      const code = Buffer.from(out.outputFiles[0].text).toString("base64");
      const { LANGUAGES, WRITTEN } = await import(`data:text/javascript;base64,${code}`);
      const column = (LANGUAGES as string[]).indexOf(lang);
      if (column < 0) this.error(`no language ${lang}`);
      const table = Object.fromEntries(Object.entries(WRITTEN as Record<string, string[]>).map(([k, row]) => [k, row[column] ?? k]));
      // JSON text parses faster than an object literal of the same size.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(table))});`;
    },
  };
}

// A screen's style sheet, loaded with its chunk, goes in before the start
// sheet instead of after it: the start sheet ends with theme.css, whose rules
// came after every screen's in the one sheet there was, and still do, so a
// screen drawn later never outranks the theme's rules it used to lose to.
function sheetsBeforeStart(): Plugin {
  const helper = "\0vite/preload-helper.js";
  const append = "document.head.appendChild(link);";
  return {
    name: "quorsql-sheets-before-start",
    apply: "build",
    transform(code, id) {
      if (id !== helper) return undefined;
      if (!code.includes(append)) this.error("the module loader's helper no longer adds links as this build expects: see sheetsBeforeStart()");
      // The start sheet is the last style sheet link: the page's own, and the
      // screens' ones all go in before it.
      return code.replace(append, 'document.head.insertBefore(link, isCss ? [...document.head.querySelectorAll(\'link[rel="stylesheet"]\')].pop() ?? null : null);');
    },
  };
}

export default defineConfig({
  plugins: [react(), languageTables(), sheetsBeforeStart()],
  // The program serves dist/ itself; the dev server is only for `npm run dev`.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // A screen's chunks come through import() alone: preload links beside it
    // made WebKit fetch each chunk twice and keep the preloaded copy apart.
    modulePreload: false,
    // No inline scripts or styles: the pages run under a strict policy.
    assetsInlineLimit: 0,
    // A screen's style sheet comes with its chunk (theme/styles.ts says which
    // sheets start with the page; sheetsBeforeStart() where the others go).
    cssCodeSplit: true,
  },
  // Non-ASCII letters written as escapes: a script of ASCII alone is held by
  // WebKit in one byte per character, one with a single "č" in two.
  esbuild: { charset: "ascii" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "eslint/**/*.test.js"],
    setupFiles: ["src/texts/tables/setup.ts"],
    // Each file in a fresh VM context of a long-lived worker: as isolated as
    // a process per file, without loading jsdom again for each, which was
    // two thirds of the run on two cores (76 s against 24).
    pool: "vmThreads",
    // The text-table checks run thousands of assertions; a loaded two-core
    // machine needs more than the default five seconds for them.
    testTimeout: 30000,
  },
});
