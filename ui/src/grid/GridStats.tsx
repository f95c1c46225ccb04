// The statistics line of the table data grid: figures over the selected
// cells of the page, and for one selected column the same over the whole
// table (with the grid's filter), asked of the server on demand.
import { useEffect, useState } from "react";
import { aggregateColumn, type Aggregate } from "../api/grid";
import type { Connection } from "../store/types";
import type { Texts } from "../texts";
import { type Cell, type ColumnInfo, formatStatNumber, type GridFilter, selectionStats } from "./rules";
import { serverErrorText } from "../shell/errorText";
import "./grid.css";

export interface GridStatsProps {
  t: Texts;
  conn: Connection | undefined;
  database: string;
  table: string;
  columns: string[];
  info: ColumnInfo[];
  filter: GridFilter | undefined;
  values: Cell[];
  // The columns the selected cells are in.
  selectedCols: number[];
}

export function GridStats(p: GridStatsProps) {
  const { t, columns } = p;
  const [whole, setWhole] = useState<{ col: number; loading: boolean; error?: string; res?: Aggregate } | null>(null);
  // Whole-column figures belong to one column.
  const colsKey = p.selectedCols.join(",");
  useEffect(() => setWhole(null), [colsKey]);
  const st = selectionStats(p.values);
  if (st.cells === 0) return <div className="grid-stats" data-testid="grid-stats">{t.calcNoSelection}</div>;
  const col = p.selectedCols.length === 1 ? p.selectedCols[0] : null;
  const res = col !== null && whole && whole.col === col ? whole : null;
  const askWhole = (col: number) => {
    setWhole({ col, loading: true });
    const colType = p.info.find((i) => i.name === columns[col])?.col_type ?? "";
    aggregateColumn({ conn: p.conn!, database: p.database, table: p.table, column: columns[col], colType, filter: p.filter ?? null })
      .then((r) => setWhole({ col, loading: false, res: r }))
      .catch((e) => setWhole({ col, loading: false, error: serverErrorText(e) }));
  };
  return (
    <div className="grid-stats" data-testid="grid-stats">
      <StatItem label={t.calcCells} value={formatStatNumber(st.cells)} />
      <StatItem label={t.calcDistinct} value={formatStatNumber(st.distinct)} />
      <StatItem label="NULL" value={formatStatNumber(st.nulls)} muted={st.nulls === 0} />
      {st.numeric > 0 ? (
        <>
          <StatItem label={t.calcSum} value={formatStatNumber(st.sum)} />
          <StatItem label={t.calcAvg} value={formatStatNumber(st.avg)} />
          <StatItem label={t.calcMin} value={formatStatNumber(st.min)} />
          <StatItem label={t.calcMax} value={formatStatNumber(st.max)} />
          {st.numeric < st.cells - st.nulls && <span className="grid-muted">({formatStatNumber(st.numeric)} {t.calcOfNumeric})</span>}
        </>
      ) : <span className="grid-muted">{t.calcNoNumbers}</span>}
      <span className="grid-muted">· {t.calcPageOnly}</span>
      {col !== null && (
        <>
          <button className="btn btn-default" data-testid="grid-whole-column" title={t.calcWholeTableHint} disabled={!!res?.loading} onClick={() => askWhole(col)}>
            {res?.loading ? "⟳" : "Σ"} {t.calcWholeTable} ({columns[col]})
          </button>
          {res?.error && <span className="text-danger" data-testid="grid-whole-error">{res.error}</span>}
          {res?.res && (
            <span data-testid="grid-whole-result">
              Σ {columns[col]}: <StatItem label={t.sqlRowsWord} value={formatStatNumber(res.res.rows_total)} />{" "}
              <StatItem label={t.calcDistinct} value={formatStatNumber(res.res.distinct)} />{" "}
              <StatItem label="NULL" value={formatStatNumber(res.res.rows_total - res.res.non_null)} />
              {res.res.numeric && <>{" "}<StatItem label={t.calcSum} value={res.res.sum ?? "—"} />{" "}<StatItem label={t.calcAvg} value={res.res.avg ?? "—"} /></>}
              {" "}<StatItem label={t.calcMin} value={res.res.min ?? "—"} />{" "}<StatItem label={t.calcMax} value={res.res.max ?? "—"} />
            </span>
          )}
        </>
      )}
    </div>
  );
}

function StatItem({ label, value, muted }: { label: string; value: string; muted?: boolean }) {
  return (
    <span className={muted ? "grid-muted" : undefined}>
      {label}: <b>{value}</b>
    </span>
  );
}
