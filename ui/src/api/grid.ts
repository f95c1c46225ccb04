// Typed calls of the table-data commands: pages of rows, row saves and
// deletes, column aggregates, binary cells and whole-table operations.
// Each rejects with the command's own error text.
import { invoke } from "../ipc";
import type { Connection } from "./connections";
import type { KeyBytes } from "./byteMarks";

export type Cell = string | null;

export interface TableTarget {
  conn: Connection;
  database: string;
  table: string;
}

export interface TableData {
  columns: string[];
  column_types: string[];
  rows: Cell[][];
  rows_total: number;
  execution_ms: number;
  // [row, column, bytes] of the cells shown by their size.
  binary_cells?: Array<[number, number, number]>;
  // The hex digits of the key cells among those, present when there are any.
  key_bytes?: KeyBytes[];
}

export interface FilterCondition {
  column: string;
  op: string;
  value: string;
}

export interface TableFilter {
  conditions: FilterCondition[];
  search?: string;
}

export interface TableDataArgs extends TableTarget {
  limit: number;
  offset: number;
  filter?: TableFilter | null;
  sort?: unknown;
}

export interface Aggregate {
  rows_total: number;
  non_null: number;
  distinct: number;
  numeric: boolean;
  sum: string | null;
  avg: string | null;
  min: string | null;
  max: string | null;
}

export interface CellBytes {
  data_b64: string;
  total_bytes: number;
  truncated: boolean;
  mime: string;
}

// Names the row of a binary cell: its key columns and their values, and
// which of those are hex digits of bytes (`keyValuesHex`, when any are).
export type CellKey = Record<string, unknown>;

export type TableOperation = "truncate" | "empty" | "drop" | (string & {});

export const listVersionedTables = (conn: Connection, database: string) =>
  invoke<string[]>("list_versioned_tables", { conn, database });

export const queryTableData = (args: TableDataArgs) => invoke<TableData>("query_table_data", { ...args });

// The optional `...Hex` arguments of the key commands mark the key values
// given as the hex digits of their bytes, one flag per value.

// Indexes into `keys` of the key values that already exist in the table.
export const existingPkValues = (target: TableTarget & { pkColumns: string[]; keys: Cell[][]; keysHex?: boolean[][] }) =>
  invoke<number[]>("existing_pk_values", { ...target });

// What a grid write answers: the rows the server counted, and what the
// window must say of them, such as rows that stay on one cluster node.
export interface SavedRows {
  rows: number;
  warnings?: string[];
}

export const saveRow = (
  target: TableTarget & { colNames: string[]; newValues: Cell[]; pkColumns: string[]; pkOriginalValues: Cell[]; pkOriginalHex?: boolean[]; isNew: boolean },
) => invoke<SavedRows>("save_row", { ...target });

// `schema`: on PostgreSQL the table's schema, where it is not the connection's current one.
export const saveQueryRow = (
  target: TableTarget & { schema?: string; allColNames: string[]; originalValues: Cell[]; changedColNames: string[]; newValues: Cell[] },
) => invoke<SavedRows>("save_query_row", { ...target });

export const deleteRows = (target: TableTarget & { pkColumns: string[]; pkRows: string[][]; pkRowsHex?: boolean[][] }) =>
  invoke<SavedRows>("delete_rows", { ...target });

export const aggregateColumn = (target: TableTarget & { column: string; colType: string; filter: TableFilter | null }) =>
  invoke<Aggregate>("aggregate_column", { ...target });

export const fetchCellBytes = (target: TableTarget & { column: string } & CellKey) =>
  invoke<CellBytes>("fetch_cell_bytes", { ...target });

export const exportCellBytes = (target: TableTarget & { column: string; path: string } & CellKey) =>
  invoke<void>("export_cell_bytes", { ...target });

// The path chosen in the save dialog, or null when it was cancelled.
export const pickSaveBinaryFile = (suggested: string, title: string) =>
  invoke<string | null>("pick_save_binary_file", { suggested, title });

export const tableOperation = (conn: Connection, database: string, table: string, op: TableOperation) =>
  invoke<void>("table_operation", { conn, database, table, op });

export const clearTables = (conn: Connection, database: string, tables: string[], op: "truncate" | "empty") =>
  invoke<void>("clear_tables", { conn, database, tables, op });
