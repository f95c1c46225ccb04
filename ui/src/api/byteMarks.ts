// The cells of rows that show a byte value by its size, as the back end
// marks them ([row, column, bytes]); kept with each row object, so they
// follow it when rows move or leave. A text that reads like a size is not
// marked.
type Row = Array<string | null>;

export type ByteSizes = WeakMap<Row, Map<number, number>>;
export function markByteCells(sizes: ByteSizes, rows: Row[], marks: ReadonlyArray<readonly number[]> | undefined): void {
  for (const [r, c, n] of marks ?? []) {
    const row = rows[r];
    if (!row) continue;
    const cells = sizes.get(row) ?? new Map<number, number>();
    cells.set(c, n);
    sizes.set(row, cells);
  }
}
// The bytes of the key cells a table page shows by their size, as the hex
// digits the page hands on (its `key_bytes`): the only value of such a key
// the window has, so a save or a cell read finds the row by them. Kept with
// each row object as the sizes are.
export type KeyHex = WeakMap<Row, Map<number, string>>;
export interface KeyBytes {
  row: number;
  column: number;
  hex: string;
}
export function markKeyBytes(hex: KeyHex, rows: Row[], marks: ReadonlyArray<KeyBytes> | undefined): void {
  for (const { row: r, column, hex: digits } of marks ?? []) {
    const row = rows[r];
    if (!row) continue;
    const cells = hex.get(row) ?? new Map<number, string>();
    cells.set(column, digits);
    hex.set(row, cells);
  }
}
// The marks of `from` given to `to`, a new copy of that row, but for the
// cells `written` says the copy holds new values of.
export function carryRowMarks<V>(sizes: WeakMap<Row, Map<number, V>>, from: Row, to: Row, written: (col: number) => boolean): void {
  const marks = sizes.get(from);
  if (!marks) return;
  const kept = new Map([...marks].filter(([c]) => !written(c)));
  if (kept.size > 0) sizes.set(to, kept);
}

// The byte cells of query result pages, marked as the pages arrive
// (markResultPage): a query page carries its marks as a table page does.
const resultSizes: ByteSizes = new WeakMap();
export function markResultPage(rows: Row[], marks: ReadonlyArray<readonly number[]> | undefined): void {
  markByteCells(resultSizes, rows, marks);
}
// The byte count a query result's cell shows in place of its value, or null
// for a value to show as it is (a text that reads "<binary 3 bytes>" too).
export function resultByteSize(row: Row | undefined, col: number): number | null {
  return (row && resultSizes.get(row)?.get(col)) ?? null;
}
// A saved result row is a new copy of the loaded one: it keeps the loaded
// row's marks but for the cells the save wrote.
export function carryResultMarks(loaded: Row, saved: Row, written: (col: number) => boolean): void {
  carryRowMarks(resultSizes, loaded, saved, written);
}
