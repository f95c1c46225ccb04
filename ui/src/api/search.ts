// Typed calls of the data search: search_database streams "search_progress"
// and "search_result" events while it runs and answers every result at the
// end; search_cancel stops it before the next table.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface SearchResult {
  table: string;
  columns: string[];
  rows: Array<Array<string | null>>;
  searched_columns: string[];
  error: string | null;
}

export interface SearchProgress {
  done: number;
  total: number;
  table: string;
}

export interface SearchRequest {
  conn: Connection;
  database: string;
  tables: string[];
  term: string;
  limit: number;
  includeNonText: boolean;
}

export const searchDatabase = (req: SearchRequest) => invoke<SearchResult[]>("search_database", { ...req });

export const searchCancel = () => invoke<void>("search_cancel", {});
