import { describe, expect, it } from "vitest";
import type { Connection } from "../store/types";
import * as r from "./rules";

const conn: Connection = { id: "c", name: "n", db_type: "mariadb", host: "h", port: 1, username: "u" };
const view = (selected?: Array<Array<string | null>>): r.ExportSource => ({
  kind: "tableView",
  filter: { conditions: [{ column: "a", op: "=", value: "1" }] },
  sort: { column: "b", desc: true },
  filterLabel: "a = 1",
  rowsTotal: 10,
  allColumns: ["a", "b", "c"],
  visibleColumns: ["a", "c"],
  columnTypes: ["INT", "TEXT", "DATE"],
  selectedRows: selected,
});
const query = (query_id?: string): r.ExportSource => ({
  kind: "query",
  result: { columns: ["x"], column_types: ["INT"], rows: [["1"]], rows_total: 1, query_id },
  sql: "SELECT 1",
  sort: { column: 0, desc: false },
});

describe("export dialog rules", () => {
  it("csv → txt turns a comma into a tab and the extension; back restores both; custom stays", () => {
    let s = { ...r.initialState({ kind: "table" }, "t"), path: "/d/t_2026-01-01.CSV" };
    s = r.changeFormat(s, "txt");
    expect([s.delim, s.path]).toEqual(["tab", "/d/t_2026-01-01.txt"]);
    s = r.changeFormat(s, "csv");
    expect([s.delim, s.path]).toEqual([",", "/d/t_2026-01-01.csv"]);
    s = r.changeFormat({ ...s, delim: "custom", customDelim: "#" }, "txt");
    expect(s.delim).toBe("custom");
    expect(r.withExtension("/d/report", "xlsx")).toBe("/d/report.xlsx");
  });

  it("proposes the path in UTC with a time stamp for queries", () => {
    const now = new Date("2026-06-30T23:45:00Z");
    expect(r.proposedPath("/home/u/Downloads", { kind: "table" }, "orders", "csv", now)).toBe("/home/u/Downloads/orders_2026-06-30.csv");
    expect(r.proposedPath("/home/u/Downloads/", query(), "", "json", now)).toBe("/home/u/Downloads/query_2026-06-30_2345.json");
  });

  it("builds the options record; a custom row delimiter is sent as typed", () => {
    const s = { ...r.initialState({ kind: "table" }, "t"), delim: "tab" as const, rowDelim: "custom" as const, customRowDelim: "\\n\\n", sqlTable: "  " };
    const o = r.exportOptions(s);
    expect(o).toEqual({ format: "csv", delimiter: "\t", quoteChar: '"', includeHeaders: true, nullValue: "", encoding: "utf-8", rowDelimiter: "\\n\\n", includeDdl: false });
    expect(o.rowDelimiter).toHaveLength(4);
    expect(r.exportOptions({ ...s, rowDelim: "cr", sqlTable: " x " })).toMatchObject({ rowDelimiter: "\r", sqlTable: "x" });
  });

  it("selected rows go to export_rows with the chosen columns and their types", () => {
    const src = view([["1", "b1", "2026-01-01"], ["2", null, null]]);
    const s = r.initialState(src, "t");
    expect(s.scope).toBe("selected");
    const call = r.exportCall(src, { ...s, path: "/x.csv" }, conn, "db", "t");
    expect(call).toMatchObject({
      cmd: "export_rows",
      args: { columns: ["a", "c"], columnTypes: ["INT", "DATE"], rows: [["1", "2026-01-01"], ["2", null]], dbType: "mariadb", table: "t" },
    });
  });

  it("rows in hand go with the marks of their byte cells, cut to the chosen columns", () => {
    const rows: Array<Array<string | null>> = [["1", "<binary 3 bytes>", "<binary 2 bytes>"], ["2", "x", "<binary 5 bytes>"]];
    // The grid marked b of the first row and c of both; a and c are chosen.
    const byteSizes = new WeakMap([[rows[0], new Map([[1, 3], [2, 2]])], [rows[1], new Map([[2, 5]])]]);
    const src: r.ExportSource = { ...(view(rows) as Extract<r.ExportSource, { kind: "tableView" }>), byteSizes };
    const args = (source: r.ExportSource) => (r.exportCall(source, { ...r.initialState(source, "t"), path: "/x.csv" }, conn, "db", "t") as { args: Record<string, unknown> }).args;
    expect(args(src).binaryCells).toEqual([[0, 1, 2], [1, 1, 5]]);
    // A grid without marks sends none, so the back end reads the size text as before.
    expect(args(view(rows))).not.toHaveProperty("binaryCells");
    const marked: r.ExportSource = { kind: "query", result: { columns: ["b"], column_types: ["TEXT"], rows: [["<binary 3 bytes>"], ["<binary 1 bytes>"]], rows_total: 2, binary_cells: [[1, 0, 1]] }, sql: "" };
    expect(args(marked).binaryCells).toEqual([[1, 0, 1]]);
    expect(args(query()).binaryCells).toEqual([]);
  });

  it("the filtered view goes to export_table_view; all columns visible sends columns null", () => {
    const src = view();
    const s = { ...r.initialState(src, "t"), path: "/x.csv" };
    expect(r.exportCall(src, s, conn, "db", "t")).toMatchObject({ cmd: "export_table_view", args: { columns: ["a", "c"], sort: { column: "b", desc: true } } });
    const all: r.ExportSource = { ...(src as Extract<r.ExportSource, { kind: "tableView" }>), visibleColumns: ["a", "b", "c"] };
    expect(r.exportCall(all, s, conn, "db", "t")).toMatchObject({ cmd: "export_table_view", args: { columns: null } });
    expect(r.exportCall(src, s, undefined, "db", "t")).toEqual({ error: "exConnNotFound" });
  });

  it("a query goes to the cache when it has one, else its rows in hand; a table to view or SQL export", () => {
    const s = { ...r.initialState(query(), ""), path: "/q.csv" };
    expect(s.sqlTable).toBe("query_result");
    expect(r.exportCall(query("q-1"), s, conn, "", "")).toMatchObject({ cmd: "export_query_from_cache", args: { queryId: "q-1", sort: { column: 0, desc: false }, dbType: "mariadb" } });
    expect(r.exportCall(query(), s, undefined, "", "")).toMatchObject({ cmd: "export_rows", args: { rows: [["1"]], dbType: null, table: null } });
    const t = { ...r.initialState({ kind: "table" }, "t"), path: "/t.sql", format: "sql" as const, includeData: false };
    expect(r.exportCall({ kind: "table" }, t, conn, "db", "t")).toMatchObject({ cmd: "export_table_sql", args: { includeData: false } });
    expect(r.exportCall({ kind: "table" }, { ...t, format: "json" }, conn, "db", "t")).toEqual({
      cmd: "export_table_view",
      args: { conn, database: "db", table: "t", path: "/t.sql", options: r.exportOptions({ ...t, format: "json" }) },
    });
  });

  it("reads each command's answer: rows, a view's or a table's SQL warnings once each, no rows for a table's SQL", () => {
    const said = "t: read in pages by their place";
    const cases: Array<[Parameters<typeof r.exportOutcome>[0], ReturnType<typeof r.exportOutcome>]> = [
      [7, { rows: 7, warnings: [] }],
      [0, { rows: 0, warnings: [] }],
      [null, { rows: null, warnings: [] }],
      [{ rows: 3 }, { rows: 3, warnings: [] }],
      [{ rows: 3, warnings: [said] }, { rows: 3, warnings: [said] }],
      [{ rows: 0, warnings: [said, "other", said] }, { rows: 0, warnings: [said, "other"] }],
      [{ path: "/t.sql" }, { rows: null, warnings: [] }],
      [{ path: "/t.sql", warnings: [said, said] }, { rows: null, warnings: [said] }],
    ];
    for (const [answer, outcome] of cases) expect(r.exportOutcome(answer)).toEqual(outcome);
  });
});
