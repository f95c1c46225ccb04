import { describe, expect, it } from "vitest";
import {
  columnValues,
  displayOrder,
  type GridAction,
  gridReducer,
  type GridState,
  heldRow,
  initialGridState,
  keyTarget,
  MAX_PAGES,
  MAX_SCROLL_PX,
  pagesToFetch,
  resultWindow,
  type Row,
  rowsTop,
  scrollBody,
  scrollTopFor,
  scrollToShow,
  shownRow,
  shownValue,
} from "./gridState";
import { markResultPage, resultByteSize } from "../api/byteMarks";
import { buildRowSaves, PAGE_SIZE, ROW_HEIGHT } from "./rules";

const run = (s: GridState, ...actions: GridAction[]) => actions.reduce(gridReducer, s);
// Row k of a made-up cache: ["k+1", "name k"].
const cacheRow = (k: number): Row => [String(k + 1), `name ${k}`];
const page = (p: number, total: number): Row[] =>
  Array.from({ length: Math.min(PAGE_SIZE, total - p * PAGE_SIZE) }, (_, i) => cacheRow(p * PAGE_SIZE + i));
const start = (total: number, head = Math.min(200, total)) =>
  initialGridState({ rows: Array.from({ length: head }, (_, k) => cacheRow(k)), rows_total: total, query_id: "q" }, "t");
const arrive = (s: GridState, p: number, near = p): GridState =>
  run(s, { type: "pagesAsked", pages: [p] }, { type: "pageArrived", queryId: "q", page: p, rows: page(p, s.total), near });

describe("which pages a view asks for", () => {
  const million = start(1_000_000);
  it.each([
    ["the first rows, beyond the answer's own", 0, 60, [0]],
    ["the last rows after Ctrl+End", 999_960, 1_000_000, [1999]],
    ["rows in the middle, across a page border", 250_000, 250_050, [499, 500]],
  ])("%s", (_, first, end, pages) => expect(pagesToFetch(million, first, end)).toEqual(pages));

  it("leaves out pages held or on their way, and a result the answer holds whole", () => {
    const s = run(arrive(million, 499), { type: "pagesAsked", pages: [500] });
    expect(pagesToFetch(s, 250_000, 250_050)).toEqual([]);
    expect(pagesToFetch(start(150), 0, 150)).toEqual([]);
    expect(pagesToFetch(initialGridState({ rows: [cacheRow(0)], rows_total: 5000 }, null), 0, 60)).toEqual([]);
  });

  it("asks for every page while a sort waits for the whole result", () => {
    const s = run(start(1600), { type: "sorted", column: 1, dir: "DESC" });
    expect(pagesToFetch(s, 0, 40)).toEqual([0, 1, 2, 3]);
  });
});

describe("the window of held pages", () => {
  it("stays within its bound while every row of a million is scrolled through", () => {
    let s = start(1_000_000);
    let most = 0;
    for (let p = 0; p < 2000; p++) {
      s = arrive(s, p);
      most = Math.max(most, s.pages.size);
    }
    expect(most).toBe(MAX_PAGES);
    expect([...s.pages.keys()].sort((a, b) => a - b)).toEqual(Array.from({ length: MAX_PAGES }, (_, i) => 2000 - MAX_PAGES + i));
    expect(heldRow(s, 999_999)).toEqual(["1000000", "name 999999"]);
    expect(heldRow(s, 500_000)).toBeUndefined();
    // The answer's own first rows stay.
    expect(heldRow(s, 10)).toEqual(cacheRow(10));
  });

  it("holds the answer's own rows once, also in the page they begin", () => {
    const s = start(1_000_000);
    const page0 = arrive(s, 0).pages.get(0)!;
    expect(page0.length).toBe(PAGE_SIZE);
    expect(page0[0]).toBe(s.head[0]);
    expect(page0[199]).toBe(s.head[199]);
    expect(page0.slice(199, 201)).toEqual([cacheRow(199), cacheRow(200)]);
    expect(page0[499]).toEqual(cacheRow(499));
  });

  it("drops answers nobody waits for: never asked, failed, or far from the view", () => {
    const s = start(1_000_000);
    expect(run(s, { type: "pageArrived", queryId: "q", page: 7, rows: page(7, s.total), near: 7 })).toBe(s);
    const asked = run(s, { type: "pagesAsked", pages: [7] });
    expect(run(asked, { type: "pageArrived", queryId: "older", page: 7, rows: page(7, s.total), near: 7 })).toBe(asked);
    const failed = run(s, { type: "pagesAsked", pages: [7] }, { type: "pageFailed", page: 7 });
    expect(failed.asked.size).toBe(0);
    expect(pagesToFetch(failed, 3500, 3550)).toEqual([6, 7]);
    let near = s;
    for (let p = 100; p < 100 + MAX_PAGES; p++) near = arrive(near, p);
    // A late answer for a page far behind the view is not kept.
    const late = arrive(near, 3, 104);
    expect(late.pages.has(3)).toBe(false);
    expect(late.pages.size).toBe(MAX_PAGES);
  });
});

describe("edits by row key", () => {
  it("survive their page being dropped and fetched again, and save with the loaded values", () => {
    const key = 500_123;
    let s = arrive(start(1_000_000), pageOfKey(key));
    s = run(s, { type: "cellClicked", row: key, col: 1, editable: true }, { type: "cellClicked", row: key, col: 1, editable: true });
    expect(s.editor).toMatchObject({ row: key, col: 1, text: "name 500123" });
    s = run(s, { type: "editorTyped", text: "renamed" }, { type: "editorCommitted" });
    // Scroll far away: the edited row's page goes.
    for (let p = 0; p < MAX_PAGES + 2; p++) s = arrive(s, p);
    expect(heldRow(s, key)).toBeUndefined();
    expect(shownRow(s, key)).toBeUndefined();
    expect(s.edits).toEqual([{ row: key, col: 1, value: "renamed" }]);
    expect(s.selected).toEqual({ row: key, col: 1 });
    // Back again: the fetched page shows the pending edit over the cache's value.
    s = arrive(s, pageOfKey(key));
    expect(shownRow(s, key)).toEqual(["500124", "renamed"]);
    expect(buildRowSaves(s.edits, ["id", "name"], s.originals, undefined)).toEqual([
      { row: key, byCols: [0, 1], allColNames: ["id", "name"], originalValues: ["500124", "name 500123"], changedColNames: ["name"], newValues: ["renamed"] },
    ]);
    // Saved: the row keeps its new value even though the cache still holds the old one.
    s = run(s, { type: "saveStarted" }, { type: "rowSaved", row: key }, { type: "saveFinished" });
    expect(s.edits).toEqual([]);
    for (let p = 0; p < MAX_PAGES + 2; p++) s = arrive(s, p);
    s = arrive(s, pageOfKey(key));
    expect(shownValue(s, key, 1)).toBe("renamed");
    // A second edit of the saved row sends the saved values as the original ones.
    s = run(s, { type: "editorOpened", row: key, col: 0 }, { type: "editorTyped", text: "7" }, { type: "editorCommitted" });
    expect(buildRowSaves(s.edits, ["id", "name"], s.originals, undefined)[0].originalValues).toEqual(["500124", "renamed"]);
    // A cell shown by its size is no value to find the row by.
    const bySize = buildRowSaves(s.edits, ["id", "name"], s.originals, undefined, (row, col) => row === key && col === 1);
    expect([bySize[0].allColNames, bySize[0].originalValues]).toEqual([["id"], ["500124"]]);
  });

  it("a failed save keeps every edit; discard and another edit table drop them", () => {
    let s = run(start(300), { type: "cellNulled", row: 4, col: 1 }, { type: "saveStarted" }, { type: "saveFailed", message: "1406 too long" });
    expect([s.saving, s.saveError, s.edits.length]).toEqual([false, "1406 too long", 1]);
    expect(run(s, { type: "editsDiscarded" }).edits).toEqual([]);
    const other = run(s, { type: "editTableChosen", table: "b" });
    expect([other.edits.length, other.editTable, other.saveError]).toEqual([0, "b", null]);
  });

  it("a click on a read-only cell only selects it; Tab moves on after the commit", () => {
    let s = run(start(300), { type: "cellClicked", row: 2, col: 0, editable: false }, { type: "cellClicked", row: 2, col: 0, editable: false });
    expect([s.selected, s.editor]).toEqual([{ row: 2, col: 0 }, null]);
    s = run(s, { type: "editorOpened", row: 2, col: 0 }, { type: "editorTyped", text: "" }, { type: "editorTabbed", width: 2 });
    expect([s.selected, s.edits]).toEqual([{ row: 2, col: 1 }, [{ row: 2, col: 0, value: null }]]);
  });
});

describe("byte marks across a save", () => {
  it("a saved row keeps the marks of the cells the save left, not of those it wrote", () => {
    const rows: Row[] = [["1", "a", "<binary 3 bytes>"], ["2", "b", "<binary 4 bytes>"]];
    markResultPage(rows, [[0, 2, 3], [1, 2, 4]]);
    const save = (st: GridState, row: number, col: number, text: string) =>
      run(st, { type: "editorOpened", row, col }, { type: "editorTyped", text }, { type: "saveStarted" }, { type: "rowSaved", row }, { type: "saveFinished" });
    let s = save(initialGridState({ rows, rows_total: 2, query_id: "q" }, "t"), 0, 1, "A");
    expect(heldRow(s, 0)).not.toBe(rows[0]);
    expect([heldRow(s, 0), resultByteSize(heldRow(s, 0), 2), resultByteSize(heldRow(s, 0), 1)]).toEqual([["1", "A", "<binary 3 bytes>"], 3, null]);
    // Saved again, from the saved copy.
    s = save(s, 0, 0, "7");
    expect(resultByteSize(heldRow(s, 0), 2)).toBe(3);
    // The byte cell itself written with a text that reads like a size: that text is data.
    s = save(s, 1, 2, "<binary 9 bytes>");
    expect([shownValue(s, 1, 2), resultByteSize(heldRow(s, 1), 2)]).toEqual(["<binary 9 bytes>", null]);
  });
});

describe("the shown value", () => {
  const s = run(arrive(start(2000), 1), { type: "cellNulled", row: 3, col: 1 }, { type: "cellNulled", row: 600, col: 0 });
  const saved = run(s, { type: "saveStarted" }, { type: "rowSaved", row: 600 }, { type: "saveFinished" });
  it.each([
    ["a loaded cell", s, 5, 1, undefined, "name 5"],
    ["a pending NULL over the loaded value", s, 3, 1, undefined, null],
    ["a row of a page not held", s, 1500, 0, undefined, undefined],
    ["a row read from a whole-result copy", s, 1500, 0, cacheRow(1500), "1501"],
    ["a saved row over the cache's old value", saved, 600, 0, cacheRow(600), null],
  ])("%s", (_, st, key, col, held, want) => expect(shownValue(st, key, col, held ?? heldRow(st, key))).toBe(want));

  it("copies a column in display order with edits applied", () => {
    const small = run(start(3, 3), { type: "cellNulled", row: 0, col: 1 }, { type: "sorted", column: 0, dir: "DESC" });
    expect(displayOrder(small)).toEqual([2, 1, 0]);
    expect(columnValues(small, 1)).toEqual(["name 2", "name 1", null]);
  });
});

describe("sort", () => {
  it("orders a result held whole, waits for its pages, and is not taken for a larger one", () => {
    const s = run(start(1600), { type: "sorted", column: 0, dir: "DESC" });
    expect(displayOrder(s)).toEqual([]);
    const held = [0, 1, 2, 3].reduce((x, p) => arrive(x, p, 0), s);
    expect(displayOrder(held)!.slice(0, 3)).toEqual([1599, 1598, 1597]);
    const big = start(MAX_PAGES * PAGE_SIZE + 1);
    expect(run(big, { type: "sorted", column: 0, dir: "ASC" })).toBe(big);
  });
});

describe("keyboard moves and scrolling", () => {
  it.each([
    ["Ctrl+End from nothing selected", null, "End", true, { pos: 999_999, col: 0 }],
    ["Ctrl+Home", { pos: 5000, col: 2 }, "Home", true, { pos: 0, col: 2 }],
    ["End in a row", { pos: 5, col: 0 }, "End", false, { pos: 5, col: 2 }],
    ["PageDown", { pos: 10, col: 1 }, "PageDown", false, { pos: 40, col: 1 }],
    ["PageDown at the end", { pos: 999_990, col: 1 }, "PageDown", false, { pos: 999_999, col: 1 }],
    ["PageUp at the top", { pos: 3, col: 1 }, "PageUp", false, { pos: 0, col: 1 }],
    ["ArrowRight at the last column", { pos: 3, col: 2 }, "ArrowRight", false, { pos: 3, col: 2 }],
    ["a key that is no move", { pos: 3, col: 2 }, "x", false, null],
  ])("%s", (_, at, key, ctrl, want) => expect(keyTarget(at, key, ctrl, 1_000_000, 3, 30)).toEqual(want));

  it("scrolls just far enough to show a row below the sticky header", () => {
    const header = 40;
    const viewport = 400;
    expect(scrollToShow(999_999, 0, viewport, header)).toBe(1_000_000 * ROW_HEIGHT + header - viewport);
    expect(scrollToShow(0, 5000, viewport, header)).toBe(0);
    expect(scrollToShow(10, 0, viewport, header)).toBe(0);
  });
});

describe("the scroll range of a result taller than a browser draws", () => {
  const viewport = 600;
  const header = 40;
  const rowsView = viewport - header;
  it("is the rows' own height while it fits, and stops at the cap past it", () => {
    expect(scrollBody(1000)).toBe(1000 * ROW_HEIGHT);
    expect(scrollBody(1_000_000)).toBe(MAX_SCROLL_PX);
    const w = resultWindow(26 * 500, viewport, header, 1000);
    expect([w.first, w.padTop, w.top]).toEqual([480, 480 * ROW_HEIGHT, 26 * 500]);
  });

  // Every position: the spacers and rows fill the range exactly, and the row
  // the view starts at is drawn right under the header.
  it.each([[1_000_000], [2_500_000], [50_000_000], [1000]])("%i rows reach every row from the first to the last", (total) => {
    const body = scrollBody(total);
    const max = body - rowsView;
    const stops = [0, 1, 13, ROW_HEIGHT, ROW_HEIGHT + 1, 100, 777.5, max / 3, max / 2 + 0.25, max - 300, max - 1, max];
    for (const scrollTop of stops) {
      const w = resultWindow(scrollTop, viewport, header, total);
      expect(w.padTop).toBeGreaterThanOrEqual(0);
      expect(w.padBottom).toBeGreaterThanOrEqual(0);
      expect(w.padTop + (w.end - w.first) * ROW_HEIGHT + w.padBottom).toBeCloseTo(body, 3);
      const atTop = Math.floor(w.top / ROW_HEIGHT);
      expect(atTop).toBeGreaterThanOrEqual(w.first);
      expect(atTop).toBeLessThan(w.end);
      // Where that row is drawn, against the top of the rows' view.
      const drawnAt = w.padTop + (atTop - w.first) * ROW_HEIGHT - scrollTop;
      expect(drawnAt).toBeGreaterThan(-ROW_HEIGHT - 1e-6);
      expect(drawnAt).toBeLessThanOrEqual(1e-6);
      expect(scrollTopFor(w.top, total, rowsView)).toBeCloseTo(scrollTop, 3);
    }
    const end = resultWindow(max, viewport, header, total);
    expect([end.end, end.padBottom]).toEqual([total, 0]);
    expect(rowsTop(max, total, rowsView)).toBeCloseTo(total * ROW_HEIGHT - rowsView, 3);
  });

  it("Ctrl+End scrolls to the range's end, where the last row is drawn whole", () => {
    const total = 2_500_000;
    const top = scrollToShow(total - 1, 0, viewport, header);
    const scrollTop = scrollTopFor(top, total, rowsView);
    expect(scrollTop).toBeCloseTo(MAX_SCROLL_PX - rowsView, 3);
    const w = resultWindow(scrollTop, viewport, header, total);
    // Bottom of the last row against the bottom of the view.
    expect(w.padTop + (total - w.first) * ROW_HEIGHT - scrollTop).toBeCloseTo(rowsView, 3);
  });
});

function pageOfKey(key: number) {
  return Math.floor(key / PAGE_SIZE);
}

describe("a save in a joined result", () => {
  // Order id, item id, item name: item 7 is shown by every odd order and by
  // order 600 (on a page not held yet), item 8 by the others; the item's
  // columns are 1 and 2.
  const joined = (k: number): Row => [String(k + 1), k % 2 === 0 || k === 599 ? "7" : "8", k % 2 === 0 || k === 599 ? "lamp" : "desk"];
  const first = initialGridState({ rows: Array.from({ length: 4 }, (_, k) => joined(k)), rows_total: 700, query_id: "q" }, "items");

  it("shows the saved value in every row of the same table row, also one whose page comes later", () => {
    let s = run(first, { type: "editorOpened", row: 0, col: 2 }, { type: "editorTyped", text: "LED lamp" }, { type: "editorCommitted" });
    const [save] = buildRowSaves(s.edits, ["order", "id", "name"], s.originals, ["id", "name"]);
    s = run(s, { type: "saveStarted" }, { type: "rowSaved", row: 0, by: save.byCols }, { type: "saveFinished" });
    expect([0, 1, 2, 3].map((k) => shownValue(s, k, 2))).toEqual(["LED lamp", "desk", "LED lamp", "desk"]);
    s = run(s, { type: "pagesAsked", pages: [1] }, { type: "pageArrived", queryId: "q", page: 1, rows: Array.from({ length: 200 }, (_, i) => joined(500 + i)), near: 1 });
    expect([shownValue(s, 599, 2), shownValue(s, 597, 2)]).toEqual(["LED lamp", "desk"]);
    // The order's own column is none of the item's: left as it was.
    expect(shownValue(s, 2, 0)).toBe("3");
  });
});
