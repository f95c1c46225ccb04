// Column widths from their contents: the grids start each column wide enough
// for what its first rows hold (within limits), and a double-click on a
// column's border fits it exactly.

export type Measure = (text: string) => number;

// The width that shows the widest text whole: the text's own width plus
// the cell's padding and borders, rounded up, kept within [min, max].
export function fitWidth(texts: Iterable<string | null | undefined>, measure: Measure, pad: number, min: number, max: number): number {
  let widest = 0;
  for (const t of texts) {
    if (t === null || t === undefined || t === "") continue;
    // Only the first line shows in a cell.
    const line = t.length > 300 ? t.slice(0, 300) : t;
    const nl = line.indexOf("\n");
    widest = Math.max(widest, measure(nl < 0 ? line : line.slice(0, nl)));
    if (widest + pad >= max) return max;
  }
  return Math.min(max, Math.max(min, Math.ceil(widest + pad)));
}

// Start widths: a column keeps the default unless its contents need more,
// then it grows to fit them, up to `cap`. Only widened columns are listed.
export function startWidths(
  columns: Array<Array<string | null | undefined>>,
  measure: Measure,
  pad: number,
  base: number,
  cap: number,
): Record<number, number> {
  const out: Record<number, number> = {};
  columns.forEach((texts, i) => {
    const w = fitWidth(texts, measure, pad, base, cap);
    if (w > base) out[i] = w;
  });
  return out;
}

// A text measurer in the font an element draws with.
export function measurerFor(el: Element | null): Measure {
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx || !el) return (s) => s.length * 8;
  const style = getComputedStyle(el);
  ctx.font = style.font || `${style.fontSize} ${style.fontFamily}`;
  return (s) => ctx.measureText(s).width;
}

// A column's texts: its header's (name and type) and its cells'.
export interface ColumnTexts {
  head: Array<string | null | undefined>;
  cells: Iterable<string | null | undefined>;
}

// How a grid sizes its columns: the padding around a cell's text and a
// header's (which may hold marks and buttons beside it), the width a column
// keeps unless its contents need more, the cap of a start width, and the
// limits of a fit to the column's contents.
export interface FitRule {
  cellPad: number;
  headPad: number;
  base: number;
  startCap: number;
  fitMin: number;
  fitCap: number;
}

// The start widths of a grid's columns: only the widened ones are listed.
export function startColumnWidths(columns: ColumnTexts[], measure: Measure, rule: FitRule): Record<number, number> {
  const cells = startWidths(columns.map((c) => [...c.cells]), measure, rule.cellPad, rule.base, rule.startCap);
  const heads = startWidths(columns.map((c) => c.head), measure, rule.headPad, rule.base, rule.startCap);
  const out: Record<number, number> = {};
  for (const i of new Set([...Object.keys(cells), ...Object.keys(heads)].map(Number))) out[i] = Math.max(cells[i] ?? rule.base, heads[i] ?? rule.base);
  return out;
}

// The width that shows a column's header and cells whole (a double-click
// on its border).
export function fitColumnWidth(column: ColumnTexts, measure: Measure, rule: FitRule): number {
  return Math.max(
    fitWidth(column.cells, measure, rule.cellPad, rule.fitMin, rule.fitCap),
    fitWidth(column.head, measure, rule.headPad, rule.fitMin, rule.fitCap),
  );
}
