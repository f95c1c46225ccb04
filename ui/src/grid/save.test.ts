import { describe, expect, it } from "vitest";
import { addRow, type ChangeBuffer, deleteRows, emptyBuffer, recordValues, type Row, rowKeyOf } from "./rules";
import { type KeyHex, markKeyBytes } from "../api/byteMarks";
import { carryKeyBytes, checkKeys, commandOf, dbDuplicate, planSave, runCalls, type SaveCall, saveRun, settleSave, withKeyBytes } from "./save";
import { cols, msgs, noPk, page, pkInfo, pkInfoOf } from "./testTable";

describe("save plan", () => {
  it("sends deletes, then inserts, then updates in first-edit order", () => {
    let rows = page();
    let b: ChangeBuffer = emptyBuffer();
    b = recordValues(rows, b, [{ row: 2, col: 1, value: "C" }], true);
    b = recordValues(rows, b, [{ row: 0, col: 2, value: "n" }], true);
    b = recordValues(rows, b, [{ row: 2, col: 2, value: null }], true);
    b = deleteRows(rows, b, [1]);
    const added = addRow(rows, b, 3);
    rows = added.rows;
    b = recordValues(rows, added.buf, [{ row: 3, col: 0, value: "9" }, { row: 3, col: 1, value: "O'x" }], true);
    const plan = planSave("mysql", "t", cols, pkInfo, rows, 3, b, "refused");
    expect(plan.steps.map((s) => [commandOf(s), s.kind])).toEqual([
      ["delete_rows", "delete"], ["save_row", "insert"], ["save_row", "update"], ["save_row", "update"],
    ]);
    expect(plan.steps[0].args).toEqual({ pkColumns: ["id"], pkRows: [["2"]] });
    expect(plan.steps[1].args).toMatchObject({ colNames: cols, newValues: ["9", "O'x", null], isNew: true });
    expect(plan.steps[2].args).toEqual({ colNames: ["name", "note"], newValues: ["C", null], pkColumns: ["id"], pkOriginalValues: ["3"], isNew: false });
    expect(plan.steps[3].args).toMatchObject({ colNames: ["note"], pkOriginalValues: ["1"] });
    expect(plan.steps.map((s) => s.display)).toEqual([
      "DELETE FROM `t` WHERE (`id` = '2')",
      "INSERT INTO `t` (`id`, `name`, `note`) VALUES ('9', 'O''x', NULL)",
      "UPDATE `t` SET `name` = 'C', `note` = NULL WHERE `id` = '3'",
      "UPDATE `t` SET `note` = 'n' WHERE `id` = '1'",
    ]);
  });

  it("without a primary key updates and deletes match every original value, one row per request", () => {
    const rows = page();
    const b = recordValues(rows, emptyBuffer(), [{ row: 0, col: 1, value: "new" }], true);
    const plan = planSave("mysql", "t", cols, noPk, rows, 3, b, "row {row} refused");
    expect(plan.steps).toHaveLength(1);
    expect(commandOf(plan.steps[0])).toBe("save_query_row");
    expect(plan.steps[0].args).toEqual({ allColNames: cols, originalValues: ["1", "a", null], changedColNames: ["name"], newValues: ["new"] });
    const full: Row[] = [["1", "a", "x"], ["2", "b", "y"], ["3", "c", "z"]];
    const dels = planSave("mysql", "t", cols, noPk, full, 3, deleteRows(full, emptyBuffer(), [0, 2]), "row {row} refused");
    expect(dels.steps.map((s) => [commandOf(s), s.args])).toEqual([
      ["delete_rows", { pkColumns: cols, pkRows: [["1", "a", "x"]] }],
      ["delete_rows", { pkColumns: cols, pkRows: [["3", "c", "z"]] }],
    ]);
    // A NULL cannot be matched by value: nothing at all is sent.
    expect(planSave("mysql", "t", cols, noPk, rows, 3, deleteRows(rows, b, [2, 0]), "row {row} refused")).toEqual({ steps: [], refused: "row 1 refused" });
  });

  it("a PostgreSQL bytea cell's text goes as the hex of its UTF-8 bytes, backslash and all; other engines and columns as typed", () => {
    const info = [{ name: "id", col_type: "integer", primary_key: true }, { name: "data", col_type: "bytea", primary_key: false }];
    const rows: Row[] = [["1", "C:\\x41"]];
    const b = recordValues(rows, emptyBuffer(), [{ row: 0, col: 1, value: "\\x41 ü" }], true);
    expect(planSave("postgres", "t", ["id", "data"], info, rows, 1, b, "refused").steps[0].args).toMatchObject({ colNames: ["data"], newValues: ["\\x5c78343120c3bc"], pkOriginalValues: ["1"] });
    expect(planSave("mysql", "t", ["id", "data"], info, rows, 1, b, "refused").steps[0].args).toMatchObject({ newValues: ["\\x41 ü"] });
    // A keyless row is matched by the bytes it showed as text.
    const keyless = info.map((c) => ({ ...c, primary_key: false }));
    const e = recordValues(rows, emptyBuffer(), [{ row: 0, col: 0, value: "2" }], true);
    expect(planSave("postgres", "t", ["id", "data"], keyless, rows, 1, e, "refused").steps[0].args).toMatchObject({ originalValues: ["1", "\\x433a5c783431"], newValues: ["2"] });
  });

  it("a keyless row's cells shown by their size are left out of its match; a text reading like a size is matched", () => {
    const full: Row[] = [["1", "<binary 3 bytes>", "<binary 9 bytes>"], ["2", "<binary 4 bytes>", "y"]];
    const sizes = new WeakMap([[full[0], new Map([[2, 9]])], [full[1], new Map([[1, 4]])]]);
    const b = recordValues(full, emptyBuffer(), [{ row: 0, col: 0, value: "7" }], true);
    const upd = planSave("mysql", "t", cols, noPk, full, 2, b, "row {row} refused", sizes);
    expect(upd.steps.map((s) => s.args)).toEqual([{ allColNames: ["id", "name"], originalValues: ["1", "<binary 3 bytes>"], changedColNames: ["id"], newValues: ["7"] }]);
    expect(upd.steps[0].display).toBe("UPDATE `t` SET `id` = '7' WHERE `id` = '1' AND `name` = '<binary 3 bytes>' LIMIT 1");
    const dels = planSave("mysql", "t", cols, noPk, full, 2, deleteRows(full, emptyBuffer(), [1]), "row {row} refused", sizes);
    expect(dels.steps.map((s) => s.args)).toEqual([{ pkColumns: ["id", "note"], pkRows: [["2", "y"]] }]);
  });

  it("a keyless row is found again for cell reads by all its non-binary values", () => {
    const info = [{ name: "a", col_type: "text", primary_key: false }, { name: "img", col_type: "BLOB", primary_key: false }, { name: "b", col_type: "int", primary_key: false }];
    const names = ["a", "img", "b"];
    expect(rowKeyOf(names, [], info, ["x", "<bin>", "2"])).toEqual({ keyColumns: ["a", "b"], keyValues: ["x", "2"] });
    expect(rowKeyOf(names, [], info, ["x", "<bin>", null])).toBeNull();
    expect(rowKeyOf(names, [], pkInfoOf(names, "b"), [null, "<bin>", "2"])).toEqual({ keyColumns: ["b"], keyValues: ["2"] });
  });

  it("after a failed step only what was not written stays pending", () => {
    let rows = page();
    let b = deleteRows(rows, emptyBuffer(), [0]);
    const added = addRow(rows, b, 3);
    rows = added.rows;
    b = recordValues(rows, added.buf, [{ row: 3, col: 0, value: "7" }, { row: 1, col: 1, value: "B" }, { row: 2, col: 1, value: "CC" }], true);
    const plan = planSave("mysql", "t", cols, pkInfo, rows, 3, b, "r");
    expect(plan.steps.map((s) => s.kind)).toEqual(["delete", "insert", "update", "update"]);
    // Delete, insert and the first update went through; the second failed.
    const after = settleSave(rows, 3, b, plan.steps, 3);
    expect(after.rows).toEqual([["2", "B", "x"], ["3", "c", "y"], ["7", null, null]]);
    expect(after.loadedCount).toBe(3);
    expect(after.buf.deleted.size).toBe(0);
    expect(after.buf.added.size).toBe(0);
    expect(after.buf.edits).toEqual([{ row: 1, col: 1, value: "CC" }]);
    const again = planSave("mysql", "t", cols, pkInfo, after.rows, after.loadedCount, after.buf, "r");
    expect(again.steps.map((s) => s.display)).toEqual(["UPDATE `t` SET `name` = 'CC' WHERE `id` = '3'"]);
  });

  it("a failure on the first step keeps everything", () => {
    const rows = page();
    const b = recordValues(rows, deleteRows(rows, emptyBuffer(), [2]), [{ row: 0, col: 1, value: "q" }], true);
    const plan = planSave("mysql", "t", cols, pkInfo, rows, 3, b, "r");
    const after = settleSave(rows, 3, b, plan.steps, 0);
    expect(after.rows).toEqual(rows);
    expect([...after.buf.deleted]).toEqual([2]);
    expect(after.buf.edits).toEqual(b.edits);
  });
});

describe("key checks", () => {
  it.each([
    ["two new rows with one key", (rows: Row[]) => {
      let a = addRow(rows, emptyBuffer(), 3);
      a = addRow(a.rows, a.buf, 3);
      return { rows: a.rows, buf: recordValues(a.rows, a.buf, [{ row: 3, col: 0, value: "8" }, { row: 4, col: 0, value: "8" }], true) };
    }, "dup 8 in id"],
    ["an existing key emptied", (rows: Row[]) => ({ rows, buf: recordValues(rows, emptyBuffer(), [{ row: 1, col: 0, value: null }], true) }), "empty id row 2"],
    ["an existing key changed to one on the page", (rows: Row[]) => ({ rows, buf: recordValues(rows, emptyBuffer(), [{ row: 1, col: 0, value: "3" }], true) }), "dup 3 in id"],
  ])("%s is refused", (_name, make, message) => {
    const { rows, buf } = make(page());
    expect(checkKeys(cols, pkInfo, rows, 3, buf, msgs).problem?.message).toBe(message);
  });

  it("a deleted row's key is free to reuse; changed keys are asked of the server", () => {
    const rows = page();
    let b = deleteRows(rows, emptyBuffer(), [0]);
    b = recordValues(rows, b, [{ row: 1, col: 0, value: "1" }, { row: 2, col: 0, value: "50" }], true);
    const plan = checkKeys(cols, pkInfo, rows, 3, b, msgs);
    expect(plan.problem).toBeUndefined();
    expect(plan.ask).toEqual({ rows: [2], keys: [["50"]] });
    expect(dbDuplicate(cols, pkInfo, plan, [0], msgs)).toEqual({ message: "db 50 in id", row: 2, col: 0 });
    expect(dbDuplicate(cols, pkInfo, plan, [], msgs)).toBeUndefined();
  });

  it("tables without a primary key are not checked", () => {
    const rows = page();
    const b = recordValues(rows, emptyBuffer(), [{ row: 1, col: 0, value: "1" }], true);
    expect(checkKeys(cols, noPk, rows, 3, b, msgs)).toEqual({ ask: { rows: [], keys: [] } });
  });
});

describe("statement line after a save", () => {
  it("shows what a save wrote in the table's engine", () => {
    const rows = page();
    const b = deleteRows(rows, recordValues(rows, emptyBuffer(), [{ row: 0, col: 1, value: "it's" }], true), [1]);
    const shown = (engine: string) => planSave(engine, "t", cols, pkInfo, rows, 3, b, "r").steps.map((s) => s.display);
    expect(shown("postgres")).toEqual([`DELETE FROM "t" WHERE ("id" = '2')`, `UPDATE "t" SET "name" = 'it''s' WHERE "id" = '1'`]);
    expect(shown("mssql")).toEqual(["DELETE FROM [t] WHERE ([id] = N'2')", "UPDATE [t] SET [name] = N'it''s' WHERE [id] = N'1'"]);
    expect(shown("mariadb")).toEqual(["DELETE FROM `t` WHERE (`id` = '2')", "UPDATE `t` SET `name` = 'it''s' WHERE `id` = '1'"]);
  });
});

describe("running a save", () => {
  const m = { ...msgs, rejected: "Nothing saved.", noKeyNullDelete: "row {row} has NULL" };
  // Answers each call with the next scripted answer; an Error rejects the call.
  const run = async (input: Parameters<typeof saveRun>[0], answers: unknown[]) => {
    const calls: SaveCall[] = [];
    const outcome = await runCalls(saveRun(input, m), async (c) => {
      calls.push(c);
      const a = answers.shift();
      if (a instanceof Error) throw a.message;
      return a;
    });
    return { calls: calls.map((c) => [c.kind, c.command]), outcome };
  };
  const base = (buf: ChangeBuffer, rows: Row[] = page(), info = pkInfo) => ({ engine: "postgres", table: "t", columns: cols, info, rows, loadedCount: 3, buf });
  const rows = page();
  const edited = recordValues(rows, emptyBuffer(), [{ row: 0, col: 1, value: "A" }, { row: 2, col: 2, value: "Z" }], true);

  it.each([
    // The server may have set other columns of the updated rows (ON UPDATE).
    ["all steps go through and the page is read again", edited, [null, null], [["write", "save_row"], ["write", "save_row"]], { kind: "written", done: 2, failure: null, reload: true }],
    ["a failed step stops the rest and keeps it pending", edited, [null, new Error("locked")], [["write", "save_row"], ["write", "save_row"]], { kind: "written", done: 1, failure: "locked", reload: false }],
    ["a delete asks for the page again", deleteRows(rows, emptyBuffer(), [1]), [null], [["write", "delete_rows"]], { kind: "written", done: 1, reload: true }],
    ["a failed delete does not reload", deleteRows(rows, emptyBuffer(), [1]), [new Error("fk")], [["write", "delete_rows"]], { kind: "written", done: 0, failure: "fk", reload: false, lastDisplay: null }],
    ["nothing pending sends nothing", emptyBuffer(), [], [], { kind: "written", done: 0, failure: null, reload: false }],
  ])("%s", async (_name, buf, answers, calls, outcome) => {
    const r = await run(base(buf), answers);
    expect(r.calls).toEqual(calls);
    expect(r.outcome).toMatchObject(outcome);
  });

  it("carries the warnings of the steps written, each once, and none of bare counts", async () => {
    const stay = "t is a MyISAM table on a Galera node: its rows stay on this node";
    const both = await run(base(edited), [{ rows: 1, warnings: [stay] }, { rows: 1, warnings: [stay] }]);
    expect(both.outcome).toMatchObject({ kind: "written", done: 2, failure: null, warnings: [stay] });
    const cut = await run(base(edited), [{ rows: 1, warnings: [stay] }, new Error("locked")]);
    expect(cut.outcome).toMatchObject({ kind: "written", done: 1, failure: "locked", warnings: [stay] });
    const counts = await run(base(deleteRows(rows, emptyBuffer(), [1])), [1]);
    expect(counts.outcome).toMatchObject({ kind: "written", done: 1, warnings: [] });
  });

  it("folds the written steps back and names the last one for the statement line", async () => {
    const { outcome } = await run(base(edited), [null, new Error("locked")]);
    if (outcome.kind !== "written") throw new Error(outcome.kind);
    expect(outcome.lastDisplay).toBe(`UPDATE "t" SET "name" = 'A' WHERE "id" = '1'`);
    expect(outcome.rows[0]).toEqual(["1", "A", null]);
    expect(outcome.buf.edits).toEqual([{ row: 2, col: 2, value: "Z" }]);
  });

  it("a changed key is checked with the server first; a duplicate there writes nothing", async () => {
    const buf = recordValues(rows, emptyBuffer(), [{ row: 1, col: 0, value: "50" }], true);
    const dup = await run(base(buf), [[0]]);
    expect(dup.calls).toEqual([["check", "existing_pk_values"]]);
    expect(dup.outcome).toEqual({ kind: "unsaved", message: "db 50 in id Nothing saved.", focus: { row: 1, col: 0 } });
    const free = await run(base(buf), [[], null]);
    expect(free.calls).toEqual([["check", "existing_pk_values"], ["write", "save_row"]]);
    expect(free.outcome).toMatchObject({ kind: "written", done: 1 });
    const down = await run(base(buf), [new Error("gone away")]);
    expect(down.outcome).toEqual({ kind: "unsaved", message: "gone away" });
  });

  it("a problem found on the page or a refused delete sends nothing", async () => {
    const emptied = await run(base(recordValues(rows, emptyBuffer(), [{ row: 1, col: 0, value: null }], true)), []);
    expect(emptied).toEqual({ calls: [], outcome: { kind: "unsaved", message: "empty id row 2 Nothing saved.", focus: { row: 1, col: 0 } } });
    const keyless = await run(base(deleteRows(rows, emptyBuffer(), [0]), rows, noPk), []);
    expect(keyless).toEqual({ calls: [], outcome: { kind: "unsaved", message: "row 1 has NULL" } });
  });
});

// A table keyed by (n, b), b of bytes the page shows by their size, so its
// only value is the hex the page hands on.
describe("byte keys", () => {
  const bcols = ["n", "b", "v"];
  const binfo = [
    { name: "n", col_type: "int", primary_key: true },
    { name: "b", col_type: "binary(2)", primary_key: true },
    { name: "v", col_type: "text", primary_key: false },
  ];
  const loaded = () => {
    const rows: Row[] = [["1", "<binary 2 bytes>", "x"], ["1", "<binary 2 bytes>", "y"], ["2", "<binary 3 bytes>", "z"]];
    const keyHex: KeyHex = new WeakMap();
    markKeyBytes(keyHex, rows, [{ row: 0, column: 1, hex: "00ff" }, { row: 1, column: 1, hex: "ff00" }]);
    return { rows, keyHex };
  };

  it("updates and deletes name the key by its bytes, in the commands and on the statement line", () => {
    const { rows, keyHex } = loaded();
    let b = recordValues(rows, emptyBuffer(), [{ row: 0, col: 2, value: "X" }], true);
    b = deleteRows(rows, b, [1, 2]);
    for (const [engine, literal] of [["mariadb", "X'ff00'"], ["postgres", "'\\xff00'::bytea"]]) {
      const plan = planSave(engine, "t", bcols, binfo, rows, 3, b, "refused", undefined, keyHex);
      expect(plan.steps.map((s) => s.args)).toEqual([
        // Row 2's key shows a size the page brought no bytes of: it goes as its text, unmarked.
        { pkColumns: ["n", "b"], pkRows: [["1", "ff00"], ["2", "<binary 3 bytes>"]], pkRowsHex: [[false, true], [false, false]] },
        { colNames: ["v"], newValues: ["X"], pkColumns: ["n", "b"], pkOriginalValues: ["1", "00ff"], pkOriginalHex: [false, true], isNew: false },
      ]);
      expect(plan.steps[0].display).toContain(`= ${literal}`);
    }
    // Keys of texts are sent as they always were.
    const plain = planSave("mariadb", "t", bcols, binfo, rows, 3, deleteRows(rows, emptyBuffer(), [2]), "refused", undefined, keyHex);
    expect(plain.steps[0].args).toEqual({ pkColumns: ["n", "b"], pkRows: [["2", "<binary 3 bytes>"]] });
  });

  it("two keys of different bytes that show the same size are no duplicate; a changed part is asked of the server with its bytes", () => {
    const { rows, keyHex } = loaded();
    const b = recordValues(rows, emptyBuffer(), [{ row: 0, col: 0, value: "5" }, { row: 1, col: 0, value: "5" }], true);
    const plan = checkKeys(bcols, binfo, rows, 3, b, msgs, keyHex);
    expect(plan.problem).toBeUndefined();
    expect(plan.ask).toEqual({ rows: [0, 1], keys: [["5", "00ff"], ["5", "ff00"]], hex: [[false, true], [false, true]] });
    expect(dbDuplicate(bcols, binfo, plan, [1], msgs)?.message).toBe("db 5, 0xff00 in n, b");
    // The same bytes twice are one key; bytes typed over as text are text.
    const typed = recordValues(rows, emptyBuffer(), [{ row: 1, col: 1, value: "00ff" }], true);
    expect(checkKeys(bcols, binfo, rows, 3, typed, msgs, keyHex)).toEqual({ ask: { rows: [1], keys: [["1", "00ff"]] } });
    markKeyBytes(keyHex, rows, [{ row: 2, column: 1, hex: "00ff" }]);
    const twice = recordValues(rows, emptyBuffer(), [{ row: 2, col: 0, value: "1" }], true);
    expect(checkKeys(bcols, binfo, rows, 3, twice, msgs, keyHex).problem?.message).toBe("dup 1, 0x00ff in n, b");
  });

  it("a save checks the server with the marks, and rebuilt rows keep their key bytes", async () => {
    const { rows, keyHex } = loaded();
    const b = recordValues(rows, emptyBuffer(), [{ row: 0, col: 0, value: "7" }, { row: 1, col: 2, value: "Y" }], true);
    const calls: SaveCall[] = [];
    const outcome = await runCalls(saveRun({ engine: "sqlite", table: "t", columns: bcols, info: binfo, rows, loadedCount: 3, buf: b, keyHex }, { ...msgs, rejected: "", noKeyNullDelete: "" }), async (c) => {
      calls.push(c);
      return c.command === "existing_pk_values" ? [] : { rows: 1 };
    });
    expect(calls[0].args).toEqual({ pkColumns: ["n", "b"], keys: [["7", "00ff"]], keysHex: [[false, true]] });
    expect(calls.slice(1).map((c) => c.args.pkOriginalHex)).toEqual([[false, true], [false, true]]);
    if (outcome.kind !== "written") throw new Error(outcome.message);
    carryKeyBytes(keyHex, rows, b, outcome.rows, outcome.from);
    expect(outcome.rows[1]).not.toBe(rows[1]);
    expect(withKeyBytes(keyHex, bcols, outcome.rows[1], { keyColumns: ["n", "b"], keyValues: ["1", "<binary 2 bytes>"] }))
      .toEqual({ keyColumns: ["n", "b"], keyValues: ["1", "ff00"], keyValuesHex: [false, true] });
    // A row without key bytes keeps its key as it is.
    const key = { keyColumns: ["n", "b"], keyValues: ["2", "<binary 3 bytes>"] };
    expect(withKeyBytes(keyHex, bcols, rows[2], key)).toBe(key);
  });
});
