import { describe, expect, it } from "vitest";
import { emptyBuffer, type Row } from "./rules";
import { initialTableGridState, type TableGridAction, tableGridReducer, type TableGridState } from "./tableGridState";

const rows: Row[] = [["1", "a", "x"], ["2", "b", null], ["3", "c", "z"]];
const run = (actions: TableGridAction[], from: TableGridState = initialTableGridState()) => actions.reduce(tableGridReducer, from);

describe("the table grid's edit state", () => {
  it("a commit writes the editor's text to its targets and closes the editor, its fill and the picker", () => {
    const s = run([
      { type: "fillStarted", cols: [1, 2] },
      { type: "editorOpened", editing: { pos: { row: 0, col: 1 }, text: "" } },
      { type: "pickerToggled", open: true },
      { type: "editorTyped", editing: { pos: { row: 0, col: 1 }, text: "q" } },
      // The loaded value again records nothing and drops an earlier edit.
      { type: "valuesRecorded", rows, values: [{ row: 2, col: 2, value: "new" }], compare: true },
      { type: "editorCommitted", rows, targets: [{ row: 0, col: 1 }, { row: 1, col: 1 }, { row: 2, col: 2 }], value: "b" },
    ]);
    expect(s.buf.edits).toEqual([{ row: 0, col: 1, value: "b" }, { row: 2, col: 2, value: "b" }]);
    expect([s.editing, s.fillCols, s.picker]).toEqual([null, null, false]);
    // An editor opened without a fill keeps the one begun; one opened by a click on a cell drops it.
    const filling = run([{ type: "fillStarted", cols: [2] }, { type: "editorOpened", editing: { pos: { row: 0, col: 2 }, text: "k" } }]);
    expect(filling.fillCols).toEqual([2]);
    expect(tableGridReducer(filling, { type: "editorOpened", editing: { pos: { row: 1, col: 1 }, text: "b" }, fillCols: null }).fillCols).toBeNull();
  });

  it("deleting rows drops their edits and the row selection, and a new row opens its editor alone", () => {
    const picked = run([
      { type: "valuesRecorded", rows, values: [{ row: 1, col: 1, value: "B" }, { row: 2, col: 1, value: "C" }], compare: false },
      { type: "selected", sel: { anchor: { row: 1, col: 1 }, rangeEnd: { row: 2, col: 1 }, rows: new Set([1, 2]), cols: new Set([0]), lastRowClick: 2 } },
    ]);
    const s = tableGridReducer(picked, { type: "rowsDeleted", rows, which: [1, 7] });
    expect([...s.buf.deleted]).toEqual([1]);
    expect(s.buf.edits).toEqual([{ row: 2, col: 1, value: "C" }]);
    expect([s.sel.anchor, s.sel.rangeEnd, s.sel.rows.size, [...s.sel.cols]]).toEqual([null, null, 0, [0]]);

    const added = tableGridReducer(
      { ...picked, fillCols: [1] },
      { type: "rowAdded", buf: { ...picked.buf, added: new Set([3]) }, pos: { row: 3, col: 1 } },
    );
    expect([added.editing, added.fillCols, added.sel.anchor, added.sel.rows.size, added.sel.cols.size]).toEqual([
      { pos: { row: 3, col: 1 }, text: "" }, null, { row: 3, col: 1 }, 0, 0,
    ]);
  });

  it("a save: started clean, refused onto the cell it names, applied with what the back end said, always ended", () => {
    const written = { ...emptyBuffer(), edits: [{ row: 0, col: 1, value: "typed" }] };
    const before: TableGridState = {
      ...initialTableGridState(),
      editing: { pos: { row: 0, col: 1 }, text: "typed" },
      saveMsg: "old",
      saveWarnings: ["old warning"],
    };
    const started = tableGridReducer(before, { type: "saveStarted", buf: written });
    expect([started.buf, started.editing, started.saving, started.saveMsg, started.saveWarnings]).toEqual([written, null, true, null, []]);

    const refused = tableGridReducer(started, { type: "saveRefused", message: "empty key", focus: { row: 0, col: 0 } });
    expect([refused.saveMsg, refused.sel.anchor, refused.buf]).toEqual(["empty key", { row: 0, col: 0 }, written]);

    const partly = tableGridReducer(started, { type: "saveApplied", buf: emptyBuffer(), warnings: ["1 row skipped"], failure: "row 2 failed" });
    expect([partly.buf.edits, partly.saveWarnings, partly.saveMsg]).toEqual([[], ["1 row skipped"], "row 2 failed"]);
    const clean = run([{ type: "saveApplied", buf: emptyBuffer(), warnings: [], failure: null }, { type: "saveEnded" }], started);
    expect([clean.saveMsg, clean.saving]).toEqual([null, false]);
    expect(run([{ type: "saveFailed", message: "gone" }, { type: "saveEnded" }], started)).toMatchObject({ saveMsg: "gone", saving: false, buf: written });
  });

  it("a reset keeps the selection and the save's warnings; another table drops the warnings and picked rows", () => {
    const s: TableGridState = {
      ...run([{ type: "valuesRecorded", rows, values: [{ row: 0, col: 1, value: "A" }], compare: true }]),
      editing: { pos: { row: 0, col: 1 }, text: "A" },
      fillCols: [1],
      saveMsg: "said",
      saveWarnings: ["kept"],
      sel: { anchor: { row: 0, col: 1 }, rangeEnd: null, rows: new Set([0]), cols: new Set([1]), lastRowClick: 0 },
    };
    const reset = tableGridReducer(s, { type: "bufferReset" });
    expect([reset.buf, reset.editing, reset.fillCols, reset.saveMsg, reset.saveWarnings, reset.sel]).toEqual([emptyBuffer(), null, null, null, ["kept"], s.sel]);
    const other = tableGridReducer(s, { type: "targetChanged" });
    expect([other.saveWarnings, other.sel.rows.size, other.sel.cols.size, other.sel.anchor, other.buf]).toEqual([[], 0, 0, { row: 0, col: 1 }, s.buf]);
  });
});
