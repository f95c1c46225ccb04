// The editor tab's run as plain data and the one reducer that changes it:
// the statements of the last run and their outcomes, which one is shown,
// whether a run goes on or is being stopped, and how long it has taken.
import type { QueryResult } from "../api/query";

export interface Entry {
  sql: string;
  result: QueryResult | null;
  error: string | null;
  progress: number;
  // Ended by a Stop the user asked for: its error is the server's word for that.
  stopped?: boolean;
  // Where the statement begins in the editor text, when known.
  offset?: number | null;
}

export type RunPage = "results" | "history";

export interface RunState {
  entries: Entry[];
  // The entry on show.
  selected: number;
  page: RunPage;
  running: boolean;
  stopping: boolean;
  // Milliseconds since the run began, while it goes on.
  elapsed: number;
}

export const initialRunState: RunState = { entries: [], selected: 0, page: "results", running: false, stopping: false, elapsed: 0 };

export type RunAction =
  | { type: "runStarted" | "runEnded" | "stopAsked" | "explainStarted" | "entriesCleared" }
  | { type: "statementStarted" | "statementEnded" | "explainEnded"; entry: Entry }
  | { type: "rowsFetched"; rows: number }
  | { type: "ticked"; elapsed: number }
  | { type: "entryChosen"; index: number }
  | { type: "pageChosen"; page: RunPage };

// An entry neither answered nor failed: the statement on the server now.
const pending = (e: Entry | undefined): e is Entry => !!e && !e.result && !e.error;

export function runReducer(s: RunState, a: RunAction): RunState {
  switch (a.type) {
    case "runStarted":
      return { ...s, entries: [], selected: 0, page: "results", running: true, stopping: false, elapsed: 0 };
    case "statementStarted": {
      const entries = [...s.entries, a.entry];
      return { ...s, entries, selected: entries.length - 1 };
    }
    case "rowsFetched": {
      const last = s.entries[s.entries.length - 1];
      if (!pending(last)) return s;
      return { ...s, entries: [...s.entries.slice(0, -1), { ...last, progress: a.rows }] };
    }
    case "statementEnded":
      // The answer stands in for the statement's pending entry.
      return { ...s, entries: [...s.entries.slice(0, -1), a.entry] };
    case "runEnded":
      return { ...s, running: false, stopping: false, selected: 0 };
    case "stopAsked":
      return { ...s, stopping: true };
    case "ticked":
      return { ...s, elapsed: a.elapsed };
    case "explainStarted":
      return { ...s, entries: [], running: true };
    case "explainEnded":
      return { ...s, entries: [a.entry], selected: 0, page: "results", running: false };
    case "entriesCleared":
      return s.entries.length === 0 ? s : { ...s, entries: [] };
    case "entryChosen":
      return { ...s, selected: a.index };
    case "pageChosen":
      return { ...s, page: a.page };
  }
}
