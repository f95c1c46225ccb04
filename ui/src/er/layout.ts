// Geometry of the ER diagram: the grid the boxes start on, their heights
// and the curves of the foreign keys. Pure functions of the loaded schema.
import type { ColumnInfo } from "../api/catalog";

export const BOX_WIDTH = 180;
export const HEADER_HEIGHT = 30;
export const ROW_HEIGHT = 22;
export const COLUMN_PITCH = BOX_WIDTH + 220;
export const GAP_Y = 40;
export const MARGIN = 20;
export const SHOWN_ROWS = 15;

export interface ErTable {
  name: string;
  columns: ColumnInfo[];
  x: number;
  y: number;
}

export interface ErForeignKey {
  constraint_name: string;
  table_name: string;
  column_name: string;
  referenced_table: string;
  referenced_column: string;
}

export const boxHeight = (rows: number) => HEADER_HEIGHT + rows * ROW_HEIGHT + 4;

// k = ceil(√N) boxes a row; each row starts below the tallest box drawn in
// the row above it, so no two boxes overlap.
export function gridLayout(tables: Array<{ name: string; columns: ColumnInfo[] }>): ErTable[] {
  const k = Math.max(1, Math.ceil(Math.sqrt(tables.length)));
  const out: ErTable[] = [];
  let rowTop = MARGIN;
  let rowHeight = 0;
  tables.forEach((t, i) => {
    if (i > 0 && i % k === 0) {
      rowTop += rowHeight + GAP_Y;
      rowHeight = 0;
    }
    rowHeight = Math.max(rowHeight, boxHeight(t.columns.length));
    out.push({ ...t, x: MARGIN + (i % k) * COLUMN_PITCH, y: rowTop });
  });
  return out;
}

// The y of a key's end: the middle of its column's row, or of the box when
// the column is not listed.
export function anchorY(table: ErTable, column: string): number {
  const i = table.columns.findIndex((c) => c.name === column);
  return i < 0 ? table.y + HEADER_HEIGHT + boxHeight(table.columns.length) / 2 : table.y + HEADER_HEIGHT + i * ROW_HEIGHT + 11;
}

// The curve of a key from the referencing box's right edge to the
// referenced box's left edge; null when either table is missing.
export function fkPath(fk: ErForeignKey, byName: Map<string, ErTable>): string | null {
  const from = byName.get(fk.table_name);
  const to = byName.get(fk.referenced_table);
  if (!from || !to) return null;
  const x1 = from.x + BOX_WIDTH;
  const y1 = anchorY(from, fk.column_name);
  const x2 = to.x;
  const y2 = anchorY(to, fk.referenced_column);
  const m = (x1 + x2) / 2;
  return `M ${x1} ${y1} C ${m} ${y1}, ${m} ${y2}, ${x2} ${y2}`;
}

export const clampZoom = (z: number) => Math.min(2.5, Math.max(0.3, z));

// Text cuts of the boxes: `keep` characters and "…" when longer than `over`.
export const cut = (text: string, keep: number, over: number) => (text.length > over ? text.slice(0, keep) + "…" : text);

// The type as the box shows it: before "(", lower case.
export const shortType = (colType: string) => colType.split("(")[0].toLowerCase();

// The note under a box of more than fifteen columns.
export const moreNote = (count: number) => (count > SHOWN_ROWS ? `+${count - SHOWN_ROWS} više` : null);
