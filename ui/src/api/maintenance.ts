// Typed calls of table maintenance and the sample dump: CHECK / OPTIMIZE /
// REPAIR / ANALYZE over a list of tables, and the plan and writing of an SQL
// file with the first or last rows of tables (and the parent rows they need).
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export type MaintenanceOp = "check" | "optimize" | "repair" | "analyze";

export interface MaintenanceRow {
  table: string;
  op: string;
  status: string;
  message: string;
  code?: string;
}

export interface MaintenanceProgress {
  done: number;
  total: number;
  table?: string;
}

// Emits `maintenance_progress` while it runs.
export const tableMaintenance = (conn: Connection, database: string, tables: string[], op: MaintenanceOp) =>
  invoke<MaintenanceRow[]>("table_maintenance", { conn, database, tables, op });

export interface SamplePlanEntry {
  name: string;
  selected: boolean;
  has_pk: boolean;
  referenced_by: string[];
}

export const sampleDumpPlan = (conn: Connection, database: string, tables: string[], includeParents: boolean) =>
  invoke<{ tables: SamplePlanEntry[] }>("sample_dump_plan", { conn, database, tables, includeParents });

export interface SampleExportEntry {
  name: string;
  selected: boolean;
  has_pk: boolean;
  rows: number;
  added_rows: number;
}

export interface SampleDumpRequest {
  database: string;
  tables: string[];
  path: string;
  limit: number;
  fromEnd: boolean;
  includeParents: boolean;
}

export const exportTablesSampleSql = (conn: Connection, req: SampleDumpRequest) =>
  invoke<{ tables: SampleExportEntry[]; total_rows: number }>("export_tables_sample_sql", { conn, ...req });
