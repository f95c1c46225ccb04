import { describe, expect, it } from "vitest";
import { readSql } from "./sqlReader";

describe("SQL reader", () => {
  it("reads a SELECT with aliases, a join, conditions, order and limit", () => {
    expect(
      readSql(
        "/* report */ SELECT DISTINCT o.id, u.`full name` FROM shop.orders AS o\n LEFT OUTER JOIN \"users\" u ON o.user_id = u.id -- who\nWHERE o.total >= 10 AND u.name = 'O''Brien' OR o.id IN (1, 2) AND o.note IS NOT NULL ORDER BY o.id DESC, u.name LIMIT 5;  ",
      ),
    ).toEqual({
      tables: ["shop.orders", "users"],
      aliases: { o: "shop.orders", u: "users" },
      joins: [{ from: { table: "o", column: "user_id" }, to: { table: "u", column: "id" }, joinType: "LEFT" }],
      select: [
        { table: "o", column: "id" },
        { table: "u", column: "full name" },
      ],
      distinct: true,
      where: [
        { ref: { table: "o", column: "total" }, op: ">=", value: "10", conjunction: "AND" },
        { ref: { table: "u", column: "name" }, op: "=", value: "O'Brien", conjunction: "AND" },
        { ref: { table: "o", column: "id" }, op: "IN", value: "1, 2", conjunction: "OR" },
        { ref: { table: "o", column: "note" }, op: "IS NOT NULL", value: "", conjunction: "AND" },
      ],
      orderBy: [
        { ref: { table: "o", column: "id" }, dir: "DESC" },
        { ref: { table: "u", column: "name" }, dir: "ASC" },
      ],
      groupBy: [],
      limit: 5,
      warnings: [],
    });
  });

  it("reads an aggregate query with the warning of what it skips", () => {
    const r = readSql("SELECT u.name, COUNT(*) AS n FROM users u GROUP BY u.name");
    expect(r).toMatchObject({
      tables: ["users"],
      aliases: { u: "users" },
      select: [{ table: "u", column: "name" }],
      groupBy: [{ table: "u", column: "name" }],
      limit: null,
      warnings: ["SELECT: COUNT(*) AS n"],
    });
  });

  it.each<[string, Partial<NonNullable<ReturnType<typeof readSql>>>]>([
    ["SELECT * FROM a JOIN b ON a.id = b.a_id AND b.x = 1", {
      joins: [{ from: { table: "a", column: "id" }, to: { table: "b", column: "a_id" }, joinType: "INNER" }],
      warnings: ["JOIN ON: b ON a.id = b.a_id AND b.x = 1"],
    }],
    ["SELECT * FROM t LIMIT 10, 20", { limit: 20, warnings: ["LIMIT 10, 20"] }],
    ["SELECT * FROM t LIMIT 20 OFFSET 10", { limit: 20, warnings: ["OFFSET"] }],
    ["SELECT TOP 5 * FROM t", { limit: 5, select: [], warnings: [] }],
    ["SELECT * FROM t WHERE a NOT IN (1,2)", { where: [], warnings: ["WHERE: a NOT IN (1,2)"] }],
    ["SELECT * FROM t WHERE x <> 3", { where: [{ ref: { table: null, column: "x" }, op: "!=", value: "3", conjunction: "AND" }] }],
    ["SELECT * FROM t WHERE name NOT LIKE 'a%' OR y BETWEEN 1 AND 2", { where: [], warnings: ["WHERE: name NOT LIKE 'a%'", "WHERE: y BETWEEN 1", "WHERE: 2"] }],
    ["SELECT a FROM t HAVING a > 1 UNION SELECT b FROM u", { warnings: ["HAVING", "UNION"] }],
    ["SELECT [dbo].[t].*, t.a + 1 FROM [dbo].[t]", { tables: ["dbo.t"], select: [{ table: "t", column: "*" }], warnings: ["SELECT: t.a + 1"] }],
    ["SELECT * FROM a, (SELECT 1) s CROSS JOIN c RIGHT JOIN d USING (id)", {
      tables: ["a", "c"],
      warnings: ["FROM: (SELECT 1) s", "JOIN: d USING (id)"],
    }],
    ["SELECT * FROM a JOIN b ON a.x >= b.y", { joins: [], warnings: ["JOIN ON: a.x >= b.y"] }],
    ["SELECT \"a;b\" FROM t WHERE s = 'x;y'", { select: [{ table: null, column: "a;b" }], where: [{ ref: { table: null, column: "s" }, op: "=", value: "x;y", conjunction: "AND" }] }],
    ["SELECT * FROM t WHERE s = 'a\\'b' ORDER BY 1", { where: [{ ref: { table: null, column: "s" }, op: "=", value: "a'b", conjunction: "AND" }], warnings: ["ORDER BY: 1"] }],
  ])("%s", (sql, expected) => {
    expect(readSql(sql)).toMatchObject(expected);
  });

  it.each([
    ["two statements", "SELECT * FROM a; SELECT * FROM b"],
    ["not a SELECT", "UPDATE t SET a = 1"],
    ["no FROM", "SELECT 1"],
    ["no readable table", "SELECT * FROM (SELECT 1) x"],
    ["empty", "  -- nothing\n"],
  ])("refuses %s", (_what, sql) => {
    expect(readSql(sql)).toBeNull();
  });

  it("accepts one trailing semicolon", () => {
    expect(readSql("SELECT * FROM t ;  ")?.tables).toEqual(["t"]);
  });
});
