// The grid's column widths from their contents: each column starts wide
// enough for the first rows of a table (dates and timestamps whole), a
// column the user sized keeps its width, and a double-click on a border
// fits the column to every live row.
import { useLayoutEffect, useRef, type RefObject } from "react";
import type { Result } from "./useTableData";
import { fitWidth, measurerFor, startWidths } from "../shell/columnFit";
import { COL_W } from "./GridHeader";
import { cellValue, type ChangeBuffer, type Row } from "./rules";

// Cell padding and borders around a cell's text; a header also holds the
// key mark and the copy button.
const CELL_PAD = 16;
const HEAD_PAD = 40;
const COL_START_CAP = 360;
const COL_FIT_CAP = 800;
const MIN_FIT = 40;

export function useColumnFit(p: {
  // Which table the rows are of: a new one is fitted anew.
  target: string;
  result: Result | null;
  rows: Row[];
  rowsRef: RefObject<Row[]>;
  buf(): ChangeBuffer;
  tableRef: RefObject<HTMLTableElement | null>;
  setWidths(update: (old: Record<number, number>) => Record<number, number>): void;
}): (column: number) => void {
  const { target, result, rows, tableRef, setWidths } = p;
  const fittedFor = useRef("");
  useLayoutEffect(() => {
    if (!result || result.columns.length === 0 || rows.length === 0) return;
    const key = `${target}::${result.columns.join("\u0001")}`;
    if (fittedFor.current === key) return;
    fittedFor.current = key;
    const measure = measurerFor(tableRef.current);
    const sample = rows.slice(0, 200);
    const body = startWidths(result.columns.map((_, i) => sample.map((r) => r[i])), measure, CELL_PAD, COL_W, COL_START_CAP);
    const head = startWidths(result.columns.map((c, i) => [c, result.column_types[i]]), measure, HEAD_PAD, COL_W, COL_START_CAP);
    const start: Record<number, number> = {};
    for (const i of new Set([...Object.keys(body), ...Object.keys(head)].map(Number))) start[i] = Math.max(body[i] ?? COL_W, head[i] ?? COL_W);
    setWidths((w) => ({ ...start, ...w }));
  }, [result, rows, target, tableRef, setWidths]);

  return (c: number) => {
    const measure = measurerFor(p.tableRef.current);
    const rowsNow = p.rowsRef.current;
    const buf = p.buf();
    const live = rowsNow.map((_, r) => r).filter((r) => !buf.deleted.has(r));
    const texts = live.map((r) => cellValue(rowsNow, buf, r, c));
    const head = [p.result?.columns[c], p.result?.column_types[c]];
    const w = Math.max(fitWidth(texts, measure, CELL_PAD, MIN_FIT, COL_FIT_CAP), fitWidth(head, measure, HEAD_PAD, MIN_FIT, COL_FIT_CAP));
    p.setWidths((old) => ({ ...old, [c]: w }));
  };
}
