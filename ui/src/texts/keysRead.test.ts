// Every row of the text table is read by some screen: a row nothing reads is
// a text that is translated seven times and never shown. A key is read where
// a source outside the text tables names it whole, as a property (t.key) or as
// a quoted string ("key", handed to tx() or kept in a table of keys). A key
// built at run time from pieces is not found, so such keys are spelled whole
// in a table of their own (see maintenance/rules.ts).
import { describe, expect, it } from "vitest";
import { TEXT_KEYS } from ".";

// Every source but the tests and this folder's tables, read at build time.
const SOURCES = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx", "!./*.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// The names a source reads as keys.
export function namesRead(source: string): Set<string> {
  const out = new Set<string>();
  for (const m of source.matchAll(/\.([A-Za-z_][A-Za-z0-9_]*)/g)) out.add(m[1]);
  for (const m of source.matchAll(/(["'`])([A-Za-z_][A-Za-z0-9_]*)\1/g)) out.add(m[2]);
  return out;
}

describe("text table keys", () => {
  it("finds property reads and quoted names, not words of code or pieces of a built key", () => {
    const read = namesRead('t.sqlRun; tx("dlgOk"); k = \'ctxCopy\'; `plain`; export function x(maintDesc) {}; tx(`maintDesc_${op}`)');
    expect([...read].sort()).toEqual(["ctxCopy", "dlgOk", "plain", "sqlRun"]);
  });

  it("no key is left that nothing reads", () => {
    const read = new Set<string>();
    for (const source of Object.values(SOURCES)) for (const name of namesRead(source)) read.add(name);
    expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
    expect(TEXT_KEYS.filter((key) => !read.has(key))).toEqual([]);
  });
});
