import { describe, expect, it } from "vitest";
import { cellView, compareRows, countsOf, filterEntries, selectSql, shownColumns } from "./rules";

describe("data compare rules", () => {
  it.each<[string, string]>([
    ["mariadb", "SELECT * FROM `my``t` ORDER BY `i\"d`"],
    ["postgres", 'SELECT * FROM "my`t" ORDER BY "i""d"'],
    ["mssql", 'SELECT * FROM [my`t] ORDER BY [i"d]'],
  ])("writes the %s statement with quotes doubled inside names", (engine, sql) => {
    expect(selectSql("my`t", 'i"d', engine)).toBe(sql);
  });

  it("matches rows by key: left-only, right-only, different and equal", () => {
    const cols = ["id", "name"];
    const entries = compareRows(cols, [["1", "a"], ["2", "b"], ["3", "c"]], cols, [["2", "b"], ["3", "X"], ["4", "d"]], "id")!;
    expect(entries.map((e) => [e.key, e.status])).toEqual([["1", "left-only"], ["2", "equal"], ["3", "different"], ["4", "right-only"]]);
    expect(countsOf(entries)).toEqual({ "left-only": 1, "right-only": 1, different: 1, equal: 1 });
    expect(filterEntries(entries, "all").map((e) => e.key)).toEqual(["1", "3", "4"]);
    expect(filterEntries(entries, "different").map((e) => e.key)).toEqual(["3"]);
  });

  it("keeps the last of duplicate keys and treats null and empty text alike", () => {
    const cols = ["id", "v"];
    const entries = compareRows(cols, [["1", "old"], ["1", "new"], [null, null]], cols, [["1", "new"], ["", ""]], "id")!;
    expect(entries.map((e) => [e.key, e.status])).toEqual([["1", "equal"], ["", "equal"]]);
  });

  it("compares by position, so reordered columns differ", () => {
    const entries = compareRows(["id", "a", "b"], [["1", "x", "y"]], ["id", "b", "a"], [["1", "y", "x"]], "id")!;
    expect(entries[0].status).toBe("different");
  });

  it("refuses a key missing on the left, also in another letter case; a right side without it keys every row as empty", () => {
    expect(compareRows(["ID"], [], ["id"], [], "id")).toBeNull();
    const entries = compareRows(["id"], [["1"]], ["other"], [["a"], ["b"]], "id")!;
    expect(entries.map((e) => [e.key, e.status])).toEqual([["1", "left-only"], ["", "right-only"]]);
  });

  it("draws differing cells as a pair and the rest as one value", () => {
    const e = { key: "1", left: ["1", "a", null], right: ["1", "b", null], status: "different" as const };
    expect(cellView(e, 1)).toEqual({ kind: "pair", left: "a", right: "b" });
    expect(cellView(e, 2)).toEqual({ kind: "one", value: "NULL", muted: true });
    expect(cellView({ key: "4", left: null, right: ["4", "d"], status: "right-only" }, 1)).toEqual({ kind: "one", value: "d", muted: true });
    expect(shownColumns(["a", "id", "b"], "id")).toEqual([{ name: "a", at: 0 }, { name: "b", at: 2 }]);
  });
});
