// Screen rules of the data search tab: when a search may start, what it
// sends, how streamed results change the screen and what the summary says.
import type { SearchResult } from "../api/search";

export const LIMITS = [10, 50, 100, 500] as const;

export function canSearch(term: string, selected: ReadonlySet<string>, running: boolean, hasConnection: boolean): boolean {
  return hasConnection && !running && term.trim() !== "" && selected.size > 0;
}

// The chosen tables in the order of the list.
export const tablesToSend = (tables: string[], selected: ReadonlySet<string>) => tables.filter((t) => selected.has(t));

export function toggleTable(selected: ReadonlySet<string>, table: string): Set<string> {
  const next = new Set(selected);
  if (next.has(table)) next.delete(table);
  else next.add(table);
  return next;
}

// The header link clears a full selection and otherwise chooses every table.
export const everySelected = (tables: string[], selected: ReadonlySet<string>) => tables.length > 0 && tables.every((t) => selected.has(t));
export const toggleEvery = (tables: string[], selected: ReadonlySet<string>) => (everySelected(tables, selected) ? new Set<string>() : new Set(tables));

export interface Streamed {
  results: SearchResult[];
  expanded: Set<string>;
}

// A streamed result is appended; a table with matches opens.
export function addStreamed(s: Streamed, r: SearchResult): Streamed {
  const expanded = new Set(s.expanded);
  if (r.rows.length > 0) expanded.add(r.table);
  return { results: [...s.results, r], expanded };
}

export function toggleExpanded(expanded: ReadonlySet<string>, table: string): Set<string> {
  const next = new Set(expanded);
  if (next.has(table)) next.delete(table);
  else next.add(table);
  return next;
}

export function summary(results: SearchResult[]): { rows: number; tables: number } {
  return {
    rows: results.reduce((n, r) => n + r.rows.length, 0),
    tables: results.filter((r) => r.rows.length > 0).length,
  };
}

// The count of a block: "+" once the limit was reached, as more may exist.
export const countLabel = (r: SearchResult, limit: number) => `${r.rows.length}${r.rows.length >= limit ? "+" : ""}`;
