// The data compare tab: the rows of two tables (any profiles and databases)
// read with execute_query and matched by one key column here, on the page;
// nothing is written to either database.
import { useEffect, useRef, useState } from "react";
import { listTables } from "../api/catalog";
import { executeQuery } from "../api/query";
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/hooks/useLatest";
import { useDatabases } from "../shell/hooks/useDatabases";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import type { CompareEntry, CompareFilter, RowStatus } from "./rules";
import { cellView, compareRows, countsOf, filterEntries, selectSql, shownColumns } from "./rules";
import "./datacompare.css";
import "./datacompare.css";

interface Side {
  connId: string;
  database: string;
  table: string;
  tables: string[];
}

const STATUS_COLOUR: Record<RowStatus, string> = {
  "left-only": "#3b82f6",
  "right-only": "#f59e0b",
  different: "var(--danger)",
  equal: "var(--success)",
};

export function DataCompareTab({ connectionId, database, table }: { connectionId: string; database: string; table: string }) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [left, setLeft] = useState<Side>({ connId: connectionId, database, table, tables: [] });
  const [right, setRight] = useState<Side>({ connId: connectionId, database, table: "", tables: [] });
  const [key, setKey] = useState("id");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [columns, setColumns] = useState<string[]>([]);
  const [results, setResults] = useState<CompareEntry[] | null>(null);
  const [filter, setFilter] = useState<CompareFilter>("all");
  const connOf = (id: string) => connections.find((c) => c.id === id);
  const setterOf = (which: "left" | "right") => (which === "left" ? setLeft : setRight);

  // Each side's list is read for its connection; opening an empty picker reads it again.
  const [attempts, setAttempts] = useState({ left: 0, right: 0 });
  const warn = (e: unknown) => console.warn("list_databases failed:", e);
  const names = {
    left: useDatabases(connOf(left.connId), { error: warn }, attempts.left),
    right: useDatabases(connOf(right.connId), { error: warn }, attempts.right),
  };
  const retryDatabases = (which: "left" | "right") => setAttempts((a) => ({ ...a, [which]: a[which] + 1 }));
  const loadTables = (which: "left" | "right", connId: string, db: string) => {
    const conn = connOf(connId);
    if (!conn || !db) return;
    listTables(conn, db)
      .then((list) => setterOf(which)((s) => (s.connId === connId && s.database === db ? { ...s, tables: list } : s)))
      .catch((e) => console.warn("list_tables failed:", e));
  };

  // Both sides' tables load when the tab opens (once its profile is known), so
  // the table selectors offer their tables without a first click.
  const openedFor = useRef("");
  const loaders = useLatest({ loadTables });
  useEffect(() => {
    if (openedFor.current === connectionId || !connections.some((c) => c.id === connectionId)) return;
    openedFor.current = connectionId;
    for (const which of ["left", "right"] as const) loaders.current.loadTables(which, connectionId, database);
  }, [connectionId, database, connections, loaders]);

  const compare = async () => {
    const lc = connOf(left.connId);
    const rc = connOf(right.connId);
    if (!lc || !rc || !left.table || !right.table) return;
    setRunning(true);
    setError(null);
    setResults(null);
    try {
      const [l, r] = await Promise.all([
        executeQuery(lc, left.database, selectSql(left.table, key, lc.db_type)),
        executeQuery(rc, right.database, selectSql(right.table, key, rc.db_type)),
      ]);
      setColumns(l.columns);
      const entries = compareRows(l.columns, l.rows, r.columns, r.rows, key);
      if (entries === null) setError(fill(t.dcKeyMissing, { column: key }));
      else setResults(entries);
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setRunning(false);
    }
  };

  const sideBlock = (s: Side, which: "left" | "right") => {
    const set = setterOf(which);
    const databases = names[which];
    return (
      <div className="dc-side" data-testid={`dc-${which}`}>
        <div className="dc-side-head" style={{ color: which === "left" ? "var(--accent)" : "#f59e0b" }}>
          {which === "left" ? t.dataCompareLeftTable : t.dataCompareRightTable}
        </div>
        <ConnectionSelect className="input" testid={`dc-${which}-conn`} connections={connections} value={s.connId} onChange={(connId) => set((x) => ({ ...x, connId }))} />
        <DatabaseSelect
          className="input"
          testid={`dc-${which}-db`}
          databases={databases}
          value={s.database}
          empty={databases.length === 0 ? t.dcPickConnection : undefined}
          onMouseDown={() => databases.length === 0 && retryDatabases(which)}
          onChange={(db) => {
            set((x) => ({ ...x, database: db }));
            loadTables(which, s.connId, db);
          }}
        />
        <select
          className="input"
          data-testid={`dc-${which}-table`}
          value={s.table}
          onMouseDown={() => s.tables.length === 0 && s.database && loadTables(which, s.connId, s.database)}
          onChange={(e) => {
            const tb = e.target.value;
            set((x) => ({ ...x, table: tb }));
          }}
        >
          {s.tables.length === 0 ? (
            <option value={s.table}>{s.table || (s.database ? t.dcPickTable : t.dcPickDatabase)}</option>
          ) : (
            <>
              {!s.tables.includes(s.table) && <option value={s.table}>{s.table || "—"}</option>}
              {s.tables.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </>
          )}
        </select>
      </div>
    );
  };

  const counts = results ? countsOf(results) : null;
  const shown = results ? filterEntries(results, filter) : [];
  const cols = shownColumns(columns, key);
  const statusText: Record<RowStatus, string> = {
    "left-only": t.dataCompareStatusLeftOnly,
    "right-only": t.dataCompareStatusRightOnly,
    different: t.dataCompareStatusDiff,
    equal: t.dataCompareStatusEqual,
  };
  const filters: Array<[CompareFilter, string, number]> = counts
    ? [
        ["all", t.dataCompareAllDiffs, counts["left-only"] + counts["right-only"] + counts.different],
        ["left-only", t.dataCompareLeftOnly, counts["left-only"]],
        ["right-only", t.dataCompareRightOnly, counts["right-only"]],
        ["different", t.dataCompareDiffs, counts.different],
      ]
    : [];

  return (
    <div className="dc-tab" data-testid="data-compare-tab">
      <div className="dc-bar">
        {sideBlock(left, "left")}
        <span className="dc-swap">⇄</span>
        {sideBlock(right, "right")}
        <div className="dc-side">
          <div className="dc-side-head">{t.dataCompareKeyCol}</div>
          {/* eslint-disable-next-line quorsql/no-literal-text -- an example column name */}
          <input className="input" data-testid="dc-key" placeholder="id" value={key} onChange={(e) => setKey(e.target.value)} />
          <button className="btn btn-primary" data-testid="dc-run" disabled={running || !left.table || !right.table} onClick={() => void compare()}>
            {running ? t.dataCompareRunning : t.compareBtn}
          </button>
        </div>
      </div>
      {error && (
        <div className="dc-error" data-testid="dc-error">
          <span>{error}</span>
          <button className="dc-error-x" onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
      {counts && (
        <div className="dc-filters">
          {filters.map(([f, label, n]) => (
            <button key={f} className={`dc-filter ${filter === f ? "active" : ""}`} data-testid={`dc-filter-${f}`} onClick={() => setFilter(f)}>
              {`${label} (${n})`}
            </button>
          ))}
          <span className="dc-equal" data-testid="dc-equal">{`${counts.equal} ${t.dataCompareEqualHidden}`}</span>
        </div>
      )}
      <div className="dc-body">
        {!results && !running && (
          <div className="dc-empty">
            <div className="dc-empty-icon">⇄</div>
            <div>{t.dataCompareHint}</div>
          </div>
        )}
        {shown.length > 0 && columns.length > 0 && (
          <table className="dc-grid" data-testid="dc-grid">
            <thead>
              <tr>
                <th>{t.statusColumn}</th>
                <th>{fill(t.dcKeyHeading, { key })}</th>
                {cols.map((c) => (
                  <th key={c.at}>{c.name}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((e) => (
                <tr key={e.key} data-testid="dc-row" data-status={e.status}>
                  <td style={{ color: STATUS_COLOUR[e.status] }}>{statusText[e.status]}</td>
                  <td className="dc-key">{e.key}</td>
                  {cols.map((c) => {
                    const v = cellView(e, c.at);
                    return v.kind === "pair" ? (
                      <td key={c.at} className="dc-pair" data-testid="dc-pair">
                        <div style={{ color: "#3b82f6" }}>{v.left}</div>
                        <div style={{ color: "#f59e0b" }}>{v.right}</div>
                      </td>
                    ) : (
                      <td key={c.at} className={v.muted ? "dc-muted" : "dc-cell"}>
                        {v.value}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
