// Screen rules of the data compare tab: the statement of each side, rows of
// the two answers matched by one key column, the filter and the look of a
// compared cell. Everything is compared here, on the page.
import { quoteName as quoteEngineName } from "../sql/quote";
export type Cell = string | null;
export type RowStatus = "left-only" | "right-only" | "different" | "equal";

export interface CompareEntry {
  key: string;
  left: Cell[] | null;
  right: Cell[] | null;
  status: RowStatus;
}

export type CompareFilter = "all" | "left-only" | "right-only" | "different";

// Names are quoted by the side's engine, a quote inside a name doubled, so
// a typed name can only ever name a table or column.
export const quoteName = (name: string, dbType: string): string => quoteEngineName(dbType, name);

// The first page of the table in key order.
export const selectSql = (table: string, key: string, dbType: string) => `SELECT * FROM ${quoteName(table, dbType)} ORDER BY ${quoteName(key, dbType)}`;

const text = (c: Cell | undefined) => (c === null || c === undefined ? "" : c);

// Null when the left answer has no column of that exact name.
export function compareRows(leftColumns: string[], leftRows: Cell[][], rightColumns: string[], rightRows: Cell[][], key: string): CompareEntry[] | null {
  const lk = leftColumns.indexOf(key);
  if (lk < 0) return null;
  const rk = rightColumns.indexOf(key);
  const index = (rows: Cell[][], at: number) => {
    const m = new Map<string, Cell[]>();
    for (const r of rows) m.set(at < 0 ? "" : text(r[at]), r);
    return m;
  };
  const left = index(leftRows, lk);
  const right = index(rightRows, rk);
  const out: CompareEntry[] = [];
  for (const [k, l] of left) {
    const r = right.get(k);
    if (!r) out.push({ key: k, left: l, right: null, status: "left-only" });
    else out.push({ key: k, left: l, right: r, status: l.some((c, i) => text(c) !== text(r[i])) ? "different" : "equal" });
  }
  for (const [k, r] of right) if (!left.has(k)) out.push({ key: k, left: null, right: r, status: "right-only" });
  return out;
}

export function countsOf(entries: CompareEntry[]): Record<RowStatus, number> {
  const out: Record<RowStatus, number> = { "left-only": 0, "right-only": 0, different: 0, equal: 0 };
  for (const e of entries) out[e.status]++;
  return out;
}

// Equal rows are only counted, never listed.
export const filterEntries = (entries: CompareEntry[], f: CompareFilter) =>
  entries.filter((e) => (f === "all" ? e.status !== "equal" : e.status === f));

// The shown columns: every left column but the key, with its position.
export const shownColumns = (columns: string[], key: string) => columns.map((name, at) => ({ name, at })).filter((c) => c.name !== key);

export type CellView = { kind: "pair"; left: string; right: string } | { kind: "one"; value: string; muted: boolean };

export function cellView(e: CompareEntry, at: number): CellView {
  const l = e.left ? (e.left[at] ?? null) : null;
  const r = e.right ? (e.right[at] ?? null) : null;
  if (e.status === "different" && text(l) !== text(r)) return { kind: "pair", left: l ?? "NULL", right: r ?? "NULL" };
  const v = e.left ? l : r;
  return { kind: "one", value: v ?? "NULL", muted: l === null };
}
