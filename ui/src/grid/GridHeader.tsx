// The table data grid's header: column names with key, sort and type, a
// copy button and a resize handle per column, and the row of per-column
// filters under it when that panel is open.
import { useRef } from "react";
import type { Texts } from "../texts";
import { COLUMN_FILTER_OPS, NO_VALUE_OPS } from "./rules";
import { Icon } from "../shell/Icon";
import "./grid.css";

export const COL_W = 120;
const MIN_COL_W = 40;

export interface GridHeaderProps {
  t: Texts;
  columns: string[];
  columnTypes: string[];
  visibleCols: number[];
  pkSet: Set<number>;
  sortCol: string | null;
  sortDir: "ASC" | "DESC";
  selCols: Set<number>;
  // The column whose header has the keys.
  headFocus: number | null;
  widths: Record<number, number>;
  setWidths(f: (w: Record<number, number>) => Record<number, number>): void;
  clickHeader(col: number, shift: boolean): void;
  openMenu(x: number, y: number, col: number): void;
  copyColumn(col: number): void;
  fitColumn(col: number): void;
  colFilters: null | {
    texts: Record<number, string>;
    ops: Record<number, string>;
    setText(col: number, text: string): void;
    applyText(col: number): void;
    applyOp(col: number, op: string): void;
    applies(col: number): boolean;
  };
  anyColFilter: boolean;
  clearColFilters(): void;
}

export function GridHeader(p: GridHeaderProps) {
  const { t, visibleCols, pkSet } = p;
  // A resize ends with a click on the header; that click must not select.
  const clickBlockedUntil = useRef(0);
  const startResize = (e: React.MouseEvent, c: number) => {
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const w0 = p.widths[c] ?? COL_W;
    let moved = false;
    const move = (m: MouseEvent) => {
      if (Math.abs(m.clientX - x0) > 2) moved = true;
      p.setWidths((w) => ({ ...w, [c]: Math.max(MIN_COL_W, w0 + m.clientX - x0) }));
    };
    const up = () => {
      if (moved) clickBlockedUntil.current = Date.now() + 100;
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };
  const f = p.colFilters;
  return (
    <thead>
      <tr>
        <th className="grid-edge grid-edge-l" />
        <th className="grid-rownum">
          {p.anyColFilter ? (
            <button className="btn btn-default" data-testid="grid-colfilter-clear" title={t.clearColFilters} onClick={p.clearColFilters}>✕</button>
          ) : "#"}
        </th>
        {visibleCols.map((i) => {
          const c = p.columns[i];
          return (
            <th
              key={i}
              data-col={i}
              className={`grid-head${pkSet.has(i) ? " grid-pk" : ""}${p.sortCol === c || p.selCols.has(i) ? " grid-accent" : ""}${p.headFocus === i ? " grid-head-focus" : ""}`}
              aria-sort={p.sortCol === c ? (p.sortDir === "ASC" ? "ascending" : "descending") : undefined}
              onClick={(e) => {
                if (Date.now() < clickBlockedUntil.current) return;
                p.clickHeader(i, e.shiftKey);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                p.openMenu(e.clientX, e.clientY, i);
              }}
            >
              {pkSet.has(i) ? <><Icon name="key" size={11} />{" "}</> : ""}{c}{p.sortCol === c ? (p.sortDir === "ASC" ? " ▲" : " ▼") : ""}
              <div className="grid-type">{p.columnTypes[i]}</div>
              <button
                className="grid-head-copy"
                data-testid={`grid-head-copy-${i}`}
                title={t.colCopyData}
                onClick={(e) => { e.stopPropagation(); p.copyColumn(i); }}
              ><Icon name="copy" size={11} /></button>
              <span
                className="grid-resize"
                data-testid={`grid-resize-${i}`}
                onMouseDown={(e) => startResize(e, i)}
                onClick={(e) => e.stopPropagation()}
                onDoubleClick={(e) => { e.stopPropagation(); p.fitColumn(i); }}
              />
            </th>
          );
        })}
        <th className="grid-edge grid-edge-r" />
      </tr>
      {f && (
        <tr>
          <th className="grid-edge grid-edge-l" />
          <th className="grid-rownum" />
          {visibleCols.map((i) => {
            const op = f.ops[i] ?? "like";
            const label = COLUMN_FILTER_OPS.find(([o]) => o === op)?.[1] ?? "~";
            return (
              <th key={i} className={f.applies(i) ? "grid-colfilter-on" : undefined}>
                <div className="grid-colfilter">
                  <select className="input grid-colfilter-op" data-testid={`grid-colfilter-op-${i}`} title={label} value={op} onChange={(e) => f.applyOp(i, e.target.value)}>
                    {COLUMN_FILTER_OPS.map(([o, l]) => <option key={o} value={o}>{l}</option>)}
                  </select>
                  {!NO_VALUE_OPS.has(op) && (
                    <input
                      className="input"
                      data-testid={`grid-colfilter-${i}`}
                      placeholder={op === "inlist" || op === "notinlist" ? "a, b, c" : "Enter"}
                      value={f.texts[i] ?? ""}
                      onChange={(e) => f.setText(i, e.target.value)}
                      onKeyDown={(e) => { if (e.key === "Enter") f.applyText(i); }}
                    />
                  )}
                </div>
              </th>
            );
          })}
          <th className="grid-edge grid-edge-r" />
        </tr>
      )}
    </thead>
  );
}
