// Typed call of the row history of a MariaDB system-versioned table: every
// version of its rows (asOf null) or the rows as they were at a moment, one
// page at a time. Rejects with the command's own error text.
import { invoke } from "../ipc";
import type { QueryResult } from "./query";
import type { Connection } from "./connections";

export interface HistoryRequest {
  conn: Connection;
  database: string;
  table: string;
  asOf: string | null;
  limit: number;
  offset: number;
}

export const queryTableHistory = (req: HistoryRequest) => invoke<QueryResult>("query_table_history", { ...req });
