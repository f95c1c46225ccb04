// Typed calls of the schema commands: create, rename, copy and drop
// databases, tables, views and sequences, and read their DDL.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface NewDatabase {
  name: string;
  charset?: string;
  collation?: string;
}

export const createDatabase = (conn: Connection, db: NewDatabase) => invoke<void>("create_database", { conn, ...db });

export const dropDatabase = (conn: Connection, name: string) => invoke<void>("drop_database", { conn, name });

export const renameTable = (conn: Connection, database: string, oldName: string, newName: string) =>
  invoke<void>("rename_table", { conn, database, oldName, newName });

export const duplicateTable = (conn: Connection, database: string, table: string) =>
  invoke<void>("duplicate_table", { conn, database, table });

export const dropTables = (conn: Connection, database: string, tables: string[]) =>
  invoke<void>("drop_tables", { conn, database, tables });

// The rows the copy wrote, and what the window must say of them.
export interface CopiedTable {
  rows: number;
  warnings?: string[];
}

export const copyTableToDb = (conn: Connection, srcDb: string, srcTable: string, dstDb: string, dstTable: string) =>
  invoke<CopiedTable>("copy_table_to_db", { conn, srcDb, srcTable, dstDb, dstTable });

export const getTableDdl = (conn: Connection, database: string, table: string) =>
  invoke<string>("get_table_ddl", { conn, database, table });

export const getViewDdl = (conn: Connection, database: string, view: string) => invoke<string>("get_view_ddl", { conn, database, view });

export const dropView = (conn: Connection, database: string, view: string) => invoke<void>("drop_view", { conn, database, view });

export const duplicateView = (conn: Connection, database: string, view: string) =>
  invoke<void>("duplicate_view", { conn, database, view });

export const getSequenceDdl = (conn: Connection, database: string, sequence: string) =>
  invoke<string>("get_sequence_ddl", { conn, database, sequence });

export const dropSequence = (conn: Connection, database: string, sequence: string) =>
  invoke<void>("drop_sequence", { conn, database, sequence });

export const getTriggerDdl = (conn: Connection, database: string, trigger: string) =>
  invoke<string>("get_trigger_ddl", { conn, database, trigger });

export const dropTrigger = (conn: Connection, database: string, trigger: string) => invoke<void>("drop_trigger", { conn, database, trigger });

export const getFunctionDdl = (conn: Connection, database: string, name: string, kind: string) =>
  invoke<string>("get_function_ddl", { conn, database, name, kind });

export const createView = (conn: Connection, database: string, ddl: string) => invoke<void>("create_view", { conn, database, ddl });
