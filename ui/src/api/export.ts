// Typed calls of the SQL dump commands. The dumps of several tables answer
// how many tables were written.
import { invoke } from "../ipc";
import type { Connection } from "../store/types";

export const dumpDatabase = (conn: Connection, database: string, path: string, includeData: boolean) =>
  invoke<number>("dump_database", { conn, database, path, includeData });

export const exportTableSql = (conn: Connection, database: string, table: string, path: string, includeData: boolean) =>
  invoke<void>("export_table_sql", { conn, database, table, path, includeData });

export const exportTablesSql = (conn: Connection, database: string, tables: string[], path: string, includeData: boolean) =>
  invoke<number>("export_tables_sql", { conn, database, tables, path, includeData });
