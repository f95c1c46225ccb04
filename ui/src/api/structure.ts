// Typed calls the table structure and trigger editors make: full column and
// index records, trigger lists, and the column, key and index changes of an
// existing table. Each rejects with the command's own error text.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

// A column as the structure commands read and write it.
export interface ColumnRecord {
  name: string;
  col_type: string;
  nullable: boolean;
  primary_key: boolean;
  default_value?: string | null;
  comment?: string | null;
  auto_increment?: boolean;
  collation?: string | null;
  on_update?: string | null;
  extra?: string | null;
  domain?: string | null;
}

export interface IndexRecord {
  name: string;
  columns: string[];
  unique: boolean;
  index_type: string;
}

export interface TriggerInfo {
  name: string;
  table: string;
  timing: string;
  events: string[];
}

export const listColumnRecords = (conn: Connection, database: string, table: string) =>
  invoke<ColumnRecord[]>("list_columns", { conn, database, table });

export const listIndexes = (conn: Connection, database: string, table: string) => invoke<IndexRecord[]>("list_indexes", { conn, database, table });

export const listTriggerInfo = (conn: Connection, database: string, table: string | null) =>
  invoke<TriggerInfo[]>("list_trigger_info", { conn, database, table });

// One column, key or drop command of a save, with its own arguments.
export const runAlterCommand = (command: string, conn: Connection, database: string, table: string, args: Record<string, unknown>) =>
  invoke<void>(command, { conn, database, table, ...args });

export const createIndex = (conn: Connection, database: string, table: string, name: string, columns: string[], unique: boolean) =>
  invoke<void>("create_index", { conn, database, table, name, columns, unique });

export const dropIndex = (conn: Connection, database: string, table: string, name: string) => invoke<void>("drop_index", { conn, database, table, name });

// The server's version text; callers treat a failure as an unknown version.
export const getServerVersion = (conn: Connection) => invoke<string>("get_server_version", { conn });
