// The grid's keyboard and paste while its tab is the one shown: F5 reloads,
// Ctrl+S saves, Ctrl+C copies the selection, arrows move it, typing or F2
// opens the editor, Delete empties cells, and typing over selected columns
// fills every row of them. Keys meant for a field or an open editor are left
// alone.
import { useEffect } from "react";
import { rowAtTop } from "../shell/virtualRows";
import type { Cell } from "./rules";
import type { CellEditing } from "./GridRows";
import { moveByKey, type Pos, type Selection } from "./selection";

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
      if (inField() || editing) return;
      if (ctrl && e.key.toLowerCase() === "c") {
        const cells = k.selectionCells();
        if (cells.length) {
          e.preventDefault();
          void navigator.clipboard?.writeText(k.cellsAsText(cells));
        }
        return;
      }
      const { anchor } = sel;
      if (!anchor && sel.cols.size > 0) {
        if (e.key === "Delete") k.write(k.selectionCells(), null, true);
        else if (e.key.length === 1 && !ctrl && !e.altKey && k.live.length > 0) {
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
      const moved = moveByKey(sel, e.key, e.shiftKey, k.rowCount(), k.columnCount);
      if (moved) {
        if (e.key !== "Escape") e.preventDefault();
        k.setSel(moved);
      } else if (e.key === "F2") {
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
      if (inField() || editing || (!sel.anchor && sel.cols.size === 0)) return;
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
