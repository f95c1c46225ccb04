// The row history tab of a MariaDB system-versioned table: every version of
// its rows, or the rows as they were at a moment, 500 at a time.
import { useEffect, useState } from "react";
import { queryTableHistory } from "../api/history";
import type { QueryResult } from "../api/query";
import { serverErrorText } from "../shell/errorText";
import { useAppStore } from "../store/appStore";
import { useTexts } from "../texts";
import type { HistoryMode } from "./rules";
import { asOfParam, isCurrentRow, nextOffset, PAGE_SIZE, pager, prevOffset, VALID_FROM, VALID_TO } from "./rules";
import "./history.css";
import "./history.css";

export function TableHistoryTab({ connectionId, database, table }: { connectionId: string; database: string; table: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const [mode, setMode] = useState<HistoryMode>("all");
  const [moment, setMoment] = useState("");
  const [offset, setOffset] = useState(0);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const asOf = asOfParam(mode, moment);

  useEffect(() => {
    if (!conn || asOf === undefined) {
      setResult(null);
      return;
    }
    let on = true;
    setLoading(true);
    queryTableHistory({ conn, database, table, asOf, limit: PAGE_SIZE, offset })
      .then((r) => {
        if (!on) return;
        setResult(r);
        setError(null);
      })
      .catch((e) => {
        if (!on) return;
        setResult(null);
        setError(serverErrorText(e));
      })
      .finally(() => on && setLoading(false));
    return () => {
      on = false;
    };
  }, [conn, database, table, asOf, offset, reloads]);

  const total = result?.rows_total ?? 0;
  const page = pager(offset, total, loading);
  const heading = (c: string) => (c === VALID_FROM ? t.histValidFrom : c === VALID_TO ? t.histValidTo : c);

  return (
    <div className="hist-tab" data-testid="table-history-tab">
      <div className="hist-toolbar">
        <span className="hist-title">{`${database}.${table}`}</span>
        <select
          className="input"
          data-testid="hist-mode"
          value={mode}
          onChange={(e) => {
            setMode(e.target.value as HistoryMode);
            setOffset(0);
          }}
        >
          <option value="all">{t.histAllVersions}</option>
          <option value="as-of">{t.histAsOf}</option>
        </select>
        {mode === "as-of" && (
          <input
            type="datetime-local"
            step={1}
            className="input"
            data-testid="hist-moment"
            title={t.histServerTime}
            value={moment}
            onChange={(e) => {
              setMoment(e.target.value);
              setOffset(0);
            }}
          />
        )}
        <button className="btn btn-default" data-testid="hist-refresh" disabled={loading} onClick={() => setReloads((n) => n + 1)}>
          {"⟳ " + t.refresh}
        </button>
        {page.shown && (
          <span className="hist-pager">
            <button className="btn btn-default" data-testid="hist-prev" disabled={!page.canPrev} onClick={() => setOffset(prevOffset(offset))}>
              ‹
            </button>
            <span data-testid="hist-range">{`${page.from}–${page.to}`}</span>
            <button className="btn btn-default" data-testid="hist-next" disabled={!page.canNext} onClick={() => setOffset(nextOffset(offset))}>
              ›
            </button>
          </span>
        )}
        <span className="hist-count" data-testid="hist-count">{`${total} ${t.histVersions}`}</span>
      </div>
      {mode === "as-of" && <div className="hist-note">{t.histServerTime}</div>}
      {error && (
        <div className="hist-error" data-testid="hist-error">
          {error}
        </div>
      )}
      <div className="hist-body">
        {asOf === undefined ? (
          <div className="hist-empty" data-testid="hist-pick">{t.histPickMoment}</div>
        ) : !error && result && result.rows.length === 0 ? (
          <div className="hist-empty" data-testid="hist-empty">{t.histNoRows}</div>
        ) : (
          result &&
          !error && (
            <table className="hist-grid" data-testid="hist-grid">
              <thead>
                <tr>
                  {result.columns.map((c, i) => (
                    <th key={i} className={c === VALID_FROM || c === VALID_TO ? "hist-period" : ""}>
                      {heading(c)}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {result.rows.map((row, ri) => {
                  const current = isCurrentRow(row);
                  return (
                    <tr key={ri} data-testid="hist-row" className={current ? "current" : ""}>
                      {row.map((cell, ci) => (
                        <td key={ci}>
                          {cell !== null ? cell : ci === 1 ? <b className="hist-current">{t.histCurrent}</b> : <span className="text-muted">NULL</span>}
                        </td>
                      ))}
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )
        )}
      </div>
    </div>
  );
}
