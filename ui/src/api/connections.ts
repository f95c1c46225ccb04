// Typed calls of the connection commands: the stored profiles, their export
// file, connection tests and the purge of local data.
import { invoke } from "../ipc";

// The profile as load_connections answers it; the page only reads the
// fields it names here.
export interface Connection {
  id: string;
  name: string;
  db_type: string;
  host: string;
  port: number;
  username: string;
  password?: string;
  database?: string | null;
  color?: string | null;
  [field: string]: unknown;
}

// A profile still being edited: the back-end checks the fields it needs.
export type ConnectionDraft = Partial<Connection> & { id: string };

export const loadConnections = () => invoke<Connection[]>("load_connections");

export const saveConnection = (conn: Connection) => invoke<void>("save_connection", { conn });

export const deleteConnection = (id: string) => invoke<void>("delete_connection", { id });

// Writes the chosen profiles, encrypted with `passphrase`, to `path` or where
// the save dialog says; answers the file's path.
export const exportConnections = (passphrase: string, ids: string[], path?: string) =>
  invoke<string>("export_connections", { passphrase, ids, ...(path !== undefined && { path }) });

// Reads `path` or the file the open dialog chose; answers how many profiles were added.
export const importConnections = (passphrase: string, path?: string) =>
  invoke<number>("import_connections", { passphrase, ...(path !== undefined && { path }) });

// Answers the success text, or rejects with the server's error.
export const testConnection = (conn: ConnectionDraft) => invoke<string>("test_connection", { conn });

export const purgeLocalData = () => invoke<void>("purge_local_data");
