// Screen rules of the structure compare: two schema snapshots compared table
// by table, column by column and index by index, and the MySQL script that
// makes the target (left) match the source (right).
import type { SchemaSnapshot, SnapshotColumn, SnapshotIndex, SnapshotTable } from "../api/snapshot";
import { quoteName } from "../sql/quote";

export type DiffStatus = "equal" | "different" | "left-only" | "right-only";

export interface Diff<T> {
  name: string;
  status: DiffStatus;
  left?: T;
  right?: T;
}

export interface TableDiff extends Diff<SnapshotTable> {
  columnDiffs: Diff<SnapshotColumn>[];
  indexDiffs: Diff<SnapshotIndex>[];
}

export const STATUS_ORDER: DiffStatus[] = ["different", "left-only", "right-only", "equal"];
export const STATUS_SYMBOL: Record<DiffStatus, string> = { different: "~", "left-only": "←", "right-only": "→", equal: "=" };

// Left names first, then the right's new names; `same` decides equality of
// a pair present on both sides.
function pairUp<T extends { name: string }>(left: T[], right: T[], same: (l: T, r: T) => boolean): Diff<T>[] {
  const rightBy = new Map(right.map((r) => [r.name, r]));
  const leftNames = new Set(left.map((l) => l.name));
  const out: Diff<T>[] = left.map((l) => {
    const r = rightBy.get(l.name);
    return r ? { name: l.name, status: same(l, r) ? "equal" : "different", left: l, right: r } : { name: l.name, status: "left-only", left: l };
  });
  for (const r of right) if (!leftNames.has(r.name)) out.push({ name: r.name, status: "right-only", right: r });
  return out;
}

const sameColumn = (l: SnapshotColumn, r: SnapshotColumn) =>
  l.col_type === r.col_type && l.nullable === r.nullable && l.primary_key === r.primary_key && (l.default_value ?? null) === (r.default_value ?? null);

const sameIndex = (l: SnapshotIndex, r: SnapshotIndex) =>
  l.unique === r.unique && l.columns.length === r.columns.length && l.columns.every((c, i) => c === r.columns[i]);

export function compareSnapshots(target: SchemaSnapshot, source: SchemaSnapshot, collate: (a: string, b: string) => number): TableDiff[] {
  const tables = pairUp(target.tables, source.tables, () => true).map((d): TableDiff => {
    if (!d.left || !d.right) return { ...d, columnDiffs: [], indexDiffs: [] };
    const columnDiffs = pairUp(d.left.columns, d.right.columns, sameColumn);
    const indexDiffs = pairUp(d.left.indexes, d.right.indexes, sameIndex);
    const changed = columnDiffs.some((c) => c.status !== "equal") || indexDiffs.some((i) => i.status !== "equal");
    return { ...d, status: changed ? "different" : "equal", columnDiffs, indexDiffs };
  });
  return tables.sort((a, b) => STATUS_ORDER.indexOf(a.status) - STATUS_ORDER.indexOf(b.status) || collate(a.name, b.name));
}

export function statusCounts(diffs: TableDiff[]): Record<DiffStatus, number> {
  const out: Record<DiffStatus, number> = { different: 0, "left-only": 0, "right-only": 0, equal: 0 };
  for (const d of diffs) out[d.status]++;
  return out;
}

export type Filter = DiffStatus | "all";
export const filterDiffs = (diffs: TableDiff[], f: Filter) => (f === "all" ? diffs : diffs.filter((d) => d.status === f));
export const hasDifference = (diffs: TableDiff[]) => diffs.some((d) => d.status !== "equal");

export const bq = (name: string) => quoteName("mysql", name);

const QUOTED_DEFAULT = /char|text|date|time|enum|set/i;

// MariaDB reports a default as SQL text: a string already between quotes,
// NULL as the word NULL and expressions such as current_timestamp(). Those
// are written as they stand, since quoting them again would change the
// default; a bare value (other servers) is quoted by its type.
const NULL_DEFAULT = /^null$/i;
const SQL_LITERAL = /^'.*'$/s;
const SQL_CALL = /^[a-z_][a-z0-9_]*\(.*\)$/is;

function defaultText(def: string, colType: string): string {
  if (SQL_LITERAL.test(def) || SQL_CALL.test(def)) return def;
  return QUOTED_DEFAULT.test(colType) ? `'${def.replace(/'/g, "''")}'` : def;
}

export function columnDefinition(c: SnapshotColumn): string {
  let s = `${bq(c.name)} ${c.col_type}`;
  if (!c.nullable) s += " NOT NULL";
  const def = c.default_value === undefined || c.default_value === null || NULL_DEFAULT.test(c.default_value) ? null : c.default_value;
  if (c.auto_increment) s += " AUTO_INCREMENT";
  else if (def !== null) s += " DEFAULT " + defaultText(def, c.col_type);
  else if (c.nullable) s += " DEFAULT NULL";
  return s;
}

const columnList = (cols: string[]) => cols.map(bq).join(", ");

export function createTableText(t: SnapshotTable): string {
  const lines = t.columns.map((c) => "  " + columnDefinition(c));
  const pk = t.columns.filter((c) => c.primary_key).map((c) => c.name);
  if (pk.length > 0) lines.push(`  PRIMARY KEY (${columnList(pk)})`);
  for (const i of t.indexes) if (i.name !== "PRIMARY") lines.push(`  ${i.unique ? "UNIQUE KEY" : "KEY"} ${bq(i.name)} (${columnList(i.columns)})`);
  return `CREATE TABLE IF NOT EXISTS ${bq(t.name)} (\n${lines.join(",\n")}\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;`;
}

// The server drops an index together with the last of its columns, so a
// DROP INDEX of such an index would stop the script; it is left out.
function indexStatements(table: string, d: Diff<SnapshotIndex>, dropped: ReadonlySet<string>): string[] {
  const T = bq(table);
  const primary = d.name === "PRIMARY";
  const gone = !!d.left && d.left.columns.length > 0 && d.left.columns.every((c) => dropped.has(c));
  const create = (i: SnapshotIndex) => `CREATE ${i.unique ? "UNIQUE " : ""}INDEX ${bq(i.name)} ON ${T} (${columnList(i.columns)});`;
  const drop = `DROP INDEX ${bq(d.name)} ON ${T};`;
  if (gone && d.status === "left-only") return [];
  if (gone && d.status === "different") return [primary ? `ALTER TABLE ${T} ADD PRIMARY KEY (${columnList(d.right!.columns)});` : create(d.right!)];
  if (d.status === "left-only") return [primary ? `ALTER TABLE ${T} DROP PRIMARY KEY;` : drop];
  if (d.status === "right-only") return [primary ? `ALTER TABLE ${T} ADD PRIMARY KEY (${columnList(d.right!.columns)});` : create(d.right!)];
  if (d.status === "different")
    return primary ? [`ALTER TABLE ${T} DROP PRIMARY KEY, ADD PRIMARY KEY (${columnList(d.right!.columns)});`] : [drop, create(d.right!)];
  return [];
}

// `generated` is the local date and time written in the script's header.
export function syncScript(diffs: TableDiff[], source: string, target: string, generated: string): string {
  const out = [
    `-- Sync SQL: ${bq(source)} (source) → ${bq(target)} (target)`,
    `-- Generirano: ${generated}`,
    "-- UPOZORENJE: Pregledaj SQL prije izvršavanja! DROP operacije su nepovratne.",
    "",
    `USE ${bq(target)};`,
    "",
  ];
  for (const d of diffs) {
    const N = bq(d.name);
    if (d.status === "left-only") out.push(`-- Tablica ${N} postoji samo u target bazi`, `DROP TABLE IF EXISTS ${N};`, "");
    else if (d.status === "right-only") out.push(`-- Tablica ${N} postoji samo u source bazi → CREATE`, createTableText(d.right!), "");
    else if (d.status === "different") {
      const clauses: string[] = [];
      for (const c of d.columnDiffs) {
        if (c.status === "right-only") clauses.push("  ADD COLUMN " + columnDefinition(c.right!));
        else if (c.status === "left-only") clauses.push(`  DROP COLUMN ${bq(c.name)}`);
        else if (c.status === "different") clauses.push("  MODIFY COLUMN " + columnDefinition(c.right!));
      }
      if (clauses.length > 0) out.push(`-- Tablica ${N} - izmjene kolona`, `ALTER TABLE ${N}`, clauses.join(",\n") + ";", "");
      const dropped = new Set(d.columnDiffs.filter((c) => c.status === "left-only").map((c) => c.name));
      const indexes = d.indexDiffs.flatMap((i) => indexStatements(d.name, i, dropped));
      if (indexes.length > 0) {
        if (clauses.length === 0) out.push(`-- Tablica ${N} - izmjene indeksa`);
        out.push(...indexes, "");
      }
    }
  }
  return out.join("\n");
}

// A side's row count as shown: "—" when unknown, "~" before a number the
// server only estimates (its table statistics), so two estimates are never
// read as counts.
export function rowCountText(n: number | undefined, estimate: boolean, format: (n: number) => string): string {
  if (n === undefined) return "—";
  return (estimate ? "~" : "") + format(n);
}

// Only two counted numbers can show a difference in rows; estimates of the
// same rows drift apart on their own.
export function countsDiffer(left: number | undefined, right: number | undefined, estimate: { left: boolean; right: boolean }): boolean {
  return left !== undefined && right !== undefined && !estimate.left && !estimate.right && left !== right;
}
