// Typed calls of the SQL dump commands. The dump of a database and the
// export of several tables answer how many tables were written, the export
// of one table its path; the exports of tables add the warnings of their
// read (rows read over the HTTP tunnel in pages by their place).
import { invoke } from "../ipc";
import type { Connection } from "./connections";

// `schema` (PostgreSQL): the one schema to dump, in place of the connection's own.
export const dumpDatabase = (conn: Connection, database: string, path: string, includeData: boolean, schema?: string) =>
  invoke<number>("dump_database", { conn, database, path, includeData, ...(schema ? { schema } : {}) });

export interface TableSqlExported {
  path: string;
  warnings?: string[];
}

export interface TablesSqlExported {
  tables: number;
  warnings?: string[];
}

export const exportTableSql = (conn: Connection, database: string, table: string, path: string, includeData: boolean) =>
  invoke<TableSqlExported>("export_table_sql", { conn, database, table, path, includeData });

export const exportTablesSql = (conn: Connection, database: string, tables: string[], path: string, includeData: boolean) =>
  invoke<TablesSqlExported>("export_tables_sql", { conn, database, tables, path, includeData });

// The warnings an export answered, each once in its order; none for an
// answer that carries none (a number, nothing).
export function exportWarnings(answer: unknown): string[] {
  if (answer === null || typeof answer !== "object") return [];
  const said = (answer as { warnings?: unknown }).warnings;
  return Array.isArray(said) ? [...new Set(said.filter((w): w is string => typeof w === "string"))] : [];
}

// Exports of grid views, given rows and cached query results; each answers
// the number of rows written, a table view's with what the user must know of
// them (rows read over the HTTP tunnel in pages by their place).
export interface ExportOptions {
  format: string;
  delimiter: string;
  quoteChar: string;
  includeHeaders: boolean;
  nullValue: string;
  encoding: string;
  rowDelimiter: string;
  sqlTable?: string;
  includeDdl: boolean;
}

export interface ExportFilter {
  conditions: Array<{ column: string; op: string; value?: string }>;
  search?: string;
}

export const exportTableView = (a: {
  conn: Connection;
  database: string;
  table: string;
  filter?: unknown;
  sort?: unknown;
  columns?: string[] | null;
  path: string;
  options: ExportOptions;
}) => invoke<ViewExported>("export_table_view", { ...a });

export interface ViewExported {
  rows: number;
  warnings?: string[];
}

// The cells of given rows that show a byte value by its size, as
// [row, column, bytes]; any other cell is data, whatever it reads.
export type ByteMarks = Array<[number, number, number]>;

export const exportRows = (a: {
  columns: string[];
  columnTypes: string[];
  rows: Array<Array<string | null>>;
  binaryCells?: ByteMarks;
  path: string;
  options: ExportOptions;
  dbType: string | null;
  table: string | null;
}) => invoke<number>("export_rows", { ...a });

export const exportQueryFromCache = (a: { queryId: string; path: string; options: ExportOptions; sort: { column: number; desc: boolean } | null; dbType: string | null }) =>
  invoke<number>("export_query_from_cache", { ...a });

export const getDownloadsDir = () => invoke<string>("get_downloads_dir");

export type ExportCommand = "export_table_sql" | "export_table_view" | "export_rows" | "export_query_from_cache";

// The export dialog picks one of these by its source; the SQL export of a
// table answers its path and warnings, a table view's export its rows and
// warnings, the others the rows written.
export type ExportAnswer = number | ViewExported | TableSqlExported | null;
export const runExport = (cmd: ExportCommand, args: Record<string, unknown>) => invoke<ExportAnswer>(cmd, args);
