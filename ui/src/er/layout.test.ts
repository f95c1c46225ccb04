import { describe, expect, it } from "vitest";
import type { ColumnInfo } from "../api/catalog";
import { anchorY, BOX_WIDTH, boxHeight, clampZoom, cut, fkPath, gridLayout, moreNote, shortType } from "./layout";

const cols = (n: number): ColumnInfo[] => Array.from({ length: n }, (_, i) => ({ name: `c${i}`, col_type: "int", primary_key: i === 0 }));

describe("ER layout", () => {
  it.each<[string, number[], Array<[number, number]>]>([
    ["one table", [3], [[20, 20]]],
    // Four a row for ten tables: the fifth starts the second row.
    ["ten tables", Array(10).fill(2), [[20, 20], [420, 20], [820, 20], [1220, 20], [20, 20 + 30 + 44 + 4 + 40]]],
    // A row starts below the tallest box of the row above it.
    ["tall tables", [40, 1, 1, 12], [[20, 20], [420, 20], [20, 20 + 914 + 40], [420, 20 + 914 + 40]]],
    ["no columns", [0, 0], [[20, 20], [420, 20]]],
  ])("%s", (_what, columnCounts, expected) => {
    const placed = gridLayout(columnCounts.map((n, i) => ({ name: `t${i}`, columns: cols(n) })));
    expect(placed.slice(0, expected.length).map((t) => [t.x, t.y])).toEqual(expected);
  });

  it.each<[string, number[]]>([
    ["a tall box first", [40, 1, 1, 12, 3]],
    ["tall boxes in the middle of a row", [2, 25, 3, 1, 16, 2, 9, 11, 0, 14]],
    ["heights rising along the list", Array.from({ length: 17 }, (_, i) => i * 3)],
  ])("no two boxes overlap: %s", (_what, columnCounts) => {
    const placed = gridLayout(columnCounts.map((n, i) => ({ name: `t${i}`, columns: cols(n) })));
    const overlaps: string[] = [];
    for (const a of placed)
      for (const b of placed) {
        if (a.name >= b.name) continue;
        const apart = a.x + BOX_WIDTH <= b.x || b.x + BOX_WIDTH <= a.x || a.y + boxHeight(a.columns.length) <= b.y || b.y + boxHeight(b.columns.length) <= a.y;
        if (!apart) overlaps.push(`${a.name} and ${b.name}`);
      }
    expect(overlaps).toEqual([]);
  });

  it("a table of 40 columns is 914 high with a note of 25 more", () => {
    expect(boxHeight(40)).toBe(914);
    expect(moreNote(40)).toBe("+25 više");
    expect(moreNote(15)).toBeNull();
    expect(boxHeight(0)).toBe(34);
  });

  it("anchors a key at its column's row, or the middle of the box when the column is not listed", () => {
    const [a, b] = gridLayout([
      { name: "a", columns: cols(4) },
      { name: "b", columns: cols(2) },
    ]);
    expect(anchorY(a, "c2")).toBe(20 + 30 + 44 + 11);
    expect(anchorY(a, "zz")).toBe(20 + 30 + (30 + 88 + 4) / 2);
    expect(fkPath({ constraint_name: "f", table_name: "a", column_name: "c1", referenced_table: "b", referenced_column: "c0" }, new Map([["a", a], ["b", b]]))).toBe(
      "M 200 83 C 310 83, 310 61, 420 61",
    );
    expect(fkPath({ constraint_name: "f", table_name: "a", column_name: "c1", referenced_table: "gone", referenced_column: "c0" }, new Map([["a", a]]))).toBeNull();
  });

  it("keeps the zoom within 30 % and 250 %, and cuts long names", () => {
    expect([clampZoom(0.1), clampZoom(1.2), clampZoom(9)]).toEqual([0.3, 1.2, 2.5]);
    expect(cut("abcdefghijklmnopqrs", 16, 18)).toBe("abcdefghijklmnop…");
    expect(cut("abcdefghijklmnopqr", 16, 18)).toBe("abcdefghijklmnopqr");
    expect(shortType("VARCHAR(255)")).toBe("varchar");
  });
});
