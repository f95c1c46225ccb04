/// <reference types="node" />
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import { build } from "esbuild";
import path from "node:path";
import { readFileSync } from "node:fs";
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

// Each style sheet of src/ built into the cascade layer of its file's name,
// in the order theme/layers.css gives: a screen's sheet loads with its chunk,
// after the start sheet, and still ranks where it always did.
function cascadeLayers(): Plugin {
  const src = fileURLToPath(new URL("src/", import.meta.url));
  const order = fileURLToPath(new URL("src/theme/layers.css", import.meta.url));
  const layers = () => {
    const text = readFileSync(order, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    const list = /@layer\s+([^;{]+);/.exec(text)?.[1] ?? "";
    return list.split(",").map((n) => n.trim()).filter(Boolean);
  };
  const owner = new Map<string, string>();
  return {
    name: "quorsql-cascade-layers",
    enforce: "pre",
    buildStart() {
      owner.clear();
      this.addWatchFile(order);
    },
    transform(code, id) {
      const file = id.split("?")[0];
      if (!file.endsWith(".css") || !file.startsWith(src) || file === order) return undefined;
      const name = path.basename(file, ".css");
      if (!layers().includes(name)) this.error(`${path.relative(src, file)} has no place in theme/layers.css: add "${name}" to its list`);
      const other = owner.get(name);
      if (other !== undefined && other !== file) this.error(`${path.relative(src, file)} and ${path.relative(src, other)} would share the layer "${name}"`);
      owner.set(name, file);
      if (/@import\b/.test(code)) this.error(`${path.relative(src, file)}: @import cannot sit inside a layer`);
      return { code: `@layer ${name} {\n${code}\n}\n`, map: null };
    },
  };
}

export default defineConfig({
  plugins: [react(), languageTables(), cascadeLayers()],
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
    // A screen's style sheet comes with its chunk; cascadeLayers() keeps the
    // cascade's order whatever order the sheets arrive in.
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
