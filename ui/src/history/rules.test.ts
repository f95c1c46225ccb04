import { describe, expect, it } from "vitest";
import { asOfParam, isCurrentRow, nextOffset, pager, prevOffset } from "./rules";

describe("row history rules", () => {
  it.each<["all" | "as-of", string, string | null | undefined]>([
    ["all", "2024-05-01T10:30", null],
    ["as-of", "", undefined],
    ["as-of", "2024-05-01T10:30", "2024-05-01 10:30:00"],
    ["as-of", "2024-05-01T10:30:15", "2024-05-01 10:30:15"],
  ])("mode %s, moment %j sends %j", (mode, moment, sent) => {
    expect(asOfParam(mode, moment)).toBe(sent);
  });

  it("pages through 1200 versions in three pages of 500", () => {
    const seen: string[] = [];
    let offset = 0;
    for (;;) {
      const p = pager(offset, 1200, false);
      seen.push(`${p.from}–${p.to}`);
      if (!p.canNext) break;
      offset = nextOffset(offset);
    }
    expect(seen).toEqual(["1–500", "501–1000", "1001–1200"]);
    expect(pager(1000, 1200, false).canPrev).toBe(true);
    expect(pager(0, 1200, false).canPrev).toBe(false);
    expect(pager(500, 1200, true)).toMatchObject({ canPrev: false, canNext: false });
    expect(prevOffset(1000)).toBe(500);
    expect(prevOffset(200)).toBe(0);
  });

  it.each<[number, boolean]>([[500, false], [501, true], [0, false]])("pager for %i versions shown: %s", (total, shown) => {
    expect(pager(0, total, false).shown).toBe(shown);
  });

  it("reads the current version from a null end of period", () => {
    expect(isCurrentRow(["2024-01-01", null, "1"])).toBe(true);
    expect(isCurrentRow(["2024-01-01", "2024-02-01", null])).toBe(false);
  });
});
