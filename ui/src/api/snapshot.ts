// Typed call of the schema snapshot: every table of a database with its
// columns and indexes, as the structure compare reads them.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface SnapshotColumn {
  name: string;
  col_type: string;
  nullable: boolean;
  primary_key: boolean;
  default_value?: string | null;
  auto_increment: boolean;
}

export interface SnapshotIndex {
  name: string;
  columns: string[];
  unique: boolean;
}

export interface SnapshotTable {
  name: string;
  columns: SnapshotColumn[];
  indexes: SnapshotIndex[];
}

export interface SchemaSnapshot {
  database: string;
  tables: SnapshotTable[];
}

export const getSchemaSnapshot = (conn: Connection, database: string) => invoke<SchemaSnapshot>("get_schema_snapshot", { conn, database });
