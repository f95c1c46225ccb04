// Typed calls of the user and privilege commands of the MySQL family and
// PostgreSQL. Each rejects with the command's own error text.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface UserRecord {
  user: string;
  host: string;
  plugin: string;
}

export interface ScopePrivileges {
  user: string;
  host: string;
  privileges: string[];
}

export interface PrivilegeObjects {
  schema: string;
  tables: string[];
}

export interface PrivilegeChange {
  username: string;
  host: string;
  database: string | null;
  schema: string | null;
  table: string | null;
  grant: string[];
  revoke: string[];
  held: string[];
}

export const listUsers = (conn: Connection) => invoke<UserRecord[]>("list_users", { conn });

export const createUser = (conn: Connection, username: string, host: string, password: string) =>
  invoke<void>("create_user", { conn, username, host, password });

export const dropUser = (conn: Connection, username: string, host: string) => invoke<void>("drop_user", { conn, username, host });

export const listPrivilegeTypes = (level: string, engine: string) => invoke<string[]>("list_privilege_types", { level, engine });

export const getScopePrivileges = (conn: Connection, database: string | null, schema: string | null, table: string | null) =>
  invoke<ScopePrivileges[]>("get_scope_privileges", { conn, database, schema, table });

export const listPrivilegeObjects = (conn: Connection, database: string) => invoke<PrivilegeObjects[]>("list_privilege_objects", { conn, database });

export const previewPrivilegeSql = (changes: PrivilegeChange[], engine: string) => invoke<string[]>("preview_privilege_sql", { changes, engine });

export const applyPrivilegeChanges = (conn: Connection, changes: PrivilegeChange[]) => invoke<number>("apply_privilege_changes", { conn, changes });
