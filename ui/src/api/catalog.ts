// Typed calls of the catalog commands: names of databases and their objects,
// columns, row counts and server character sets. Any screen may call them;
// each rejects with the command's own error text.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface ColumnInfo {
  name: string;
  col_type: string;
  primary_key: boolean;
  nullable?: boolean;
}

export interface RoutineName {
  name: string;
  kind: string;
}

export interface ServerCharset {
  charset: string;
  description?: string;
  default_collation?: string;
  collations?: string[];
}

export const listDatabases = (conn: Connection) => invoke<string[]>("list_databases", { conn });

export const listTables = (conn: Connection, database: string) => invoke<string[]>("list_tables", { conn, database });

export const listViews = (conn: Connection, database: string) => invoke<string[]>("list_views", { conn, database });

export const listFunctions = (conn: Connection, database: string) => invoke<RoutineName[]>("list_functions", { conn, database });

export const listSequences = (conn: Connection, database: string) => invoke<string[]>("list_sequences", { conn, database });

export const listColumns = (conn: Connection, database: string, table: string) =>
  invoke<ColumnInfo[]>("list_columns", { conn, database, table });

// Row counts of many tables in one round, keyed by table name.
export const getTableRowCounts = (conn: Connection, database: string, tables: string[]) =>
  invoke<Record<string, number>>("get_table_row_counts", { conn, database, tables });

export const countTableRows = (conn: Connection, database: string, table: string) =>
  invoke<number>("count_table_rows", { conn, database, table });

// A table name in `database` that is free, derived from `baseName`.
export const findPasteName = (conn: Connection, database: string, baseName: string) =>
  invoke<string>("find_paste_name", { conn, database, baseName });

// The server's default character set and every set it offers.
export const getServerCharsets = (conn: Connection) => invoke<[string, ServerCharset[]]>("get_server_charsets", { conn });

export interface ForeignKeyInfo {
  constraint_name: string;
  table_name: string;
  column_name: string;
  referenced_table: string;
  referenced_column: string;
}

export const getForeignKeys = (conn: Connection, database: string) =>
  invoke<ForeignKeyInfo[]>("get_foreign_keys", { conn, database });
