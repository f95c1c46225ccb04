// The drawn rows of the table data grid: row edges and numbers, the cells
// with their selection, edit and NULL marks, and the cell editor (with the
// date picker for date columns) in the cell being edited.
import { useRef } from "react";
import { DateCellPicker } from "./DateCellPicker";
import { type ChangeBuffer, isDateColumnType } from "./rules";
import { inRange, isMultiRange, type Pos, rowTinted, type Selection } from "./selection";
import { Icon } from "../shell/Icon";
import "./grid.css";

export interface CellEditing {
  pos: Pos;
  text: string;
}

export interface GridRowsProps {
  shown: number[];
  visibleCols: number[];
  buf: ChangeBuffer;
  sel: Selection;
  editing: CellEditing | null;
  setEditing(e: CellEditing): void;
  // Columns a typed value fills on every row, when a column fill is open.
  fillCols: number[] | null;
  picker: boolean;
  setPicker(open: boolean): void;
  lang: string;
  engine: string;
  typeOf(col: number): string;
  display(r: number, c: number): { text: string; isNull: boolean };
  commit(): void;
  // Ctrl+S in the cell editor: commit and save.
  save(): void;
  cancelEdit(): void;
  // Enter or Tab left the editor of cell (r, c) after its commit.
  leaveEditor(key: "Enter" | "Tab", r: number, c: number): void;
  clickCell(e: React.MouseEvent, r: number, c: number): void;
  editCell(r: number, c: number): void;
  cellMenu(e: React.MouseEvent, r: number, c: number): void;
  clickRow(e: React.MouseEvent, r: number): void;
}

export function GridRows(p: GridRowsProps) {
  const { buf, sel, editing, fillCols, picker } = p;
  const editorRef = useRef<HTMLInputElement | null>(null);
  const multi = isMultiRange(sel);
  // Cells that show the typed text because the commit will write them too.
  const typing = (r: number, c: number) =>
    !!editing && !(editing.pos.row === r && editing.pos.col === c) && !buf.deleted.has(r) && (fillCols ? fillCols.includes(c) : multi && inRange(sel, r, c));
  const edited = (r: number, c: number) => buf.edits.some((e) => e.row === r && e.col === c);

  const editorCell = (r: number, c: number, ed: CellEditing) => {
    const colType = p.typeOf(c);
    const dated = isDateColumnType(colType, p.engine);
    return (
      <td key={c} data-col={c} className="grid-cell grid-anchor">
        {dated && (
          <button className="grid-date-btn" title="Alt+↓" data-testid="grid-date-btn" onMouseDown={(e) => e.preventDefault()} onClick={() => p.setPicker(!picker)}><Icon name="calendar" size={12} /></button>
        )}
        {dated && picker && editorRef.current && (
          <DateCellPicker
            anchor={editorRef.current}
            text={ed.text}
            colType={colType}
            lang={p.lang}
            onPick={(text) => {
              p.setEditing({ ...ed, text });
              p.setPicker(false);
              editorRef.current?.focus();
            }}
            onClose={() => p.setPicker(false)}
          />
        )}
        <input
          ref={(el) => {
            editorRef.current = el;
          }}
          className="grid-editor"
          data-testid="grid-editor"
          autoFocus
          value={ed.text}
          onFocus={(e) => e.target.setSelectionRange(e.target.value.length, e.target.value.length)}
          onChange={(e) => p.setEditing({ ...ed, text: e.target.value })}
          onBlur={() => p.commit()}
          onKeyDown={(e) => {
            e.stopPropagation();
            if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
              e.preventDefault();
              p.save();
            } else if (dated && e.altKey && e.key === "ArrowDown") {
              e.preventDefault();
              p.setPicker(!picker);
            } else if (e.key === "Escape" && picker) p.setPicker(false);
            else if (e.key === "Escape") p.cancelEdit();
            else if ((e.key === "Enter" || e.key === "Tab") && fillCols) {
              e.preventDefault();
              p.commit();
            } else if (e.key === "Enter" || e.key === "Tab") {
              e.preventDefault();
              p.commit();
              p.leaveEditor(e.key, r, c);
            }
          }}
        />
      </td>
    );
  };

  return (
    <>
      {p.shown.map((r) => (
        <tr key={r} data-row={r} className={sel.rows.has(r) ? "grid-row-selected" : r % 3 === 2 ? "grid-row-tint" : undefined}>
          <td className={`grid-edge grid-edge-l${rowTinted(sel, r) ? " grid-edge-on" : ""}`} onClick={(e) => p.clickRow(e, r)} />
          <td
            className={`grid-rownum${buf.added.has(r) ? " grid-new" : buf.edits.some((e) => e.row === r) ? " grid-edited" : ""}`}
            data-testid="grid-rownum"
            onClick={(e) => p.clickRow(e, r)}
          >
            {r + 1}
          </td>
          {p.visibleCols.map((c) => {
            if (editing && editing.pos.row === r && editing.pos.col === c) return editorCell(r, c, editing);
            const isAnchor = sel.anchor?.row === r && sel.anchor?.col === c;
            const typed = typing(r, c);
            const d = typed ? { text: editing!.text === "" ? "NULL" : editing!.text, isNull: editing!.text === "" } : p.display(r, c);
            const mark = isAnchor ? " grid-anchor" : inRange(sel, r, c) ? " grid-range" : sel.cols.has(c) ? " grid-col-selected" : "";
            return (
              <td
                key={c}
                data-col={c}
                className={`grid-cell${mark}${edited(r, c) ? " grid-cell-edited" : ""}${d.isNull ? " grid-null" : ""}${typed ? " grid-typing" : ""}`}
                onClick={(e) => p.clickCell(e, r, c)}
                onDoubleClick={() => p.editCell(r, c)}
                onContextMenu={(e) => p.cellMenu(e, r, c)}
              >
                {d.text}
              </td>
            );
          })}
          <td className={`grid-edge grid-edge-r${rowTinted(sel, r) ? " grid-edge-on" : ""}`} onClick={(e) => p.clickRow(e, r)} />
        </tr>
      ))}
    </>
  );
}
