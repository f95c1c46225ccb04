import { describe, expect, it } from "vitest";
import type { Xml2DbAnalysis } from "../api/xml2db";
import { UI_TEXTS } from "../texts";
import * as r from "./rules";

const t = UI_TEXTS.en;
const g = (n: number) => n.toLocaleString("en-US");
const analysis: Xml2DbAnalysis = {
  root: "catalog",
  elements_scanned: 12345,
  tables: [
    { name: "book", est_rows: 3, columns: [{ name: "id", col_type: "INT", is_fk: false }] },
    { name: "author", parent: "book", est_rows: 0, columns: [] },
  ],
  ddl: "CREATE TABLE ...",
};

describe("XML/JSON import rules", () => {
  it.each([
    ["C:\\data\\Order-Items 2024.JSON", "order_items_2024"],
    ["/home/u/catalog.xml", "catalog"],
    ["/x/events.ndjson", "events"],
    ["/x/archive.tar.xml", "archive_tar"],
    ["/x/Ünïcode.jsonl", "_n_code"],
  ])("proposes the database name of %s", (path, name) => expect(r.databaseNameOf(path)).toBe(name));

  it("analyses only with a file, a connection and a name (SQLite needs none) while idle", () => {
    const base = { path: "/f.xml", connId: "c", database: "db", sqlite: false, busy: false };
    expect(r.canAnalyze(base)).toBe(true);
    expect(r.canAnalyze({ ...base, database: "  " })).toBe(false);
    expect(r.canAnalyze({ ...base, database: "", sqlite: true })).toBe(true);
    expect(r.canAnalyze({ ...base, busy: true })).toBe(false);
    expect(r.canAnalyze({ ...base, connId: null })).toBe(false);
  });

  it("summarises XML with its root in angle brackets and JSON as nodes", () => {
    expect(r.summary("/c.XML", analysis, t, g)).toBe("Root element <catalog> · 12,345 XML elements · 2 tables");
    expect(r.summary("/c.json", { ...analysis, root: "orders" }, t, g)).toBe("Root node orders · 12,345 JSON nodes · 2 tables");
  });

  it("follows progress events per table and then the answer", () => {
    let map = r.startProgress(analysis);
    expect(r.runRow("book", map.book, null, t, g)).toEqual({ icon: "·", right: t.waiting, error: false, bar: null });
    map = r.applyProgress(map, { table: "book", status: "copying", rows_done: 1, rows_total: 3, code: "copying" });
    map = r.applyProgress(map, { table: null, status: "x", rows_done: 0, rows_total: 0, code: "addingRelations" });
    expect(r.runRow("book", map.book, null, t, g)).toEqual({ icon: "⟳", right: "1/3 rows", error: false, bar: 33 });
    expect(r.runRow("author", { status: "copying", rows_done: 5, rows_total: 0, code: "copying" }, null, t, g).bar).toBe(0);
    expect(r.statusLine(true, "addingRelations", null, t)).toBe(`⟳ ${t.xml2dbAddingRelations}`);
    expect(r.statusLine(true, "copying", null, t)).toBe(`⟳ ${t.xml2dbWorking}`);
    const results = [{ table: "book", rows_inserted: 3 }, { table: "author", rows_inserted: 0, error: "Duplicate key (1062)" }];
    expect(r.runRow("book", map.book, results, t, g)).toEqual({ icon: "✓", right: "3 rows", error: false, bar: null });
    expect(r.runRow("author", undefined, results, t, g)).toEqual({ icon: "✗", right: "Duplicate key (1062)", error: true, bar: null });
    expect(r.statusLine(false, null, results, t)).toBe(`⚠ ${t.finishedWithErrors}`);
    expect(r.statusLine(false, null, [results[0]], t)).toBe(`✓ ${t.done}`);
    expect(r.totalInserted(results)).toBe(3);
  });
});
