import { describe, expect, it } from "vitest";
import { locksTable, parseRowCount, percent, rowMessage, sampleFileName, splitPlan, statementWord, statusCounts } from "./rules";

describe("maintenance dialog rules", () => {
  it.each([
    ["check", "CHECK TABLE", false],
    ["optimize", "OPTIMIZE TABLE", true],
    ["repair", "REPAIR TABLE", true],
    ["analyze", "ANALYZE TABLE", false],
  ] as const)("%s reads %s, lock warning %s", (op, word, locks) => {
    expect(statementWord(op)).toBe(word);
    expect(locksTable(op)).toBe(locks);
  });

  it("counts errors and warnings and rounds the bar", () => {
    const rows = ["ok", "error", "warning", "warning", "info", "skipped"].map((status) => ({ table: "t", op: "check", status, message: "" }));
    expect(statusCounts(rows)).toEqual({ errors: 1, warnings: 2 });
    expect([percent(1, 3), percent(2, 3), percent(0, 0)]).toEqual([33, 67, 0]);
  });

  it("shows the translated text for known codes and the server's text otherwise", () => {
    const tx = (k: string) => `<${k}>`;
    const row = (code?: string) => ({ table: "t", op: "check", status: "skipped", message: "server text", code });
    expect([rowMessage(row("no_check_pg"), tx), rowMessage(row("no_repair_mssql"), tx), rowMessage(row(), tx)]).toEqual([
      "<maintNoCheckPg>",
      "<maintNoRepairMssql>",
      "server text",
    ]);
  });
});

describe("sample dump dialog rules", () => {
  it.each([
    ["100", 100],
    ["5 rows", 5],
    [" 7", 7],
    ["0", null],
    ["", null],
    ["abc", null],
    ["-3", null],
  ])("row count %j reads %j", (text, n) => expect(parseRowCount(text)).toBe(n));

  it("proposes the file name from the table or the database, the end and the UTC day", () => {
    const day = new Date("2026-01-31T23:30:00Z");
    expect(sampleFileName("shop", ["orders"], true, 5, day)).toBe("orders_sample_last5_2026-01-31.sql");
    expect(sampleFileName("shop", ["orders", "lines", "items"], false, 100, day)).toBe("shop_3_tables_sample_first100_2026-01-31.sql");
  });

  it("keeps the chosen tables apart from those pulled in", () => {
    const p = (name: string, selected: boolean) => ({ name, selected, has_pk: true, referenced_by: [] });
    const { selected, added } = splitPlan([p("lines", true), p("orders", false), p("customers", false)]);
    expect(selected.map((x) => x.name)).toEqual(["lines"]);
    expect(added.map((x) => x.name)).toEqual(["orders", "customers"]);
  });
});
