import { describe, expect, it } from "vitest";
import type { SearchResult } from "../api/search";
import { addStreamed, canSearch, countLabel, everySelected, summary, tablesToSend, toggleEvery, toggleTable } from "./rules";

const result = (table: string, rows: number, error: string | null = null): SearchResult => ({
  table,
  columns: ["id"],
  rows: Array.from({ length: rows }, (_, i) => [String(i)]),
  searched_columns: ["name"],
  error,
});

describe("data search rules", () => {
  it.each<[string, string[], boolean, boolean, boolean]>([
    ["abc", ["t"], false, true, true],
    ["   ", ["t"], false, true, false],
    ["abc", [], false, true, false],
    ["abc", ["t"], true, true, false],
    ["abc", ["t"], false, false, false],
  ])("term %j, tables %j, running %s, connection %s: may start %s", (term, sel, running, conn, ok) => {
    expect(canSearch(term, new Set(sel), running, conn)).toBe(ok);
  });

  it("sends the chosen tables in list order", () => {
    expect(tablesToSend(["a", "b", "c"], new Set(["c", "a"]))).toEqual(["a", "c"]);
  });

  it("selects every table or none from the header link", () => {
    const tables = ["a", "b"];
    expect(everySelected(tables, new Set(tables))).toBe(true);
    expect(toggleEvery(tables, new Set(tables)).size).toBe(0);
    expect([...toggleEvery(tables, toggleTable(new Set(tables), "a"))]).toEqual(["a", "b"]);
    expect(everySelected([], new Set())).toBe(false);
  });

  it("opens streamed tables with matches and keeps tables without matches closed", () => {
    let s = { results: [] as SearchResult[], expanded: new Set<string>() };
    s = addStreamed(s, result("hits", 2));
    s = addStreamed(s, result("none", 0));
    s = addStreamed(s, result("broken", 0, "no such table"));
    expect(s.results.map((r) => r.table)).toEqual(["hits", "none", "broken"]);
    expect([...s.expanded]).toEqual(["hits"]);
    expect(summary(s.results)).toEqual({ rows: 2, tables: 1 });
  });

  it.each<[number, number, string]>([
    [0, 50, "0"],
    [49, 50, "49"],
    [50, 50, "50+"],
    [10, 10, "10+"],
  ])("%i rows under limit %i read %s", (rows, limit, label) => {
    expect(countLabel(result("t", rows), limit)).toBe(label);
  });
});
