// Components read every word the table has through its key: a text written
// into a component that is also a text of the table shows that one language
// whatever the user chose. The scan reads the plain JSX text and the quoted
// title, placeholder and label attributes of every component.
import { describe, expect, it } from "vitest";
import { WRITTEN } from ".";

// Every component's source, read at build time.
const SOURCES = import.meta.glob<string>(["../**/*.tsx", "!../**/*.test.tsx"], { query: "?raw", import: "default", eager: true });

// Bare words: the symbols and colons around a label are not part of it.
const bare = (s: string) => s.replace(/\s+/g, " ").trim().replace(/^[^\p{L}]+/u, "").replace(/[\s:…]+$/u, "");

export function literalsOf(source: string): string[] {
  const out: string[] = [];
  // A ">" after "=" or "-" ends an arrow, not a tag.
  for (const m of source.matchAll(/(?<![=-])>([^<>{}`]*\p{L}[^<>{}`]*)</gu)) out.push(m[1]);
  for (const m of source.matchAll(/\b(?:title|placeholder|label|aria-label)="([^"]*)"/g)) out.push(m[1]);
  return out.map(bare).filter((s) => s !== "");
}

describe("component literals", () => {
  const table = new Set<string>();
  for (const row of Object.values(WRITTEN)) for (const text of row) for (const form of text.split("|")) table.add(bare(form));

  it("finds plain text and quoted attributes, not expressions", () => {
    expect(literalsOf('<b title="Kopiraj">📋 Kopiraj log</b> {t.close} <i>{x}</i>')).toEqual(["Kopiraj log", "Kopiraj"]);
  });

  it("no component writes a text of the table instead of reading its key", () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(50);
    const found: string[] = [];
    for (const [file, source] of Object.entries(SOURCES)) {
      for (const text of literalsOf(source)) {
        // Names of SQL and of the engines read the same in every language.
        if (!/\p{Ll}/u.test(text) || text.length < 3) continue;
        if (table.has(text)) found.push(`${file}: "${text}"`);
      }
    }
    expect(found).toEqual([]);
  });

  // The program runs on Linux: a path offered as an example is a Linux path.
  it("no placeholder shows a Windows path", () => {
    const found: string[] = [];
    for (const [file, source] of Object.entries(SOURCES))
      for (const m of source.matchAll(/\bplaceholder="([^"]*)"/g)) if (/^[A-Za-z]:[\\/]|\\/.test(m[1])) found.push(`${file}: "${m[1]}"`);
    expect(found).toEqual([]);
  });

  // A button that shows only an icon says what it does to a screen reader and in its tooltip.
  it("every icon-only button has a label", () => {
    const found: string[] = [];
    for (const [file, source] of Object.entries(SOURCES))
      for (const m of source.matchAll(/<button((?:[^>]|=>)*?)>\s*<Icon [^>]*\/>\s*<\/button>/g))
        if (!/\b(?:title|aria-label)=/.test(m[1])) found.push(`${file}: line ${source.slice(0, m.index).split("\n").length}`);
    expect(found).toEqual([]);
  });
});
