// The builder's SELECT statement, written from its model in the quoting of
// the profile's engine. Pure: the same model always gives the same text.
import { quoteName, quoteText } from "../sql/quote";
import type { BuilderModel, CanvasTable, Dialect } from "./model";

// What the statement reads with no table on the canvas; the screen passes
// its own language's comment.
export const NO_TABLES_TEXT = "-- Dodaj tabele da builduješ query";

// A dotted name is quoted part by part, so "shop.orders" reads as a schema
// and a table; the quote character inside a part is doubled.
export function quoteIdent(name: string, dialect: Dialect = "mysql"): string {
  return name
    .split(".")
    .map((part) => quoteName(dialect, part))
    .join(".");
}

// Single quotes around the text; the MySQL dialect doubles backslashes too.
export const stringLiteral = (text: string, dialect: Dialect = "mysql"): string => quoteText(dialect, text);

export const isNumberText = (text: string): boolean => /^-?\d+(\.\d+)?$/.test(text);

// "interval" begins with "int" but compares with text, never a bare number.
export function isNumericType(colType: string | undefined): boolean {
  const t = (colType ?? "").trim().toLowerCase();
  if (t.startsWith("interval")) return false;
  return /^(int|uint|integer|smallint|mediumint|bigint|tinyint|decimal|numeric|float|double|real|money|smallmoney|serial|bigserial)/.test(t);
}

// The items of an IN value: commas split except inside a quoted item (a
// quote opens an item only at its start, two quotes inside stand for one).
export function splitInItems(value: string): string[] {
  const items: string[] = [];
  let i = 0;
  const n = value.length;
  while (i <= n) {
    while (i < n && /\s/.test(value[i])) i++;
    let item = "";
    if (value[i] === "'") {
      item += "'";
      i++;
      while (i < n) {
        if (value[i] === "'") {
          if (value[i + 1] === "'") {
            item += "''";
            i += 2;
            continue;
          }
          item += "'";
          i++;
          break;
        }
        item += value[i++];
      }
    }
    while (i < n && value[i] !== ",") item += value[i++];
    item = item.trim();
    if (item) items.push(item);
    i++;
  }
  return items;
}

// One quoted item whose inner quotes are all doubled: its text.
function quotedItemText(item: string): string | null {
  const m = /^'((?:[^']|'')*)'$/.exec(item);
  return m ? m[1].replace(/''/g, "'") : null;
}

// A quoted item is written again through the literal writer, so an item
// that merely starts and ends with a quote can never end the literal early.
export function inList(value: string, numeric: boolean, dialect: Dialect = "mysql"): string {
  const items = splitInItems(value).map((item) => {
    const quoted = quotedItemText(item);
    if (quoted !== null) return stringLiteral(quoted, dialect);
    if (numeric && isNumberText(item)) return item;
    return stringLiteral(item, dialect);
  });
  return items.length === 0 ? "NULL" : items.join(", ");
}

export function writeSql(model: BuilderModel, dialect: Dialect = "mysql", noTables = NO_TABLES_TEXT): string {
  const { tables, joins } = model;
  if (tables.length === 0) return noTables;
  const limit = Number.isInteger(model.limit) && model.limit! > 0 ? model.limit : null;
  const byId = new Map<string, CanvasTable>(tables.map((t) => [t.id, t]));
  const q = (name: string) => quoteIdent(name, dialect);
  const col = (tableId: string, column: string) => `${q(byId.get(tableId)!.name)}.${q(column)}`;
  const present = <T extends { tableId: string }>(list: T[]) => list.filter((e) => byId.has(e.tableId));

  const selected = present(model.selected);
  const selectList =
    selected.length === 0
      ? "*"
      : selected.map((s) => (s.column === "*" ? `${q(byId.get(s.tableId)!.name)}.*` : col(s.tableId, s.column))).join(", ");

  // Joins are written in the order they reach the first table's chain.
  const first = tables[0];
  const connected = new Set<string>([first.id]);
  const used = new Set<string>();
  const lines: Array<{ tableId: string; text: string }> = [];
  for (let added = true; added; ) {
    added = false;
    for (const j of joins) {
      if (used.has(j.id)) continue;
      const fromIn = connected.has(j.fromTableId);
      const toIn = connected.has(j.toTableId);
      if (!fromIn && !toIn) continue;
      used.add(j.id);
      if (!byId.has(j.fromTableId) || !byId.has(j.toTableId) || j.fromTableId === j.toTableId) continue;
      if (fromIn && toIn) {
        // A second link between tables already joined narrows the later
        // join instead of repeating a table in FROM.
        const line = [...lines].reverse().find((l) => l.tableId === j.fromTableId || l.tableId === j.toTableId);
        if (line) line.text += ` AND ${col(j.fromTableId, j.fromColumn)} = ${col(j.toTableId, j.toColumn)}`;
        continue;
      }
      const [cId, cCol, oId, oCol] = fromIn
        ? [j.fromTableId, j.fromColumn, j.toTableId, j.toColumn]
        : [j.toTableId, j.toColumn, j.fromTableId, j.fromColumn];
      lines.push({ tableId: oId, text: `\n  ${j.joinType} JOIN ${q(byId.get(oId)!.name)} ON ${col(cId, cCol)} = ${col(oId, oCol)}` });
      connected.add(oId);
      added = true;
    }
  }
  let from = q(first.name) + lines.map((l) => l.text).join("");
  for (const t of tables) if (!connected.has(t.id)) from += `, ${q(t.name)}`;

  let sql =
    "SELECT " +
    (model.distinct ? "DISTINCT " : "") +
    (dialect === "mssql" && limit !== null ? `TOP ${limit} ` : "") +
    selectList +
    "\nFROM " +
    from;

  const conds = present(model.conditions).map((c, i) => {
    const table = byId.get(c.tableId)!;
    const numeric = isNumericType(table.columns.find((x) => x.name === c.column)?.col_type);
    const C = col(c.tableId, c.column);
    let text: string;
    if (c.op === "IS NULL" || c.op === "IS NOT NULL") text = `${C} ${c.op}`;
    else if (c.op === "IN") text = `${C} IN (${inList(c.value, numeric, dialect)})`;
    else {
      const v = c.value.trim();
      text = `${C} ${c.op} ${numeric && isNumberText(v) ? v : stringLiteral(c.value, dialect)}`;
    }
    return i === 0 ? text : `${c.conjunction} ${text}`;
  });
  if (conds.length > 0) sql += "\nWHERE " + conds.join("\n  ");

  const group = present(model.groupBy);
  if (group.length > 0) sql += "\nGROUP BY " + group.map((g) => col(g.tableId, g.column)).join(", ");
  const order = present(model.orderBy);
  if (order.length > 0) sql += "\nORDER BY " + order.map((o) => `${col(o.tableId, o.column)} ${o.dir}`).join(", ");
  if (limit !== null && dialect !== "mssql") sql += `\nLIMIT ${limit}`;
  return sql;
}
