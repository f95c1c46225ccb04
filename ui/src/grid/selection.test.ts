import { describe, expect, it } from "vitest";
import {
  afterEditorKey, clickCell, clickHeader, clickRow, emptySelection, focusCell, headerKey, inRange, menuRows, moveByKey, pasteOrigin, rowTinted,
  type Selection, selectedCells,
} from "./selection";

const at = (row: number, col: number) => ({ row, col });
const sel = (patch: Partial<Selection>): Selection => ({ ...emptySelection(), ...patch });
const ranged = sel({ anchor: at(1, 1), rangeEnd: at(3, 2) });

describe("clicks", () => {
  it("a cell click starts over; with Shift it stretches the range from the anchor", () => {
    const picked = sel({ anchor: at(0, 0), rows: new Set([4]), cols: new Set([2]) });
    expect(clickCell(picked, at(2, 1), false)).toEqual(sel({ anchor: at(2, 1) }));
    expect(clickCell(picked, at(2, 1), true)).toMatchObject({ anchor: at(0, 0), rangeEnd: at(2, 1) });
    // Without an anchor Shift has nothing to stretch from.
    expect(clickCell(emptySelection(), at(2, 1), true)).toEqual(sel({ anchor: at(2, 1) }));
  });

  it("a right click starts a fresh anchor and keeps the picked rows", () => {
    const s = focusCell(sel({ anchor: at(0, 0), rangeEnd: at(2, 2), rows: new Set([1, 2]) }), at(5, 1));
    expect(s).toEqual(sel({ anchor: at(5, 1), rows: new Set([1, 2]) }));
    expect(menuRows(s, 5)).toEqual([1, 2]);
    expect(menuRows(sel({ rows: new Set([1]) }), 5)).toEqual([5]);
  });

  it.each([
    ["picks one row", sel({ anchor: at(0, 0) }), 2, false, [2], 2],
    ["unpicks the only row", sel({ rows: new Set([2]), lastRowClick: 2 }), 2, false, [], 2],
    ["Shift adds live rows from the last click", sel({ rows: new Set([1]), lastRowClick: 1 }), 4, true, [1, 2, 4], 1],
    ["Shift with no earlier click picks one", emptySelection(), 4, true, [4], 4],
  ])("row edge: %s", (_name, s, row, shift, rows, last) => {
    const next = clickRow(s, row, shift, new Set([3]));
    expect([...next.rows].sort()).toEqual(rows);
    expect(next).toMatchObject({ anchor: null, rangeEnd: null, lastRowClick: last, cols: new Set() });
  });

  it("a header click picks a column; Shift toggles one among the picked", () => {
    const one = clickHeader(sel({ anchor: at(1, 1), rows: new Set([0]) }), 2, false);
    expect(one).toEqual(sel({ cols: new Set([2]) }));
    const two = clickHeader(one, 0, true);
    expect([...two.cols]).toEqual([2, 0]);
    expect([...clickHeader(two, 2, true).cols]).toEqual([0]);
    expect([...clickHeader(two, 0, false).cols]).toEqual([0]);
  });
});

describe("keys", () => {
  it.each([
    ["ArrowDown", false, { anchor: at(2, 1), rangeEnd: null }],
    ["ArrowUp", true, { anchor: at(1, 1), rangeEnd: at(2, 2) }],
    ["ArrowRight", true, { anchor: at(1, 1), rangeEnd: at(3, 3) }],
    ["Tab", true, { anchor: at(1, 2), rangeEnd: null }],
    ["Escape", false, { anchor: at(1, 1), rangeEnd: null }],
  ])("%s (Shift %s) from a range", (key, shift, expected) => {
    expect(moveByKey(ranged, key, shift, 10, 4)).toMatchObject(expected);
  });

  it("moves stop at the edges; other keys and no anchor are not moves", () => {
    expect(moveByKey(sel({ anchor: at(0, 0) }), "ArrowUp", false, 3, 3)?.anchor).toEqual(at(0, 0));
    expect(moveByKey(sel({ anchor: at(2, 2) }), "ArrowRight", false, 3, 3)?.anchor).toEqual(at(2, 2));
    expect(moveByKey(sel({ anchor: at(2, 2) }), "Tab", false, 3, 3)?.anchor).toEqual(at(2, 2));
    expect(moveByKey(sel({ anchor: at(1, 1) }), "a", false, 3, 3)).toBeNull();
    expect(moveByKey(sel({ cols: new Set([1]) }), "ArrowDown", false, 3, 3)).toBeNull();
  });

  it("leaving the editor: Enter goes below the range, Tab to the next column, both stay inside", () => {
    expect(afterEditorKey(ranged, "Enter", at(1, 1), 10, 4)).toMatchObject({ anchor: at(4, 1), rangeEnd: null });
    expect(afterEditorKey(sel({ anchor: at(9, 0) }), "Enter", at(9, 0), 10, 4).anchor).toEqual(at(9, 0));
    expect(afterEditorKey(sel({ anchor: at(0, 3) }), "Tab", at(0, 3), 10, 4).anchor).toEqual(at(0, 3));
    expect(afterEditorKey(sel({ anchor: at(0, 1) }), "Tab", at(0, 1), 10, 4).anchor).toEqual(at(0, 2));
  });
});

describe("keys on a header", () => {
  // Column 1 hidden; row 0 deleted, so the first live row is 1.
  const visible = [0, 2, 3];
  const live = [1, 2];
  it.each([
    ["Right skips the hidden column", 0, "ArrowRight", { kind: "head", col: 2 }],
    ["Right stays at the last column", 3, "ArrowRight", { kind: "head", col: 3 }],
    ["Left moves back", 2, "ArrowLeft", { kind: "head", col: 0 }],
    ["Home and End go to the ends", 2, "End", { kind: "head", col: 3 }],
    ["Up stays on the header", 2, "ArrowUp", { kind: "head", col: 2 }],
    ["Down goes to the first live row", 2, "ArrowDown", { kind: "cell", pos: at(1, 2) }],
    ["Enter picks the column", 3, "Enter", { kind: "select" }],
    ["a letter is not the header's", 0, "x", null],
  ])("%s", (_n, col, key, move) => expect(headerKey(visible, col, key, live)).toEqual(move));

  it("Down on an empty page stays on the header", () => expect(headerKey(visible, 0, "ArrowDown", [])).toEqual({ kind: "head", col: 0 }));
});

describe("what is selected", () => {
  const live = [0, 1, 3, 4];
  it.each([
    ["a range skips deleted rows and columns past the edge", sel({ anchor: at(4, 2), rangeEnd: at(1, 1) }), [[1, 1], [1, 2], [3, 1], [3, 2], [4, 1], [4, 2]]],
    ["picked rows give every column", sel({ rows: new Set([3, 0]) }), [[0, 0], [0, 1], [0, 2], [3, 0], [3, 1], [3, 2]]],
    ["picked columns give every live row", sel({ cols: new Set([2]) }), [[0, 2], [1, 2], [3, 2], [4, 2]]],
    ["an anchor alone is one cell", sel({ anchor: at(1, 0) }), [[1, 0]]],
    ["nothing is nothing", emptySelection(), []],
  ])("%s", (_name, s, cells) => {
    expect(selectedCells(s, live, 3).map((p) => [p.row, p.col])).toEqual(cells);
  });

  it("range membership, lit row edges and where a paste starts", () => {
    expect([inRange(ranged, 2, 2), inRange(ranged, 2, 3), inRange(sel({ anchor: at(1, 1) }), 1, 1)]).toEqual([true, false, false]);
    expect([rowTinted(ranged, 3), rowTinted(ranged, 4), rowTinted(sel({ rows: new Set([7]) }), 7)]).toEqual([true, false, true]);
    expect(pasteOrigin(ranged)).toEqual(at(1, 1));
    expect(pasteOrigin(sel({ cols: new Set([3, 1]) }))).toEqual(at(0, 1));
    expect(pasteOrigin(sel({ anchor: at(5, 2) }))).toEqual(at(5, 2));
    expect(pasteOrigin(emptySelection())).toEqual(at(0, 0));
  });
});
