// Typed calls of the query commands: run a statement, page through its kept
// result, close the result, cancel a running statement.
import { markResultPage } from "./byteMarks";
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface QueryResult {
  columns: string[];
  column_types: string[];
  rows: Array<Array<string | null>>;
  rows_total: number;
  execution_ms: number;
  truncated: boolean;
  query_id?: string;
  // The cells that show a byte value by its size, as [row, column, bytes].
  binary_cells?: Array<[number, number, number]>;
  // Per column [schema or database, table, column] as the server said, null
  // for an expression; absent where the server did not say.
  column_tables?: Array<[string, string, string] | null>;
}

interface QueryPage {
  rows: Array<Array<string | null>>;
  binary_cells?: Array<[number, number, number]>;
}

// `runId`, when given, lets cancelQuery reach this statement while it runs.
// Both mark the byte cells of the rows they answer (resultByteSize).
export async function executeQuery(conn: Connection, database: string, sql: string, runId?: string): Promise<QueryResult> {
  const r = await invoke<QueryResult>("execute_query", runId === undefined ? { conn, database, sql } : { conn, database, sql, runId });
  markResultPage(r.rows, r.binary_cells);
  return r;
}

export async function fetchQueryRows(queryId: string, offset: number, limit: number): Promise<Array<Array<string | null>>> {
  const page = await invoke<QueryPage>("fetch_query_rows", { queryId, offset, limit, marks: true });
  markResultPage(page.rows, page.binary_cells);
  return page.rows;
}

export const closeQuery = (queryId: string) => invoke<void>("close_query", { queryId });

export const cancelQuery = (runId: string) => invoke<void>("cancel_query", { runId });

// The plan that explain_query answers.
export interface PlanNode {
  id: number;
  label: string;
  table?: string | null;
  access?: string | null;
  key?: string | null;
  rows?: number | null;
  actual_rows?: number | null;
  cost?: number | null;
  filtered?: number | null;
  condition?: string | null;
  details: Array<[string, string]>;
  warning?: string | null;
  children: PlanNode[];
}

export interface QueryPlan {
  root?: PlanNode | null;
  statement: string;
  raw?: string | null;
  analyzed: boolean;
  note?: string | null;
  tabular?: { columns: string[]; rows: Array<Array<string | null>> } | null;
}

// The plan of one statement; with `analyze` the server really runs it.
export const explainQuery = (conn: Connection, database: string, sql: string, analyze: boolean) =>
  invoke<QueryPlan>("explain_query", { conn, database, sql, analyze });
