import { describe, expect, it } from "vitest";
import type { QueryResult } from "../api/query";
import { type Entry, initialRunState, type RunAction, runReducer, type RunState } from "./runState";

const result = (rows_total: number): QueryResult =>
  ({ columns: ["a"], column_types: ["INT"], rows: [], rows_total, execution_ms: 1, truncated: false, query_id: `q${rows_total}` });
const pending = (sql: string): Entry => ({ sql, result: null, error: null, progress: 0, offset: 0 });
const run = (from: RunState, ...actions: RunAction[]) => actions.reduce(runReducer, from);

describe("runReducer", () => {
  it("walks a two-statement run from start to end", () => {
    // An earlier run's entries, the history page and a half-stopped state all go at the start.
    const before: RunState = { entries: [pending("old")], selected: 3, page: "history", running: false, stopping: true, elapsed: 900 };
    const started = run(before, { type: "runStarted" });
    expect(started).toEqual({ entries: [], selected: 0, page: "results", running: true, stopping: false, elapsed: 0 });

    const first = run(started, { type: "statementStarted", entry: pending("SELECT 1") }, { type: "rowsFetched", rows: 40 });
    expect(first.entries).toEqual([{ ...pending("SELECT 1"), progress: 40 }]);
    expect(first.selected).toBe(0);

    const done1 = { ...pending("SELECT 1"), result: result(1) };
    const second = run(first, { type: "statementEnded", entry: done1 }, { type: "statementStarted", entry: pending("SELECT 2") }, { type: "ticked", elapsed: 300 });
    expect(second.entries.map((e) => e.sql)).toEqual(["SELECT 1", "SELECT 2"]);
    expect(second.entries[0].result).toBe(done1.result);
    expect(second.selected).toBe(1);
    expect(second.elapsed).toBe(300);

    const failed = { ...pending("SELECT 2"), error: "boom" };
    const ended = run(second, { type: "statementEnded", entry: failed }, { type: "runEnded" });
    expect(ended.entries).toEqual([done1, failed]);
    // The first statement is shown once the run is over.
    expect(ended).toMatchObject({ running: false, stopping: false, selected: 0, elapsed: 300 });
  });

  it("counts fetched rows only on a statement still on the server", () => {
    const answered = run(initialRunState, { type: "statementStarted", entry: pending("a") }, { type: "statementEnded", entry: { ...pending("a"), result: result(5) } });
    expect(runReducer(answered, { type: "rowsFetched", rows: 99 })).toBe(answered);
    const failed = run(initialRunState, { type: "statementStarted", entry: pending("a") }, { type: "statementEnded", entry: { ...pending("a"), error: "x" } });
    expect(runReducer(failed, { type: "rowsFetched", rows: 99 })).toBe(failed);
    expect(runReducer(initialRunState, { type: "rowsFetched", rows: 99 })).toBe(initialRunState);
  });

  it("keeps the answer of a statement that ends after a clear", () => {
    const s = run(initialRunState, { type: "runStarted" }, { type: "statementStarted", entry: pending("a") }, { type: "entriesCleared" });
    expect(s.entries).toEqual([]);
    const done = { ...pending("a"), result: result(2) };
    expect(runReducer(s, { type: "statementEnded", entry: done }).entries).toEqual([done]);
  });

  it("is stopping from the Stop until the run ends", () => {
    const s = run(initialRunState, { type: "runStarted" }, { type: "statementStarted", entry: pending("a") }, { type: "stopAsked" });
    expect(s).toMatchObject({ running: true, stopping: true });
    expect(run(s, { type: "statementEnded", entry: { ...pending("a"), error: "cancelled", stopped: true } }, { type: "runEnded" })).toMatchObject({
      running: false,
      stopping: false,
    });
  });

  it("shows an explain's one entry on the results page", () => {
    const before = run(initialRunState, { type: "statementStarted", entry: pending("a") }, { type: "statementStarted", entry: pending("b") }, { type: "pageChosen", page: "history" });
    const started = runReducer(before, { type: "explainStarted" });
    expect(started).toMatchObject({ entries: [], running: true, page: "history" });
    const entry = { ...pending("EXPLAIN a"), result: result(3) };
    expect(runReducer(started, { type: "explainEnded", entry })).toEqual({ ...started, entries: [entry], selected: 0, page: "results", running: false });
  });

  it("chooses the entry and the page on show", () => {
    const s = run(initialRunState, { type: "entryChosen", index: 2 }, { type: "pageChosen", page: "history" });
    expect(s).toMatchObject({ selected: 2, page: "history" });
    expect(runReducer(initialRunState, { type: "entriesCleared" })).toBe(initialRunState);
  });
});
