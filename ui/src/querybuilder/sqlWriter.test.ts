import { describe, expect, it } from "vitest";
import type { BuilderModel, CanvasTable, Dialect } from "./model";
import { dialectOf, emptyModel } from "./model";
import { inList, NO_TABLES_TEXT, quoteIdent, writeSql } from "./sqlWriter";

const table = (id: string, name: string, columns: Array<[string, string]> = []): CanvasTable => ({
  id,
  name,
  columns: columns.map(([n, t]) => ({ name: n, col_type: t, primary_key: false })),
  x: 0,
  y: 0,
});
const model = (m: Partial<BuilderModel>): BuilderModel => ({ ...emptyModel(), ...m });

const users = table("u", "users", [["id", "int(11)"], ["name", "varchar(50)"]]);
const orders = table("o", "orders", [["id", "int"], ["user_id", "bigint"], ["total", "decimal(10,2)"], ["note", "text"]]);

describe("SQL writer", () => {
  it("writes the example statement of two joined tables", () => {
    const sql = writeSql(
      model({
        tables: [users, orders],
        joins: [{ id: "j", fromTableId: "u", fromColumn: "id", toTableId: "o", toColumn: "user_id", joinType: "INNER" }],
        conditions: [{ id: "c", tableId: "o", column: "total", op: ">", value: "100", conjunction: "AND" }],
      }),
    );
    expect(sql.split("\n")).toEqual([
      "SELECT *",
      "FROM `users`",
      "  INNER JOIN `orders` ON `users`.`id` = `orders`.`user_id`",
      "WHERE `orders`.`total` > 100",
      "LIMIT 100",
    ]);
  });

  it("takes the dialect from the profile's engine, the MySQL family by default", () => {
    expect(["postgres", "mssql", "sqlite", "mariadb", "mysql", "", undefined].map(dialectOf)).toEqual(["postgres", "mssql", "sqlite", "mysql", "mysql", "mysql", "mysql"]);
  });

  it("says to add tables when the canvas is empty", () => {
    expect(writeSql(emptyModel())).toBe(NO_TABLES_TEXT);
  });

  // Hostile names: the quote character of the dialect is doubled, a dot splits schema from table.
  it.each<[Dialect, string, string]>([
    ["mysql", "a`b", "`a``b`"],
    ["postgres", 'a"b', '"a""b"'],
    ["sqlite", 'x"; DROP TABLE t; --', '"x""; DROP TABLE t; --"'],
    ["mssql", "a]b", "[a]]b]"],
    ["mssql", "dbo.t", "[dbo].[t]"],
    ["postgres", "shop.orders", '"shop"."orders"'],
    ["mysql", "it's", "`it's`"],
  ])("%s quotes %s as %s", (dialect, name, quoted) => {
    expect(quoteIdent(name, dialect)).toBe(quoted);
  });

  it.each<[Dialect, string]>([
    ["mysql", "SELECT DISTINCT `users`.`name`, `orders`.*\nFROM `users`, `orders`\nWHERE `users`.`name` = 'O''Brien \\\\ x'\n  OR `users`.`id` IS NULL\nGROUP BY `users`.`name`\nORDER BY `users`.`name` DESC\nLIMIT 10"],
    ["postgres", 'SELECT DISTINCT "users"."name", "orders".*\nFROM "users", "orders"\nWHERE "users"."name" = \'O\'\'Brien \\ x\'\n  OR "users"."id" IS NULL\nGROUP BY "users"."name"\nORDER BY "users"."name" DESC\nLIMIT 10'],
    ["sqlite", 'SELECT DISTINCT "users"."name", "orders".*\nFROM "users", "orders"\nWHERE "users"."name" = \'O\'\'Brien \\ x\'\n  OR "users"."id" IS NULL\nGROUP BY "users"."name"\nORDER BY "users"."name" DESC\nLIMIT 10'],
    ["mssql", "SELECT DISTINCT TOP 10 [users].[name], [orders].*\nFROM [users], [orders]\nWHERE [users].[name] = 'O''Brien \\ x'\n  OR [users].[id] IS NULL\nGROUP BY [users].[name]\nORDER BY [users].[name] DESC"],
  ])("writes every clause in the %s dialect", (dialect, expected) => {
    const m = model({
      tables: [users, orders],
      selected: [{ tableId: "u", column: "name" }, { tableId: "o", column: "*" }],
      distinct: true,
      conditions: [
        { id: "1", tableId: "u", column: "name", op: "=", value: "O'Brien \\ x", conjunction: "AND" },
        { id: "2", tableId: "u", column: "id", op: "IS NULL", value: "", conjunction: "OR" },
      ],
      groupBy: [{ tableId: "u", column: "name" }],
      orderBy: [{ tableId: "u", column: "name", dir: "DESC" }],
      limit: 10,
    });
    expect(writeSql(m, dialect)).toBe(expected);
  });

  it.each<[string, string, string, string]>([
    ["= 42 on an int column", "id", "42", "`orders`.`id` = 42"],
    ["= 42 on a text column", "note", "42", "`orders`.`note` = '42'"],
    ["a padded number on a decimal column", "total", " -1.5 ", "`orders`.`total` = -1.5"],
    ["a non-number on an int column", "id", "1 OR 1=1", "`orders`.`id` = '1 OR 1=1'"],
  ])("a condition with %s", (_what, column, value, where) => {
    const sql = writeSql(model({ tables: [orders], conditions: [{ id: "c", tableId: "o", column, op: "=", value, conjunction: "AND" }], limit: null }));
    expect(sql).toBe(`SELECT *\nFROM \`orders\`\nWHERE ${where}`);
  });

  it.each<[string, boolean, string]>([
    ["1, 'a,b', c", true, "1, 'a,b', 'c'"],
    ["1, 'a,b', c", false, "'1', 'a,b', 'c'"],
    ["'it''s', , x ", true, "'it''s', 'x'"],
    ["", true, "NULL"],
    // An item that only looks quoted is written as one literal.
    ["'a' OR '1'='1'", true, "'''a'' OR ''1''=''1'''"],
    ["'a\\'", false, "'a\\\\'"],
  ])("IN list %s (numeric %s)", (value, numeric, list) => {
    expect(inList(value, numeric, "mysql")).toBe(list);
  });

  it("writes joins in the order they reach the first table, and unlinked tables after a comma", () => {
    const a = table("a", "A", [["id", "int"]]);
    const b = table("b", "B", [["id", "int"], ["a_id", "int"]]);
    const c = table("c", "C", [["b_id", "int"]]);
    const d = table("d", "D");
    const sql = writeSql(
      model({
        tables: [a, b, c, d],
        joins: [
          { id: "1", fromTableId: "c", fromColumn: "b_id", toTableId: "b", toColumn: "id", joinType: "LEFT" },
          { id: "2", fromTableId: "a", fromColumn: "id", toTableId: "b", toColumn: "a_id", joinType: "INNER" },
        ],
        limit: null,
      }),
      "postgres",
    );
    expect(sql).toBe('SELECT *\nFROM "A"\n  INNER JOIN "B" ON "A"."id" = "B"."a_id"\n  LEFT JOIN "C" ON "B"."id" = "C"."b_id", "D"');
  });

  it("a link between two tables already joined adds to the later join's condition", () => {
    const a = table("a", "A");
    const b = table("b", "B");
    const sql = writeSql(
      model({
        tables: [a, b],
        joins: [
          { id: "1", fromTableId: "a", fromColumn: "id", toTableId: "b", toColumn: "a_id", joinType: "INNER" },
          { id: "2", fromTableId: "b", fromColumn: "k", toTableId: "a", toColumn: "k", joinType: "INNER" },
        ],
        limit: null,
      }),
    );
    expect(sql).toBe("SELECT *\nFROM `A`\n  INNER JOIN `B` ON `A`.`id` = `B`.`a_id` AND `B`.`k` = `A`.`k`");
  });

  it("leaves out picks, conditions and joins of tables no longer on the canvas", () => {
    const sql = writeSql(
      model({
        tables: [users],
        selected: [{ tableId: "gone", column: "x" }],
        joins: [{ id: "1", fromTableId: "u", fromColumn: "id", toTableId: "gone", toColumn: "x", joinType: "INNER" }],
        conditions: [
          { id: "1", tableId: "gone", column: "x", op: "=", value: "1", conjunction: "AND" },
          { id: "2", tableId: "u", column: "id", op: "IN", value: "1,2", conjunction: "OR" },
        ],
        limit: null,
      }),
    );
    expect(sql).toBe("SELECT *\nFROM `users`\nWHERE `users`.`id` IN (1, 2)");
  });
});
