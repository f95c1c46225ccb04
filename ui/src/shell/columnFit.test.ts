import { describe, expect, it } from "vitest";
import { fitWidth, startWidths } from "./columnFit";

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
});
