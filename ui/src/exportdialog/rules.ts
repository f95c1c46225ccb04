// Screen rules of the export dialog: formats and encodings, the proposed
// file path, what a format change does to the path and the delimiter, the
// options record, and which back-end command a source goes to with what.
import { type ByteMarks, exportWarnings, type ExportAnswer, type ExportCommand, type ExportOptions } from "../api/export";
import type { Connection } from "../store/types";
import { textOrSelf, type TextKey } from "../texts";

export const EXPORT_FORMATS = ["csv", "txt", "json", "xlsx", "ods", "xml", "sql"] as const;
export type ExportFormat = (typeof EXPORT_FORMATS)[number];
export const EXPORT_EXTENSIONS: Record<ExportFormat, string> = Object.fromEntries(EXPORT_FORMATS.map((f) => [f, `.${f}`])) as Record<ExportFormat, string>;

// Value, then the label: a text key where the label has words, else the
// label itself.
export const EXPORT_ENCODINGS: Array<[string, TextKey | string]> = [
  ["utf-8", "UTF-8"],
  ["utf-8-bom", "exEncUtf8Bom"],
  ["utf-16le", "exEncUtf16"],
  ["windows-1252", "exEncWin1252"],
  ["iso-8859-1", "ISO-8859-1 (Latin-1)"],
  ["iso-8859-2", "ISO-8859-2 (Latin-2 / CE)"],
];

export const encodingLabel = textOrSelf;

export interface GridFilterLike {
  conditions: Array<{ column: string; op: string; value?: string }>;
  search?: string;
}

export type ExportSource =
  | { kind: "table" }
  | {
      kind: "tableView";
      filter?: GridFilterLike;
      sort?: { column: string; desc: boolean };
      filterLabel: string;
      rowsTotal: number;
      allColumns: string[];
      visibleColumns: string[];
      columnTypes: string[];
      selectedRows?: Array<Array<string | null>>;
      // The byte cells of the grid's rows by row (ByteSizes): what a
      // selected row's cells show by their size.
      byteSizes?: { get(row: Array<string | null>): ReadonlyMap<number, number> | undefined };
    }
  | {
      kind: "query";
      result: {
        columns: string[];
        column_types: string[];
        rows: Array<Array<string | null>>;
        rows_total: number;
        query_id?: string | null;
        binary_cells?: ByteMarks;
      };
      sql: string;
      sort?: { column: number; desc: boolean } | null;
      sqlTable?: string | null;
    };

type TableViewSource = Extract<ExportSource, { kind: "tableView" }>;

export type FieldDelim = "," | ";" | "tab" | "|" | "custom";
export type RowDelim = "crlf" | "lf" | "cr" | "custom";

export interface ExportState {
  format: ExportFormat;
  path: string;
  delim: FieldDelim;
  customDelim: string;
  rowDelim: RowDelim;
  customRowDelim: string;
  encoding: string;
  quoteChar: string;
  includeHeaders: boolean;
  nullValue: string;
  includeData: boolean;
  includeDdl: boolean;
  sqlTable: string;
  scope: "selected" | "filtered";
  onlyVisible: boolean;
}

export function initialState(source: ExportSource, table: string): ExportState {
  return {
    format: "csv",
    path: "",
    delim: ",",
    customDelim: "",
    rowDelim: "crlf",
    customRowDelim: "",
    encoding: "utf-8",
    quoteChar: '"',
    includeHeaders: true,
    nullValue: "",
    includeData: true,
    includeDdl: false,
    sqlTable: source.kind === "query" ? (source.sqlTable ?? "query_result") : table,
    scope: source.kind === "tableView" && (source.selectedRows?.length ?? 0) > 0 ? "selected" : "filtered",
    onlyVisible: true,
  };
}

const two = (n: number) => String(n).padStart(2, "0");

// Taken in UTC, so near midnight the date may differ from the local one.
export function proposedPath(dir: string, source: ExportSource, table: string, format: ExportFormat, now: Date): string {
  const date = `${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())}`;
  const stamp = source.kind === "query" ? `${date}_${two(now.getUTCHours())}${two(now.getUTCMinutes())}` : date;
  const base = source.kind === "query" ? "query" : table;
  const folder = dir.endsWith("/") ? dir.slice(0, -1) : dir;
  return `${folder}/${base}_${stamp}${EXPORT_EXTENSIONS[format]}`;
}

export function withExtension(path: string, format: ExportFormat): string {
  const lower = path.toLowerCase();
  const old = EXPORT_FORMATS.map((f) => EXPORT_EXTENSIONS[f]).find((ext) => lower.endsWith(ext));
  return (old ? path.slice(0, -old.length) : path) + EXPORT_EXTENSIONS[format];
}

export function changeFormat(s: ExportState, format: ExportFormat): ExportState {
  let delim = s.delim;
  if (format === "txt" && delim === ",") delim = "tab";
  if (format === "csv" && delim === "tab") delim = ",";
  return { ...s, format, delim, path: s.path ? withExtension(s.path, format) : s.path };
}

export function exportOptions(s: ExportState): ExportOptions {
  const delimiter = s.delim === "custom" ? s.customDelim : s.delim === "tab" ? "\t" : s.delim;
  const rowDelimiter = s.rowDelim === "crlf" ? "\r\n" : s.rowDelim === "cr" ? "\r" : s.rowDelim === "custom" ? s.customRowDelim : "\n";
  const sqlTable = s.sqlTable.trim();
  return {
    format: s.format,
    delimiter,
    quoteChar: s.quoteChar,
    includeHeaders: s.includeHeaders,
    nullValue: s.nullValue,
    encoding: s.encoding,
    rowDelimiter,
    ...(sqlTable ? { sqlTable } : {}),
    includeDdl: s.includeDdl,
  };
}

export type ExportCall = { cmd: ExportCommand; args: Record<string, unknown> } | { error: "exConnNotFound" };

// The command that fits the source, with its arguments.
export function exportCall(source: ExportSource, s: ExportState, conn: Connection | undefined, database: string, table: string): ExportCall {
  const path = s.path;
  const options = exportOptions(s);
  if (source.kind === "query") {
    const dbType = conn?.db_type ?? null;
    if (source.result.query_id)
      return { cmd: "export_query_from_cache", args: { queryId: source.result.query_id, path, options, sort: source.sort ?? null, dbType } };
    // The answer's rows carry its marks (none: no cell shows a size).
    const binaryCells = source.result.binary_cells ?? [];
    return {
      cmd: "export_rows",
      args: { columns: source.result.columns, columnTypes: source.result.column_types, rows: source.result.rows, binaryCells, path, options, dbType, table: null },
    };
  }
  if (!conn) return { error: "exConnNotFound" };
  if (source.kind === "table") {
    if (s.format === "sql") return { cmd: "export_table_sql", args: { conn, database, table, path, includeData: s.includeData } };
    return { cmd: "export_table_view", args: { conn, database, table, path, options } };
  }
  const chosen = s.onlyVisible ? source.visibleColumns : source.allColumns;
  if (s.scope === "selected" && source.selectedRows && source.selectedRows.length > 0) {
    const at = chosen.map((c) => source.allColumns.indexOf(c));
    const sizes = source.byteSizes;
    return {
      cmd: "export_rows",
      args: {
        columns: chosen,
        columnTypes: at.map((i) => (i >= 0 ? (source.columnTypes[i] ?? "") : "")),
        rows: source.selectedRows.map((row) => at.map((i) => (i >= 0 ? (row[i] ?? null) : null))),
        // A grid that holds no marks sends none: the back end then reads a
        // byte column's size text as it did.
        ...(sizes ? { binaryCells: chosenMarks(source.selectedRows, at, sizes) } : {}),
        path,
        options,
        dbType: conn.db_type,
        table,
      },
    };
  }
  const someHidden = source.visibleColumns.length < source.allColumns.length;
  return {
    cmd: "export_table_view",
    args: { conn, database, table, filter: source.filter ?? null, sort: source.sort ?? null, columns: s.onlyVisible && someHidden ? chosen : null, path, options },
  };
}

// The marks of rows cut to the chosen columns (`at`: each one's place in
// the row), as [row, column, bytes] of the rows sent.
function chosenMarks(rows: Array<Array<string | null>>, at: number[], sizes: NonNullable<TableViewSource["byteSizes"]>): ByteMarks {
  const marks: ByteMarks = [];
  rows.forEach((row, r) => {
    const cells = sizes.get(row);
    if (cells) at.forEach((i, c) => cells.has(i) && marks.push([r, c, cells.get(i)!]));
  });
  return marks;
}

// What an export's answer says: the rows written (none for the SQL export
// of a table, which answers its path) and the back end's warnings, each
// once in its order.
export function exportOutcome(answer: ExportAnswer): { rows: number | null; warnings: string[] } {
  if (typeof answer === "number") return { rows: answer, warnings: [] };
  const rows = answer !== null && typeof answer === "object" && "rows" in answer && typeof answer.rows === "number" ? answer.rows : null;
  return { rows, warnings: exportWarnings(answer) };
}

export function knownRowCount(source: ExportSource, s: ExportState): number | null {
  if (source.kind === "query") return source.result.rows_total;
  if (source.kind === "tableView") return s.scope === "selected" && source.selectedRows?.length ? source.selectedRows.length : source.rowsTotal;
  return null;
}

export const delimLabel = (s: ExportState) => (s.delim === "tab" ? "Tab" : s.delim === "custom" ? s.customDelim : s.delim);
