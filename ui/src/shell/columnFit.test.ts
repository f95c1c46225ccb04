import { describe, expect, it } from "vitest";
import { fitColumnWidth, fitWidth, startColumnWidths, startWidths, type FitRule } from "./columnFit";

// Seven pixels a character, as a 12 px monospace font draws.
const mono = (s: string) => s.length * 7;

describe("column widths from contents", () => {
  it("fits the widest first line, padded and kept within limits", () => {
    // "2024-01-05 10:11:12" is 19 characters: 133 px of text and 14 of padding.
    expect(fitWidth(["id", "2024-01-05 10:11:12", null], mono, 14, 50, 480)).toBe(147);
    expect(fitWidth(["a", null, ""], mono, 14, 50, 480)).toBe(50);
    expect(fitWidth(["x".repeat(1000)], mono, 14, 50, 480)).toBe(480);
    expect(fitWidth(["short\n" + "x".repeat(200)], mono, 14, 50, 480)).toBe(50);
  });

  it("widens only the columns whose contents the default would cut", () => {
    const cols = [["id", "1", "2"], ["created_at", "2024-01-05 10:11:12.123456"], ["note", "y".repeat(90)]];
    expect(startWidths(cols, mono, 14, 120, 360)).toEqual({ 1: 7 * 26 + 14, 2: 360 });
  });

  it("a header is fitted with its own padding, cells with theirs; the wider of the two wins", () => {
    const rule: FitRule = { cellPad: 14, headPad: 40, base: 120, startCap: 360, fitMin: 40, fitCap: 800 };
    const cols = [
      { head: ["id", "int"], cells: ["1"] }, // within the base; its fit is the type: 21 px + 40
      { head: ["customer_reference", "varchar"], cells: ["a"] }, // 18 characters: 126 px + 40
      { head: ["d", "date"], cells: ["2024-01-05 10:11:12"] }, // 133 px + 14
      { head: ["n", "text"], cells: ["y".repeat(90)] },
    ];
    expect(startColumnWidths(cols, mono, rule)).toEqual({ 1: 166, 2: 147, 3: 360 });
    expect(cols.map((c) => fitColumnWidth(c, mono, rule))).toEqual([61, 166, 147, 644]);
  });
});
