import { describe, expect, it } from "vitest";
import type { ColumnInfo } from "../api/catalog";
import { addJoin, boxPlace, joinPath, modelFromRead, removeTable, toggleStar, warnBand } from "./load";
import { emptyModel } from "./model";
import { readSql } from "./sqlReader";

const cols = (...names: string[]): ColumnInfo[] => names.map((name) => ({ name, col_type: "int", primary_key: name === "id" }));
const ids = () => {
  let n = 0;
  return () => `id${++n}`;
};

describe("loading a read statement onto the canvas", () => {
  const sql = "SELECT o.id FROM orders o JOIN users u ON o.user_id = u.id WHERE x = 1";

  it("places the boxes, resolves aliases and finds a bare column in the first table that has it", () => {
    const { model, warnings } = modelFromRead(readSql(sql)!, { orders: cols("id", "user_id"), users: cols("id", "x") }, ids());
    expect(model.tables.map((t) => [t.name, t.x, t.y])).toEqual([
      ["orders", 30, 30],
      ["users", 290, 30],
    ]);
    const [orders, users] = model.tables;
    expect(model.joins).toEqual([{ id: expect.any(String), fromTableId: orders.id, fromColumn: "user_id", toTableId: users.id, toColumn: "id", joinType: "INNER" }]);
    expect(model.selected).toEqual([{ tableId: orders.id, column: "id" }]);
    expect(model.conditions).toMatchObject([{ tableId: users.id, column: "x", op: "=", value: "1", conjunction: "AND" }]);
    expect(warnings).toEqual([]);
  });

  it("warns about a reference no table has and drops it", () => {
    const { model, warnings } = modelFromRead(readSql(sql)!, { orders: cols("id", "user_id"), users: cols("id") }, ids());
    expect(model.conditions).toEqual([]);
    expect(warnings).toEqual(["WHERE: x"]);
  });

  it("resolves a table by its last name part, and reports unresolved joins and references", () => {
    const read = readSql("SELECT orders.id, z.q FROM shop.orders JOIN gone g ON g.a = nowhere.b ORDER BY zz")!;
    read.tables = ["shop.orders"];
    const { model, warnings } = modelFromRead(read, { "shop.orders": cols("id") }, ids());
    expect(model.selected).toEqual([{ tableId: model.tables[0].id, column: "id" }]);
    expect(warnings).toEqual(["SELECT: z.q", "JOIN: a = b", "ORDER BY: zz"]);
  });

  it.each([
    [0, 30, 30],
    [2, 550, 30],
    [3, 30, 270],
    [6, 30, 510],
  ])("box %i goes to %i, %i", (n, x, y) => {
    expect(boxPlace(n)).toEqual({ x, y });
  });

  it("shows at most four warnings in the band", () => {
    expect(warnBand("Part", ["a", "b"])).toBe("Part: a · b");
    expect(warnBand("Part", ["a", "b", "c", "d", "e"])).toBe("Part: a · b · c · d …");
  });
});

describe("canvas edits", () => {
  const base = {
    ...emptyModel(),
    tables: [
      { id: "a", name: "A", columns: cols("id", "k"), x: 300, y: 10 },
      { id: "b", name: "B", columns: cols("a_id"), x: 0, y: 100 },
    ],
  };

  it("a link within one table adds nothing; between two tables an INNER join", () => {
    expect(addJoin(base, { tableId: "a", column: "id" }, { tableId: "a", column: "k" }, "j")).toBe(base);
    expect(addJoin(base, { tableId: "a", column: "id" }, { tableId: "b", column: "a_id" }, "j").joins).toEqual([
      { id: "j", fromTableId: "a", fromColumn: "id", toTableId: "b", toColumn: "a_id", joinType: "INNER" },
    ]);
  });

  it("removing a table drops its joins, picks and clause entries", () => {
    const m = {
      ...addJoin(base, { tableId: "a", column: "id" }, { tableId: "b", column: "a_id" }, "j"),
      selected: [{ tableId: "a", column: "id" }, { tableId: "b", column: "a_id" }],
      orderBy: [{ tableId: "a", column: "id", dir: "ASC" as const }],
    };
    const out = removeTable(m, "a");
    expect([out.tables.map((t) => t.id), out.joins, out.selected, out.orderBy]).toEqual([["b"], [], [{ tableId: "b", column: "a_id" }], []]);
  });

  it("ticking * replaces the table's picks, unticking removes it", () => {
    const m = { ...base, selected: [{ tableId: "a", column: "id" }, { tableId: "b", column: "a_id" }] };
    const on = toggleStar(m, "a");
    expect(on.selected).toEqual([{ tableId: "b", column: "a_id" }, { tableId: "a", column: "*" }]);
    expect(toggleStar(on, "a").selected).toEqual([{ tableId: "b", column: "a_id" }]);
  });

  it("a join runs from the box further left; an unknown column sits 64 below the box top", () => {
    const [a, b] = base.tables;
    expect(joinPath(a, "k", b, "a_id")).toMatchObject({ start: { x: 300, y: 10 + 32 + 24 + 12 }, end: { x: 200, y: 100 + 32 + 12 } });
    expect(joinPath(b, "a_id", a, "nope")).toMatchObject({ start: { x: 200, y: 144 }, end: { x: 300, y: 74 }, mid: { x: 250, y: 109 } });
  });
});
