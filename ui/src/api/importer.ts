// Typed calls of the row import and workbook commands. Each rejects with the
// command's own error text.
import { invoke, invokeText } from "../ipc";
import type { Connection } from "./connections";
import type { NewColumn } from "./tables";

export type Cell = string | null;

export interface Preview {
  headers: string[];
  rows: Cell[][];
  total_rows: number;
}

export interface ImportRequest {
  columns: string[];
  rows: Cell[][];
  createTable: boolean;
  // The new table's columns: the back-end reads them as create_table's.
  newColumns: NewColumn[] | null;
}

export interface ImportResult {
  inserted: number;
  skipped: number;
  errors: string[];
  // Rows never tried: the import stopped at its error cap.
  not_tried?: number;
  // What the rows' place means for them (e.g. a table a cluster does not
  // replicate): said beside the counts, whatever the outcome.
  warnings?: string[];
}

export const listXlsxSheets = (data: number[]) => invoke<string[]>("list_xlsx_sheets", { data });

export const parseXlsxPreview = (data: number[], sheet: string, headerRow: number, firstDataRow: number, maxRows: number) =>
  invoke<{ headers: string[]; rows: Cell[][]; total_rows: number }>("parse_xlsx_preview", { data, sheet, headerRow, firstDataRow, maxRows }) as Promise<Preview>;

// The rows go last, after every other argument: the back end then starts
// writing them while the rest of the request is still arriving.
export const importRows = (conn: Connection, database: string, table: string, req: ImportRequest, onDuplicate: string) =>
  invoke<ImportResult>("import_rows", {
    conn,
    database,
    table,
    columns: req.columns,
    onDuplicate,
    createTable: req.createTable,
    newColumns: req.newColumns ?? null,
    rows: req.rows,
  });

// The same import with its rows sent afterwards in parts (sendRowPart), for
// more rows than one request can carry: a page holds no text of gigabytes.
// The run commits only once closeRowFeed says every part was sent.
export const openRowFeed = () => invoke<string>("import_rows_open");

export const importFedRows = (conn: Connection, database: string, table: string, req: Omit<ImportRequest, "rows">, onDuplicate: string, feed: string) =>
  invoke<ImportResult>("import_rows", {
    conn,
    database,
    table,
    columns: req.columns,
    onDuplicate,
    createTable: req.createTable,
    newColumns: req.newColumns ?? null,
    rowsFeed: feed,
  });

// Answers once the run has room for the part; false when it takes no more.
export const sendRowPart = (feed: string, rows: Cell[][]) => invoke<boolean>("import_rows_part", { feed, rows });
// sendRowPart with the rows already written as a JSON array.
export const sendRowPartText = (feed: string, rowsJson: string) =>
  invokeText<boolean>("import_rows_part", `{"feed":${JSON.stringify(feed)},"rows":${rowsJson}}`);

export const closeRowFeed = (feed: string, complete: boolean) => invoke<null>("import_rows_close", { feed, complete });

// Stops the fed run before its next block; its own answer then says what
// is stored. False when no run of that feed is going.
export const cancelImport = (feed: string) => invoke<boolean>("cancel_import", { feed });
