import { describe, expect, it } from "vitest";
import {
  batchSizeOf, collationUsedBy, countSummary, DEFAULT_OPTIONS, defaultDatabase, initialProgress, mergeProgress, phaseText, planSummaryRows, routineKey, sameDatabase, sqliteFileKey,
  noteText, statusMark, transferOptions, unknownCollations, willCreateDb, withSuggestions, zeroDateText,
} from "./rules";
import type { Plan, Report } from "../api/transfer";

const tx = (k: string) => ({ dtRowsApprox: "~{n} rows", dtNoIndexes: "none", dtNoFk: "no FK", dtWaiting: "waiting", rowsWord: "rows", dtPhRowsTransferred: "{n} rows copied", dtPhCreatingTable: "creating {detail}", dtZeroDatesClamped: "{n} clamped" })[k] ?? k;
const num = (n: number) => n.toLocaleString("en-US");

describe("defaults and options", () => {
  it.each([
    [["information_schema", "shop", "app"], "app", "app"],
    [["information_schema", "MySQL", "shop"], "gone", "shop"],
    [["mysql", "sys"], undefined, "mysql"],
    [[], "x", ""],
  ])("%j with profile %s picks %s", (list, own, want) => expect(defaultDatabase(list, own)).toBe(want));

  it.each([
    ["full", { create_table: true, create_records: true, include_indexes: true, include_foreign_keys: true, use_transaction: true }],
    ["structure", { create_table: true, create_records: false, include_indexes: true, include_foreign_keys: true, use_transaction: false }],
    ["data", { create_table: false, create_records: true, include_indexes: false, include_foreign_keys: false, include_engine: false, use_transaction: true }],
    ["indexes", { create_table: false, create_records: false, include_indexes: true, include_charset: false, use_transaction: false }],
  ] as const)("mode %s", (mode, want) => {
    expect(transferOptions(DEFAULT_OPTIONS, mode, { a: "b" })).toMatchObject({ ...want, truncate_before: false, restore_auto_increment: false, batch_size: 500, collation_map: { a: "b" } });
  });

  it("full mode follows the options; the batch size falls back to 500", () => {
    const o = transferOptions({ ...DEFAULT_OPTIONS, createRecords: false, includeIndexes: false }, "full", {});
    expect(o).toMatchObject({ create_records: false, include_indexes: false, use_transaction: false });
    expect([batchSizeOf(""), batchSizeOf("abc"), batchSizeOf("0"), batchSizeOf("9000"), batchSizeOf("250")]).toEqual([500, 500, 1, 5000, 250]);
  });
});

describe("progress", () => {
  it("keys routines by name and kind, and starts everything waiting", () => {
    expect(routineKey({ name: "calc", kind: "FUNCTION" })).toBe("calc (function)");
    expect(Object.keys(initialProgress(["t"], ["v"], [{ name: "p", kind: "PROCEDURE" }]))).toEqual(["t", "v", "p (procedure)"]);
    expect(statusMark("info").mark).toBe("○");
    expect(statusMark("copying").mark).toBe("●");
  });

  it("an info event changes the phase text and keeps the status and rows", () => {
    const done = { status: "done", rows_done: 10, rows_total: 10, code: "rowsTransferred", message: "" };
    const info = { status: "info", rows_done: 0, rows_total: 0, code: "creatingForeignKey", message: "fk1" };
    expect(mergeProgress(done, info)).toEqual({ ...done, code: "creatingForeignKey", message: "fk1" });
    expect(mergeProgress(undefined, info)).toEqual(info);
    expect(mergeProgress(done, { ...info, status: "error", code: "error" }).status).toBe("error");
  });

  it.each([
    [{ code: "error", message: "boom" }, "boom"],
    [{ code: "" }, "waiting"],
    [{ code: "copying", rows_done: 1500, rows_total: 30000 }, "1,500/30,000 rows"],
    [{ code: "rowsTransferred", rows_done: 42 }, "42 rows copied"],
    [{ code: "creatingTable", message: "t1" }, "creating t1"],
    [{ code: "checkingDatabase", message: "x" }, ""],
  ])("%j reads %s", (p, want) => {
    expect(phaseText({ status: "x", rows_done: 0, rows_total: 0, message: "", ...p }, tx, num)).toBe(want);
  });
});

describe("the plan", () => {
  const table = (over = {}) => ({ table: "t", columns: 2, rows: 1000, index_ddl: ["CREATE INDEX i"], default_ddl: [], fk_ddl: [], skipped_indexes: [], fk_skipped: [], triggers: [], notes: [], ...over });
  const plan = (over: Partial<Plan> = {}): Plan => ({ same_engine: false, src_engine: "mariadb", dst_engine: "postgres", tables: [table(), table({ fk_skipped: ["fk"], index_ddl: [], default_ddl: ["ALTER"] })], collation_issues: [], ...over });

  it("summarises what is transferred", () => {
    const rows = planSummaryRows(plan(), DEFAULT_OPTIONS, "full", tx, num);
    expect(rows.map((r) => [r.key, r.on, r.warn, r.detail])).toEqual([
      ["dtPlanStructure", true, false, null],
      ["dtPlanData", true, false, "~2,000 rows"],
      ["dtPlanIndexes", true, false, "1"],
      ["dtPlanFk", false, true, "no FK"],
      ["dtPlanDefaults", true, false, "1"],
      ["dtPlanTriggers", false, false, null],
    ]);
    const data = planSummaryRows(plan({ tables: [table({ index_ddl: [] })] }), DEFAULT_OPTIONS, "indexes", tx, num);
    expect(data[2]).toEqual({ key: "dtPlanIndexes", on: false, warn: true, detail: "none" });
    expect(planSummaryRows(null, DEFAULT_OPTIONS, "full", tx, num).every((r) => r.detail === null && !r.warn)).toBe(true);
  });

  it("collations: five names then a count, suggestions fill only empty entries, unknown names from errors", () => {
    expect(collationUsedBy(["a", "b", "c", "d", "e", "f", "g"])).toBe("a, b, c, d, e +2");
    expect(collationUsedBy([])).toBe("");
    const issues = [
      { collation: "x", charset: "utf8mb4", tables: [], available: ["y"], suggested: "y" },
      { collation: "z", charset: "utf8mb4", tables: [], available: ["w"], suggested: "w" },
    ];
    expect(withSuggestions({ z: "chosen" }, issues)).toEqual({ z: "chosen", x: "y" });
    expect(unknownCollations(["Unknown collation: 'utf8mb4_0900_ai_ci'", null, "unknown COLLATION 'a_b' and Unknown collation 'utf8mb4_0900_ai_ci'"])).toEqual(["utf8mb4_0900_ai_ci", "a_b"]);
  });

  it("knows when a new target database will be made", () => {
    expect([willCreateDb(["a"], "b"), willCreateDb(["a"], "a"), willCreateDb([], "b"), willCreateDb(["a"], " ")]).toEqual([true, false, false, false]);
  });
});

describe("results", () => {
  const report = (over: Partial<Report> = {}): Report => ({ table: "t", rows_transferred: 1, warnings: [], indexes_found: 0, indexes_created: 0, index_read_failed: false, foreign_keys_found: 0, foreign_keys_created: 0, zero_dates: [], ...over });
  it("sums indexes and keys and names the tables that fall short", () => {
    expect(countSummary([report()], "indexes")).toBeNull();
    expect(countSummary([report({ indexes_found: 2, indexes_created: 2 })], "indexes")?.state).toBe("complete");
    const partial = countSummary([report({ table: "a", indexes_found: 2, indexes_created: 1 }), report({ table: "b", index_read_failed: true })], "indexes");
    expect(partial).toEqual({ state: "partial", created: 1, found: 2, short: [{ table: "a", created: 1, found: 2 }], readFailed: ["b"] });
    expect(countSummary([report({ foreign_keys_found: 3 })], "fks")?.state).toBe("none");
  });

  it("writes zero-date repairs", () => {
    expect(zeroDateText({ column: "d", to_null: 2, to_floor: 1200, floor: "1970-01-01", clamped: 3 }, tx, num)).toBe("1,200 → 1970-01-01; 2 → NULL; 3 clamped");
  });
});

describe("same database on both ends", () => {
  const my = { id: "a", name: "A", db_type: "mariadb", host: "db.example", port: 3306, username: "alice" };
  it.each([
    ["another name and user", { ...my, id: "b", name: "B", username: "bob" }, "app", true],
    ["MySQL beside MariaDB, default port, host case", { ...my, db_type: "mysql", host: " DB.example", port: 0 }, "app", true],
    ["another database", my, "app2", false],
    ["another port", { ...my, port: 3307 }, "app", false],
    ["another host", { ...my, host: "db2.example" }, "app", false],
    ["through SSH", { ...my, ssh: { enabled: true, host: "jump", port: 22 } }, "app", false],
    ["PostgreSQL", { ...my, db_type: "postgres" }, "app", false],
  ])("%s", (_what, other, db, want) => expect(sameDatabase(my, "app", other, db)).toBe(want));

  it("takes the loopback names as one and compares SQLite files by path", () => {
    const pg = { db_type: "postgres", host: "localhost", port: 5432 };
    expect(sameDatabase(pg, "d", { ...pg, host: "127.0.0.1" }, "d")).toBe(true);
    const lite = { db_type: "sqlite", host: "/data/app.db", port: 0 };
    expect(sameDatabase(lite, "main", { ...lite, host: "/data/./x/../app.db" }, "other")).toBe(true);
    expect(sameDatabase(lite, "", { ...lite, host: "sqlite:///data//app.db?mode=rw" }, "")).toBe(true);
    expect(sameDatabase(lite, "", { ...lite, host: "/data/app2.db" }, "")).toBe(false);
    expect(sameDatabase(undefined, "", lite, "")).toBe(false);
    expect(sqliteFileKey("../a/./b.db")).toBe("../a/b.db");
  });
});

describe("notes", () => {
  it.each([
    ["sqliteNoFk", "dtNoteSqliteNoFk"],
    ["historyNotCopied: 3", "dtNoteHistoryNotCopied — 3"],
    ["typeChanged: a: jsonb → JSON", "dtNoteTypeChanged — a: jsonb → JSON"],
    ["counterChanged: id: AUTO_INCREMENT → identity", "dtNoteCounterChanged — id: AUTO_INCREMENT → identity"],
    ["hierarchyReadFailed: permission denied", "dtNoteHierarchyReadFailed — permission denied"],
    ["keyTooLong: index k: 4000 bytes, more than a key holds (3072)", "dtNoteKeyTooLong — index k: 4000 bytes, more than a key holds (3072)"],
    ["keyPrefixed: b: 3072 of 5000 bytes", "dtNoteKeyPrefixed — b: 3072 of 5000 bytes"],
    ["checkDropped: price: CHECK (price > 0)", "dtNoteCheckDropped — price: CHECK (price > 0)"],
    ["typeWidened: a: int → bigint (foreign key to t)", "dtNoteTypeWidened — a: int → bigint (foreign key to t)"],
    ["counterFromLargestKey: id: permission denied for sequence s", "dtNoteCounterFromLargestKey — id: permission denied for sequence s"],
    ["parent also receives the rows of child, which are not in this transfer", "parent also receives the rows of child, which are not in this transfer"],
    ["someday: a code not known yet", "someday: a code not known yet"],
  ])("%s reads as %s", (note, shown) => {
    expect(noteText(note, tx)).toBe(shown);
  });
});
