// Typed calls behind the create-table dialog: the new table itself (answers
// the CREATE TABLE text that ran) and the server version its type list reads.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface NewColumn {
  name: string;
  col_type: string;
  nullable: boolean;
  primary_key: boolean;
  auto_increment: boolean;
  default_value: string | null;
  unique: boolean;
}

export const createTable = (conn: Connection, database: string, table: string, columns: NewColumn[], engine: string | null, charset: string | null) =>
  invoke<string>("create_table", { conn, database, table, columns, engine, charset });
