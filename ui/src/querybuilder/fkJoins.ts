// Joins a table brings along when it lands on the canvas: each foreign key
// between it and a table already there, unless the two are joined already.
// Without them two related tables would be written as "FROM a, b", every row
// paired with every row.
import type { ForeignKeyInfo } from "../api/catalog";
import type { BuilderModel, CanvasTable, Join } from "./model";

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function foreignKeyJoins(model: BuilderModel, added: CanvasTable, keys: readonly ForeignKeyInfo[], newId: () => string): Join[] {
  const out: Join[] = [];
  // One join per pair: the writer joins a table once.
  const joined = (a: string, b: string) =>
    [...model.joins, ...out].some((j) => (j.fromTableId === a && j.toTableId === b) || (j.fromTableId === b && j.toTableId === a));
  for (const other of model.tables) {
    if (other.id === added.id || joined(other.id, added.id)) continue;
    for (const fk of keys) {
      if (joined(other.id, added.id)) break;
      const fromAdded = same(fk.table_name, added.name) && same(fk.referenced_table, other.name);
      const toAdded = same(fk.table_name, other.name) && same(fk.referenced_table, added.name);
      if (!fromAdded && !toAdded) continue;
      const [from, to] = fromAdded ? [added, other] : [other, added];
      out.push({ id: newId(), fromTableId: from.id, fromColumn: fk.column_name, toTableId: to.id, toColumn: fk.referenced_column, joinType: "INNER" });
    }
  }
  return out;
}
