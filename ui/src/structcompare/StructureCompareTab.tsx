// The structure compare tab: two databases (each from any profile) compared
// table by table, with the MySQL script that makes the target match the
// source, shown in place or opened in a query tab.
import { useState } from "react";
import { getTableRowCounts } from "../api/catalog";
import type { SchemaSnapshot } from "../api/snapshot";
import { getSchemaSnapshot } from "../api/snapshot";
import { serverErrorText } from "../shell/errorText";
import { useDatabases } from "../shell/hooks/useDatabases";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import type { DiffStatus, Filter, TableDiff } from "./rules";
import { compareSnapshots, countsDiffer, filterDiffs, hasDifference, rowCountText, STATUS_ORDER, STATUS_SYMBOL, statusCounts, syncScript } from "./rules";
import { countIsEstimate } from "../sidebar/rowCounts";
import "./structcompare.css";
import { formatDateTime, formatNumber } from "../texts/format";
import "./structcompare.css";

interface Side {
  connId: string;
  database: string;
  // Whether the side reads its connection's list: the left one offers only
  // the tab's database until another connection is picked there.
  listed: boolean;
}

const STATUS_COLOUR: Record<DiffStatus, string> = {
  different: "var(--warning, #e67e22)",
  "left-only": "var(--danger, #c0392b)",
  "right-only": "var(--success, #27ae60)",
  equal: "var(--text-muted)",
};

export function StructureCompareTab({ connectionId, database }: { connectionId: string; database: string }) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [left, setLeft] = useState<Side>({ connId: connectionId, database, listed: false });
  const [right, setRight] = useState<Side>({ connId: connectionId, database: "", listed: true });
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [diffs, setDiffs] = useState<TableDiff[] | null>(null);
  const [names, setNames] = useState<{ source: string; target: string }>({ source: "", target: "" });
  const [counts, setCounts] = useState<{ left: Record<string, number>; right: Record<string, number>; estimate: { left: boolean; right: boolean } }>({
    left: {},
    right: {},
    estimate: { left: false, right: false },
  });
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [showSql, setShowSql] = useState(false);
  const [filter, setFilter] = useState<Filter>("all");
  const connOf = (id: string) => connections.find((c) => c.id === id);

  // A fresh list keeps the side's database when it holds it, else takes its first.
  const pickFrom = (names: string[]) => (s: Side) => ({ ...s, database: names.includes(s.database) ? s.database : (names[0] ?? "") });
  const warn = (e: unknown) => console.warn("list_databases failed:", e);
  const leftNames = useDatabases(left.listed ? connOf(left.connId) : undefined, { list: (names) => setLeft(pickFrom(names)), error: warn });
  const rightNames = useDatabases(right.listed ? connOf(right.connId) : undefined, { list: (names) => setRight(pickFrom(names)), error: warn });
  const databasesOf = (s: Side, names: string[]) => (s.listed ? names : s.database ? [s.database] : []);

  const chooseConn = (side: "left" | "right", connId: string) => (side === "left" ? setLeft : setRight)((s) => ({ ...s, connId, listed: true }));

  const compare = async () => {
    const lc = connOf(left.connId);
    const rc = connOf(right.connId);
    if (!lc || !rc || !left.database || !right.database || running) return;
    setRunning(true);
    setError(null);
    setDiffs(null);
    setExpanded(new Set());
    setShowSql(false);
    setCounts({ left: {}, right: {}, estimate: { left: false, right: false } });
    let target: SchemaSnapshot;
    let source: SchemaSnapshot;
    try {
      [target, source] = await Promise.all([getSchemaSnapshot(lc, left.database), getSchemaSnapshot(rc, right.database)]);
    } catch (e) {
      setError(serverErrorText(e));
      setRunning(false);
      return;
    }
    const collator = new Intl.Collator();
    const result = compareSnapshots(target, source, collator.compare);
    setDiffs(result);
    setNames({ source: right.database, target: left.database });
    setFilter("all");
    setRunning(false);
    const all = result.map((d) => d.name);
    const [lCounts, rCounts] = await Promise.all([
      getTableRowCounts(lc, left.database, all).catch(() => ({})),
      getTableRowCounts(rc, right.database, all).catch(() => ({})),
    ]);
    setCounts({ left: lCounts, right: rCounts, estimate: { left: countIsEstimate(lc.db_type), right: countIsEstimate(rc.db_type) } });
  };

  const script = diffs ? syncScript(diffs, names.source, names.target, formatDateTime(Date.now())) : "";
  const openScript = () => {
    useAppStore.getState().addTab({
      id: crypto.randomUUID(),
      type: "query",
      title: fill(t.scSyncTitle, { source: names.source, target: names.target }),
      connectionId: left.connId,
      database: names.target,
      sql: script,
      isDirty: false,
    });
  };

  const side = (s: Side, which: "left" | "right") => (
    <>
      <ConnectionSelect className="input" testid={`sc-${which}-conn`} connections={connections} value={s.connId} onChange={(id) => chooseConn(which, id)} />
      <DatabaseSelect
        className="input"
        testid={`sc-${which}-db`}
        databases={databasesOf(s, which === "left" ? leftNames : rightNames)}
        value={s.database}
        onChange={(database) => (which === "left" ? setLeft : setRight)((x) => ({ ...x, database }))}
      />
    </>
  );

  const counted = diffs ? statusCounts(diffs) : null;
  const shown = diffs ? filterDiffs(diffs, filter) : [];
  const countCell = (side: "left" | "right", name: string, style?: React.CSSProperties) => {
    const n = counts[side][name];
    const estimate = counts.estimate[side];
    return (
      <span className="sc-count" data-testid={`sc-count-${side}`} style={style} title={estimate && n !== undefined ? t.scCountEstimated : undefined}>
        {rowCountText(n, estimate, formatNumber)}
      </span>
    );
  };

  return (
    <div className="sc-tab" data-testid="structure-compare-tab">
      <div className="sc-toolbar">
        {side(left, "left")}
        <span className="sc-arrow">↔</span>
        {side(right, "right")}
        <button className="btn btn-primary" data-testid="sc-compare" disabled={running || !left.database || !right.database} onClick={() => void compare()}>
          {running ? t.loading : t.compareBtn}
        </button>
        {diffs && hasDifference(diffs) && (
          <>
            <button className="btn btn-default" data-testid="sc-show-sql" onClick={() => setShowSql(!showSql)}>
              {showSql ? t.scHideSql : t.scShowSql}
            </button>
            <button className="btn btn-default" data-testid="sc-open-sql" onClick={openScript}>
              {t.scSyncSql}
            </button>
          </>
        )}
        {counted && (
          <span className="sc-filters">
            <button className={`sc-filter ${filter === "all" ? "active" : ""}`} data-testid="sc-filter-all" onClick={() => setFilter("all")}>
              {`${t.all} (${diffs!.length})`}
            </button>
            {STATUS_ORDER.map((st) => (
              <button key={st} className={`sc-filter ${filter === st ? "active" : ""}`} data-testid={`sc-filter-${st}`} onClick={() => setFilter(st)}>
                {`${STATUS_SYMBOL[st]} ${counted[st]}`}
              </button>
            ))}
          </span>
        )}
      </div>
      {error && (
        <div className="sc-error" data-testid="sc-error">
          {error}
        </div>
      )}
      {showSql && (
        <pre className="sc-sql" data-testid="sc-sql">
          {script}
        </pre>
      )}
      <div className="sc-body">
        {!diffs && !running && <div className="sc-empty">{t.structCmpHint}</div>}
        {diffs && shown.length === 0 && <div className="sc-empty">{t.noResults}</div>}
        {shown.length > 0 && (
          <div className="sc-grid-row sc-head" data-testid="sc-head">
            <span />
            <span>{t.tableColumn}</span>
            <span className="sc-count">{t.scHeadTargetRows}</span>
            <span className="sc-count">{t.scHeadSourceRows}</span>
          </div>
        )}
        {shown.map((d) => {
          const canOpen = d.status !== "equal";
          const open = expanded.has(d.name);
          const lc = counts.left[d.name];
          const rc = counts.right[d.name];
          return (
            <div key={d.name} className="sc-entry" data-testid="sc-row" data-table={d.name} data-status={d.status}>
              <div
                className={`sc-grid-row ${canOpen ? "can-open" : ""}`}
                onClick={() => {
                  if (!canOpen) return;
                  const next = new Set(expanded);
                  if (open) next.delete(d.name);
                  else next.add(d.name);
                  setExpanded(next);
                }}
              >
                <span style={{ color: STATUS_COLOUR[d.status] }}>{STATUS_SYMBOL[d.status]}</span>
                <span className="sc-name">
                  {d.name}
                  {canOpen ? (open ? " ▲" : " ▼") : ""}
                </span>
                {countCell("left", d.name)}
                {countCell("right", d.name, countsDiffer(lc, rc, counts.estimate) ? { color: "var(--warning, #e67e22)" } : undefined)}
              </div>
              {open && (
                <div className="sc-details" data-testid="sc-details">
                  {d.status === "left-only" && <i style={{ color: STATUS_COLOUR[d.status] }}>{fill(t.scOnlyTarget, { database: names.target })}</i>}
                  {d.status === "right-only" && <i style={{ color: STATUS_COLOUR[d.status] }}>{fill(t.scOnlySource, { database: names.source })}</i>}
                  {d.columnDiffs.some((c) => c.status !== "equal") && (
                    <div>
                      <div className="sc-sub">{t.scColumns}</div>
                      {d.columnDiffs
                        .filter((c) => c.status !== "equal")
                        .map((c) => (
                          <div key={c.name} className="sc-line">
                            <span style={{ color: STATUS_COLOUR[c.status] }}>{STATUS_SYMBOL[c.status]}</span> <b>{c.name}</b>{" "}
                            {c.left && `${c.left.col_type}${c.left.nullable ? "" : " NOT NULL"}`}
                            {c.status === "different" && c.right && (
                              <span style={{ color: STATUS_COLOUR["right-only"] }}>{` → ${c.right.col_type}${c.right.nullable ? "" : " NOT NULL"}`}</span>
                            )}
                            {c.status === "right-only" && c.right && c.right.col_type}
                          </div>
                        ))}
                    </div>
                  )}
                  {d.indexDiffs.some((i) => i.status !== "equal") && (
                    <div>
                      <div className="sc-sub">{t.scIndexes}</div>
                      {d.indexDiffs
                        .filter((i) => i.status !== "equal")
                        .map((i) => (
                          <div key={i.name} className="sc-line">
                            <span style={{ color: STATUS_COLOUR[i.status] }}>{STATUS_SYMBOL[i.status]}</span> <b>{i.name}</b>{" "}
                            {(i.left ?? i.right) && `${(i.left ?? i.right)!.columns.join(", ")}${(i.left ?? i.right)!.unique ? " (UNIQUE)" : ""}`}
                            {i.status === "different" && i.right && ` → ${i.right.columns.join(", ")}${i.right.unique ? " (UNIQUE)" : ""}`}
                          </div>
                        ))}
                    </div>
                  )}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
