// Typed calls behind the database properties and rename dialogs: a
// database's character set and collation and their change, the rename plan
// and the rename itself.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface DatabaseProperties {
  name: string;
  charset: string;
  collation: string;
  editable: boolean;
  tables: { name: string; collation: string; column_collations: string[] }[];
}

export const getDatabaseProperties = (conn: Connection, database: string) =>
  invoke<DatabaseProperties>("get_database_properties", { conn, database });

export const alterDatabaseCharset = (conn: Connection, database: string, charset: string, collation: string) =>
  invoke<void>("alter_database_charset", { conn, database, charset, collation });

export const convertTableCharset = (conn: Connection, database: string, table: string, charset: string, collation: string) =>
  invoke<void>("convert_table_charset", { conn, database, table, charset, collation });

export interface RenamePlan {
  supported: boolean;
  native: boolean;
  tables: string[];
  views: string[];
  triggers: string[];
  routines: string[];
  events: string[];
  grant_accounts: string[];
  grants_unreadable: boolean;
  active_sessions: number | null;
}

export interface RenameStep {
  kind: string;
  name: string;
  status: string;
  message: string;
  code?: string;
}

export interface RenameResult {
  steps: RenameStep[];
  renamed: boolean;
  old_dropped: boolean;
  backup_path?: string;
  tasks_updated: number;
  connection_updated: boolean;
  queries_folder_moved: boolean;
}

export interface RenameProgress {
  done: number;
  total: number;
  step?: string;
}

export const renameDatabasePlan = (conn: Connection, database: string) =>
  invoke<RenamePlan>("rename_database_plan", { conn, database });

// Emits `rename_db_progress` while it runs.
export const renameDatabase = (conn: Connection, oldName: string, newName: string, force: boolean) =>
  invoke<RenameResult>("rename_database", { conn, oldName, newName, force });
