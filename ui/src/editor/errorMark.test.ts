import { describe, expect, it } from "vitest";
import { scriptErrorPlace } from "./errorMark";

describe("scriptErrorPlace", () => {
  // Twelve lines; the statement on lines 5 to 9 starts at "SELECT".
  const script = ["-- a", "-- b", "SELECT 1;", "", "SELECT a,", "  b,", "  c", "FROM t", "WHERE x;", "", "SELECT 2;", "-- end"].join("\n");
  const start = script.indexOf("SELECT a");
  it.each([
    // The MySQL family names the statement's line: the script's is counted from the statement's first.
    ["1064 (42000): You have an error in your SQL syntax; ... near 'c FROM t' at line 3", { line: 7, column: null, offset: null }],
    ["... near '' at line 1", { line: 5, column: null, offset: null }],
    // PostgreSQL's POSITION counts characters of the statement from 1.
    ['syntax error at or near "c"\nPOSITION: 18', { line: 7, column: 3, offset: start + 17 }],
    // Past the script's end, or no place named: nothing is marked.
    ["... at line 40", null],
    ["no such table: t", null],
  ])("%s", (error, place) => {
    expect(scriptErrorPlace(script, start, error)).toEqual(place);
  });
  it("marks nothing for a statement whose place in the text is unknown", () => {
    expect(scriptErrorPlace(script, null, "... at line 3")).toBeNull();
  });
});
