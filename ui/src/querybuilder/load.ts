// How a read statement becomes the builder's canvas: where its boxes go and
// how each column reference finds its box. Pure; the builder fetches the
// columns and passes them in.
import type { ColumnInfo } from "../api/catalog";
import type { BuilderModel, CanvasTable, Condition, JoinType, Operator } from "./model";
import { OPERATORS } from "./model";
import type { ColumnRef, ReadQuery } from "./sqlReader";

// Box n of the canvas: three to a row.
export const boxPlace = (n: number) => ({ x: 30 + (n % 3) * 260, y: 30 + Math.floor(n / 3) * 240 });

// The canvas table a reference means, or null.
export function resolveRef(ref: ColumnRef, tables: CanvasTable[], aliases: Record<string, string>): CanvasTable | null {
  if (ref.table !== null) {
    const name = (aliases[ref.table.toLowerCase()] ?? ref.table).toLowerCase();
    return (
      tables.find((t) => t.name.toLowerCase() === name) ??
      tables.find((t) => t.name.toLowerCase().endsWith("." + name)) ??
      null
    );
  }
  const column = ref.column.toLowerCase();
  return tables.find((t) => t.columns.some((c) => c.name.toLowerCase() === column)) ?? null;
}

const refText = (ref: ColumnRef) => (ref.table !== null ? `${ref.table}.${ref.column}` : ref.column);

export interface Loaded {
  model: BuilderModel;
  warnings: string[];
}

// `columns` holds the columns of each read table, by name (missing: none).
export function modelFromRead(read: ReadQuery, columns: Record<string, ColumnInfo[]>, newId: () => string): Loaded {
  const warnings = [...read.warnings];
  const tables: CanvasTable[] = read.tables.map((name, i) => ({ id: newId(), name, columns: columns[name] ?? [], ...boxPlace(i) }));
  const find = (section: string, ref: ColumnRef) => {
    const t = resolveRef(ref, tables, read.aliases);
    if (!t) warnings.push(`${section}: ${refText(ref)}`);
    return t;
  };
  const model: BuilderModel = {
    tables,
    joins: [],
    selected: [],
    conditions: [],
    orderBy: [],
    groupBy: [],
    limit: read.limit,
    distinct: read.distinct,
  };
  for (const ref of read.select) {
    const t = find("SELECT", ref);
    if (t) model.selected.push({ tableId: t.id, column: ref.column });
  }
  for (const j of read.joins) {
    const a = resolveRef(j.from, tables, read.aliases);
    const b = resolveRef(j.to, tables, read.aliases);
    if (!a || !b) {
      warnings.push(`JOIN: ${j.from.column} = ${j.to.column}`);
      continue;
    }
    model.joins.push({ id: newId(), fromTableId: a.id, fromColumn: j.from.column, toTableId: b.id, toColumn: j.to.column, joinType: j.joinType as JoinType });
  }
  for (const w of read.where) {
    const t = find("WHERE", w.ref);
    if (!t) continue;
    const op = (OPERATORS as readonly string[]).includes(w.op) ? (w.op as Operator) : "=";
    const cond: Condition = { id: newId(), tableId: t.id, column: w.ref.column, op, value: w.value, conjunction: w.conjunction };
    model.conditions.push(cond);
  }
  for (const o of read.orderBy) {
    const t = find("ORDER BY", o.ref);
    if (t) model.orderBy.push({ tableId: t.id, column: o.ref.column, dir: o.dir });
  }
  for (const g of read.groupBy) {
    const t = find("GROUP BY", g);
    if (t) model.groupBy.push({ tableId: t.id, column: g.column });
  }
  return { model, warnings };
}

// The band text of a partial read: the first four warnings.
export const warnBand = (label: string, warnings: string[]) =>
  `${label}: ${warnings.slice(0, 4).join(" · ")}${warnings.length > 4 ? " …" : ""}`;

// Removing a table takes every link, pick and clause entry of it along.
export function removeTable(model: BuilderModel, tableId: string): BuilderModel {
  const keep = <T extends { tableId: string }>(list: T[]) => list.filter((e) => e.tableId !== tableId);
  return {
    ...model,
    tables: model.tables.filter((t) => t.id !== tableId),
    joins: model.joins.filter((j) => j.fromTableId !== tableId && j.toTableId !== tableId),
    selected: keep(model.selected),
    conditions: keep(model.conditions),
    orderBy: keep(model.orderBy),
    groupBy: keep(model.groupBy),
  };
}

// A link dropped on a port: a join, unless it stays within one table.
export function addJoin(model: BuilderModel, from: { tableId: string; column: string }, to: { tableId: string; column: string }, id: string): BuilderModel {
  if (from.tableId === to.tableId) return model;
  return { ...model, joins: [...model.joins, { id, fromTableId: from.tableId, fromColumn: from.column, toTableId: to.tableId, toColumn: to.column, joinType: "INNER" }] };
}

// Ticking "*" replaces the table's picks by it; unticking removes it.
export function toggleStar(model: BuilderModel, tableId: string): BuilderModel {
  const has = model.selected.some((s) => s.tableId === tableId && s.column === "*");
  const others = model.selected.filter((s) => s.tableId !== tableId);
  return { ...model, selected: has ? others : [...others, { tableId, column: "*" }] };
}

export function toggleColumn(model: BuilderModel, tableId: string, column: string): BuilderModel {
  const has = model.selected.some((s) => s.tableId === tableId && s.column === column);
  return {
    ...model,
    selected: has ? model.selected.filter((s) => !(s.tableId === tableId && s.column === column)) : [...model.selected, { tableId, column }],
  };
}

// Geometry of a join on the canvas: from the box further left to the other.
export const BOX_WIDTH = 200;
export const HEADER_HEIGHT = 32;
export const ROW_HEIGHT = 24;
export const boxHeight = (columns: number) => HEADER_HEIGHT + ROW_HEIGHT * columns + 4;

export function portY(table: CanvasTable, column: string): number {
  const i = table.columns.findIndex((c) => c.name === column);
  return i < 0 ? table.y + 64 : table.y + HEADER_HEIGHT + ROW_HEIGHT * i + 12;
}

export function joinPath(from: CanvasTable, fromColumn: string, to: CanvasTable, toColumn: string) {
  const y1 = portY(from, fromColumn);
  const y2 = portY(to, toColumn);
  const [x1, x2] = from.x <= to.x ? [from.x + BOX_WIDTH, to.x] : [from.x, to.x + BOX_WIDTH];
  const mx = (x1 + x2) / 2;
  return { d: `M ${x1} ${y1} C ${mx} ${y1}, ${mx} ${y2}, ${x2} ${y2}`, mid: { x: mx, y: (y1 + y2) / 2 }, start: { x: x1, y: y1 }, end: { x: x2, y: y2 } };
}

export const clampZoom = (z: number) => Math.min(3, Math.max(0.2, z));

// A name cut to `keep` characters and "…" when longer than `over`.
export const cut = (text: string, keep: number, over: number) => (text.length > over ? text.slice(0, keep) + "…" : text);
