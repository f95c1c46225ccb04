// The selected connection's history, newest first, with a search box.
import { useState } from "react";
import type { HistoryEntry } from "../store/types";
import { fill, useTexts } from "../texts";
import { formatNumber } from "../texts/format";
import { collapseWhitespace, formatDuration, historyTime } from "./rules";
import { Icon } from "../shell/Icon";
import "./editor.css";

export function QueryHistoryList(props: {
  entries: HistoryEntry[];
  onLoad(sql: string): void;
  onRun(sql: string): void;
  onClear(): void;
}) {
  const t = useTexts();
  const [search, setSearch] = useState("");
  const q = search.toLowerCase();
  const shown = props.entries.filter((e) => e.sql.toLowerCase().includes(q) || e.database.toLowerCase().includes(q));
  return (
    <div className="sql-history" data-testid="sql-history">
      <div className="sql-history-bar">
        <input className="input" data-testid="sql-history-search" placeholder={t.sqlHistorySearchPh} value={search} onChange={(e) => setSearch(e.target.value)} />
        {props.entries.length > 0 && (
          <button className="btn btn-danger" onClick={props.onClear} data-testid="sql-clear-history">
            {t.clear}
          </button>
        )}
      </div>
      {props.entries.length === 0 ? (
        <div className="sql-empty"><Icon name="hourglass" /> {t.sqlHistoryEmpty}</div>
      ) : shown.length === 0 ? (
        <div className="sql-empty">{fill(t.sqlHistoryNoResults, { search })}</div>
      ) : (
        shown.map((e) => <QueryHistoryItem key={e.id} entry={e} onLoad={props.onLoad} onRun={props.onRun} />)
      )}
    </div>
  );
}

export function QueryHistoryItem({ entry, onLoad, onRun }: { entry: HistoryEntry; onLoad(sql: string): void; onRun(sql: string): void }) {
  const t = useTexts();
  const [open, setOpen] = useState(false);
  return (
    <div className="sql-history-item" data-testid="sql-history-item">
      <div className="line" onClick={() => setOpen((o) => !o)}>
        <span className={`dot ${entry.stopped ? "stopped" : entry.error ? "err" : "ok"}`} />
        <span className="sql">{collapseWhitespace(entry.sql)}</span>
        <button className="btn btn-default" title={t.sqlHistoryLoadTitle} onClick={(ev) => (ev.stopPropagation(), onLoad(entry.sql))}>
          {t.sqlHistoryLoad}
        </button>
        <button className="btn btn-default" title={t.sqlHistoryRunTitle} onClick={(ev) => (ev.stopPropagation(), onRun(entry.sql))}>
          ▶
        </button>
      </div>
      <div className="meta">
        {historyTime(entry.executedAt)} <span className="db">{entry.database}</span>{" "}
        {entry.stopped ? t.queryStopped : entry.error ? t.errorWord : `${t.sqlRowsWord}: ${formatNumber(entry.rows_count)} · ${formatDuration(entry.duration_ms)}`}
      </div>
      {open && (
        <pre className="detail">
          {entry.sql}
          {entry.error ? "\n\n" + entry.error : ""}
        </pre>
      )}
    </div>
  );
}
