// The result grid's state as plain data and the one reducer that changes it:
// the pages of the cached result held around the view, pending edits, the
// selection, the cell editor and the sort. A row's key is its position in
// the cached result (from 0), so an edit, a selected cell or a highlighted
// row stays with its row while pages are dropped and fetched again.
import { carryResultMarks } from "../api/byteMarks";
import { type RowWindow, rowWindow } from "../shell/virtualRows";
import { commitEdit, type Edit, OVERSCAN, PAGE_SIZE, ROW_HEIGHT, sortedOrder } from "./rules";

export type Cell = string | null;
export type Row = Cell[];

// Pages held at most; the farthest from the view go first. Eight pages of
// 500 cover the drawn rows and the rows fetched ahead of them many times
// over, and keep a result of any size within a few MB of page memory.
export const MAX_PAGES = 8;
// Rows fetched beyond each edge of the drawn ones, so a steady scroll
// finds its next rows held.
export const FETCH_AHEAD = 300;

export interface Pos {
  row: number;
  col: number;
}

export interface CellEditor extends Pos {
  text: string;
  // The row as it was held when the editor opened: what a commit compares
  // with and what a save sends as the row's original values.
  original: Row;
}

export type SortDir = "ASC" | "DESC";

export interface GridState {
  // The cache the rows come from; another one starts the grid over.
  queryId: string | undefined;
  total: number;
  // The rows that came with the answer of the run; kept, they are few.
  head: Row[];
  // Fetched pages by page number (page p holds rows p*PAGE_SIZE and on).
  pages: ReadonlyMap<number, Row[]>;
  // Pages asked for and not yet answered.
  asked: ReadonlySet<number>;
  // Pending edits by row key, in the order made; the last edit of a cell wins.
  edits: Edit[];
  // The loaded values of every edited row, taken at its first edit.
  originals: Readonly<Record<number, Row>>;
  // Rows saved from here: the cache still holds their old values.
  written: Readonly<Record<number, Row>>;
  // What each save changed, so every other row showing the same table row
  // (a join shows it once per match) shows the saved values too, also one
  // whose page arrives later.
  sameRows: readonly SavedChange[];
  selected: Pos | null;
  editor: CellEditor | null;
  highlight: number | null;
  selCols: number[];
  sort: { column: number | null; dir: SortDir };
  editTable: string | null;
  saving: boolean;
  saveError: string | null;
}

// One save: the row it found by its values in `by`, and the cells it set.
export interface SavedChange {
  by: number[];
  from: Row;
  set: Array<[number, Cell]>;
}

// `row` with the saved changes that find it applied; itself when none does.
export function withSavedChanges(row: Row, changes: readonly SavedChange[]): Row {
  let out = row;
  for (const c of changes) {
    if (c.by.length === 0 || !c.by.every((i) => out[i] === c.from[i])) continue;
    const next = out.slice();
    for (const [i, v] of c.set) next[i] = v;
    carryResultMarks(out, next, (col) => c.set.some(([i]) => i === col));
    out = next;
  }
  return out;
}

export interface ResultStart {
  rows: Row[];
  rows_total: number;
  query_id?: string;
}

export function initialGridState(result: ResultStart, editTable: string | null): GridState {
  return {
    queryId: result.query_id,
    // Without a cache the answer's rows are all there is.
    total: result.query_id ? Math.max(result.rows_total, result.rows.length) : result.rows.length,
    head: result.rows,
    pages: new Map(),
    asked: new Set(),
    edits: [],
    originals: {},
    written: {},
    sameRows: [],
    selected: null,
    editor: null,
    highlight: null,
    selCols: [],
    sort: { column: null, dir: "ASC" },
    editTable,
    saving: false,
    saveError: null,
  };
}

// ---- rows -------------------------------------------------------------------

export const pageOf = (key: number) => Math.floor(key / PAGE_SIZE);

// The row as loaded (or as saved from here), or undefined while its page is away.
export function heldRow(s: GridState, key: number): Row | undefined {
  const w = s.written[key];
  if (w) return w;
  const page = s.pages.get(pageOf(key));
  if (page) return page[key % PAGE_SIZE];
  return key < s.head.length ? s.head[key] : undefined;
}

// The one rule for what a cell shows: its pending edit, else the loaded
// value; undefined when the row is not held. `held` stands for a row read
// from the cache while its page is away.
export function shownValue(s: GridState, key: number, col: number, held: Row | undefined = heldRow(s, key)): Cell | undefined {
  return shownCell(s, key, col, held?.[col]);
}

// The same rule for a cell whose loaded value is given (a column read whole
// from the cache).
export function shownCell(s: GridState, key: number, col: number, loaded: Cell | undefined): Cell | undefined {
  for (let i = s.edits.length - 1; i >= 0; i--) if (s.edits[i].row === key && s.edits[i].col === col) return s.edits[i].value;
  if (s.written[key]) return s.written[key][col];
  return loaded;
}

// The cells of a row as shown; the held array itself when nothing of it is pending.
export function shownRow(s: GridState, key: number): Row | undefined {
  const held = heldRow(s, key);
  if (!held || !s.edits.some((e) => e.row === key)) return held;
  return held.map((_, c) => shownValue(s, key, c, held) ?? null);
}

// The keys of every row held: the answer's, the pages', and those saved from here.
function heldKeys(s: GridState): number[] {
  const keys = new Set<number>(s.head.map((_, i) => i));
  for (const [p, rows] of s.pages) rows.forEach((_, i) => keys.add(p * PAGE_SIZE + i));
  for (const k of Object.keys(s.written)) keys.add(Number(k));
  return [...keys];
}

// Every row held, in key order (for fitting a column to what it shows).
export function heldRows(s: GridState): Row[] {
  const out: Row[] = [...s.head];
  for (const [p, rows] of [...s.pages].sort((a, b) => a[0] - b[0])) out.push(...rows.slice(Math.max(0, s.head.length - p * PAGE_SIZE)));
  return out;
}

export function heldCount(s: GridState): number {
  let n = s.head.length;
  for (const [p, rows] of s.pages) n += Math.max(0, rows.length - Math.max(0, s.head.length - p * PAGE_SIZE));
  return n;
}

// A column's shown values in display order (NULL as null). `cells` is the
// column read whole from the cache (cell k of row key k), for a result
// larger than the pages held.
export function columnValues(s: GridState, col: number, cells?: Cell[]): Cell[] {
  const order = displayOrder(s) ?? Array.from({ length: s.total }, (_, k) => k);
  return order.map((k) => shownCell(s, k, col, cells ? cells[k] : heldRow(s, k)?.[col]) ?? null);
}

function pageHeld(s: GridState, p: number): boolean {
  return s.pages.has(p) || s.head.length >= Math.min(s.total, (p + 1) * PAGE_SIZE);
}

export const allHeld = (s: GridState): boolean => {
  for (let p = 0; p * PAGE_SIZE < s.total; p++) if (!pageHeld(s, p)) return false;
  return true;
};

// A sort orders the whole result, so it is offered when the whole result
// fits in the pages held at once.
export const sortable = (s: GridState) => s.total <= MAX_PAGES * PAGE_SIZE;

// The pages to ask for when rows first..end-1 are drawn: those of the drawn
// rows and of FETCH_AHEAD rows beyond each edge (every page while sorted),
// less the ones held or already asked for.
export function pagesToFetch(s: GridState, first: number, end: number): number[] {
  const sorted = s.sort.column !== null;
  const from = sorted ? 0 : Math.max(0, first - FETCH_AHEAD);
  const to = sorted ? s.total : Math.min(s.total, end + FETCH_AHEAD);
  const out: number[] = [];
  if (to <= from) return out;
  for (let p = pageOf(from); p <= pageOf(to - 1); p++) {
    if (s.asked.has(p) || s.pages.has(p)) continue;
    // The answer's own rows may already cover the part in view.
    const lo = Math.max(from, p * PAGE_SIZE);
    const hi = Math.min(to, (p + 1) * PAGE_SIZE);
    if (hi <= s.head.length || lo >= hi) continue;
    out.push(p);
  }
  return out;
}

// The `max` pages nearest to page `near`; the rest are let go.
export function keepPages(pages: ReadonlyMap<number, Row[]>, near: number, max: number): Map<number, Row[]> {
  const nums = [...pages.keys()].sort((a, b) => Math.abs(a - near) - Math.abs(b - near) || a - b);
  return new Map(nums.slice(0, max).map((p) => [p, pages.get(p)!]));
}

// Row keys in display order: null for the cache's order; while a sort
// waits for its rows, an empty list (every position a placeholder).
export function displayOrder(s: GridState): number[] | null {
  if (s.sort.column === null) return null;
  if (!allHeld(s)) return [];
  const rows = Array.from({ length: s.total }, (_, k) => heldRow(s, k) ?? []);
  return sortedOrder(rows, s.sort.column, s.sort.dir === "DESC");
}

export const keyAt = (order: number[] | null, pos: number): number | undefined => (order === null ? pos : order[pos]);
export const positionOf = (order: number[] | null, key: number): number => (order === null ? key : order.indexOf(key));

// ---- keyboard and scrolling -------------------------------------------------

// Where a key moves the selected cell, as a display position and a column;
// null when the key is no move. Without a selection the moves start at the
// first cell. `pageRows` is how many rows the view shows.
export function keyTarget(
  at: { pos: number; col: number } | null,
  key: string,
  ctrl: boolean,
  total: number,
  width: number,
  pageRows: number,
): { pos: number; col: number } | null {
  if (total === 0 || width === 0) return null;
  const from = at ?? { pos: 0, col: 0 };
  const clampPos = (p: number) => Math.min(Math.max(0, p), total - 1);
  const clampCol = (c: number) => Math.min(Math.max(0, c), width - 1);
  switch (key) {
    case "ArrowDown":
      return { pos: clampPos(from.pos + 1), col: from.col };
    case "ArrowUp":
      return { pos: clampPos(from.pos - 1), col: from.col };
    case "ArrowRight":
      return { pos: from.pos, col: clampCol(from.col + 1) };
    case "ArrowLeft":
      return { pos: from.pos, col: clampCol(from.col - 1) };
    case "PageDown":
      return { pos: clampPos(from.pos + Math.max(1, pageRows)), col: from.col };
    case "PageUp":
      return { pos: clampPos(from.pos - Math.max(1, pageRows)), col: from.col };
    case "End":
      return ctrl ? { pos: total - 1, col: from.col } : { pos: from.pos, col: width - 1 };
    case "Home":
      return ctrl ? { pos: 0, col: from.col } : { pos: from.pos, col: 0 };
    default:
      return null;
  }
}

// The scroll position that shows the row at display position `pos` whole,
// moving as little as possible. The sticky header of `headerHeight` pixels
// covers the top of the view.
export function scrollToShow(pos: number, scrollTop: number, viewport: number, headerHeight: number): number {
  const top = pos * ROW_HEIGHT;
  const bottom = top + ROW_HEIGHT + headerHeight - viewport;
  if (top < scrollTop) return top;
  if (bottom > scrollTop) return bottom;
  return scrollTop;
}

// Browsers cap how tall an element may be (about 33.5 million px in Chromium
// and WebKit, 17.9 million in Firefox, less when the page is zoomed), and the
// rows past the cap cannot be scrolled to. A result taller than this scrolls
// a range of this height that stands for all of its rows.
export const MAX_SCROLL_PX = 10_000_000;

// The rows' part of the scroll range, in pixels.
export const scrollBody = (total: number): number => Math.min(total * ROW_HEIGHT, MAX_SCROLL_PX);

// Where the rows stand for a scroll position: `rowsTop` is the pixel offset
// into all rows (ROW_HEIGHT each) at the top edge of the rows' view, which is
// `rowsView` px high below the sticky header. While the result fits, the two
// are the same. Past it, the first row's height scrolls one to one (so the
// top row is never cut off above the first drawn row) and the rest of the
// range is stretched to reach the last row at the range's end.
function stretch(total: number, rowsView: number): { k: number; fits: boolean } {
  const full = total * ROW_HEIGHT;
  const body = scrollBody(total);
  const view = Math.max(0, rowsView);
  if (full <= body || body - view <= ROW_HEIGHT) return { k: 1, fits: true };
  return { k: (full - view - ROW_HEIGHT) / (body - view - ROW_HEIGHT), fits: false };
}

export function rowsTop(scrollTop: number, total: number, rowsView: number): number {
  const { k, fits } = stretch(total, rowsView);
  if (fits || scrollTop <= ROW_HEIGHT) return scrollTop;
  return ROW_HEIGHT + (scrollTop - ROW_HEIGHT) * k;
}

// The scroll position at which the rows' view starts `top` px into the rows.
export function scrollTopFor(top: number, total: number, rowsView: number): number {
  const { k, fits } = stretch(total, rowsView);
  if (fits || top <= ROW_HEIGHT) return top;
  return ROW_HEIGHT + (top - ROW_HEIGHT) / k;
}

// The rows to draw at a scroll position and the spacers around them, which
// always add up to the scroll range. `viewport` is the scroller's height,
// `header` the sticky header's.
export function resultWindow(scrollTop: number, viewport: number, header: number, total: number): RowWindow & { top: number } {
  const top = rowsTop(scrollTop, total, viewport - header);
  const w = rowWindow(top, viewport, ROW_HEIGHT, OVERSCAN, total);
  const body = scrollBody(total);
  if (top === scrollTop && body === total * ROW_HEIGHT) return { ...w, top };
  // Row r is drawn at r * ROW_HEIGHT - shift within the range.
  const shift = top - scrollTop;
  const first = Math.min(total, Math.max(w.first, Math.ceil(shift / ROW_HEIGHT)));
  const end = Math.max(first, Math.min(w.end, Math.floor((body + shift) / ROW_HEIGHT)));
  const padTop = first * ROW_HEIGHT - shift;
  return { first, end, padTop, padBottom: Math.max(0, body - padTop - (end - first) * ROW_HEIGHT), top };
}

// ---- the reducer ------------------------------------------------------------

export type GridAction =
  | { type: "resultReplaced"; result: ResultStart; editTable: string | null }
  | { type: "pagesAsked"; pages: number[] }
  | { type: "pageArrived"; queryId: string; page: number; rows: Row[]; near: number }
  | { type: "pageFailed"; page: number }
  | { type: "cellClicked"; row: number; col: number; editable: boolean }
  | { type: "editorOpened"; row: number; col: number }
  | { type: "cellMoved"; row: number; col: number }
  | { type: "rowNumberClicked"; row: number }
  | { type: "headerClicked"; col: number; shift: boolean }
  | { type: "editorTyped"; text: string }
  | { type: "editorCommitted" }
  | { type: "editorCancelled" }
  | { type: "editorTabbed"; width: number }
  | { type: "cellNulled"; row: number; col: number }
  | { type: "editsDiscarded" }
  | { type: "editTableChosen"; table: string }
  | { type: "saveStarted" }
  // `by`: the columns the save found the table row by.
  | { type: "rowSaved"; row: number; by?: number[] }
  | { type: "saveFinished" }
  | { type: "saveFailed"; message: string }
  | { type: "saveErrorClosed" }
  | { type: "sorted"; column: number | null; dir: SortDir };

// The state with the open cell editor's text taken as an edit (as the
// editor's commit leaves it): what a save writes.
export function commit(s: GridState): GridState {
  const ed = s.editor;
  if (!ed) return s;
  const edits = commitEdit(s.edits, ed.row, ed.col, ed.text, ed.original[ed.col] ?? null);
  const originals = edits !== s.edits && !(ed.row in s.originals) ? { ...s.originals, [ed.row]: ed.original } : s.originals;
  return { ...s, edits, originals, editor: null };
}

function openEditor(s: GridState, row: number, col: number): GridState {
  const original = heldRow(s, row);
  if (!original) return s;
  const v = shownValue(s, row, col, original);
  return { ...s, selected: { row, col }, editor: { row, col, text: v ?? "", original } };
}

const without = <T>(set: ReadonlySet<T>, v: T) => {
  const next = new Set(set);
  next.delete(v);
  return next;
};

const clearedEdits = (s: GridState): GridState => ({ ...s, edits: [], originals: {}, editor: null, saveError: null });

export function gridReducer(s: GridState, a: GridAction): GridState {
  switch (a.type) {
    case "resultReplaced":
      return initialGridState(a.result, a.editTable);
    case "pagesAsked":
      return a.pages.length === 0 ? s : { ...s, asked: new Set([...s.asked, ...a.pages]) };
    case "pageArrived": {
      // An answer nobody waits for any more (a page let go, a new result) is dropped.
      if (a.queryId !== s.queryId || !s.asked.has(a.page)) return s;
      // The answer's own rows stand in for the page's copies of them, so
      // those rows are held once.
      const from = a.page * PAGE_SIZE;
      const fresh = s.sameRows.length === 0 ? a.rows : a.rows.map((r) => withSavedChanges(r, s.sameRows));
      const rows = from < s.head.length ? [...s.head.slice(from, from + a.rows.length), ...fresh.slice(s.head.length - from)] : fresh;
      const pages = new Map(s.pages).set(a.page, rows);
      return { ...s, asked: without(s.asked, a.page), pages: keepPages(pages, a.near, MAX_PAGES) };
    }
    case "pageFailed":
      return { ...s, asked: without(s.asked, a.page) };
    case "cellClicked": {
      if (!a.editable) return { ...s, selected: { row: a.row, col: a.col } };
      const c = { ...commit(s), highlight: null };
      if (s.selected?.row === a.row && s.selected.col === a.col) return openEditor(c, a.row, a.col);
      return { ...c, selected: { row: a.row, col: a.col } };
    }
    case "editorOpened":
      return openEditor(commit(s), a.row, a.col);
    case "cellMoved":
      return { ...commit(s), selected: { row: a.row, col: a.col } };
    case "rowNumberClicked":
      return { ...s, highlight: s.highlight === a.row ? null : a.row, selCols: [] };
    case "headerClicked": {
      const cols = s.selCols;
      if (a.shift) return { ...s, selCols: cols.includes(a.col) ? cols.filter((c) => c !== a.col) : [...cols, a.col] };
      return { ...s, selCols: cols.length === 1 && cols[0] === a.col ? [] : [a.col] };
    }
    case "editorTyped":
      return s.editor ? { ...s, editor: { ...s.editor, text: a.text } } : s;
    case "editorCommitted":
      return commit(s);
    case "editorCancelled":
      return { ...s, editor: null };
    case "editorTabbed": {
      const ed = s.editor;
      if (!ed) return s;
      const c = commit(s);
      return ed.col + 1 < a.width ? { ...c, selected: { row: ed.row, col: ed.col + 1 } } : c;
    }
    case "cellNulled": {
      const held = heldRow(s, a.row);
      if (!held) return s;
      const edits = [...s.edits.filter((e) => !(e.row === a.row && e.col === a.col)), { row: a.row, col: a.col, value: null }];
      return { ...s, edits, originals: a.row in s.originals ? s.originals : { ...s.originals, [a.row]: held } };
    }
    case "editsDiscarded":
      return clearedEdits(s);
    case "editTableChosen":
      return { ...clearedEdits(s), editTable: a.table };
    case "saveStarted":
      return { ...commit(s), saving: true, saveError: null };
    case "rowSaved": {
      const original = s.originals[a.row];
      if (!original) return s;
      const row = original.slice();
      const edits = s.edits.filter((e) => e.row === a.row);
      for (const e of edits) row[e.col] = e.value;
      // The cells the save left as they were still show their bytes by size.
      carryResultMarks(original, row, (col) => edits.some((e) => e.col === col));
      const written: Record<number, Row> = { ...s.written, [a.row]: row };
      if (!a.by || a.by.length === 0) return { ...s, written };
      const change: SavedChange = { by: a.by, from: original, set: edits.map((e) => [e.col, e.value]) };
      // Every other row held that shows the same table row.
      for (const key of heldKeys(s)) {
        if (key === a.row) continue;
        const held = heldRow(s, key);
        if (!held) continue;
        const next = withSavedChanges(held, [change]);
        if (next !== held) written[key] = next;
      }
      return { ...s, written, sameRows: [...s.sameRows, change] };
    }
    case "saveFinished":
      return { ...clearedEdits(s), saving: false };
    case "saveFailed":
      return { ...s, saving: false, saveError: a.message };
    case "saveErrorClosed":
      return { ...s, saveError: null };
    case "sorted":
      if (a.column !== null && !sortable(s)) return s;
      return { ...s, sort: { column: a.column, dir: a.column === null ? "ASC" : a.dir } };
  }
}
