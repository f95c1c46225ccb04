import { describe, expect, it } from "vitest";
import type { Language } from "../texts";
import {
  aliasColumnCompletion,
  analyzeEditability,
  buildRowSaves,
  cellEditable,
  commitEdit,
  compareCompletionLabels,
  formatDuration,
  lookupColumns,
  sortedOrder,
  startingDatabase,
  withServerTables,
} from "./rules";

describe("analyzeEditability", () => {
  const cases: Array<[string, boolean, string, string[], boolean]> = [
    ["SELECT * FROM t", true, "", ["t"], false],
    ["-- note\nSELECT * FROM t", true, "", ["t"], false],
    ["/* a */ # b\nselect id from `my``tab` where x=1", true, "", ["my`tab"], false],
    ["SELECT * FROM a JOIN b ON a.id = b.id", true, "", ["a", "b"], true],
    ["WITH x AS (SELECT 1) SELECT * FROM x", false, "cte", [], false],
    ["SELECT DISTINCT a FROM t", false, "DISTINCT", [], false],
    ["SELECT a, COUNT(*) FROM t GROUP  BY a", false, "GROUP BY", [], false],
    ["SELECT 1", false, "noFrom", [], false],
    ["SELECT * FROM (SELECT 1) s", false, "subquery", [], false],
    ["SELECT * FROM a JOIN (SELECT 1) s ON 1", false, "subquery", [], true],
    ["SELECT 1 UNION SELECT 2", false, "UNION", [], false],
    ["CREATE TABLE t (a int)", false, "ddl", [], false],
    ["SHOW TABLES", false, "metadata", [], false],
    ["UPDATE t SET a = 1", false, "dml", [], false],
    ["VALUES (1)", false, "notSelect", [], false],
  ];
  it.each(cases)("%s", (sql, editable, reason, tables, hasJoin) => {
    const r = analyzeEditability(sql);
    expect(r.editable).toBe(editable);
    expect(r.reason).toBe(reason);
    expect(r.sourceTables).toEqual(tables);
    expect(r.sourceTable).toBe(tables[0] ?? null);
    expect(r.hasJoin).toBe(hasJoin);
  });

  // A qualified name is read whole, so the save names that schema or database.
  it.each([
    ["SELECT * FROM archive.old_invoice", "archive.old_invoice", { schema: "archive", table: "old_invoice" }],
    ["SELECT * FROM `sak la`.`a.b` t", "sak la.a.b", { schema: "sak la", table: "a.b" }],
    ['select * from "Arch"  .  "x""y"', 'Arch.x"y', { schema: "Arch", table: 'x"y' }],
    ["SELECT * FROM [dbo].[t]]1]", "dbo.t]1", { schema: "dbo", table: "t]1" }],
    ["SELECT * FROM actor WHERE a.b = 1", "actor", { schema: null, table: "actor" }],
  ])("reads %s as one table", (sql, name, ref) => {
    const r = analyzeEditability(sql);
    expect(r.sourceTables).toEqual([name]);
    expect(r.refs?.[name]).toEqual(ref);
  });

  it("takes the tables the server names over the text's, and none at all as read-only", () => {
    const text = analyzeEditability("SELECT DATABASE(), COUNT(*) FROM actor");
    expect(text.editable).toBe(true);
    const none = withServerTables(text, [null, null], "mariadb", "sakila");
    expect([none.editable, none.reason]).toEqual([false, "noTable"]);
    // The server's schema goes to the save even where it is the usual one.
    const pg = withServerTables(analyzeEditability("SELECT * FROM old_invoice"), [["archive", "old_invoice", "id"], null], "postgres", "public");
    expect([pg.sourceTables, pg.refs?.["archive.old_invoice"]]).toEqual([["archive.old_invoice"], { schema: "archive", table: "old_invoice" }]);
    const home = withServerTables(analyzeEditability("SELECT * FROM actor"), [["public", "actor", "id"]], "postgres", "public");
    expect([home.sourceTables, home.refs?.actor]).toEqual([["actor"], { schema: "public", table: "actor" }]);
    // Two tables joined in a view-less text: the columns say which is which.
    const two = withServerTables(analyzeEditability("SELECT a.id, b.x AS y FROM a, b"), [["db", "a", "id"], ["db", "b", "x"]], "mariadb", "db");
    expect([two.sourceTables, two.hasJoin, two.columnSources]).toEqual([["a", "b"], true, [{ name: "a", column: "id" }, { name: "b", column: "x" }]]);
    expect(withServerTables(analyzeEditability("SELECT * FROM t"), [["aux", "t", "id"]], "sqlite", "").reason).toBe("attached");
    // Unknown is not none: without the server's word the text's reading stands.
    expect(withServerTables(text, undefined, "mariadb", "sakila")).toBe(text);
  });

  it("edits, where the server said, only a table's own column under its own name", () => {
    const from = { name: "a", column: "x" };
    expect(cellEditable(true, false, undefined, "x", { table: "a", from })).toBe(true);
    expect(cellEditable(true, false, undefined, "y", { table: "a", from })).toBe(false);
    expect(cellEditable(true, true, undefined, "x", { table: "b", from })).toBe(false);
    expect(cellEditable(true, false, undefined, "x", { table: "a", from: null })).toBe(false);
  });

  it("limits a join to the edit table's known columns", () => {
    expect(cellEditable(true, true, ["id", "Name"], "name")).toBe(true);
    expect(cellEditable(true, true, ["id", "Name"], "price")).toBe(false);
    expect(cellEditable(true, true, undefined, "price")).toBe(true);
    expect(cellEditable(false, false, undefined, "id")).toBe(false);
  });
});

describe("aliasColumnCompletion", () => {
  const schema = { orders: ["id", "customer_id", "total"], Customers: ["id", "name"] };
  const at = (doc: string, explicit = false) => aliasColumnCompletion(doc, doc.length, explicit, schema);

  it("completes columns after an alias and a dot", () => {
    const doc = "SELECT c. FROM orders o JOIN customers AS c ON 1";
    const r2 = aliasColumnCompletion(doc, 9, false, schema);
    // the schema key matches ignoring case; the detail is the name as written
    expect(r2).toEqual({ from: 9, options: [{ label: "id", detail: "customers" }, { label: "name", detail: "customers" }] });
    expect(aliasColumnCompletion("SELECT o.to FROM orders o", 11, false, schema)).toEqual({
      from: 9,
      options: [{ label: "total", detail: "orders" }],
    });
  });

  it("offers nothing for an unknown qualifier or without tables", () => {
    expect(aliasColumnCompletion("SELECT x.i FROM orders", 10, false, schema)).toBeNull();
    expect(at("SELECT i", true)).toBeNull();
  });

  it("needs a column context while typing, and not when asked", () => {
    expect(at("SELECT * FROM orders WHERE to")?.options).toEqual([{ label: "total", detail: "orders" }]);
    expect(at("SELECT * FROM orders; INSERT INTO x VALUES (to")).toBeNull();
    expect(at("SELECT * FROM orders ORDER BY cu")?.options.map((o) => o.label)).toEqual(["customer_id"]);
    expect(at("SELECT * FROM orders o WHERE ", true)?.options.map((o) => o.label)).toEqual([
      "id",
      "customer_id",
      "total",
    ]);
  });

  it("offers a name once, from the first table", () => {
    const r = at("SELECT * FROM orders JOIN customers WHERE i");
    expect(r?.options).toEqual([{ label: "id", detail: "orders" }]);
  });

  it("does not take a keyword for an alias", () => {
    const r = aliasColumnCompletion("SELECT where. FROM orders WHERE 1", 13, false, schema);
    expect(r).toBeNull();
  });
});

describe("grid editing", () => {
  it("records NULL for an empty input, nothing for the loaded value, the last edit wins", () => {
    let e = commitEdit([], 0, 1, "", "x");
    expect(e).toEqual([{ row: 0, col: 1, value: null }]);
    expect(commitEdit(e, 0, 2, "same", "same")).toBe(e);
    e = commitEdit(e, 0, 1, "y", "x");
    expect(e).toEqual([{ row: 0, col: 1, value: "y" }]);
  });

  it("builds one save per row over the edit table's own columns", () => {
    const columns = ["id", "name", "city"];
    const rows = [
      ["1", "a", null],
      ["2", "b", "Rome"],
    ];
    const edits = [
      { row: 1, col: 1, value: "bb" },
      { row: 0, col: 2, value: "Oslo" },
      { row: 1, col: 2, value: null },
    ];
    expect(buildRowSaves(edits, columns, rows, ["ID", "name"])).toEqual([
      { row: 1, byCols: [0, 1], allColNames: ["id", "name"], originalValues: ["2", "b"], changedColNames: ["name"], newValues: ["bb"] },
    ]);
    expect(buildRowSaves(edits, columns, rows, undefined).map((s) => [s.row, s.changedColNames])).toEqual([
      [1, ["name", "city"]],
      [0, ["city"]],
    ]);
  });
});

describe("lookupColumns", () => {
  it("finds a table's columns by its name in any case; an empty read is not a table without columns", () => {
    const schema = { Orders: ["id", "name"], fresh: [] };
    expect(lookupColumns(schema, "Orders")).toEqual(["id", "name"]);
    expect(lookupColumns(schema, "orders")).toEqual(["id", "name"]);
    // A table read while it was dropped and made again: every column of the
    // result stays the table's, so a save writes its edits.
    expect(lookupColumns(schema, "fresh")).toBeUndefined();
    expect(lookupColumns(schema, "missing")).toBeUndefined();
    const rows = { 0: ["1", "a"] };
    const edits = [{ row: 0, col: 1, value: "b" }];
    expect(buildRowSaves(edits, ["id", "name"], rows, lookupColumns(schema, "fresh")).map((r) => r.changedColNames)).toEqual([["name"]]);
  });
});

describe("small helpers", () => {
  it.each<[string, string | undefined, string | undefined, string[], string]>([
    ["the database the tab was opened on", "shop", "ui_sakila", ["information_schema", "shop", "ui_sakila"], "shop"],
    ["the profile's database", undefined, "ui_sakila", ["information_schema", "ui_sakila"], "ui_sakila"],
    ["the profile's database before the list is read", "", "ui_sakila", [], "ui_sakila"],
    ["the first of the list when the profile names none", undefined, "", ["information_schema", "shop"], "information_schema"],
  ])("a query tab starts on %s", (_, opening, profile, list, want) => expect(startingDatabase(opening, profile, list)).toBe(want));

  it.each<[number, Language, string]>([
    [999, "en", "999ms"],
    [1234, "en", "1.23s"],
    [12345, "en", "12.3s"],
    [2034, "de", "2,03 Sek."],
    [12345, "hr", "12,3 s"],
    [850, "de", "850 ms"],
  ])("formatDuration(%d) in %s = %s", (ms, lang, text) => expect(formatDuration(ms, lang)).toBe(text));

  it("sorts naturally, NULL as empty, ties in loaded order", () => {
    const rows = [["b10"], ["b9"], [null], ["B9"]];
    expect(sortedOrder(rows, 0, false)).toEqual([2, 1, 3, 0]);
    expect(sortedOrder(rows, 0, true)).toEqual([0, 1, 3, 2]);
  });
});

describe("completion order", () => {
  it("puts ASCII names in the order a collation gives them", () => {
    const labels = ["users", "SELECT", "user_id", "a10", "Select", "userid", "select", "a2", "Users", "a1", "ab", "a_b", "sel", "_x", "9z", "A1"];
    const collated = [...labels].sort((a, b) => a.localeCompare(b, "en"));
    expect([...labels].sort(compareCompletionLabels)).toEqual(collated);
    expect([...labels].reverse().sort(compareCompletionLabels)).toEqual(collated);
  });
});
