// Screen rules of the create-table dialog: the column rows and what each
// cell does to them, the type text split and joined, row selection, the
// column clipboard, the checks before Create and the command's columns.
import type { NewColumn } from "../api/tables";

export interface ColumnRow {
  id: string;
  name: string;
  col_type: string;
  nullable: boolean;
  primary_key: boolean;
  auto_increment: boolean;
  default_value: string;
  unique: boolean;
}

// One reading and writing of type texts for every editor.
export { composeColumnType, parseColumnType, TYPES_WITH_DECIMALS, TYPES_WITHOUT_LENGTH } from "../structure/columnTypes";
import { composeColumnType, parseColumnType, TYPES_WITH_DECIMALS, TYPES_WITHOUT_LENGTH } from "../structure/columnTypes";

export const ENGINES = ["InnoDB", "MyISAM", "MEMORY", "CSV", "ARCHIVE"];
export const CHARSETS = ["utf8mb4", "utf8", "latin1", "ascii"];

// Type names offered in the type field, per engine.
export function typeNames(dbType: string): string[] {
  const t = (dbType || "mysql").toLowerCase();
  if (t === "postgres" || t === "postgresql")
    return [
      "SMALLINT", "INTEGER", "BIGINT", "DECIMAL", "NUMERIC", "REAL", "DOUBLE PRECISION", "SERIAL", "BIGSERIAL", "SMALLSERIAL", "VARCHAR", "CHAR",
      "TEXT", "BYTEA", "DATE", "TIME", "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL", "BOOLEAN", "JSON", "JSONB", "UUID", "INET", "CIDR", "MACADDR",
      "XML", "BIT", "VARBIT", "MONEY", "OID",
    ];
  if (t === "sqlite") return ["INTEGER", "REAL", "NUMERIC", "TEXT", "BLOB"];
  return [
    "TINYINT", "SMALLINT", "MEDIUMINT", "INT", "BIGINT", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE", "VARCHAR", "CHAR", "TINYTEXT", "TEXT",
    "MEDIUMTEXT", "LONGTEXT", "BINARY", "VARBINARY", "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB", "DATE", "TIME", "DATETIME", "TIMESTAMP",
    "YEAR", "UUID", "INET4", "INET6", "BOOLEAN", "BIT", "JSON", "ENUM", "SET",
  ];
}

const uuid = (): string => crypto.randomUUID();

export const newRow = (id: string = uuid()): ColumnRow => ({
  id, name: "", col_type: "VARCHAR(255)", nullable: true, primary_key: false, auto_increment: false, default_value: "", unique: false,
});
// SQLite takes AUTOINCREMENT only on a column typed INTEGER, so its key
// column starts as one.
export const firstRow = (id: string = uuid(), dbType = "mysql"): ColumnRow => ({
  ...newRow(id), name: "id", col_type: dbType === "sqlite" ? "INTEGER" : "INT", nullable: false, primary_key: true, auto_increment: true,
});

const digits = (s: string) => s.replace(/\D/g, "");

export function setBase(row: ColumnRow, typed: string): ColumnRow {
  const { length, decimals } = parseColumnType(row.col_type);
  return { ...row, col_type: composeColumnType(typed.toUpperCase(), length, decimals) };
}
export function setLength(row: ColumnRow, typed: string): ColumnRow {
  const { base, decimals } = parseColumnType(row.col_type);
  return { ...row, col_type: composeColumnType(base, digits(typed), decimals) };
}
export function setDecimals(row: ColumnRow, typed: string): ColumnRow {
  const { base, length } = parseColumnType(row.col_type);
  return { ...row, col_type: composeColumnType(base, length, digits(typed)) };
}
// The length a row shows: empty while its base takes none.
export function lengthShown(row: ColumnRow) {
  const p = parseColumnType(row.col_type);
  return TYPES_WITHOUT_LENGTH.has(p.base) ? "" : p.length;
}
export const lengthEnabled = (row: ColumnRow) => !TYPES_WITHOUT_LENGTH.has(parseColumnType(row.col_type).base);
export const decimalsEnabled = (row: ColumnRow) => TYPES_WITH_DECIMALS.has(parseColumnType(row.col_type).base);

export const togglePk = (row: ColumnRow, on: boolean): ColumnRow =>
  on ? { ...row, primary_key: true, nullable: false } : { ...row, primary_key: false, auto_increment: false };

export const aiEnabled = (row: ColumnRow, dbType: string) => dbType === "sqlite" || row.primary_key;

export function moveRow(rows: ColumnRow[], i: number, dir: -1 | 1): ColumnRow[] {
  const j = i + dir;
  if (j < 0 || j >= rows.length) return rows;
  const next = [...rows];
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

export interface RowSelection {
  ids: string[];
  anchor: string | null;
}

export function clickSelect(rows: ColumnRow[], sel: RowSelection, id: string, mods: { shift: boolean; ctrl: boolean }): RowSelection {
  if (mods.shift && sel.anchor) {
    const a = rows.findIndex((r) => r.id === sel.anchor);
    const b = rows.findIndex((r) => r.id === id);
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      return { ids: rows.slice(lo, hi + 1).map((r) => r.id), anchor: sel.anchor };
    }
  }
  if (mods.ctrl) return { ids: sel.ids.includes(id) ? sel.ids.filter((x) => x !== id) : [...sel.ids, id], anchor: id };
  if (sel.ids.length === 1 && sel.ids[0] === id) return { ids: [], anchor: null };
  return { ids: [id], anchor: id };
}

export interface ClipColumn {
  name: string;
  col_type: string;
  nullable?: boolean;
  primary_key: boolean;
  default_value?: string;
  auto_increment: boolean;
  unique?: boolean;
}

export function copyColumns(rows: ColumnRow[], ids: string[]): ClipColumn[] {
  return rows
    .filter((r) => ids.includes(r.id))
    .map((r) => ({
      name: r.name,
      col_type: r.col_type,
      nullable: r.nullable,
      primary_key: false,
      auto_increment: false,
      unique: r.unique,
      ...(r.default_value ? { default_value: r.default_value } : {}),
    }));
}

export function pasteColumns(clip: ClipColumn[], id: () => string = uuid): ColumnRow[] {
  return clip.map((c) => ({
    id: id(),
    name: `${c.name}_copy`,
    col_type: c.col_type,
    nullable: c.nullable ?? true,
    primary_key: false,
    auto_increment: false,
    unique: false,
    default_value: c.default_value ?? "",
  }));
}

export function validate(database: string, table: string, rows: ColumnRow[]): string | null {
  if (!database) return "Odaberite bazu";
  if (!table.trim()) return "Unesite ime tabele";
  if (rows.some((r) => !r.name.trim())) return "Sve kolone moraju imati ime";
  return null;
}

export const isMysqlFamily = (dbType: string) => dbType === "mysql" || dbType === "mariadb";

export function createColumns(rows: ColumnRow[]): NewColumn[] {
  return rows.map((r) => ({
    name: r.name.trim(),
    col_type: r.col_type,
    nullable: r.nullable,
    primary_key: r.primary_key,
    auto_increment: r.auto_increment,
    default_value: r.default_value.trim() === "" ? null : r.default_value.trim(),
    unique: r.unique,
  }));
}

// The database kept after a new list arrives: the chosen one while listed,
// else the first.
export const keptDatabase = (chosen: string, names: string[]) => (names.includes(chosen) ? chosen : (names[0] ?? ""));
