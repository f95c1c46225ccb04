import { describe, expect, it } from "vitest";
import {
  addRowBelow, editField, indexSql, keepFailedEdits, splitColumnList, fkCreateSql, fkDropSql, moveRow, optionsFromStatus, optionsSql, partitionClauseOf, pasteColumns,
  planColumnSave, planPreview, rowsFromColumns, selectForCopy, setPrimaryKey, tableStatusSql, toggleDrop, EMPTY_OPTIONS,
  type ColumnRecord, type SaveStep,
} from "./rules";

const col = (name: string, extra: Partial<ColumnRecord> = {}): ColumnRecord => ({ name, col_type: "int(11)", nullable: true, primary_key: false, ...extra });
const loaded = [col("id", { primary_key: true, nullable: false, auto_increment: true }), col("a"), col("b"), col("c")];
const steps = (rows: ReturnType<typeof rowsFromColumns>, db = "mariadb", from = loaded) =>
  planColumnSave(rows, from, db, "no name").items.map((s) => (typeof s === "string" ? s : [s.command.replace("alter_table_", ""), s.args]));

describe("column save plan", () => {
  it("sends a moved column after the column now above it, and not the one it passed", () => {
    let rows = rowsFromColumns([col("a"), col("b"), col("c")]);
    rows = moveRow(rows, "a", 1);
    expect(steps(rows, "mariadb", [col("a"), col("b"), col("c")])).toEqual([
      ["modify_column", { oldName: "a", name: "a", colType: "int(11)", nullable: true, defaultValue: null, autoIncrement: false, comment: null, afterColumn: "b" }],
    ]);
  });

  it("places new rows after the nearest existing row above, FIRST at the top", () => {
    let rows = rowsFromColumns(loaded);
    rows = addRowBelow(rows, "a", "n1");
    rows = addRowBelow(rows, "n1", "n2");
    rows = addRowBelow(rows, null, "n3");
    rows = editField(rows, "n1", { name: " x " });
    rows = editField(rows, "n2", { name: "y" });
    rows = editField(rows, "n3", { name: "z" });
    for (let i = 0; i < 6; i++) rows = moveRow(rows, "n3", -1);
    const adds = steps(rows).map((s) => [(s[1] as Record<string, unknown>).name, (s[1] as Record<string, unknown>).afterColumn]);
    expect(adds).toEqual([["z", "FIRST"], ["x", "a"], ["y", "a"]]);
  });

  it("reports a new column without a name and goes on", () => {
    let rows = addRowBelow(rowsFromColumns(loaded), null, "n");
    rows = addRowBelow(rows, "n", "m");
    rows = editField(rows, "m", { name: "ok" });
    const out = steps(rows);
    expect(out[0]).toBe("no name");
    expect((out[1] as [string, Record<string, unknown>])[1].name).toBe("ok");
  });

  it("renaming a column and making it the only key on MySQL", () => {
    let rows = rowsFromColumns(loaded);
    rows = editField(rows, "a", { name: "a2" });
    rows = setPrimaryKey(rows, "a", true);
    const out = steps(rows, "mysql");
    expect(out.map((s) => s[0])).toEqual(["modify_column", "modify_column", "set_primary_key"]);
    expect((out[1] as [string, Record<string, unknown>])[1]).toMatchObject({ oldName: "a", name: "a2", nullable: false });
    expect(out[2][1]).toEqual({ dropExisting: true, pkColumns: ["a2"], modifyColumns: [] });
  });

  it("a new key+auto-increment column on a changed key gets AUTO_INCREMENT through the key command", () => {
    const noKey = [col("a")];
    let rows = addRowBelow(rowsFromColumns(noKey), null, "n");
    rows = editField(rows, "n", { name: "id", auto_increment: true });
    rows = setPrimaryKey(rows, "n", true);
    const out = steps(rows, "mariadb", noKey);
    expect((out[0] as [string, Record<string, unknown>])[1]).toMatchObject({ name: "id", autoIncrement: false, afterColumn: "a" });
    expect(out[1][1]).toEqual({
      dropExisting: false,
      pkColumns: ["id"],
      modifyColumns: [{ name: "id", col_type: "VARCHAR(255)", nullable: false, default_value: null, auto_increment: true, comment: null }],
    });
  });

  it.each(["sqlite", "mssql"])("a key change on %s sends no key command", (db) => {
    const rows = setPrimaryKey(rowsFromColumns(loaded), "b", true);
    expect(steps(rows, db).map((s) => s[0])).toEqual(["modify_column", "modify_column"]);
  });

  it("drops come first, and a dropped new row is not added", () => {
    let rows = toggleDrop(rowsFromColumns(loaded), "b");
    rows = addRowBelow(rows, null, "n");
    rows = editField(rows, "n", { name: "gone" });
    rows = toggleDrop(rows, "n");
    expect(steps(rows)).toEqual([["drop_column", { name: "b" }]]);
  });
});

describe("collation and ON UPDATE", () => {
  it("travel in the type text on the MySQL family when changed", () => {
    const from = [col("s", { col_type: "varchar(10)", collation: "utf8mb4_general_ci" }), col("d", { col_type: "timestamp" })];
    let rows = rowsFromColumns(from);
    rows = editField(rows, "s", { collation: "utf8mb4_bin" });
    rows = editField(rows, "d", { on_update: "CURRENT_TIMESTAMP", comment: "x" });
    const types = (db: string) => planColumnSave(rows, from, db, "").items.map((s) => typeof s !== "string" && s.args.colType);
    expect(types("mariadb")).toEqual(["varchar(10) COLLATE utf8mb4_bin", "timestamp ON UPDATE CURRENT_TIMESTAMP"]);
    expect(types("postgres")).toEqual(["varchar(10)", "timestamp"]);
  });
});

describe("a partly failed save", () => {
  it("keeps the edits that did not apply on top of the reloaded table", () => {
    let rows = rowsFromColumns(loaded);
    rows = editField(rows, "a", { col_type: "bogus" });
    rows = editField(rows, "b", { comment: "applied" });
    rows = addRowBelow(rows, "a", "n");
    rows = editField(rows, "n", { name: "x", col_type: "bad type" });
    rows = toggleDrop(rows, "c");
    // Server state after the save: b's comment applied, c dropped.
    const reloaded = [loaded[0], loaded[1], col("b", { comment: "applied" })];
    const kept = keepFailedEdits(rows, new Set(["a", "n"]), false, reloaded);
    expect(kept.map((r) => [r.name, r.col_type, !!r._isNew, !!r._isDirty])).toEqual([
      ["id", "int(11)", false, false],
      ["a", "bogus", false, true],
      ["x", "bad type", true, false],
      ["b", "int(11)", false, false],
    ]);
    expect(planColumnSave(kept, reloaded, "mariadb", "").items.map((s) => typeof s !== "string" && s.lead)).toEqual(["ADD x", "MODIFY a"]);
  });

  it("puts a failed key change back", () => {
    const rows = setPrimaryKey(rowsFromColumns(loaded), "b", true);
    const kept = keepFailedEdits(rows, new Set(), true, loaded);
    expect(kept.filter((r) => r.primary_key).map((r) => r.name)).toEqual(["b"]);
  });
});

describe("column edits", () => {
  it("pastes copies below the selection without key or auto-increment", () => {
    const rows = rowsFromColumns([col("a"), col("b"), col("c"), col("d")]);
    const clip = [col("id", { primary_key: true, auto_increment: true }), col("name")];
    const out = pasteColumns(rows, clip, "c", ["u1", "u2"]);
    expect(out.rows.map((r) => r.name)).toEqual(["a", "b", "c", "id_copy", "name_copy", "d"]);
    expect(out.rows.slice(3, 5).every((r) => r._isNew && !r.primary_key && !r.auto_increment)).toBe(true);
    expect(out.last).toBe("u2");
  });

  it("ticking a key box clears the others and marks them changed", () => {
    const rows = setPrimaryKey(rowsFromColumns(loaded), "b", true);
    expect(rows.map((r) => [r.name, r.primary_key, !!r._isDirty])).toEqual([["id", false, true], ["a", false, false], ["b", true, true], ["c", false, false]]);
    expect(rows[2].nullable).toBe(false);
  });

  it("emptied text fields become absent", () => {
    const rows = editField(rowsFromColumns([col("a", { comment: "x" })]), "a", { comment: "" });
    expect("comment" in rows[0]).toBe(false);
    expect(rows[0]._isDirty).toBe(true);
  });

  it.each([
    [[], null, "b", {}, ["b"], "b"],
    [["b"], "b", "b", {}, [], null],
    [["a"], "a", "c", { shift: true }, ["a", "b", "c"], "a"],
    [["a", "c"], "a", "a", { ctrl: true }, ["c"], "a"],
  ])("copy selection %j anchor %s click %s %j", (sel, anchor, id, mods, want, wantAnchor) => {
    const out = selectForCopy(["a", "b", "c"], sel as string[], anchor as string | null, id as string, { shift: false, ctrl: false, ...(mods as object) });
    expect(out).toEqual({ selected: want, anchor: wantAnchor });
  });
});

describe("statements the editor writes", () => {
  it("doubles backticks inside names", () => {
    expect(fkCreateSql("o`rders", "cust", "cu`st", "id", "CASCADE")).toBe(
      "ALTER TABLE `o``rders` ADD CONSTRAINT `fk_o``rders_cust` FOREIGN KEY (`cust`) REFERENCES `cu``st` (`id`) ON DELETE CASCADE",
    );
    expect(fkDropSql("t", "f`k")).toBe("ALTER TABLE `t` DROP FOREIGN KEY `f``k`");
  });

  it("writes the non-empty options in order and always the comment", () => {
    expect(optionsSql("t", { ...EMPTY_OPTIONS, engine: "InnoDB", row_format: "DYNAMIC", charset: "utf8mb4", compression: "ZLIB", comment: "it's" })).toBe(
      "ALTER TABLE `t` ENGINE = InnoDB, CHARACTER SET = utf8mb4, ROW_FORMAT = DYNAMIC, COMPRESSION = 'ZLIB', COMMENT = 'it''s'",
    );
  });

  it("writes the index statement from the comma list", () => {
    expect(indexSql("mariadb", "d", "t", "idx", splitColumnList(" a, ,b "), true)).toBe("CREATE UNIQUE INDEX `idx` ON `d`.`t` (`a`, `b`)");
    expect(indexSql("sqlite", "main", "t", "i", ["a"], false)).toBe('CREATE INDEX "i" ON "t" ("a")');
  });

  it("finds the partition clause", () => {
    expect(partitionClauseOf("CREATE TABLE t (\n id int\n) ENGINE=InnoDB\n PARTITION BY HASH (`id`)\nPARTITIONS 4")).toBe("PARTITION BY HASH (`id`)\nPARTITIONS 4");
    expect(partitionClauseOf("CREATE TABLE t (id int)\n/*!50100 PARTITION BY KEY (id) */ trailing")).toBe("/*!50100 PARTITION BY KEY (id) */");
    expect(partitionClauseOf("CREATE TABLE t (id int)")).toBe("");
  });

  it("reads the table status row", () => {
    expect(tableStatusSql("o'x")).toBe("SHOW TABLE STATUS LIKE 'o\\'x'");
    const o = optionsFromStatus(["Name", "Engine", "Row_format", "Auto_increment", "Collation", "Create_options", "Comment"], ["t", "InnoDB", "Dynamic", null, "utf8mb4_general_ci", "page_compressed='ON' encryption=\"Y\" tablespace=ts1", "c"]);
    expect(o).toMatchObject({ engine: "InnoDB", charset: "utf8mb4", collation: "utf8mb4_general_ci", auto_increment: "", encryption: "Y", tablespace: "ts1", compression: "", comment: "c" });
    expect(optionsFromStatus(["Engine"], undefined)).toBeNull();
  });

  it("previews every step as the SQL it runs", () => {
    const step = (command: SaveStep["command"], args: Record<string, unknown>): SaveStep => ({ command, args, lead: "" });
    const plan = {
      items: [
        step("alter_table_add_column", { name: "n", colType: "INT", nullable: false, defaultValue: "0", autoIncrement: false, comment: "it's", afterColumn: "a" }),
        "no name",
        step("alter_table_set_primary_key", { dropExisting: true, pkColumns: ["n"], modifyColumns: [] }),
      ],
    };
    expect(planPreview(plan, "mariadb", "d", "t")).toBe(
      "ALTER TABLE `d`.`t` ADD COLUMN `n` INT NOT NULL DEFAULT 0 COMMENT 'it''s' AFTER `a`;\n-- no name\nALTER TABLE `d`.`t` DROP PRIMARY KEY, ADD PRIMARY KEY (`n`);",
    );
    const pgLoaded = [col("a", { col_type: "character varying(10)", nullable: false }), col("b", { col_type: "integer" })];
    let rows = rowsFromColumns(pgLoaded);
    rows = editField(rows, "a", { col_type: "VARCHAR(30)" });
    rows = editField(rows, "b", { comment: "n" });
    expect(planPreview(planColumnSave(rows, pgLoaded, "postgres", ""), "postgres", "d", "t")).toBe(
      `ALTER TABLE "t" ALTER COLUMN "a" TYPE VARCHAR(30);\nCOMMENT ON COLUMN "t"."b" IS 'n';`,
    );
    expect(planPreview({ items: [plan.items[2]] }, "postgres", "d", "t")).toBe('ALTER TABLE "t" DROP CONSTRAINT IF EXISTS "t_pkey";\nALTER TABLE "t" ADD PRIMARY KEY ("n");');
  });
});
