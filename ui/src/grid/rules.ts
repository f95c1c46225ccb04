// Pure rules of the table data grid: the change buffer, keys, filters as
// the back-end wants them, the statement line, paste and fills, copy
// formats and the small cell helpers. What a save sends is in save.ts.

import { quoteName, quoteText, sqlLiteral } from "../sql/quote";
import { currentLanguage, formatNumber } from "../texts/format";
import type { Language } from "../texts/tables/written";
import { type ByteSizes, carryRowMarks } from "../api/byteMarks";
import { fill } from "../texts/fill";

export type Cell = string | null;
export type Row = Cell[];

export interface ColumnInfo {
  name: string;
  col_type: string;
  primary_key: boolean;
}

export interface Edit {
  row: number;
  col: number;
  value: Cell;
}

export interface ChangeBuffer {
  edits: Edit[];
  deleted: Set<number>;
  added: Set<number>;
}

export const emptyBuffer = (): ChangeBuffer => ({ edits: [], deleted: new Set(), added: new Set() });

export function editOf(buf: ChangeBuffer, row: number, col: number): Edit | undefined {
  return buf.edits.find((e) => e.row === row && e.col === col);
}

export function cellValue(rows: Row[], buf: ChangeBuffer, row: number, col: number): Cell {
  const e = editOf(buf, row, col);
  return e ? e.value : (rows[row]?.[col] ?? null);
}

export function rowValues(rows: Row[], buf: ChangeBuffer, row: number): Row {
  return (rows[row] ?? []).map((_, c) => cellValue(rows, buf, row, c));
}

export function hasPendingChanges(rows: Row[], buf: ChangeBuffer): boolean {
  if (buf.edits.length > 0 || buf.deleted.size > 0) return true;
  for (const r of buf.added) if (rowValues(rows, buf, r).some((v) => v !== null)) return true;
  return false;
}

export interface Target {
  row: number;
  col: number;
}

// Writes one value into each target. With compare, a value equal to the
// loaded one only removes the earlier edit.
export function recordValues(rows: Row[], buf: ChangeBuffer, targets: Array<Target & { value: Cell }>, compare: boolean): ChangeBuffer {
  const key = (r: number, c: number) => `${r}:${c}`;
  const hit = new Set(targets.map((t) => key(t.row, t.col)));
  const edits = buf.edits.filter((e) => !hit.has(key(e.row, e.col)));
  for (const t of targets) {
    if (compare && (rows[t.row]?.[t.col] ?? null) === t.value) continue;
    edits.push({ row: t.row, col: t.col, value: t.value });
  }
  return { ...buf, edits };
}

export function fromInput(text: string): Cell {
  return text === "" ? null : text;
}

export function liveRows(rows: Row[], buf: ChangeBuffer): number[] {
  const out: number[] = [];
  for (let i = 0; i < rows.length; i++) if (!buf.deleted.has(i)) out.push(i);
  return out;
}

export function addRow(rows: Row[], buf: ChangeBuffer, width: number): { rows: Row[]; buf: ChangeBuffer; index: number } {
  const index = rows.length;
  const added = new Set(buf.added);
  added.add(index);
  return { rows: [...rows, Array<Cell>(width).fill(null)], buf: { ...buf, added }, index };
}

export function deleteRows(rows: Row[], buf: ChangeBuffer, which: number[]): ChangeBuffer {
  const gone = new Set(which);
  const deleted = new Set(buf.deleted);
  for (const r of which) if (r < rows.length) deleted.add(r);
  return { ...buf, deleted, edits: buf.edits.filter((e) => !gone.has(e.row)) };
}

// ---- Keys -----------------------------------------------------------------

export function keyColumnIndexes(columns: string[], info: ColumnInfo[]): number[] {
  const pk = info.filter((c) => c.primary_key).map((c) => columns.indexOf(c.name)).filter((i) => i >= 0);
  return pk.length > 0 ? pk : columns.length > 0 ? [0] : [];
}

export function hasPrimaryKey(info: ColumnInfo[]): boolean {
  return info.some((c) => c.primary_key);
}

// The columns and values that find one loaded row again for a cell read.
// Without a primary key the first column alone may name several rows, so
// every non-binary column is used; a NULL among them leaves no key.
export function rowKeyOf(columns: string[], types: string[], info: ColumnInfo[], row: Row | undefined): { keyColumns: string[]; keyValues: string[] } | null {
  if (!row || columns.length === 0) return null;
  const kc = hasPrimaryKey(info)
    ? keyColumnIndexes(columns, info)
    : columns.map((_, i) => i).filter((i) => !isBinaryColumnType(info.find((x) => x.name === columns[i])?.col_type ?? types[i] ?? ""));
  if (kc.length === 0) return null;
  const vals = kc.map((c) => row[c]);
  if (vals.some((v) => v === null || v === undefined)) return null;
  return { keyColumns: kc.map((c) => columns[c]), keyValues: vals as string[] };
}

// ---- Filters ------------------------------------------------------------

export const FILTER_CONDITIONS: Record<string, string> = {
  "=": "=", "!=": "!=", "<": "<", ">": ">", "<=": "<=", ">=": ">=",
  LIKE: "like", "NOT LIKE": "notlike", "IS NULL": "null", "IS NOT NULL": "notnull",
  "IS EMPTY": "empty", "IS NOT EMPTY": "notempty", "IN LIST": "inlist",
};
export const COLUMN_FILTER_OPS: Array<[string, string]> = [
  ["like", "~"], ["=", "="], ["!=", "≠"], ["starts", "^"], ["ends", "$"], [">", ">"], ["<", "<"],
  [">=", "≥"], ["<=", "≤"], ["null", "null"], ["notnull", "!null"], ["empty", "=''"], ["notempty", "≠''"],
  ["inlist", "in"], ["notinlist", "!in"],
];
export const NO_VALUE_OPS = new Set(["null", "notnull", "empty", "notempty"]);

export interface FilterRule {
  id: string;
  enabled: boolean;
  column: string;
  condition: string;
  value: string;
}
export interface FilterCond {
  column: string;
  op: string;
  value: string;
}
export interface GridFilter {
  conditions: FilterCond[];
  search?: string;
}

export function rulesToConditions(rules: FilterRule[]): FilterCond[] {
  return rules
    .filter((r) => r.enabled && r.column)
    .map((r) => ({ column: r.column, op: FILTER_CONDITIONS[r.condition] ?? "like", value: r.value }));
}

export function buildFilter(
  appliedRules: FilterRule[],
  columnNames: string[],
  colTexts: Record<number, string>,
  colOps: Record<number, string>,
  search: string,
): GridFilter | undefined {
  const fromRules = rulesToConditions(appliedRules);
  if (fromRules.length > 0) return { conditions: fromRules };
  const conditions: FilterCond[] = [];
  const idx = new Set([...Object.keys(colTexts), ...Object.keys(colOps)].map(Number));
  for (const i of [...idx].sort((a, b) => a - b)) {
    const column = columnNames[i];
    if (!column) continue;
    const op = colOps[i] ?? "like";
    if (NO_VALUE_OPS.has(op)) conditions.push({ column, op, value: "" });
    else if ((colTexts[i] ?? "").trim() !== "") conditions.push({ column, op, value: colTexts[i] });
  }
  const s = search.trim();
  if (conditions.length === 0 && !s) return undefined;
  return s ? { conditions, search: s } : { conditions };
}

// ---- Statement line: the request as the back end builds it ---------------

// "!" escapes "!", "%", "_" (and "[" on SQL Server), as the back end does.
function escapeLike(text: string, engine: string): string {
  return text.replace(engine === "mssql" ? /[!%_[]/g : /[!%_]/g, (c) => "!" + c);
}

// The pattern bound for a LIKE-family operator, by the back end's rule: the
// value, every character literal, matched anywhere, at the start or at the end.
export function likePattern(op: string, value: string, engine: string): string {
  const v = escapeLike(value, engine);
  if (op === "starts") return `${v}%`;
  if (op === "ends") return `%${v}`;
  return `%${v}%`;
}

export function describeCondition(c: FilterCond, engine: string): string {
  const col = quoteName(engine, c.column);
  const v = c.value;
  const lit = (text: string) => quoteText(engine, text);
  const list = () => v.split(",").map((x) => lit(x.trim())).join(", ");
  const like = (not: boolean) => `${col} ${not ? "NOT " : ""}${likeWord(engine)} ${lit(likePattern(c.op, v, engine))} ESCAPE '!'`;
  switch (c.op) {
    case "null": return `${col} IS NULL`;
    case "notnull": return `${col} IS NOT NULL`;
    case "empty": return `(${col} IS NULL OR ${col} = '')`;
    case "notempty": return `(${col} IS NOT NULL AND ${col} <> '')`;
    case "like":
    case "starts":
    case "ends": return like(false);
    case "notlike": return like(true);
    case "inlist": return `${col} IN (${list()})`;
    case "notinlist": return `${col} NOT IN (${list()})`;
    case "!=": return `${col} <> ${lit(v)}`;
    default: return `${col} ${c.op} ${lit(v)}`;
  }
}

const likeWord = (engine: string) => (engine === "postgres" ? "ILIKE" : "LIKE");

export function describeFilter(f: GridFilter | undefined, engine: string): string {
  if (!f) return "";
  const parts = f.conditions.map((c) => describeCondition(c, engine));
  if (f.search) parts.unshift(`<any column> ${likeWord(engine)} ${quoteText(engine, `%${escapeLike(f.search, engine)}%`)} ESCAPE '!'`);
  return parts.join(" AND ");
}

export function describeLoad(table: string, engine: string, filter: GridFilter | undefined, sort: { column: string; dir: string } | undefined, size: number, offset: number): string {
  const where = describeFilter(filter, engine);
  return (
    "SELECT * FROM " + quoteName(engine, table) +
    (where ? " WHERE " + where : "") +
    (sort ? ` ORDER BY ${quoteName(engine, sort.column)} ${sort.dir}` : "") +
    " " + (size >= ALL_ROWS ? "SVE" : `LIMIT ${size}`) + ` OFFSET ${offset}`
  );
}

// ---- Paging ---------------------------------------------------------------

export const ALL_ROWS = 999999;

export function pageCount(total: number, size: number): number {
  return size >= ALL_ROWS ? 1 : Math.max(1, Math.ceil(total / size));
}

export function pageButtons(page: number, count: number): Array<number | "…"> {
  const out: Array<number | "…"> = [1];
  if (page > 4) out.push("…");
  for (let p = Math.max(2, page - 2); p <= Math.min(count - 1, page + 2); p++) out.push(p);
  if (page < count - 3) out.push("…");
  if (count > 1) out.push(count);
  return out;
}

// ---- Paste and fills ----------------------------------------------------

export function parseClipboard(text: string): string[][] {
  return text.trim().split(/\r?\n/).map((l) => l.split("\t"));
}

// A block written from (row, col): deleted rows are skipped, what does not
// fit is dropped, no rows are added.
export function pasteBlock(rows: Row[], buf: ChangeBuffer, width: number, top: number, left: number, block: string[][]): { targets: Array<Target & { value: Cell }>; lastRow: number; lastCol: number } {
  const targets: Array<Target & { value: Cell }> = [];
  let r = top;
  let lastRow = top;
  let lastCol = left;
  for (const line of block) {
    while (r < rows.length && buf.deleted.has(r)) r++;
    if (r >= rows.length) break;
    line.forEach((field, j) => {
      const c = left + j;
      if (c >= width) return;
      targets.push({ row: r, col: c, value: fromInput(field.trim()) });
      lastCol = Math.max(lastCol, c);
    });
    lastRow = r;
    r++;
  }
  return { targets, lastRow, lastCol };
}

// ---- Copy formats -----------------------------------------------------------

export function copyAsInsert(engine: string, table: string, columns: string[], pk: Set<number>, rows: Row[], withPk: boolean): string {
  const cols = columns.map((_, i) => i).filter((i) => withPk || !pk.has(i));
  if (cols.length === 0) return "";
  const head = `INSERT INTO ${quoteName(engine, table)} (${cols.map((i) => quoteName(engine, columns[i])).join(", ")}) VALUES `;
  return rows.map((r) => `${head}(${cols.map((i) => sqlLiteral(engine, r[i] ?? null)).join(", ")});`).join("\n");
}

export function copyAsUpdate(engine: string, table: string, columns: string[], pk: Set<number>, rows: Row[]): string {
  const set = columns.map((_, i) => i).filter((i) => !pk.has(i));
  const where = pk.size > 0 ? [...pk].sort((a, b) => a - b) : columns.map((_, i) => i);
  const part = (r: Row, i: number, cond: boolean) => {
    const v = r[i] ?? null;
    const n = quoteName(engine, columns[i]);
    return cond && v === null ? `${n} IS NULL` : `${n} = ${sqlLiteral(engine, v)}`;
  };
  return rows
    .map((r) => `UPDATE ${quoteName(engine, table)} SET ${set.map((i) => part(r, i, false)).join(", ")} WHERE ${where.map((i) => part(r, i, true)).join(" AND ")};`)
    .join("\n");
}

export function copyAsTsv(columns: string[], rows: Row[], header: boolean): string {
  const body = rows.map((r) => r.map((v) => v ?? "").join("\t"));
  return (header ? [columns.join("\t"), ...body] : body).join("\n");
}

// ---- Cell helpers -----------------------------------------------------------

// Columns whose values are bytes whatever they hold: the spatial types too
// (GEOMETRY in a result, POINT and the like in the table's own columns).
export const isBinaryColumnType = (t: string) =>
  /blob|binary|bytea|image|geometry|^\s*(point|linestring|polygon|multipoint|multilinestring|multipolygon|geomcollection)\b/.test(t.toLowerCase());

// After a save rebuilt rows (`after[i]` was `before[from[i]]`): the marks
// go with them, but not to a cell whose edit `buf` held.
export function carryByteMarks(sizes: ByteSizes, before: Row[], buf: ChangeBuffer, after: Row[], from: number[]): void {
  after.forEach((row, i) => {
    const old = before[from[i]];
    if (old && old !== row) carryRowMarks(sizes, old, row, (c) => !!editOf(buf, from[i], c));
  });
}
// The byte count cell (row, col) shows, or null for a value to show as it is
// (an edit of the cell is the user's text).
export function byteSizeShown(sizes: ByteSizes, rows: Row[], buf: ChangeBuffer, row: number, col: number): number | null {
  if (editOf(buf, row, col)) return null;
  const r = rows[row];
  return (r && sizes.get(r)?.get(col)) ?? null;
}

export const hasTimePart = (t: string) => t.toLowerCase().includes("time");
export function isDateColumnType(t: string, engine: string): boolean {
  const l = t.toLowerCase();
  if (engine === "mssql" && l.includes("timestamp")) return false;
  return l.includes("date") || l.includes("timestamp");
}

export function parseJsonCell(text: string | null): unknown {
  if (!text) return undefined;
  const t = text.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}

export function formatStatNumber(n: number | null | undefined, lang: Language = currentLanguage()): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return "—";
  if (Number.isInteger(n)) return formatNumber(n, undefined, lang);
  return formatNumber(n, { maximumFractionDigits: 6 }, lang);
}

export function hexDump(b64: string, limit = 4096, lang: Language = currentLanguage(), more = "… {n} more bytes"): string {
  let bin: string;
  try {
    bin = atob(b64);
  } catch {
    return "";
  }
  const n = Math.min(bin.length, limit);
  const lines: string[] = [];
  for (let off = 0; off < n; off += 16) {
    const bytes: number[] = [];
    for (let i = off; i < Math.min(off + 16, n); i++) bytes.push(bin.charCodeAt(i));
    const hex = bytes.map((b) => b.toString(16).padStart(2, "0")).join(" ").padEnd(47, " ");
    const chars = bytes.map((b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${off.toString(16).padStart(8, "0")}  ${hex}  ${chars}`);
  }
  if (bin.length > limit) lines.push(fill(more, { n: formatNumber(bin.length - limit, undefined, lang) }));
  return lines.join("\n");
}

export function applyTimezoneOffset(value: string, minutes: number): string {
  // A text without a zone is read as UTC, never as the workstation's time.
  let t = value.replace(" ", "T");
  if (!/[zZ]$|[+-]\d\d:?\d\d$/.test(t)) t += "Z";
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return value;
  const s = new Date(d.getTime() + minutes * 60000).toISOString();
  return `${s.slice(0, 10)} ${s.slice(11, 19)}`;
}

export interface SelectionStats {
  cells: number;
  nulls: number;
  distinct: number;
  numeric: number;
  sum: number;
  avg: number | null;
  min: number | null;
  max: number | null;
}

export function selectionStats(values: Cell[]): SelectionStats {
  const nums: number[] = [];
  const distinct = new Set<string>();
  let nulls = 0;
  for (const v of values) {
    if (v === null) {
      nulls++;
      continue;
    }
    distinct.add(v);
    if (v.trim() !== "" && Number.isFinite(Number(v))) nums.push(Number(v));
  }
  const sum = nums.reduce((a, b) => a + b, 0);
  return {
    cells: values.length, nulls, distinct: distinct.size, numeric: nums.length, sum,
    avg: nums.length ? sum / nums.length : null,
    min: nums.length ? Math.min(...nums) : null,
    max: nums.length ? Math.max(...nums) : null,
  };
}

export function pickDate(input: string, day: string, colType: string): string {
  const m = /^\d{4}-\d{2}-\d{2}/.exec(input);
  if (m) return day + input.slice(m[0].length);
  return hasTimePart(colType) ? `${day} 00:00:00` : day;
}

// ---- Per-tab state kept in web storage -------------------------------------

export interface GridState {
  filterRules: FilterRule[];
  appliedRules: FilterRule[];
  sortCol: string | null;
  sortDir: "ASC" | "DESC";
  colFilters: Record<number, string>;
  colFilterOps: Record<number, string>;
  showFilterBar: boolean;
  showColFilters: boolean;
}

const isRule = (r: unknown): r is FilterRule =>
  !!r && typeof r === "object" && typeof (r as FilterRule).id === "string" && typeof (r as FilterRule).column === "string" &&
  typeof (r as FilterRule).condition === "string" && typeof (r as FilterRule).value === "string" && typeof (r as FilterRule).enabled === "boolean";

function textMap(v: unknown): Record<number, string> {
  const out: Record<number, string> = {};
  if (v && typeof v === "object") for (const [k, x] of Object.entries(v)) if (/^\d+$/.test(k) && typeof x === "string") out[Number(k)] = x;
  return out;
}

// A stored state from another version or a hand-edited one must not break the tab.
export function readGridState(text: string | null): GridState {
  let v: Record<string, unknown> = {};
  try {
    const parsed = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) v = parsed;
  } catch {
    v = {};
  }
  const ops = textMap(v.colFilterOps);
  const known = new Set(COLUMN_FILTER_OPS.map(([op]) => op));
  for (const k of Object.keys(ops)) if (!known.has(ops[Number(k)])) delete ops[Number(k)];
  return {
    filterRules: Array.isArray(v.filterRules) ? v.filterRules.filter(isRule) : [],
    appliedRules: Array.isArray(v.appliedRules) ? v.appliedRules.filter(isRule) : [],
    sortCol: typeof v.sortCol === "string" && v.sortCol ? v.sortCol : null,
    sortDir: v.sortDir === "DESC" ? "DESC" : "ASC",
    colFilters: textMap(v.colFilters),
    colFilterOps: ops,
    showFilterBar: v.showFilterBar === true,
    showColFilters: v.showColFilters === true,
  };
}

// Six weeks from the Monday on or before the first of the month, as "YYYY-MM-DD".
export function monthGrid(year: number, month: number): string[] {
  const first = new Date(Date.UTC(year, month, 1));
  const back = (first.getUTCDay() + 6) % 7;
  const out: string[] = [];
  for (let i = 0; i < 42; i++) out.push(new Date(Date.UTC(year, month, 1 - back + i)).toISOString().slice(0, 10));
  return out;
}

// The paging bar's fields are text fields: a number field has WebKit load
// its locale data (about 1.5 MB) to write the value. They keep its keys:
// only digits are taken, and the arrow keys step by one within the range.
export const wholeDraft = (text: string) => text.replace(/[^0-9]/g, "");
export function steppedDraft(draft: string, step: number, min: number, max: number): string {
  const n = Number.parseInt(draft, 10);
  return String(Math.min(max, Math.max(min, Number.isNaN(n) ? min : n + step)));
}
