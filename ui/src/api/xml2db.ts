// Typed calls of the XML/JSON to database import: the file picker, the
// analysis that proposes tables, and the run that creates and fills them
// (progress as "xml2db-progress" events).
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface Xml2DbOptions {
  relations: boolean;
  drop_existing: boolean;
  create_database: boolean;
  table_prefix: string;
  batch_size: number;
}

export interface Xml2DbColumn {
  name: string;
  col_type: string;
  is_fk: boolean;
}

export interface Xml2DbTable {
  name: string;
  parent?: string | null;
  est_rows: number;
  columns: Xml2DbColumn[];
}

export interface Xml2DbAnalysis {
  root: string;
  elements_scanned: number;
  tables: Xml2DbTable[];
  ddl: string;
}

export interface Xml2DbProgress {
  table?: string | null;
  rows_done: number;
  rows_total: number;
  status: string;
  code: string;
  detail?: string | null;
}

export interface Xml2DbTableResult {
  table: string;
  rows_inserted: number;
  error?: string | null;
}

export const XML2DB_EVENT = "xml2db-progress";

export const xml2dbPickFile = (title: string, filterLabel: string) => invoke<string | null>("xml2db_pick_file", { title, filterLabel });

export const xml2dbAnalyze = (path: string, dbType: string, options: Xml2DbOptions) => invoke<Xml2DbAnalysis>("xml2db_analyze", { path, dbType, options });

export const xml2dbExecute = (path: string, conn: Connection, database: string, options: Xml2DbOptions) =>
  invoke<Xml2DbTableResult[]>("xml2db_execute", { path, conn, database, options });
