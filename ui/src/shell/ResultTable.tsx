// A plain table of a result's columns and rows, for the screens that show a
// result as it came (no paging, sorting or editing; the SQL editor and the
// table grid have their own grids). A NULL shows as the word, muted.
import type { ReactNode } from "react";

export function ResultTable(p: {
  columns: readonly string[];
  rows: ReadonlyArray<ReadonlyArray<string | null>>;
  className: string;
  testid?: string;
  // Rows past this many are not drawn.
  maxRows?: number;
  cellClass?: string;
  nullText?: ReactNode;
}) {
  const nullText = p.nullText ?? <i className="text-muted">NULL</i>;
  const rows = p.maxRows === undefined ? p.rows : p.rows.slice(0, p.maxRows);
  return (
    <table className={p.className} data-testid={p.testid}>
      <thead>
        <tr>
          {p.columns.map((c, i) => (
            <th key={i}>{c}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            {r.map((cell, j) => (
              <td key={j} className={p.cellClass}>
                {cell === null ? nullText : cell}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
