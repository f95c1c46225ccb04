// The import wizard's decisions: column types guessed from the preview,
// values normalised before they are sent, names made safe, and the one
// `import_rows` request built from the wizard's state.
import type { Cell, ImportRequest } from "../api/importer";
import type { DateOrder } from "./parse";

export type Engine = string;

export interface GuessFormat {
  decimal_sep: string;
  date_delim: string;
  time_delim: string;
}

const INTEGER = /^-?\d{1,18}$/;
const ISO_DATE = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2})?)?$/;
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function decimalPattern(sep: string): RegExp {
  return new RegExp(`^-?\\d{1,15}${escape(sep)}\\d+$`);
}

// a dd b dd c, then optionally T or a blank and the time.
function customDatePattern(dd: string, td: string): RegExp {
  const d = escape(dd);
  const t = escape(td);
  return new RegExp(`^(\\d{1,4})${d}(\\d{1,2})${d}(\\d{1,4})(?:[T ](\\d{1,2})${t}(\\d{2})(?:${t}(\\d{2}))?)?$`);
}

const hasTime = (v: string) => /[T ]\d/.test(v);

export function guessColumnType(values: Cell[], engine: Engine, f: GuessFormat): string {
  const g = new ColumnGuess(f);
  for (const v of values) g.add(v);
  return g.type(engine);
}

// A column's type guessed from its values as they are read, widened by each
// value that does not fit what was seen before.
export class ColumnGuess {
  private readonly dec: RegExp;
  private readonly custom: RegExp | null;
  private seen = 0;
  private longest = 0;
  private allInt = true;
  private allNum = true;
  private allDate = true;
  private anyTime = false;
  private P = 0;
  private S = 0;

  constructor(private readonly f: GuessFormat) {
    this.dec = decimalPattern(f.decimal_sep);
    this.custom = f.date_delim !== "" ? customDatePattern(f.date_delim, f.time_delim) : null;
  }

  add(value: Cell) {
    if (value === null || value.trim() === "") return;
    const v = value.trim();
    this.seen++;
    this.longest = Math.max(this.longest, v.length);
    if (!this.allNum && !this.allDate) return;
    const isInt = INTEGER.test(v);
    const isDec = !isInt && this.dec.test(v);
    if (!isInt) this.allInt = false;
    if (!isInt && !isDec) this.allNum = false;
    if (isInt || isDec) {
      const digits = v.replace(/^-/, "");
      const cut = isDec ? digits.indexOf(this.f.decimal_sep) : digits.length;
      this.P = Math.max(this.P, cut);
      if (isDec) this.S = Math.max(this.S, digits.length - cut - this.f.decimal_sep.length);
    }
    if (!this.allDate) return;
    const isDate = (this.custom !== null && this.custom.test(v)) || ISO_DATE.test(v);
    if (!isDate) this.allDate = false;
    else if (hasTime(v)) this.anyTime = true;
  }

  type(engine: Engine): string {
    const sqlite = engine === "sqlite";
    const pg = engine === "postgres";
    if (this.seen === 0) return sqlite ? "TEXT" : "VARCHAR(255)";
    const { P, S } = this;
    if (this.allInt) {
      if (sqlite) return "INTEGER";
      if (pg) return P > 9 ? "BIGINT" : "INTEGER";
      return P > 9 ? "BIGINT" : "INT";
    }
    if (this.allNum) {
      if (sqlite) return "REAL";
      const p = Math.min(P + S, 38);
      const s = Math.min(S, 30);
      return `${pg ? "NUMERIC" : "DECIMAL"}(${p},${s})`;
    }
    if (this.allDate) {
      if (sqlite) return "TEXT";
      if (this.anyTime) return pg ? "TIMESTAMP" : "DATETIME";
      return "DATE";
    }
    return sqlite || this.longest > 255 ? "TEXT" : "VARCHAR(255)";
  }
}

export interface NormalizeFormat extends GuessFormat {
  date_order: DateOrder;
}

export function shouldNormalize(fileType: string, f: NormalizeFormat): boolean {
  return (fileType === "txt" || fileType === "xlsx") && (f.decimal_sep === "," || f.date_delim !== "");
}

const pad = (n: string, w: number) => n.padStart(w, "0");

// What a column's type lets the wizard convert: numbers get the decimal
// point, dates and times the ISO form; every other column keeps the file's
// text as it stands.
export type ValueKind = "number" | "date" | "text";

export function valueKindOf(colType: string): ValueKind {
  const t = colType.trim().toLowerCase();
  if (/^((tiny|small|medium|big)?int(eger)?\d*|(big|small)?serial\d*|decimal|numeric|number|dec|real|float\d*|double|money|smallmoney)\b/.test(t)) return "number";
  if (/^(date|datetime\d*|smalldatetime|datetimeoffset|timestamp(tz)?|time(tz)?|year)\b/.test(t)) return "date";
  return "text";
}

export function normalizeImportValue(v: Cell, f: NormalizeFormat, kind: ValueKind): Cell {
  if (v === null || kind === "text") return v;
  const t = v.trim();
  if (kind === "number") return f.decimal_sep === "," && /^-?\d{1,15},\d+$/.test(t) ? t.replace(",", ".") : v;
  if (f.date_delim === "") return v;
  const out = v;
  const m = customDatePattern(f.date_delim, f.time_delim || ":").exec(out.trim());
  if (!m) return out;
  const [a, b, c] = [m[1], m[2], m[3]];
  const order: Record<DateOrder, [string, string, string]> = {
    dmy: [c, b, a],
    mdy: [c, a, b],
    ymd: [a, b, c],
    ydm: [a, c, b],
    dym: [b, c, a],
    myd: [b, a, c],
  };
  const [y, mo, d] = order[f.date_order];
  let year = Number(y);
  if (year < 100) year += 2000;
  let text = `${pad(String(year), 4)}-${pad(mo, 2)}-${pad(d, 2)}`;
  if (m[4] !== undefined) text += ` ${pad(m[4], 2)}:${pad(m[5], 2)}:${pad(m[6] ?? "00", 2)}`;
  return text;
}

export function sanitizeColumnName(name: string): string {
  const s = name.replace(/[^A-Za-z0-9_]/g, "_").replace(/^_+|_+$/g, "");
  return s === "" ? "col" : s;
}

// The proposed table: the file name without its last extension.
export function tableNameFromFile(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const base = (dot >= 0 ? fileName.slice(0, dot) : fileName).replace(/[^A-Za-z0-9_]/g, "_");
  return base === "" ? "import_table" : base;
}

export type FileType = "txt" | "json" | "xml" | "xlsx";

export function fileTypeOf(fileName: string): FileType {
  const dot = fileName.lastIndexOf(".");
  const ext = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : "";
  if (ext === "xlsx" || ext === "xls") return "xlsx";
  if (ext === "json") return "json";
  if (ext === "xml") return "xml";
  return "txt";
}

export interface NewField {
  id: string;
  source_index: number | null;
  include: boolean;
  name: string;
  col_type: string;
  nullable: boolean;
  primary_key: boolean;
  auto_increment: boolean;
  default_value: string;
  unique: boolean;
}

export interface MappingEntry {
  source_index: number | null;
  target_name: string;
}

export function initialMapping(headers: string[]): MappingEntry[] {
  return headers.map((h, i) => ({ source_index: i, target_name: h }));
}

export function initialFields(
  headers: string[],
  rows: Cell[][],
  engine: Engine,
  f: GuessFormat,
  newId: () => string,
): NewField[] {
  return headers.map((h, i) => ({
    id: newId(),
    source_index: i,
    include: true,
    name: sanitizeColumnName(h),
    col_type: guessColumnType(
      rows.map((r) => r[i] ?? null),
      engine,
      f,
    ),
    nullable: true,
    primary_key: false,
    auto_increment: false,
    default_value: "",
    unique: false,
  }));
}

export function manualField(engine: Engine, newId: () => string): NewField {
  return {
    id: newId(),
    source_index: null,
    include: true,
    name: "",
    col_type: engine === "sqlite" ? "INTEGER" : "INT",
    nullable: true,
    primary_key: false,
    auto_increment: false,
    default_value: "",
    unique: false,
  };
}

export const isActive = (f: NewField) => f.source_index === null || f.include;

// The flag changes one click makes, with the rules that tie them together.
export function setPrimaryKey(f: NewField, on: boolean): NewField {
  return on ? { ...f, primary_key: true, nullable: false } : { ...f, primary_key: false, auto_increment: false };
}

export interface FieldGates {
  autoIncrement: boolean;
  nullableAndUnique: boolean;
  defaultValue: boolean;
}

export function fieldGates(f: NewField, engine: Engine): FieldGates {
  return {
    autoIncrement: engine === "sqlite" || f.primary_key,
    nullableAndUnique: !f.primary_key,
    defaultValue: !f.auto_increment,
  };
}

export interface RequestError {
  error: string;
  params?: Record<string, string>;
}

// Either the request or the error key the result shows instead. `normalize`
// gets each value with the type of the column it goes to (empty when the
// type is unknown). The readers give rows as wide as their header; a row
// that lacks a mapped field is refused, never padded with NULL.
export function buildImportRequest(
  mode: "new" | "existing",
  fields: NewField[],
  mapping: MappingEntry[],
  rows: Cell[][],
  normalize: (v: Cell, colType: string) => Cell,
  targetTypes: Record<string, string> = {},
): ImportRequest | RequestError {
  const pick = (sources: number[], types: string[]): Cell[][] | RequestError => {
    const need = Math.max(0, ...sources.map((s) => s + 1));
    const bad = rows.findIndex((r) => r.length < need);
    if (bad >= 0) return { error: "impErrFieldCount", params: { line: String(bad + 1), found: String(rows[bad].length), expected: String(need) } };
    return rows.map((r) => sources.map((s, i) => normalize(r[s], types[i])));
  };
  if (mode === "new") {
    const active = fields.filter(isActive);
    if (active.length === 0) return { error: "impErrNoFields" };
    if (active.some((f) => f.name.trim() === "")) return { error: "impErrFieldNames" };
    const sourced = active.filter((f) => f.source_index !== null);
    const picked = pick(
      sourced.map((f) => f.source_index as number),
      sourced.map((f) => f.col_type),
    );
    if (!Array.isArray(picked)) return picked;
    return {
      columns: sourced.map((f) => f.name.trim()),
      rows: picked,
      createTable: true,
      newColumns: active.map((f) => ({
        name: f.name.trim(),
        col_type: f.col_type,
        nullable: f.nullable,
        primary_key: f.primary_key,
        auto_increment: f.auto_increment,
        default_value: f.default_value.trim() === "" ? null : f.default_value.trim(),
        unique: f.unique,
      })),
    };
  }
  const used = mapping.filter((m) => m.source_index !== null && m.target_name !== "");
  const picked = pick(
    used.map((m) => m.source_index as number),
    used.map((m) => targetTypes[m.target_name] ?? ""),
  );
  if (!Array.isArray(picked)) return picked;
  return {
    columns: used.map((m) => m.target_name),
    rows: picked,
    createTable: false,
    newColumns: null,
  };
}

// "Example: " line of the date format: 31, 12 and 2025 in the chosen order.
export function dateExample(order: DateOrder, dateDelim: string, timeDelim: string): string {
  const parts: Record<string, string> = { d: "31", m: "12", y: "2025" };
  const dd = dateDelim || "/";
  const td = timeDelim || ":";
  return `${order.split("").map((c) => parts[c]).join(dd)} 14${td}30${td}00`;
}
