// Typed calls of the script restore: running an SQL file or text into a
// database statement by statement (one "restore-stmt-result" event per
// statement), its cancel, and the open dialog for a script file.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface RestoreArgs {
  conn: Connection;
  database: string;
  filePath?: string;
  sql?: string;
  dropIfExists: boolean;
  autocommit?: boolean;
  continueOnError: boolean;
  disableFkChecks: boolean;
  setMaxPacket?: boolean;
  stripDefiner: boolean;
}

export interface RestoreAnswer {
  success: number;
  total: number;
}

export interface StmtResult {
  index: number;
  total: number;
  ok: boolean;
  stmt: string;
  error?: string | null;
}

export const RESTORE_EVENT = "restore-stmt-result";

export const restoreDatabase = (a: RestoreArgs) => invoke<RestoreAnswer>("restore_database", { ...a });

export const cancelRestoreDatabase = () => invoke<void>("cancel_restore_database");

export const pickSqlFile = () => invoke<{ path: string; filename: string } | null>("pick_sql_file");
