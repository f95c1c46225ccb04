// Typed calls of the transfer commands. Each rejects with the command's own
// error text; per-object failures come back inside the reports.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

// The options of a transfer, in the back-end's own keys.
export interface TransferOptions {
  create_table: boolean;
  create_records: boolean;
  include_indexes: boolean;
  drop_if_exists: boolean;
  truncate_before: boolean;
  continue_on_error: boolean;
  batch_size: number;
  include_auto_increment: boolean;
  restore_auto_increment: boolean;
  include_defaults: boolean;
  include_triggers: boolean;
  adjust_definer: boolean;
  include_foreign_keys: boolean;
  include_engine: boolean;
  include_charset: boolean;
  use_transaction: boolean;
  use_extended_insert: boolean;
  create_target_db_if_not_exists: boolean;
  collation_map: Record<string, string>;
}

export interface Routine {
  name: string;
  kind: string;
}

export interface TablePlan {
  table: string;
  columns: number;
  rows: number;
  index_ddl: string[];
  default_ddl: string[];
  fk_ddl: string[];
  skipped_indexes: { name: string; reason: string }[];
  fk_skipped: string[];
  triggers: unknown[];
  notes: string[];
  error?: string | null;
}

export interface CollationIssue {
  collation: string;
  charset: string;
  tables: string[];
  available: string[];
  suggested?: string | null;
}

export interface Plan {
  same_engine: boolean;
  src_engine: string;
  dst_engine: string;
  tables: TablePlan[];
  fk_read_error?: string | null;
  collation_issues: CollationIssue[];
  collation_read_error?: string | null;
}

export interface Report {
  table: string;
  rows_transferred: number;
  error?: string | null;
  warnings: string[];
  indexes_found: number;
  indexes_created: number;
  index_read_failed: boolean;
  foreign_keys_found: number;
  foreign_keys_created: number;
  zero_dates: { column: string; to_null: number; to_floor: number; floor: string; clamped: number }[];
}

export const transferPlan = (srcConn: Connection, srcDb: string, tables: string[], dstConn: Connection, options: TransferOptions, extraCollations: string[], dstDb = "") =>
  invoke<Plan>("transfer_plan", { srcConn, srcDb, tables, dstConn, options, extraCollations, dstDb });

export const transferTables = (srcConn: Connection, srcDb: string, tables: string[], dstConn: Connection, dstDb: string, options: TransferOptions) =>
  invoke<Report[]>("transfer_tables", { srcConn, srcDb, tables, dstConn, dstDb, options });

export const transferViewsFunctions = (
  srcConn: Connection,
  srcDb: string,
  views: string[],
  functions: Routine[],
  dstConn: Connection,
  dstDb: string,
  more: { dropIfExists: boolean; continueOnError: boolean; adjustDefiner: boolean; collationMap: Record<string, string> },
) => invoke<Report[]>("transfer_views_functions", { srcConn, srcDb, views, functions, dstConn, dstDb, ...more });
