// Screen rules of the SQL editor and its result grid, as pure functions so
// they can be checked without a browser.
import { textOrSelf, type Language, type Texts } from "../texts";
import { currentLanguage, formatNumber } from "../texts/format";

// A table as a result names it: its schema (PostgreSQL) or database (the
// MySQL family), when named, and its name.
export interface TableRef {
  schema: string | null;
  table: string;
}

export interface Editability {
  editable: boolean;
  // Names as shown: "schema.table" where a schema or database is named.
  sourceTable: string | null;
  sourceTables: string[];
  hasJoin: boolean;
  reason: string;
  // Each shown name's table; absent in a read-only record.
  refs?: Record<string, TableRef>;
  // Per result column, its table's shown name and its own column in that
  // table, as the server said; null for an expression. Absent where the
  // server did not say.
  columnSources?: Array<{ name: string; column: string } | null>;
}

// Where the server says each result column comes from: [schema or
// database, table, column], or null.
export type ColumnTables = Array<[string, string, string] | null>;

// A duration as the language writes it: "1.23s" in English, "1,23 Sek." in German.
export function formatDuration(ms: number, lang: Language = currentLanguage()): string {
  if (ms < 1000) return formatNumber(Math.round(ms), { style: "unit", unit: "millisecond", unitDisplay: "narrow" }, lang);
  const digits = ms < 10000 ? 2 : 1;
  return formatNumber(ms / 1000, { style: "unit", unit: "second", unitDisplay: "narrow", minimumFractionDigits: digits, maximumFractionDigits: digits }, lang);
}

// Where a query tab starts: the database it was opened on, else the
// profile's own, else the first of the server's list.
export function startingDatabase(opening: string | undefined, profileDatabase: string | null | undefined, list: string[] = []): string {
  return opening || profileDatabase?.trim() || list[0] || "";
}

export function stripLeadingComments(sql: string): string {
  let t = sql.trim();
  for (;;) {
    if (t.startsWith("--") || t.startsWith("#")) {
      const nl = t.indexOf("\n");
      t = nl < 0 ? "" : t.slice(nl + 1).trim();
    } else if (t.startsWith("/*")) {
      const end = t.indexOf("*/");
      t = end < 0 ? "" : t.slice(end + 2).trim();
    } else {
      return t;
    }
  }
}

const startsWithWord = (u: string, words: string[]) => words.some((w) => new RegExp(`^${w}\\b`).test(u));

// One part of a qualified name at `at`: quoted (`a``b`, "a""b", [a]]b])
// or a bare word. Null when none starts there.
function namePart(t: string, at: number): { name: string; end: number } | null {
  const q = t[at];
  const close = q === "`" ? "`" : q === '"' ? '"' : q === "[" ? "]" : null;
  if (close) {
    let name = "";
    for (let i = at + 1; i < t.length; i++) {
      if (t[i] !== close) {
        name += t[i];
        continue;
      }
      if (t[i + 1] === close) {
        name += close;
        i++;
        continue;
      }
      return { name, end: i + 1 };
    }
    return null;
  }
  const m = /^[\w$]+/.exec(t.slice(at));
  return m ? { name: m[0], end: at + m[0].length } : null;
}

// A table name read whole: "table", "schema.table" or "db.table", with
// quoted parts that may hold dots. Null when none starts at `at`.
export function readTableRef(t: string, at: number): { ref: TableRef; end: number } | null {
  const first = namePart(t, at);
  if (!first) return null;
  const dot = /^\s*\.\s*/.exec(t.slice(first.end));
  if (dot) {
    const second = namePart(t, first.end + dot[0].length);
    if (second) return { ref: { schema: first.name, table: second.name }, end: second.end };
  }
  return { ref: { schema: null, table: first.name }, end: first.end };
}

export const shownName = (r: TableRef) => (r.schema === null ? r.table : `${r.schema}.${r.table}`);

const readOnly = (reason: string, hasJoin = false): Editability => ({
  editable: false,
  sourceTable: null,
  sourceTables: [],
  hasJoin,
  reason,
});

export function analyzeEditability(sql: string): Editability {
  const t = stripLeadingComments(sql);
  const u = t.toUpperCase();
  if (!u.startsWith("SELECT")) {
    if (startsWithWord(u, ["CREATE", "ALTER", "DROP", "TRUNCATE", "RENAME", "COMMENT"])) return readOnly("ddl");
    if (startsWithWord(u, ["SHOW", "DESCRIBE", "DESC", "EXPLAIN", "PRAGMA", "ANALYZE", "CHECK", "HELP"]))
      return readOnly("metadata");
    if (startsWithWord(u, ["INSERT", "UPDATE", "DELETE", "REPLACE", "MERGE", "CALL", "GRANT", "REVOKE", "SET"]))
      return readOnly("dml");
    if (u.startsWith("WITH")) return readOnly("cte");
    return readOnly("notSelect");
  }
  const tests: Array<[RegExp, string]> = [
    [/\bGROUP\s+BY\b/, "GROUP BY"],
    [/\bHAVING\b/, "HAVING"],
    [/\bSELECT\s+DISTINCT\b/, "DISTINCT"],
    [/\bUNION\b/, "UNION"],
    [/\bINTERSECT\b/, "INTERSECT"],
    [/\bEXCEPT\b/, "EXCEPT"],
  ];
  for (const [re, reason] of tests) if (re.test(u)) return readOnly(reason);
  const hasJoin = /\bJOIN\b/.test(u);
  const names: string[] = [];
  const refs: Record<string, TableRef> = {};
  const from = /\b(?:FROM|JOIN)\s+/gi;
  for (let m = from.exec(t); m; m = from.exec(t)) {
    if (t[from.lastIndex] === "(") return readOnly("subquery", hasJoin);
    const read = readTableRef(t, from.lastIndex);
    if (!read) continue;
    const name = shownName(read.ref);
    if (!names.includes(name)) names.push(name);
    refs[name] = read.ref;
  }
  if (names.length === 0) return readOnly("noFrom", hasJoin);
  return { editable: true, sourceTable: names[0], sourceTables: names, hasJoin, reason: "", refs };
}

// The text's reading corrected by what the server said of each column: the
// tables are those the columns come from, each named with its schema or
// database; a result none of whose columns comes from a table is read-only.
// `home` is the schema or database whose tables are shown by name alone (on
// SQLite only "main" is: a save cannot name an attached database).
export function withServerTables(info: Editability, tables: ColumnTables | undefined, dbType: string, home: string): Editability {
  if (!tables || !info.editable) return info;
  const names: string[] = [];
  const refs: Record<string, TableRef> = {};
  let attached = false;
  const columnSources = tables.map((o) => {
    if (!o) return null;
    const [schema, table, column] = o;
    if (dbType === "sqlite" && schema !== "main") attached = true;
    // The save names the schema or database the server said, also the
    // usual one: the connection's own may have been changed by the user.
    const ref: TableRef = { schema: dbType === "sqlite" ? null : schema, table };
    const name = schema === home || dbType === "sqlite" ? table : `${schema}.${table}`;
    if (!names.includes(name)) names.push(name);
    refs[name] = ref;
    return { name, column };
  });
  if (names.length === 0) return readOnly("noTable", info.hasJoin);
  if (attached) return readOnly("attached", info.hasJoin);
  return { ...info, sourceTable: names[0], sourceTables: names, hasJoin: info.hasJoin || names.length > 1, refs, columnSources };
}

const REASON_KEYS: Record<string, string> = {
  notSelect: "sqlRoNotSelect",
  ddl: "sqlRoDdl",
  dml: "sqlRoDml",
  metadata: "sqlRoMetadata",
  cte: "sqlRoCte",
  subquery: "sqlRoSubquery",
  noFrom: "sqlRoNoFrom",
  noTable: "sqlRoNoTable",
  attached: "sqlRoAttached",
  notListed: "sqlRoNotListed",
};

export function readOnlyReasonText(reason: string, texts: Texts): string {
  const key = REASON_KEYS[reason];
  return key ? textOrSelf(texts, key) : reason;
}

// Whether a result column may be edited in the chosen table. Where the
// server said where each column comes from, only a column of that table
// under its own name is.
export function cellEditable(
  gridEditable: boolean,
  hasJoin: boolean,
  tableColumns: string[] | undefined,
  column: string,
  source?: { table: string; from: { name: string; column: string } | null },
): boolean {
  if (!gridEditable) return false;
  if (source) return !!source.from && source.from.name === source.table && source.from.column === column;
  if (!hasJoin || !tableColumns) return true;
  const lc = column.toLowerCase();
  return tableColumns.some((c) => c.toLowerCase() === lc);
}

// An empty list is a read that found nothing (the table was being made
// again, or its columns could not be read): the columns are not known.
export function lookupColumns(schema: Record<string, string[]>, table: string): string[] | undefined {
  const lc = table.toLowerCase();
  const key = schema[table] ? table : Object.keys(schema).find((k) => k.toLowerCase() === lc);
  const cols = key ? schema[key] : undefined;
  return cols && cols.length > 0 ? cols : undefined;
}

// --- alias-aware completion -------------------------------------------------

export const ALIAS_STOP_WORDS = new Set(
  "WHERE ON SET INNER LEFT RIGHT FULL CROSS OUTER JOIN ORDER GROUP HAVING LIMIT UNION SELECT AND OR NOT IN IS BETWEEN LIKE CASE WHEN THEN ELSE END FROM AS INTO VALUES UPDATE DELETE INSERT".split(
    " ",
  ),
);

export function buildAliasMap(doc: string): Map<string, string> {
  const map = new Map<string, string>();
  const re = /\b(?:FROM|JOIN)\s+`?(\w+)`?(?:\s+(?:AS\s+)?`?(\w+)`?)?/gi;
  for (let m = re.exec(doc); m; m = re.exec(doc)) {
    const table = m[1];
    const alias = m[2];
    if (alias && !ALIAS_STOP_WORDS.has(alias.toUpperCase())) map.set(alias.toLowerCase(), table);
    map.set(table.toLowerCase(), table);
  }
  return map;
}

export interface ColumnOption {
  label: string;
  detail: string;
}
export interface AliasCompletion {
  from: number;
  options: ColumnOption[];
}

const CONTEXTS = [
  /\b(?:SELECT|WHERE|AND|OR|ON|HAVING|SET)\b[\w\s,.'`*()[\]=<>!]*$/,
  /\bORDER\s+BY\b[\w\s,`]*$/,
  /\bGROUP\s+BY\b[\w\s,`]*$/,
];

// Column completions at `pos` of `doc`; null when this source has none.
export function aliasColumnCompletion(
  doc: string,
  pos: number,
  explicit: boolean,
  schema: Record<string, string[]>,
): AliasCompletion | null {
  const before = doc.slice(0, pos);
  const map = buildAliasMap(doc);
  const dotted = /(\w+)\.(\w*)$/.exec(before);
  if (dotted) {
    const table = map.get(dotted[1].toLowerCase());
    if (!table) return null;
    const cols = lookupColumns(schema, table) ?? [];
    const prefix = dotted[2].toLowerCase();
    return {
      from: pos - dotted[2].length,
      options: cols.filter((c) => c.toLowerCase().startsWith(prefix)).map((c) => ({ label: c, detail: table })),
    };
  }
  if (map.size === 0) return null;
  const prefix = /\w*$/.exec(before)![0];
  if (!explicit) {
    if (!prefix) return null;
    const upper = before.toUpperCase();
    if (!CONTEXTS.some((re) => re.test(upper))) return null;
  }
  const seen = new Set<string>();
  const offered = new Set<string>();
  const options: ColumnOption[] = [];
  const lp = prefix.toLowerCase();
  for (const table of map.values()) {
    const key = table.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    for (const c of lookupColumns(schema, table) ?? []) {
      if (!c.toLowerCase().startsWith(lp) || offered.has(c)) continue;
      offered.add(c);
      options.push({ label: c, detail: table });
    }
  }
  return options.length ? { from: pos - prefix.length, options } : null;
}

// --- result grid ------------------------------------------------------------

export const ROW_HEIGHT = 26;
export const OVERSCAN = 20;
export const PAGE_SIZE = 500;

// `row` is the row's key: its position in the cached result.
export interface Edit {
  row: number;
  col: number;
  value: string | null;
}

// Records a committed cell input: empty means NULL, the loaded value again
// records nothing, the last edit of a cell wins.
export function commitEdit(edits: Edit[], row: number, col: number, input: string, loaded: string | null): Edit[] {
  const value = input === "" ? null : input;
  if (value === loaded) return edits;
  return [...edits.filter((e) => !(e.row === row && e.col === col)), { row, col, value }];
}

export interface RowSave {
  row: number;
  // The result columns the row is found by (those of `allColNames`).
  byCols: number[];
  allColNames: string[];
  originalValues: Array<string | null>;
  changedColNames: string[];
  newValues: Array<string | null>;
}

// One save per edited row, in order of its first edit; only the edit
// table's own columns take part, and a row without any is skipped.
// `rows` gives each edited row's loaded values by its key. A cell that
// shows a byte value by its size (`shownBySize`) holds no value to find the
// row by, so the row is found by its other cells.
export function buildRowSaves(
  edits: Edit[],
  columns: string[],
  rows: Readonly<Record<number, Array<string | null>>>,
  tableColumns: string[] | undefined,
  shownBySize: (row: number, col: number) => boolean = () => false,
): RowSave[] {
  const own: number[] = [];
  columns.forEach((c, i) => {
    if (!tableColumns || tableColumns.some((t) => t.toLowerCase() === c.toLowerCase())) own.push(i);
  });
  const order: number[] = [];
  for (const e of edits) if (!order.includes(e.row)) order.push(e.row);
  const saves: RowSave[] = [];
  for (const row of order) {
    const rowEdits = edits.filter((e) => e.row === row && own.includes(e.col));
    if (rowEdits.length === 0) continue;
    const by = own.filter((i) => !shownBySize(row, i));
    saves.push({
      row,
      byCols: by,
      allColNames: by.map((i) => columns[i]),
      originalValues: by.map((i) => rows[row][i]),
      changedColNames: rowEdits.map((e) => columns[e.col]),
      newValues: rowEdits.map((e) => e.value),
    });
  }
  return saves;
}

// Made on the first sort: the collation tables stay unloaded until then.
let collator: Intl.Collator | undefined;

// Order of loaded row indexes for a client sort; ties keep their order.
export function sortedOrder(rows: Array<Array<string | null>>, column: number | null, desc: boolean): number[] {
  const idx = rows.map((_, i) => i);
  if (column === null) return idx;
  const order = (collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: "base" }));
  idx.sort((a, b) => {
    const c = order.compare(rows[a][column] ?? "", rows[b][column] ?? "");
    return c !== 0 ? (desc ? -c : c) : a - b;
  });
  return idx;
}

export function collapseWhitespace(s: string): string {
  return s.replace(/\s+/g, " ").trim();
}

export function historyTime(at: number, now: Date = new Date()): string {
  const d = new Date(at);
  const p = (x: number) => String(x).padStart(2, "0");
  const time = `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  const today = d.toDateString() === now.toDateString();
  return today ? time : `${p(d.getDate())}.${p(d.getMonth() + 1)}. ${time}`;
}

// Order of completions of equal score: case-blind, punctuation before digits
// before letters, then lower case before upper, the order a collation gives
// ASCII names. Not localeCompare: its collator pulls about 1 MB of locale
// data into the window at the first completion. Letters outside ASCII come
// after the ASCII ones instead of beside their base letter.
const charClass = (c: number) => (c >= 97 && c <= 122 ? 3 : c >= 48 && c <= 57 ? 2 : c < 128 ? 1 : 4);
export function compareCompletionLabels(a: string, b: string): number {
  const x = a.toLowerCase(), y = b.toLowerCase();
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const c = x.charCodeAt(i), d = y.charCodeAt(i);
    if (c !== d) return charClass(c) - charClass(d) || c - d;
  }
  if (x.length !== y.length) return x.length - y.length;
  return a === b ? 0 : a > b ? -1 : 1;
}
