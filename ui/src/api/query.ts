// Typed calls of the query commands: run a statement, page through its kept
// result, close the result, cancel a running statement.
import { invoke } from "../ipc";
import type { Connection } from "../store/types";

export interface QueryResult {
  columns: string[];
  column_types: string[];
  rows: Array<Array<string | null>>;
  rows_total: number;
  execution_ms: number;
  truncated: boolean;
  query_id?: string;
}

// `runId`, when given, lets cancelQuery reach this statement while it runs.
export const executeQuery = (conn: Connection, database: string, sql: string, runId?: string) =>
  invoke<QueryResult>("execute_query", runId === undefined ? { conn, database, sql } : { conn, database, sql, runId });

export const fetchQueryRows = (queryId: string, offset: number, limit: number) =>
  invoke<Array<Array<string | null>>>("fetch_query_rows", { queryId, offset, limit });

export const closeQuery = (queryId: string) => invoke<void>("close_query", { queryId });

export const cancelQuery = (runId: string) => invoke<void>("cancel_query", { runId });

// The plan of one statement; with `analyze` the server really runs it.
export const explainQuery = (conn: Connection, database: string, sql: string, analyze: boolean) =>
  invoke<import("../profiler/plan").QueryPlan>("explain_query", { conn, database, sql, analyze });
