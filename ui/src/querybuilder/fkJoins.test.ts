import { describe, expect, it } from "vitest";
import type { ForeignKeyInfo } from "../api/catalog";
import { foreignKeyJoins } from "./fkJoins";
import { emptyModel, type CanvasTable } from "./model";
import { writeSql } from "./sqlWriter";

const box = (id: string, name: string): CanvasTable => ({ id, name, columns: [], x: 0, y: 0 });
const fk = (table_name: string, column_name: string, referenced_table: string, referenced_column: string): ForeignKeyInfo => ({
  constraint_name: `${table_name}_fk`,
  table_name,
  column_name,
  referenced_table,
  referenced_column,
});

describe("joins from foreign keys", () => {
  const keys = [fk("orders", "user_id", "users", "id"), fk("lines", "order_id", "orders", "id")];
  it("a related table joins the canvas; an unrelated one does not", () => {
    let n = 0;
    const users = box("u", "users");
    const m = { ...emptyModel(), tables: [users] };
    const orders = box("o", "orders");
    const joins = foreignKeyJoins(m, orders, keys, () => `j${++n}`);
    expect(joins).toEqual([{ id: "j1", fromTableId: "o", fromColumn: "user_id", toTableId: "u", toColumn: "id", joinType: "INNER" }]);
    const sql = writeSql({ ...m, tables: [users, orders], joins });
    expect(sql).toContain("INNER JOIN `orders` ON `users`.`id` = `orders`.`user_id`");
    expect(sql).not.toMatch(/FROM `users`, `orders`/);
    expect(foreignKeyJoins(m, box("x", "audit"), keys, () => "j")).toEqual([]);
  });

  it("tables already joined get no second join", () => {
    const m = { ...emptyModel(), tables: [box("u", "users"), box("o", "orders")], joins: [{ id: "j", fromTableId: "u", fromColumn: "id", toTableId: "o", toColumn: "user_id", joinType: "LEFT" as const }] };
    expect(foreignKeyJoins(m, m.tables[1], keys, () => "k")).toEqual([]);
  });
});
