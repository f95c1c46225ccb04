// The grid's keyboard and paste while its tab is the one shown: F5 reloads,
// Ctrl+S saves, Ctrl+C copies the selection, arrows move it (from the first
// row up into the headers), typing, Enter or F2 opens the editor, Delete
// empties cells, typing over selected columns fills every row of them, and
// the menu key or Shift+F10 opens the cell's or the header's menu. The keys
// that move or edit act only while focus is in the grid (or nowhere), so a
// toolbar button keeps its own Enter and Tab; keys meant for a field, an
// open editor or an open menu are left alone.
import { useEffect } from "react";
import { isMenuKey } from "../shell/keys";
import { rowAtTop } from "../shell/virtualRows";
import type { Cell } from "./rules";
import type { CellEditing } from "./GridRows";
import { headerKey, moveByKey, type Pos, type Selection } from "./selection";

export interface GridKeys {
  active: boolean;
  rowHeight: number;
  sel: Selection;
  setSel(s: Selection): void;
  editing: CellEditing | null;
  setEditing(e: CellEditing | null): void;
  setFillCols(cols: number[]): void;
  // Live row indexes in display order.
  live: number[];
  rowCount(): number;
  columnCount: number;
  body(): HTMLDivElement | null;
  canSave(): boolean;
  save(): void;
  reload(): void;
  selectionCells(): Pos[];
  cellsAsText(cells: Pos[]): string;
  write(cells: Pos[], value: Cell, compare: boolean): void;
  openEditor(pos: Pos): void;
  pasteText(text: string): void;
  // The column whose header has the keys, if any.
  headFocus: number | null;
  setHeadFocus(col: number | null): void;
  visibleCols: number[];
  clickHeader(col: number): void;
  // Focus is in the grid's body, or nowhere.
  inGrid(): boolean;
  openMenuByKey(at: { row: number; col: number } | { head: number }): void;
  // Scrolls the cell (or header) into view.
  reveal(at: { row: number; col: number } | { head: number }): void;
}

// REQUIRES: called on every render, so the listeners see this render's state.
export function useGridKeys(k: GridKeys): void {
  useEffect(() => {
    if (!k.active) return;
    const { sel, editing } = k;
    const inField = () => {
      const el = document.activeElement as HTMLElement | null;
      return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (e.key === "F5") {
        e.preventDefault();
        k.reload();
        return;
      }
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && !e.shiftKey && e.key.toLowerCase() === "s") {
        // The grid's own Save, not the browser's "save page".
        e.preventDefault();
        if (k.canSave()) k.save();
        return;
      }
      if (inField() || editing || !k.inGrid()) return;
      if (ctrl && e.key.toLowerCase() === "c") {
        const cells = k.selectionCells();
        if (cells.length) {
          e.preventDefault();
          void navigator.clipboard?.writeText(k.cellsAsText(cells));
        }
        return;
      }
      const { anchor } = sel;
      if (k.headFocus !== null) {
        const head = k.headFocus;
        if (isMenuKey(e)) {
          e.preventDefault();
          k.openMenuByKey({ head });
          return;
        }
        // Other keys go on to the picked columns (typing fills them).
        const to = headerKey(k.visibleCols, head, e.key, k.live);
        if (to) {
          e.preventDefault();
          if (to.kind === "head") {
            k.setHeadFocus(to.col);
            k.reveal({ head: to.col });
          } else if (to.kind === "select") k.clickHeader(head);
          else {
            k.setHeadFocus(null);
            k.setSel({ ...sel, anchor: to.pos, rangeEnd: null, rows: new Set(), cols: new Set() });
            k.reveal(to.pos);
          }
          return;
        }
      }
      if (!anchor && sel.cols.size > 0) {
        if (e.key === "Delete") k.write(k.selectionCells(), null, true);
        else if (isMenuKey(e)) {
          e.preventDefault();
          k.openMenuByKey({ head: Math.min(...sel.cols) });
        } else if (e.key.length === 1 && !ctrl && !e.altKey && k.live.length > 0) {
          // Typing over selected columns fills every row of them.
          e.preventDefault();
          const cols = [...sel.cols].sort((a, b) => a - b);
          const top = k.live[Math.min(k.live.length - 1, rowAtTop(k.body()?.scrollTop ?? 0, k.rowHeight))];
          k.setFillCols(cols);
          k.setEditing({ pos: { row: top, col: cols[0] }, text: e.key });
        }
        return;
      }
      if (!anchor) return;
      if (isMenuKey(e)) {
        e.preventDefault();
        k.openMenuByKey(anchor);
        return;
      }
      // The first row's Up goes on into the headers.
      if (e.key === "ArrowUp" && !e.shiftKey && anchor.row === k.live[0]) {
        e.preventDefault();
        k.setSel({ ...sel, anchor: null, rangeEnd: null });
        k.setHeadFocus(anchor.col);
        k.reveal({ head: anchor.col });
        return;
      }
      // Tab leaves the grid from its last column, Shift+Tab from anywhere.
      if (e.key === "Tab" && (e.shiftKey || anchor.col >= k.columnCount - 1)) return;
      const moved = moveByKey(sel, e.key, e.shiftKey, k.rowCount(), k.columnCount);
      if (moved) {
        if (e.key !== "Escape") e.preventDefault();
        k.setSel(moved);
        const end = moved.rangeEnd ?? moved.anchor;
        if (end) k.reveal(end);
      } else if (e.key === "F2" || e.key === "Enter") {
        e.preventDefault();
        k.openEditor(anchor);
      } else if (e.key === "Delete") {
        k.write(k.selectionCells(), null, false);
      } else if (e.key.length === 1 && !ctrl && !e.altKey) {
        e.preventDefault();
        k.setEditing({ pos: anchor, text: e.key });
      }
    };
    const onPaste = (e: ClipboardEvent) => {
      if (inField() || editing || !k.inGrid() || (!sel.anchor && sel.cols.size === 0)) return;
      const text = e.clipboardData?.getData("text/plain") ?? "";
      if (!text) return;
      e.preventDefault();
      k.pasteText(text);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("paste", onPaste);
    };
  });
}
