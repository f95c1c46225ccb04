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
