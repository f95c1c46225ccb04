// The table grid's edit state as plain data and the one reducer that changes
// it: the change buffer of the page, the cell editor (with the columns a
// fill writes and the date picker), the selection, and the state of a save.
// The rows themselves and the page they are of live in useTableData; an
// action that needs them carries them.
import type { CellEditing } from "./GridRows";
import { type Cell, type ChangeBuffer, deleteRows, emptyBuffer, recordValues, type Row } from "./rules";
import { afterEditorKey, clickHeader, emptySelection, focusCell, onlyCell, type Pos, type Selection } from "./selection";

export interface TableGridState {
  buf: ChangeBuffer;
  editing: CellEditing | null;
  // The columns a typed value fills on every live row, while it is typed.
  fillCols: number[] | null;
  picker: boolean;
  sel: Selection;
  // The column whose header has the keys (the keys moved up into it).
  headFocus: number | null;
  saving: boolean;
  saveMsg: string | null;
  // What the back end said of the rows of the last save; kept through the
  // page's reload after it, which clears the message.
  saveWarnings: string[];
}

export const initialTableGridState = (): TableGridState => ({
  buf: emptyBuffer(),
  editing: null,
  fillCols: null,
  picker: false,
  sel: emptySelection(),
  headFocus: null,
  saving: false,
  saveMsg: null,
  saveWarnings: [],
});

export type Value = Pos & { value: Cell };

export type TableGridAction =
  // Fresh rows, another page, a refresh or a discard: no edit is left.
  | { type: "bufferReset" }
  // Another table opened in the same tab.
  | { type: "targetChanged" }
  | { type: "valuesRecorded"; rows: Row[]; values: Value[]; compare: boolean }
  // A buffer made from this one elsewhere (a row added, a save's outcome).
  | { type: "bufferReplaced"; buf: ChangeBuffer }
  | { type: "rowsDeleted"; rows: Row[]; which: number[] }
  | { type: "editorOpened"; editing: CellEditing; fillCols?: number[] | null }
  | { type: "editorTyped"; editing: CellEditing }
  | { type: "fillStarted"; cols: number[] }
  | { type: "pickerToggled"; open: boolean }
  // The editor's text written to `targets` and the editor closed.
  | { type: "editorCommitted"; rows: Row[]; targets: Pos[]; value: Cell }
  | { type: "editorClosed" }
  | { type: "selected"; sel: Selection }
  | { type: "cellFocused"; pos: Pos }
  | { type: "headerClicked"; col: number; shift: boolean }
  | { type: "headFocused"; col: number | null }
  | { type: "editorLeft"; key: "Enter" | "Tab"; at: Pos; height: number; width: number }
  // A new row's first cell, its editor open.
  | { type: "rowAdded"; buf: ChangeBuffer; pos: Pos }
  // `buf` is what the save writes: the open editor's text is in it.
  | { type: "saveStarted"; buf: ChangeBuffer }
  | { type: "saveRefused"; message: string; focus: Pos | null }
  | { type: "saveApplied"; buf: ChangeBuffer; warnings: string[]; failure: string | null }
  | { type: "saveFailed"; message: string }
  | { type: "saveEnded" }
  | { type: "messageShown"; message: string | null }
  | { type: "warningsClosed" };

const closedEditor = { editing: null, fillCols: null, picker: false };

export function tableGridReducer(s: TableGridState, a: TableGridAction): TableGridState {
  switch (a.type) {
    case "bufferReset":
      return { ...s, buf: emptyBuffer(), editing: null, fillCols: null, saveMsg: null };
    case "targetChanged":
      return { ...s, saveWarnings: [], sel: { ...s.sel, rows: new Set(), cols: new Set() } };
    case "valuesRecorded":
      return { ...s, buf: recordValues(a.rows, s.buf, a.values, a.compare) };
    case "bufferReplaced":
      return { ...s, buf: a.buf };
    case "rowsDeleted":
      return { ...s, buf: deleteRows(a.rows, s.buf, a.which), sel: { ...s.sel, rows: new Set(), anchor: null, rangeEnd: null } };
    case "editorOpened":
      return { ...s, editing: a.editing, fillCols: a.fillCols === undefined ? s.fillCols : a.fillCols };
    case "editorTyped":
      return { ...s, editing: a.editing };
    case "fillStarted":
      return { ...s, fillCols: a.cols };
    case "pickerToggled":
      return { ...s, picker: a.open };
    case "editorCommitted":
      return { ...s, ...closedEditor, buf: recordValues(a.rows, s.buf, a.targets.map((p) => ({ ...p, value: a.value })), true) };
    case "editorClosed":
      return { ...s, editing: null, fillCols: null };
    case "selected":
      return { ...s, sel: a.sel, headFocus: null };
    case "cellFocused":
      return { ...s, sel: focusCell(s.sel, a.pos), headFocus: null };
    case "headerClicked":
      return { ...s, sel: clickHeader(s.sel, a.col, a.shift), headFocus: a.col };
    case "headFocused":
      return { ...s, headFocus: a.col };
    case "editorLeft":
      return { ...s, sel: afterEditorKey(s.sel, a.key, a.at, a.height, a.width) };
    case "rowAdded":
      return { ...s, buf: a.buf, sel: onlyCell(s.sel, a.pos), fillCols: null, editing: { pos: a.pos, text: "" } };
    case "saveStarted":
      return { ...s, buf: a.buf, editing: null, fillCols: null, saving: true, saveMsg: null, saveWarnings: [] };
    case "saveRefused":
      return { ...s, saveMsg: a.message, sel: a.focus ? focusCell(s.sel, a.focus) : s.sel };
    case "saveApplied":
      return { ...s, buf: a.buf, saveWarnings: a.warnings, saveMsg: a.failure ?? s.saveMsg };
    case "saveFailed":
      return { ...s, saveMsg: a.message };
    case "saveEnded":
      return { ...s, saving: false };
    case "messageShown":
      return { ...s, saveMsg: a.message };
    case "warningsClosed":
      return { ...s, saveWarnings: [] };
  }
}
