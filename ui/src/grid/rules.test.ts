import { describe, expect, it } from "vitest";
import {
  addRow, applyTimezoneOffset, buildFilter, byteSizeShown, carryByteMarks, copyAsInsert, copyAsTsv, copyAsUpdate,
  deleteRows, describeFilter, describeLoad, likePattern, emptyBuffer, formatStatNumber, hasPendingChanges, steppedDraft, wholeDraft, hexDump, isDateColumnType, pageButtons, parseClipboard,
  monthGrid, parseJsonCell, pasteBlock, pickDate, readGridState, recordValues, selectionStats,
  type FilterRule, type Row,
} from "./rules";
import { planSave, settleSave } from "./save";
import { markByteCells } from "../api/byteMarks";
import { cols, page, pkInfo } from "./testTable";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const likeCases: { op: string; value: string; engine: string; pattern: string }[] = JSON.parse(
  readFileSync(resolve(__dirname, "../../../tests/data/like_patterns.json"), "utf8"),
);
describe("change buffer", () => {
  it("typing the loaded value back removes the edit; empty input records NULL", () => {
    const rows = page();
    let b = recordValues(rows, emptyBuffer(), [{ row: 0, col: 1, value: "z" }], true);
    expect(b.edits).toEqual([{ row: 0, col: 1, value: "z" }]);
    b = recordValues(rows, b, [{ row: 0, col: 1, value: "a" }], true);
    expect(b.edits).toEqual([]);
    b = recordValues(rows, b, [{ row: 1, col: 2, value: null }], true);
    expect(b.edits).toEqual([{ row: 1, col: 2, value: null }]);
    // Without comparison the loaded value still becomes an edit.
    expect(recordValues(rows, emptyBuffer(), [{ row: 0, col: 1, value: "a" }], false).edits).toHaveLength(1);
  });

  it("an all-null new row is not pending and is not inserted", () => {
    const { rows, buf } = addRow(page(), emptyBuffer(), 3);
    expect(hasPendingChanges(rows, buf)).toBe(false);
    expect(planSave("mysql", "t", cols, pkInfo, rows, 3, buf, "refused").steps).toEqual([]);
  });

  it("deleting drops the row's edits", () => {
    const rows = page();
    const b = deleteRows(rows, recordValues(rows, emptyBuffer(), [{ row: 1, col: 1, value: "q" }], true), [1]);
    expect(b.edits).toEqual([]);
    expect([...b.deleted]).toEqual([1]);
  });
});


describe("filter request", () => {
  const rule = (condition: string, value: string, enabled = true): FilterRule => ({ id: "r", enabled, column: "name", condition, value });
  it.each([
    ["IN LIST keeps its value untrimmed", [rule("IN LIST", "a, b")], {}, {}, "", { conditions: [{ column: "name", op: "inlist", value: "a, b" }] }],
    ["rules hide column filters and search", [rule("=", "x")], { 2: "q" }, {}, "s", { conditions: [{ column: "name", op: "=", value: "x" }] }],
    ["unknown words become like", [rule("??", "x")], {}, {}, "", { conditions: [{ column: "name", op: "like", value: "x" }] }],
    ["disabled rules fall back to column filters", [rule("=", "x", false)], { 2: "q" }, {}, "", { conditions: [{ column: "note", op: "like", value: "q" }] }],
    ["no-value operator needs no text", [], {}, { 1: "null" }, "", { conditions: [{ column: "name", op: "null", value: "" }] }],
    ["blank text is no condition; search trimmed", [], { 1: "  " }, {}, " hi ", { conditions: [], search: "hi" }],
    ["nothing at all is no filter", [], {}, {}, "  ", undefined],
  ])("%s", (_n, rules, texts, ops, search, expected) => {
    expect(buildFilter(rules as FilterRule[], cols, texts, ops, search)).toEqual(expected);
  });
});

describe("paging buttons", () => {
  it.each([
    [1, 1, [1]],
    [1, 3, [1, 2, 3]],
    [6, 20, [1, "…", 4, 5, 6, 7, 8, "…", 20]],
    [20, 20, [1, "…", 18, 19, 20]],
  ])("page %i of %i", (p, n, expected) => expect(pageButtons(p, n)).toEqual(expected));
});

describe("paste", () => {
  it("a 2 × 3 block at the last row writes only the first line, skipping deleted rows", () => {
    const rows = page();
    const b = deleteRows(rows, emptyBuffer(), [1]);
    const block = parseClipboard("p\tq\tr\ns\tt\tu\n");
    const at1 = pasteBlock(rows, b, 3, 2, 0, block);
    expect(at1.targets).toEqual([{ row: 2, col: 0, value: "p" }, { row: 2, col: 1, value: "q" }, { row: 2, col: 2, value: "r" }]);
    const skip = pasteBlock(rows, b, 3, 0, 1, parseClipboard("a\t\nb\tc\t d "));
    expect(skip.targets).toEqual([
      { row: 0, col: 1, value: "a" }, { row: 0, col: 2, value: null },
      { row: 2, col: 1, value: "b" }, { row: 2, col: 2, value: "c" },
    ]);
    expect([skip.lastRow, skip.lastCol]).toEqual([2, 2]);
  });
});

describe("copy formats follow the engine", () => {
  const rows: Row[] = [["1", "it's \\ here", null]];
  const pk = new Set([0]);
  it.each([
    ["mysql", "INSERT INTO `t` (`id`, `name`, `note`) VALUES ('1', 'it''s \\\\ here', NULL);", "UPDATE `t` SET `name` = 'it''s \\\\ here', `note` = NULL WHERE `id` = '1';"],
    ["postgres", `INSERT INTO "t" ("id", "name", "note") VALUES ('1', 'it''s \\ here', NULL);`, `UPDATE "t" SET "name" = 'it''s \\ here', "note" = NULL WHERE "id" = '1';`],
    ["sqlite", `INSERT INTO "t" ("id", "name", "note") VALUES ('1', 'it''s \\ here', NULL);`, `UPDATE "t" SET "name" = 'it''s \\ here', "note" = NULL WHERE "id" = '1';`],
    ["mssql", "INSERT INTO [t] ([id], [name], [note]) VALUES (N'1', N'it''s \\ here', NULL);", "UPDATE [t] SET [name] = N'it''s \\ here', [note] = NULL WHERE [id] = N'1';"],
  ])("%s", (engine, insert, update) => {
    expect(copyAsInsert(engine, "t", cols, pk, rows, true)).toBe(insert);
    expect(copyAsUpdate(engine, "t", cols, pk, rows)).toBe(update);
  });
  it("without key: INSERT skips key columns, UPDATE matches all columns with IS NULL", () => {
    expect(copyAsInsert("mysql", "t", ["id"], new Set([0]), [["1"]], false)).toBe("");
    expect(copyAsUpdate("sqlite", "t", cols, new Set(), rows)).toBe(
      `UPDATE "t" SET "id" = '1', "name" = 'it''s \\ here', "note" = NULL WHERE "id" = '1' AND "name" = 'it''s \\ here' AND "note" IS NULL;`,
    );
    expect(copyAsTsv(cols, [["1", null, "x"]], true)).toBe("id\tname\tnote\n1\t\tx");
  });
});

describe("cell helpers", () => {
  it("hexDump lays out lines and counts what is left", () => {
    expect(hexDump(btoa("abc"))).toBe("00000000  " + "61 62 63".padEnd(47) + "  abc");
    const big = hexDump(btoa("\x00".repeat(5000)), 4096, "en").split("\n");
    expect(big).toHaveLength(257);
    expect(big[256]).toBe("… 904 more bytes");
    expect(big[1].startsWith("00000010  00 00")).toBe(true);
    expect(hexDump("***")).toBe("");
  });
  it("date picking keeps the time or adds one", () => {
    expect(pickDate("2023-01-05 10:11:12", "2024-02-29", "datetime")).toBe("2024-02-29 10:11:12");
    expect(pickDate("", "2024-02-29", "DATETIME")).toBe("2024-02-29 00:00:00");
    expect(pickDate("", "2024-02-29", "DATE")).toBe("2024-02-29");
    expect(isDateColumnType("timestamp", "mssql")).toBe(false);
    expect(isDateColumnType("timestamp", "mysql")).toBe(true);
  });
  it("JSON only for objects and arrays that parse", () => {
    expect(parseJsonCell(' {"a":1} ')).toEqual({ a: 1 });
    expect(parseJsonCell("12")).toBeUndefined();
    expect(parseJsonCell("{bad")).toBeUndefined();
    expect(parseJsonCell(null)).toBeUndefined();
  });
  it("time zone offset is applied to zone-less texts as UTC", () => {
    expect(applyTimezoneOffset("2024-01-01 23:30:00", 60)).toBe("2024-01-02 00:30:00");
    expect(applyTimezoneOffset("2024-01-01T10:00:00+02:00", 0)).toBe("2024-01-01 08:00:00");
    expect(applyTimezoneOffset("soon", 60)).toBe("soon");
  });
  it("selection statistics count only finite numbers", () => {
    expect(selectionStats(["1", "2.5", null, "x", " ", "2.5"])).toEqual({ cells: 6, nulls: 1, distinct: 4, numeric: 3, sum: 6, avg: 2, min: 1, max: 2.5 });
    expect(formatStatNumber(Infinity)).toBe("—");
    expect(formatStatNumber(1234567, "en")).toBe("1,234,567");
    expect(formatStatNumber(1 / 3, "en")).toBe("0.333333");
    // In the chosen language's forms, whatever the browser's own locale.
    expect(formatStatNumber(1234567.25, "de")).toBe("1.234.567,25");
    expect(formatStatNumber(-1234, "sl")).toBe("\u22121.234");
    expect(hexDump(btoa("\x00".repeat(5200)), 4096, "de", "… {n} more").split("\n").pop()).toBe("… 1.104 more");
  });
});

describe("stored tab state", () => {
  it("reads back what was kept and drops what does not fit", () => {
    const rule = { id: "1", enabled: true, column: "name", condition: "=", value: "x" };
    const s = readGridState(JSON.stringify({
      filterRules: [rule, { id: 2 }], appliedRules: [rule], sortCol: "name", sortDir: "DESC",
      colFilters: { 1: "ab", x: "no", 2: 5 }, colFilterOps: { 1: "null", 2: "drop table" }, showColFilters: true,
    }));
    expect(s).toEqual({
      filterRules: [rule], appliedRules: [rule], sortCol: "name", sortDir: "DESC",
      colFilters: { 1: "ab" }, colFilterOps: { 1: "null" }, showFilterBar: false, showColFilters: true,
    });
    expect(readGridState("[1]").sortDir).toBe("ASC");
    expect(readGridState("{bad").filterRules).toEqual([]);
    expect(readGridState(null).sortCol).toBeNull();
  });
});

describe("date picker month", () => {
  it("starts on the Monday on or before the first and spans six weeks", () => {
    const feb = monthGrid(2024, 1);
    expect(feb).toHaveLength(42);
    expect([feb[0], feb[3], feb[41]]).toEqual(["2024-01-29", "2024-02-01", "2024-03-10"]);
    // A month that begins on a Monday starts with its first day.
    expect(monthGrid(2024, 3)[0]).toBe("2024-04-01");
  });
});

describe("statement line", () => {
  it("describes the request per engine as the back end builds it", () => {
    const f = { conditions: [{ column: 'na"me', op: "inlist", value: "a, b" }, { column: "q", op: "null", value: "" }, { column: "n", op: "!=", value: "4" }], search: "x_" };
    expect(describeFilter(f, "postgres")).toBe(`<any column> ILIKE '%x!_%' ESCAPE '!' AND "na""me" IN ('a', 'b') AND "q" IS NULL AND "n" <> '4'`);
    expect(describeLoad("t`x", "mariadb", undefined, { column: "id", dir: "DESC" }, 500, 1000)).toBe("SELECT * FROM `t``x` ORDER BY `id` DESC LIMIT 500 OFFSET 1000");
    expect(describeLoad("t", "mssql", { conditions: [{ column: "a]", op: "empty", value: "" }] }, undefined, 999999, 0)).toBe("SELECT * FROM [t] WHERE ([a]]] IS NULL OR [a]]] = '') SVE OFFSET 0");
    expect(describeFilter({ conditions: [{ column: "name", op: "like", value: "%AN%" }] }, "mariadb")).toBe("`name` LIKE '%!%AN!%%' ESCAPE '!'");
  });

  // The same table of cases drives the back end's own test of the patterns it binds.
  it.each(likeCases)("$op $value on $engine binds $pattern", ({ op, value, engine, pattern }) => {
    expect(likePattern(op, value, engine)).toBe(pattern);
  });
});

describe("binary placeholders", () => {
  it("the page's marks name the byte cells; they follow their row and yield to an edit", () => {
    const rows: Row[] = [["1", "<binary 3 bytes>", "<binary 3 bytes>"], ["2", "x", "<binary 2 bytes>"]];
    const sizes = new WeakMap();
    markByteCells(sizes, rows, [[0, 2, 3], [1, 2, 2], [7, 0, 1]]);
    const none = emptyBuffer();
    expect([0, 1, 2].map((c) => byteSizeShown(sizes, rows, none, 0, c))).toEqual([null, null, 3]);
    // The first row deleted and saved: the second moves up with its mark.
    expect(byteSizeShown(sizes, [rows[1]], none, 0, 2)).toBe(2);
    const edited = recordValues(rows, none, [{ row: 0, col: 2, value: "new text" }], true);
    expect(byteSizeShown(sizes, rows, edited, 0, 2)).toBeNull();
  });

  it("a save that rebuilt rows hands their marks on, except to the cells it wrote", () => {
    const rows: Row[] = [["1", "a", "<binary 3 bytes>"], ["2", "b", "<binary 2 bytes>"]];
    const sizes = new WeakMap();
    markByteCells(sizes, rows, [[0, 2, 3], [1, 2, 2]]);
    // Row 0 deleted and row 1 updated in one save; then that row's bytes written.
    const buf = recordValues(rows, deleteRows(rows, emptyBuffer(), [0]), [{ row: 1, col: 1, value: "B" }], true);
    const plan = planSave("sqlite", "t", cols, pkInfo, rows, 2, buf, "");
    const after = settleSave(rows, 2, buf, plan.steps, plan.steps.length);
    carryByteMarks(sizes, rows, buf, after.rows, after.from);
    expect(after.rows).toEqual([["2", "B", "<binary 2 bytes>"]]);
    expect(byteSizeShown(sizes, after.rows, after.buf, 0, 2)).toBe(2);
    const written = recordValues(after.rows, after.buf, [{ row: 0, col: 2, value: "text" }], true);
    const again = settleSave(after.rows, 1, written, planSave("sqlite", "t", cols, pkInfo, after.rows, 1, written, "").steps, 1);
    carryByteMarks(sizes, after.rows, written, again.rows, again.from);
    expect(byteSizeShown(sizes, again.rows, again.buf, 0, 2)).toBeNull();
  });
});

describe("paging fields", () => {
  it.each([
    ["3", 1, 1, 5, "4"],
    ["5", 1, 1, 5, "5"],
    ["1", -1, 1, 5, "1"],
    ["", 1, 1, 5, "1"],
    ["9", -1, 1, 5, "5"],
  ])("%s stepped by %d within %d..%d is %s", (draft, step, min, max, out) => {
    expect(steppedDraft(draft, step, min, max)).toBe(out);
  });
  it("take digits only", () => {
    expect(wholeDraft("1a2.5-")).toBe("125");
  });
});
