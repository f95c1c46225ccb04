// The table data grid's selection as plain data: a cell range (an anchor
// and the cell a Shift move or click stretched it to), whole rows picked at
// the row edge, or whole columns picked at the header. Only one of the three
// is in use at a time. Pure functions; the component keeps one Selection.

export interface Pos {
  row: number;
  col: number;
}

export interface Selection {
  anchor: Pos | null;
  rangeEnd: Pos | null;
  rows: Set<number>;
  cols: Set<number>;
  // Where a Shift click on the row edge extends from.
  lastRowClick: number | null;
}

export const emptySelection = (): Selection => ({ anchor: null, rangeEnd: null, rows: new Set(), cols: new Set(), lastRowClick: null });

// One cell, keeping picked rows and columns (a right click starts a fresh
// anchor here without dropping them; so do saves and editor moves).
export const focusCell = (s: Selection, pos: Pos): Selection => ({ ...s, anchor: pos, rangeEnd: null });

// One cell and nothing else.
export const onlyCell = (s: Selection, pos: Pos): Selection => ({ ...s, anchor: pos, rangeEnd: null, rows: new Set(), cols: new Set() });

export const clearRange = (s: Selection): Selection => ({ ...s, rangeEnd: null });

// A click on a cell; with Shift and an anchor it stretches the range.
export function clickCell(s: Selection, pos: Pos, shift: boolean): Selection {
  if (shift && s.anchor) return { ...s, rangeEnd: pos };
  return onlyCell(s, pos);
}

// A click on the row edge or number: picks one row, unpicks it again, or
// with Shift adds every live row from the last clicked one.
export function clickRow(s: Selection, row: number, shift: boolean, deleted: Set<number>): Selection {
  let rows: Set<number>;
  let lastRowClick = s.lastRowClick;
  if (shift && lastRowClick !== null) {
    rows = new Set(s.rows);
    for (let i = Math.min(lastRowClick, row); i <= Math.max(lastRowClick, row); i++) if (!deleted.has(i)) rows.add(i);
  } else {
    rows = s.rows.size === 1 && s.rows.has(row) ? new Set() : new Set([row]);
    lastRowClick = row;
  }
  return { anchor: null, rangeEnd: null, rows, cols: new Set(), lastRowClick };
}

// A click on a header picks the column; with Shift it toggles it among the picked.
export function clickHeader(s: Selection, col: number, shift: boolean): Selection {
  const cols = new Set(shift ? s.cols : []);
  if (shift && cols.has(col)) cols.delete(col);
  else cols.add(col);
  return { ...s, anchor: null, rangeEnd: null, rows: new Set(), cols };
}

const ARROWS: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };

// What an arrow, Tab or Escape does to a cell selection inside a grid of
// height x width; null when the key is not a move or nothing is anchored.
export function moveByKey(s: Selection, key: string, shift: boolean, height: number, width: number): Selection | null {
  if (!s.anchor) return null;
  if (key === "Escape") return clearRange(s);
  const d = ARROWS[key] ?? (key === "Tab" ? [0, 1] : null);
  if (!d) return null;
  const extend = shift && key !== "Tab";
  const from = extend ? (s.rangeEnd ?? s.anchor) : s.anchor;
  const next = { row: Math.min(Math.max(0, from.row + d[0]), height - 1), col: Math.min(Math.max(0, from.col + d[1]), width - 1) };
  return extend ? { ...s, rangeEnd: next } : focusCell(s, next);
}

// Where the selection goes when the cell editor is left with Enter (the
// row below the range) or Tab (the next column).
export function afterEditorKey(s: Selection, key: "Enter" | "Tab", at: Pos, height: number, width: number): Selection {
  if (key === "Tab") return focusCell(s, { row: at.row, col: Math.min(at.col + 1, width - 1) });
  const below = Math.max(at.row, s.rangeEnd?.row ?? at.row) + 1;
  return focusCell(s, { row: Math.min(below, height - 1), col: at.col });
}

export const isMultiRange = (s: Selection): boolean =>
  !!s.anchor && !!s.rangeEnd && (s.anchor.row !== s.rangeEnd.row || s.anchor.col !== s.rangeEnd.col);

export function inRange(s: Selection, r: number, c: number): boolean {
  const { anchor: a, rangeEnd: b } = s;
  return !!a && !!b && r >= Math.min(a.row, b.row) && r <= Math.max(a.row, b.row) && c >= Math.min(a.col, b.col) && c <= Math.max(a.col, b.col);
}

// Whether the row's edge is lit: a picked row or one inside the range.
export function rowTinted(s: Selection, r: number): boolean {
  const { anchor: a, rangeEnd: b } = s;
  return s.rows.has(r) || (!!a && !!b && r >= Math.min(a.row, b.row) && r <= Math.max(a.row, b.row));
}

// The cells a copy, a Delete or the statistics work on, row by row.
// `live` are the rows not deleted, in order.
export function selectedCells(s: Selection, live: number[], width: number): Pos[] {
  const sorted = (set: Set<number>) => [...set].sort((a, b) => a - b);
  if (s.rows.size > 0) return sorted(s.rows).flatMap((row) => Array.from({ length: width }, (_, col) => ({ row, col })));
  if (s.cols.size > 0) return live.flatMap((row) => sorted(s.cols).map((col) => ({ row, col })));
  const { anchor: a, rangeEnd: b } = s;
  if (a && b) {
    const alive = new Set(live);
    const out: Pos[] = [];
    for (let row = Math.min(a.row, b.row); row <= Math.max(a.row, b.row); row++) {
      if (!alive.has(row)) continue;
      for (let col = Math.min(a.col, b.col); col <= Math.max(a.col, b.col) && col < width; col++) out.push({ row, col });
    }
    return out;
  }
  return a ? [a] : [];
}

// The rows a row menu works on: the picked rows when several are, else the clicked one.
export const menuRows = (s: Selection, row: number): number[] => (s.rows.size > 1 ? [...s.rows].sort((a, b) => a - b) : [row]);

// The top-left cell a pasted block starts at.
export function pasteOrigin(s: Selection): Pos {
  if (s.cols.size > 0) return { row: 0, col: Math.min(...s.cols) };
  if (s.anchor && s.rangeEnd) return { row: Math.min(s.anchor.row, s.rangeEnd.row), col: Math.min(s.anchor.col, s.rangeEnd.col) };
  return { row: s.anchor?.row ?? 0, col: s.anchor?.col ?? 0 };
}

export type HeaderMove = { kind: "head"; col: number } | { kind: "select" } | { kind: "cell"; pos: Pos };

// What a key does while the header of column `col` has the keys: Left,
// Right, Home and End move along the shown columns (staying at the ends),
// Down goes to the first live row's cell under it, Enter or Space picks the
// column as a click does. `visible` are the shown columns in order.
export function headerKey(visible: number[], col: number, key: string, live: number[]): HeaderMove | null {
  const i = Math.max(0, visible.indexOf(col));
  const at = (j: number): HeaderMove => ({ kind: "head", col: visible[Math.min(Math.max(0, j), visible.length - 1)] ?? col });
  switch (key) {
    case "ArrowLeft":
      return at(i - 1);
    case "ArrowRight":
      return at(i + 1);
    case "Home":
      return at(0);
    case "End":
      return at(visible.length - 1);
    case "ArrowUp":
      return at(i);
    case "ArrowDown":
      return live.length > 0 ? { kind: "cell", pos: { row: live[0], col } } : at(i);
    case "Enter":
    case " ":
      return { kind: "select" };
    default:
      return null;
  }
}
