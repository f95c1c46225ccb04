// Pictographs (📋, ⛔ and the like) are drawn from an emoji font, which many
// desktops lack: there they show as empty boxes. Screens draw the UI's own
// icons or plain text marks instead; this scan fails on a pictograph in any
// component, screen rule or text.
import { describe, expect, it } from "vitest";
import { WRITTEN } from ".";

const SOURCES = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx"], { query: "?raw", import: "default", eager: true });

// Characters shown as emoji by default, the emoji-style selector, the
// pictograph blocks, and the clock faces, ⧉ and the full-width plus and
// minus that no text font here draws.
export const PICTOGRAPH = /\p{Emoji_Presentation}|\uFE0F|[\u{1F000}-\u{1FAFF}\u{23F0}-\u{23FA}\u{29C9}\u{FF0B}\u{FF0D}]/gu;

export function pictographsIn(source: string): string[] {
  const out: string[] = [];
  source.split("\n").forEach((line, i) => {
    for (const m of line.matchAll(PICTOGRAPH)) out.push(`${i + 1}: ${m[0]}`);
  });
  return out;
}

describe("pictographs", () => {
  it("are found by the scan, and text symbols are not", () => {
    expect(pictographsIn('<b>📋 {t.copy}</b>\nconst x = "⛔ Stop";\n"⚠️"')).toEqual(["1: 📋", "2: ⛔", "3: ️"]);
    expect(pictographsIn("✓ ✕ ✗ ⚠ ⚙ ✎ ▶ ■ ⟳ ▾ → ↳ - −")).toEqual([]);
    expect(pictographsIn("＋ －")).toEqual(["1: ＋", "1: －"]);
  });

  it("are in no component or screen rule", () => {
    expect(Object.keys(SOURCES)).toContain("../createtable/CreateTableDialog.tsx");
    const found = Object.entries(SOURCES).flatMap(([file, source]) => pictographsIn(source).map((p) => `${file}:${p}`));
    expect(found).toEqual([]);
  });

  it("are in no text of any language", () => {
    const found = Object.entries(WRITTEN).flatMap(([key, row]) => row.flatMap((text, i) => pictographsIn(text).map((p) => `${key}[${i}] ${p}`)));
    expect(found).toEqual([]);
  });
});
