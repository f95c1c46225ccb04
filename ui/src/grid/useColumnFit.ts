// The grid's column widths from their contents: each column starts wide
// enough for the first rows of a table (dates and timestamps whole), a
// column the user sized keeps its width, and a double-click on a border
// fits the column to every live row.
import { useLayoutEffect, useRef, type RefObject } from "react";
import type { Result } from "./useTableData";
import { fitColumnWidth, measurerFor, startColumnWidths, type FitRule } from "../shell/columnFit";
import { COL_W } from "./GridHeader";
import { cellValue, type ChangeBuffer, type Row } from "./rules";

// Cell padding and borders around a cell's text; a header also holds the
// key mark and the copy button.
const FIT: FitRule = { cellPad: 16, headPad: 40, base: COL_W, startCap: 360, fitMin: 40, fitCap: 800 };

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
    const columns = result.columns.map((c, i) => ({ head: [c, result.column_types[i]], cells: sample.map((r) => r[i]) }));
    const start = startColumnWidths(columns, measure, FIT);
    setWidths((w) => ({ ...start, ...w }));
  }, [result, rows, target, tableRef, setWidths]);

  return (c: number) => {
    const measure = measurerFor(p.tableRef.current);
    const rowsNow = p.rowsRef.current;
    const buf = p.buf();
    const live = rowsNow.map((_, r) => r).filter((r) => !buf.deleted.has(r));
    const texts = live.map((r) => cellValue(rowsNow, buf, r, c));
    const w = fitColumnWidth({ head: [p.result?.columns[c], p.result?.column_types[c]], cells: texts }, measure, FIT);
    p.setWidths((old) => ({ ...old, [c]: w }));
  };
}
