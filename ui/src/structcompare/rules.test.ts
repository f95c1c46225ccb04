import { describe, expect, it } from "vitest";
import type { SchemaSnapshot, SnapshotColumn, SnapshotTable } from "../api/snapshot";
import { columnDefinition, compareSnapshots, countsDiffer, createTableText, filterDiffs, hasDifference, rowCountText, statusCounts, syncScript } from "./rules";

const col = (name: string, col_type: string, more: Partial<SnapshotColumn> = {}): SnapshotColumn => ({
  name, col_type, nullable: true, primary_key: false, default_value: null, auto_increment: false, ...more,
});
const table = (name: string, columns: SnapshotColumn[], indexes: SnapshotTable["indexes"] = []): SnapshotTable => ({ name, columns, indexes });
const snap = (database: string, tables: SnapshotTable[]): SchemaSnapshot => ({ database, tables });
const collate = (a: string, b: string) => a.localeCompare(b);

describe("structure compare", () => {
  it("classifies and orders tables by status, then name", () => {
    const id = col("id", "INT", { nullable: false, primary_key: true });
    const target = snap("t", [table("zeta", [id]), table("only_t", [id]), table("same", [id]), table("alpha", [id, col("c", "INT", { nullable: false })])]);
    const source = snap("s", [table("same", [id]), table("alpha", [id, col("c", "INT")]), table("zeta", [id, col("n", "TEXT")]), table("only_s", [id])]);
    const diffs = compareSnapshots(target, source, collate);
    expect(diffs.map((d) => [d.name, d.status])).toEqual([
      ["alpha", "different"],
      ["zeta", "different"],
      ["only_t", "left-only"],
      ["only_s", "right-only"],
      ["same", "equal"],
    ]);
    expect(statusCounts(diffs)).toEqual({ different: 2, "left-only": 1, "right-only": 1, equal: 1 });
    expect(filterDiffs(diffs, "equal").map((d) => d.name)).toEqual(["same"]);
    expect(filterDiffs(diffs, "all")).toHaveLength(5);
  });

  it("writes the MODIFY of a nullability change", () => {
    const diffs = compareSnapshots(snap("tgt", [table("t", [col("c", "INT", { nullable: false })])]), snap("src", [table("t", [col("c", "INT")])]), collate);
    const script = syncScript(diffs, "src", "tgt", "1. 1. 2025. 10:00:00");
    expect(script.split("\n")).toEqual([
      "-- Sync SQL: `src` (source) → `tgt` (target)",
      "-- Generirano: 1. 1. 2025. 10:00:00",
      "-- UPOZORENJE: Pregledaj SQL prije izvršavanja! DROP operacije su nepovratne.",
      "",
      "USE `tgt`;",
      "",
      "-- Tablica `t` - izmjene kolona",
      "ALTER TABLE `t`",
      "  MODIFY COLUMN `c` INT DEFAULT NULL;",
      "",
    ]);
  });

  it("drops and recreates an index whose column order changed, and rebuilds a changed primary key", () => {
    const cols = [col("a", "INT"), col("b", "INT")];
    const diffs = compareSnapshots(
      snap("tgt", [table("t", cols, [{ name: "ix", columns: ["a", "b"], unique: false }, { name: "PRIMARY", columns: ["a"], unique: true }])]),
      snap("src", [table("t", cols, [{ name: "ix", columns: ["b", "a"], unique: true }, { name: "PRIMARY", columns: ["a", "b"], unique: true }])]),
      collate,
    );
    expect(diffs[0].indexDiffs.map((d) => d.status)).toEqual(["different", "different"]);
    const body = syncScript(diffs, "src", "tgt", "x").split("\n").slice(6);
    expect(body).toEqual([
      "-- Tablica `t` - izmjene indeksa",
      "DROP INDEX `ix` ON `t`;",
      "CREATE UNIQUE INDEX `ix` ON `t` (`b`, `a`);",
      "ALTER TABLE `t` DROP PRIMARY KEY, ADD PRIMARY KEY (`a`, `b`);",
      "",
    ]);
  });

  it("adds, drops and creates whole tables and columns, doubling backticks", () => {
    // gone_ix leaves with its only column; gone_pair keeps column id and is dropped.
    const diffs = compareSnapshots(
      snap("tgt", [
        table("old`t", [col("id", "INT")]),
        table("t", [col("id", "INT"), col("gone", "INT")], [{ name: "gone_ix", columns: ["gone"], unique: false }, { name: "gone_pair", columns: ["id", "gone"], unique: false }]),
      ]),
      snap("src", [
        table("t", [col("id", "INT"), col("extra", "varchar(10)", { nullable: false, default_value: "O'Brien" })], [{ name: "new_ix", columns: ["extra"], unique: false }]),
        table("n", [col("id", "int", { nullable: false, primary_key: true, auto_increment: true })], [{ name: "PRIMARY", columns: ["id"], unique: true }, { name: "u", columns: ["id"], unique: true }]),
      ]),
      collate,
    );
    const body = syncScript(diffs, "src", "tgt", "x").split("\n").slice(6);
    expect(body).toEqual([
      "-- Tablica `t` - izmjene kolona",
      "ALTER TABLE `t`",
      "  DROP COLUMN `gone`,",
      "  ADD COLUMN `extra` varchar(10) NOT NULL DEFAULT 'O''Brien';",
      "",
      "DROP INDEX `gone_pair` ON `t`;",
      "CREATE INDEX `new_ix` ON `t` (`extra`);",
      "",
      "-- Tablica `old``t` postoji samo u target bazi",
      "DROP TABLE IF EXISTS `old``t`;",
      "",
      "-- Tablica `n` postoji samo u source bazi → CREATE",
      "CREATE TABLE IF NOT EXISTS `n` (",
      "  `id` int NOT NULL AUTO_INCREMENT,",
      "  PRIMARY KEY (`id`),",
      "  UNIQUE KEY `u` (`id`)",
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;",
      "",
    ]);
  });

  it.each<[SnapshotColumn, string]>([
    [col("n", "INT", { default_value: "5" }), "`n` INT DEFAULT 5"],
    [col("d", "DATETIME", { nullable: false, default_value: "2024-01-01 00:00:00" }), "`d` DATETIME NOT NULL DEFAULT '2024-01-01 00:00:00'"],
    [col("e", "ENUM('a','b')", { default_value: "a" }), "`e` ENUM('a','b') DEFAULT 'a'"],
    [col("x", "INT", { nullable: false }), "`x` INT NOT NULL"],
    // MariaDB's own forms of a default pass unchanged.
    [col("m", "varchar(20)", { default_value: "'O''Brien'" }), "`m` varchar(20) DEFAULT 'O''Brien'"],
    [col("z", "varchar(20)", { default_value: "NULL" }), "`z` varchar(20) DEFAULT NULL"],
    [col("ts", "timestamp", { nullable: false, default_value: "current_timestamp()" }), "`ts` timestamp NOT NULL DEFAULT current_timestamp()"],
  ])("column definition of %j", (c, text) => {
    expect(columnDefinition(c)).toBe(text);
  });

  it("finds no difference between identical databases", () => {
    const t = [table("a", [col("id", "INT")]), table("b", [col("id", "INT")])];
    const diffs = compareSnapshots(snap("x", t), snap("y", t), collate);
    expect(hasDifference(diffs)).toBe(false);
    expect(filterDiffs(diffs, "equal")).toHaveLength(2);
    expect(createTableText(t[0])).toBe("CREATE TABLE IF NOT EXISTS `a` (\n  `id` INT DEFAULT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;");
  });
});

describe("row counts beside the tables", () => {
  const fmt = (n: number) => n.toLocaleString("en-US");
  it("marks estimates and never reads two estimates as a difference", () => {
    expect([rowCountText(16070, true, fmt), rowCountText(16044, false, fmt), rowCountText(undefined, true, fmt)]).toEqual(["~16,070", "16,044", "—"]);
    const est = { left: true, right: true };
    expect(countsDiffer(16070, 16067, est)).toBe(false);
    expect(countsDiffer(16070, 16067, { left: true, right: false })).toBe(false);
    expect(countsDiffer(3, 2, { left: false, right: false })).toBe(true);
    expect(countsDiffer(3, undefined, { left: false, right: false })).toBe(false);
  });
});
