// The SQL editor tab: runs the text statement by statement, shows each
// result, keeps history and saved queries.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import type { EditorView } from "@codemirror/view";
import { listColumns, listTables } from "../api/catalog";
import { cancelQuery, closeQuery, executeQuery } from "../api/query";
import { listen } from "../ipc";
import { useAppStore } from "../store/appStore";
import type { Connection, HistoryEntry } from "../store/types";
import { ErrorBoundary } from "../shell/ErrorBoundary";
import { confirmDialog, promptDialog } from "../shell/dialogs";
import { isConnectionRefused, serverErrorText, splitErrorPosition, statementOffsets } from "../shell/errorText";
import { useDatabases } from "../shell/hooks/useDatabases";
import { useLatest } from "../shell/hooks/useLatest";
import { useStableCallback } from "../shell/hooks/useStableCallback";
import { fill, useTexts } from "../texts";
import { splitSqlScript } from "../script/splitter";
import { CodeEditor } from "./CodeEditor";
import { QueryHistoryList } from "./QueryHistoryList";
import { QueryResultGrid } from "./ResultGrid";
import { SqlToolbar } from "./SqlToolbar";
import { analyzeEditability, formatDuration, startingDatabase } from "./rules";
import { scriptErrorPlace } from "./errorMark";

// The table name an SQL export writes for a result: the table alone, not its schema.
function exportTable(sql: string): string | null {
  const info = analyzeEditability(sql);
  return info.sourceTable === null ? null : (info.refs?.[info.sourceTable]?.table ?? info.sourceTable);
}
import { type Entry, initialRunState, runReducer } from "./runState";
import "./editor.css";
import { formatNumber } from "../texts/format";
import { onDemand } from "../shell/onDemand";
import { ExportDialog } from "../sharedDialogs";
import "../ai/ai.css";
import "./editor.css";

// Opened on request: loaded with its first opening.
const AiAssistantPanel = onDemand("the AI assistant", () => import("../ai/AiAssistantPanel").then((m) => m.AiAssistantPanel));

export interface SqlEditorTabProps {
  connectionId: string;
  database?: string;
  tabId: string;
  initialSql?: string;
  savedQueryId?: string;
  savedQueryName?: string;
}

// Lets the back end drop the cached results of entries no longer shown.
function releaseResults(entries: Entry[]) {
  for (const e of entries) {
    const id = e.result?.query_id;
    if (id) closeQuery(id).catch(() => {});
  }
}

export function SqlEditorTab(props: SqlEditorTabProps) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const history = useAppStore((s) => s.queryHistory);
  const dark = useAppStore((s) => s.settings.theme) === "dark";
  const tabShown = useAppStore((s) => !s.activeTabId || s.activeTabId === props.tabId);
  const [connId, setConnId] = useState(props.connectionId);
  const conn: Connection | undefined = connections.find((c) => c.id === connId);
  const [exportOpen, setExportOpen] = useState(false);
  const [clientSort, setClientSort] = useState<{ column: number; desc: boolean } | null>(null);
  const [database, setDatabase] = useState(props.database ?? "");
  const [databases, setDatabases] = useState<string[]>(props.database ? [props.database] : []);
  const [text, setText] = useState(props.initialSql ?? "");
  const [editorHeight, setEditorHeight] = useState(220);
  const [run, dispatch] = useReducer(runReducer, initialRunState);
  const { entries, selected: selectedEntry, page, running, stopping, elapsed } = run;
  const [schema, setSchema] = useState<Record<string, string[]>>({});
  const [bound, setBound] = useState({ id: props.savedQueryId, name: props.savedQueryName });
  const [notice, setNotice] = useState<{ kind: "ok" | "err"; text: string } | null>(null);
  const cancelRequested = useRef(false);
  const runId = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const gridSave = useRef<(() => boolean) | null>(null);
  // What a clear or the tab's closing releases: the entries on show.
  const entriesRef = useLatest(entries);
  const view = useRef<EditorView | null>(null);
  const schemaKey = useRef("");
  const [aiOpen, setAiOpen] = useState(false);

  const changeText = useCallback(
    (v: string) => {
      setText(v);
      useAppStore.getState().updateTab(props.tabId, { sql: v, isDirty: true });
    },
    [props.tabId],
  );

  // Read on a change of connection, not on a reload of the profiles; the tab's
  // database is where the editor starts, and the editor writes its own pick back to it.
  const profile = useLatest(conn);
  const hasConn = conn !== undefined;
  const opening = useLatest(props.database);
  useEffect(() => {
    const start = startingDatabase(opening.current, profile.current?.database);
    setDatabases(start ? [start] : []);
    setDatabase(start);
  }, [connId, hasConn, opening, profile]);
  // The start is offered until the server's list comes, and stays if it never does.
  useDatabases(conn, {
    list: (list) => {
      setDatabases(list);
      setDatabase((d) => startingDatabase(d, profile.current?.database, list));
    },
  });

  useEffect(() => {
    const conn = profile.current;
    if (!conn || !database) return;
    const key = `${connId}::${database}`;
    schemaKey.current = key;
    listTables(conn, database)
      .then(async (tables) => {
        const cols = await Promise.all(
          tables.map((table) =>
            listColumns(conn, database, table)
              .then((l) => l.map((c) => c.name))
              .catch(() => [] as string[]),
          ),
        );
        if (schemaKey.current !== key) return;
        setSchema(Object.fromEntries(tables.map((tb, i) => [tb, cols[i]])));
      })
      .catch(() => {});
  }, [connId, database, hasConn, profile]);

  // The tab record names the server and database the editor works on, so
  // the tab bar and the status bar can show them.
  useEffect(() => {
    const st = useAppStore.getState();
    const mine = st.tabs.find((x) => x.id === props.tabId);
    if (mine && (mine.connectionId !== connId || (mine.database ?? "") !== database)) st.updateTab(props.tabId, { connectionId: connId, database });
  }, [props.tabId, connId, database]);

  useEffect(() => {
    if (notice?.kind !== "ok") return;
    const h = setTimeout(() => setNotice(null), 3000);
    return () => clearTimeout(h);
  }, [notice]);

  const dropEntries = () => {
    releaseResults(entriesRef.current);
    dispatch({ type: "entriesCleared" });
  };

  const stopTimer = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };

  // `at` is where `sqlText` begins in the editor text (null: not from it).
  const runText = async (sqlText: string, at: number | null = 0) => {
    if (!conn || !sqlText.trim() || running) return;
    const statements = splitSqlScript(sqlText, conn.db_type);
    if (statements.length === 0) return;
    const offsets = statementOffsets(sqlText, statements);
    dropEntries();
    cancelRequested.current = false;
    dispatch({ type: "runStarted" });
    const started = Date.now();
    stopTimer();
    timer.current = setInterval(() => dispatch({ type: "ticked", elapsed: Date.now() - started }), 100);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen<{ query_id: string; rows: number }>("query_progress", (ev) => dispatch({ type: "rowsFetched", rows: ev.payload.rows }));
    } catch (e) {
      console.error("query_progress listen failed:", e);
    }
    const store = useAppStore.getState();
    for (const [n, sql] of statements.entries()) {
      if (cancelRequested.current) break;
      const offset = at === null || offsets[n] === null ? null : at + offsets[n]!;
      const entry: Entry = { sql, result: null, error: null, progress: 0, offset };
      dispatch({ type: "statementStarted", entry });
      const id = crypto.randomUUID();
      runId.current = id;
      const t0 = Date.now();
      let done: Entry;
      try {
        const result = await executeQuery(conn, database, sql, id);
        done = { ...entry, result };
        store.addToHistory({
          sql,
          connId,
          database,
          executedAt: Date.now(),
          duration_ms: result.execution_ms,
          rows_count: result.rows_total,
        });
      } catch (e) {
        const error = serverErrorText(e);
        done = { ...entry, error, stopped: cancelRequested.current };
        store.addToHistory({ sql, connId, database, executedAt: Date.now(), duration_ms: Date.now() - t0, rows_count: 0, error, ...(cancelRequested.current ? { stopped: true } : {}) });
      }
      dispatch({ type: "statementEnded", entry: done });
    }
    runId.current = null;
    unlisten?.();
    stopTimer();
    cancelRequested.current = false;
    dispatch({ type: "runEnded" });
  };

  const stop = () => {
    cancelRequested.current = true;
    dispatch({ type: "stopAsked" });
    stopTimer();
    if (runId.current) cancelQuery(runId.current).catch((e) => console.error("cancel_query failed:", e));
  };

  // A key or click can come before the render that carries the last typing:
  // the editor's own text is what the user sees.
  const currentText = () => view.current?.state.doc.toString() ?? text;
  const selection = () => {
    const v = view.current;
    if (!v) return "";
    return v.state.selection.ranges.map((r) => v.state.sliceDoc(r.from, r.to)).join("\n");
  };
  // A single selected range keeps its place in the text, for error marks.
  const selectionStart = () => {
    const ranges = view.current?.state.selection.ranges ?? [];
    return ranges.length === 1 ? ranges[0].from : null;
  };

  const explain = async () => {
    if (!conn || running) return;
    const first = splitSqlScript(currentText(), conn.db_type)[0];
    if (!first) return;
    dropEntries();
    dispatch({ type: "explainStarted" });
    const sql = "EXPLAIN " + first;
    let entry: Entry;
    try {
      entry = { sql, result: await executeQuery(conn, database, sql), error: null, progress: 0 };
    } catch (e) {
      entry = { sql, result: null, error: serverErrorText(e), progress: 0 };
    }
    dispatch({ type: "explainEnded", entry });
  };

  const latestText = useLatest(text);
  const format = () => {
    const before = currentText();
    import("./sqlFormat")
      .then(({ formatSqlText }) => {
        // Typing while the formatter loads wins over the format.
        if ((view.current?.state.doc.toString() ?? latestText.current) !== before) return;
        let formatted: string;
        try {
          formatted = formatSqlText(before);
        } catch {
          return; // an unparsable text stays as it is
        }
        changeText(formatted);
      })
      .catch((e) => console.error("[format]", e));
  };

  const openTab = (type: "query-profiler" | "visual-query", titleKey: "qpTitle" | "vqbTitle", sql: string) => {
    useAppStore.getState().addTab({
      id: `${type}::${connId}::${database}::${Date.now()}`,
      type,
      title: t[titleKey],
      titleKey,
      connectionId: connId,
      database,
      sql,
    });
  };

  const saveQuery = async () => {
    const answer = await promptDialog({ title: t.dlgSaveQuery, message: t.saveQueryPrompt, defaultValue: bound.name ?? "" });
    const name = answer?.trim();
    if (!name) return;
    if (!conn) return;
    let id: string;
    try {
      id = (await useAppStore.getState().saveNamedQuery({ conn, database, name, sql: text })).id;
    } catch (e) {
      setNotice({ kind: "err", text: `${t.querySaveFailed}: ${serverErrorText(e)}` });
      return;
    }
    setBound({ id, name });
    useAppStore.getState().updateTab(props.tabId, { title: name, titleKey: undefined, savedQueryName: name, savedQueryId: id, isDirty: false });
    setNotice({ kind: "ok", text: `${t.querySaved}: ${name}` });
  };

  // Keys act only in the tab on show.
  const onKey = useStableCallback((e: KeyboardEvent) => {
    const st = useAppStore.getState();
    if (st.activeTabId !== props.tabId || st.screen !== "main") return;
    if ((e.ctrlKey && e.key === "Enter") || e.key === "F5") {
      e.preventDefault();
      void runText(currentText());
    } else if (e.ctrlKey && e.shiftKey && (e.key === "F" || e.key === "f")) {
      e.preventDefault();
      format();
    } else if (e.key === "F6") {
      e.preventDefault();
      void explain();
    } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "s") {
      // Ctrl+S writes the shown result's pending edits.
      if (gridSave.current?.()) e.preventDefault();
    }
  });
  useEffect(() => {
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onKey]);

  // A closed tab releases its cached results, so their files do not linger.
  useEffect(
    () => () => {
      stopTimer();
      releaseResults(entriesRef.current);
    },
    [entriesRef],
  );

  const startDrag = (ev: React.MouseEvent) => {
    const y0 = ev.clientY;
    const h0 = editorHeight;
    const move = (m: MouseEvent) => setEditorHeight(Math.min(600, Math.max(80, h0 + m.clientY - y0)));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const connHistory: HistoryEntry[] = history.filter((h) => h.connId === connId);
  const totalRows = entries.reduce((s, e) => s + (e.result?.rows_total ?? 0), 0);
  const badge = entries.length > 1 ? fill(t.sqlQueriesBadge, { n: formatNumber(entries.length) }) : entries.length === 1 && totalRows > 0 ? formatNumber(entries[0].result?.rows_total ?? 0) : "";
  const shown = entries[selectedEntry];
  const seconds = formatNumber(elapsed / 1000, { style: "unit", unit: "second", unitDisplay: "narrow", minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const doneCount = entries.filter((e) => e.result).length;
  const last = entries[entries.length - 1];
  // Where the shown error happened in the script: the statement's own
  // place in the editor text plus the server's place within the statement.
  const errorPlace = shown?.error && !shown.stopped ? scriptErrorPlace(text, shown.offset, shown.error) : null;
  const errorAt = errorPlace?.offset ?? null;
  const errorLine = errorPlace && shown?.error ? { line: errorPlace.line, text: splitErrorPosition(shown.error).text } : null;
  const refusedAddress = (error: string) =>
    conn && conn.db_type !== "sqlite" && isConnectionRefused(error) ? `${conn.host}:${conn.port}` : null;

  return (
    <div className="sql-tab-row">
    <div className="sql-tab" data-testid="sql-editor-tab">
      <SqlToolbar
        t={t} running={running} stopping={stopping} seconds={seconds} aiOpen={aiOpen}
        connections={connections} connId={connId} setConnId={setConnId} database={database} databases={databases} setDatabase={setDatabase}
        actions={{
          stop,
          run: () => void runText(currentText()),
          runSelection: () => {
            const sel = selection();
            void (sel ? runText(sel, selectionStart()) : runText(currentText()));
          },
          explain: () => void explain(),
          profile: () => {
            const first = conn ? splitSqlScript(selection() || currentText(), conn.db_type)[0] : undefined;
            if (first) openTab("query-profiler", "qpTitle", first);
          },
          clear: dropEntries,
          format,
          save: () => void saveQuery(),
          builder: () => openTab("visual-query", "vqbTitle", selection().trim() || text),
          toggleAi: () => setAiOpen(!aiOpen),
        }}
      />
      {notice && (
        <div className={`sql-notice ${notice.kind}`} data-testid="sql-notice">
          {notice.text}
          <button className="btn btn-default" onClick={() => setNotice(null)}>
            ×
          </button>
        </div>
      )}
      <CodeEditor
        value={text}
        onChange={changeText}
        dbType={conn?.db_type}
        schema={schema}
        dark={dark}
        placeholder={t.sqlPlaceholder}
        height={editorHeight}
        onView={(v) => (view.current = v)}
        errorAt={errorAt}
        errorLine={errorLine}
        autoFocus={useAppStore.getState().activeTabId === props.tabId}
      />
      <div className="sql-splitter" onMouseDown={startDrag} />
      <div className="sql-lower">
        <div className="sql-pages">
          <button className={page === "results" ? "active" : ""} onClick={() => dispatch({ type: "pageChosen", page: "results" })}>
            {t.sqlTabResults} {badge && <span className="badge">{badge}</span>}
          </button>
          <button className={page === "history" ? "active" : ""} onClick={() => dispatch({ type: "pageChosen", page: "history" })} data-testid="sql-history-page">
            {t.sqlTabHistory} {connHistory.length > 0 && <span className="badge">{formatNumber(connHistory.length)}</span>}
          </button>
          <span className="grow" />
          {entries.length === 1 && entries[0].result && (
            <span className="sql-status" data-testid="sql-status">
              {t.rowsOf} {formatNumber(entries[0].result.rows_total)}
              {entries[0].result.truncated && <span className="warn"> ⚠ {t.sqlTunnelTruncated}</span>}
              <span> · {fill(t.sqlElapsed, { time: formatDuration(entries[0].result.execution_ms) })}</span>
              {entries[0].result.columns.length > 0 && (
                <button className="btn btn-default sql-export" data-testid="sql-export" onClick={() => setExportOpen(true)}>
                  {t.exportResults}
                </button>
              )}
            </span>
          )}
        </div>
        {page === "history" ? (
          <QueryHistoryList
            entries={connHistory}
            onLoad={(sql) => {
              changeText(sql);
              dispatch({ type: "pageChosen", page: "results" });
            }}
            onRun={(sql) => {
              changeText(sql);
              dispatch({ type: "pageChosen", page: "results" });
              void runText(sql);
            }}
            onClear={async () => {
              const ok = await confirmDialog({ title: t.dlgClearHistory, message: t.sqlClearHistoryConfirm, danger: true });
              if (ok) useAppStore.getState().clearHistory();
            }}
          />
        ) : (
          <>
            {entries.length > 1 && (
              <div className="sql-entry-strip" data-testid="sql-entry-strip">
                {entries.map((e, i) => (
                  <button
                    key={i}
                    className={`${i === selectedEntry ? "active" : ""} ${e.stopped ? "stopped" : e.error ? "failed" : ""}`}
                    onClick={() => dispatch({ type: "entryChosen", index: i })}
                    data-testid={`sql-entry-${i + 1}`}
                  >
                    {e.stopped ? "■" : e.error ? "✗" : e.result ? "✓" : "…"} {fill(t.sqlQueryTab, { number: formatNumber(i + 1) })}
                    {e.result && ` (${formatNumber(e.result.rows_total)})`}
                  </button>
                ))}
              </div>
            )}
            {running && (
              <div className="sql-running" data-testid="sql-running">
                <span className="spinner" />{" "}
                {last && last.progress > 0
                  ? fill(t.sqlFetchingRows, { n: formatNumber(last.progress) })
                  : entries.length > 1
                    ? fill(t.sqlExecutingN, { n: formatNumber(entries.length) })
                    : t.sqlExecuting}
                {doneCount > 0 && ` ${formatNumber(doneCount)} ${t.sqlDoneCount}`}
              </div>
            )}
            {!running && entries.length === 0 && (
              <div className="sql-empty">
                <div>{t.sqlEmptyHint}</div>
                <div>
                  {t.sqlMultiHint} <code>;</code>
                </div>
              </div>
            )}
            {shown?.error && shown.stopped && (
              <div className="sql-stopped" data-testid="sql-stopped">
                ■ {t.fbStopped} <span className="sql-stopped-sql">{shown.sql.length > 120 ? shown.sql.slice(0, 120) + "…" : shown.sql}</span>
              </div>
            )}
            {shown?.error && !shown.stopped && (
              <pre className="sql-error" data-testid="sql-error">
                {"SQL: " + (shown.sql.length > 120 ? shown.sql.slice(0, 120) + "…" : shown.sql)}
                {"\n"}
                {refusedAddress(shown.error) && <span className="sql-error-plain">{fill(t.fbConnRefused, { address: refusedAddress(shown.error)! })}{"\n"}</span>}
                {splitErrorPosition(shown.error).text}
                {errorPlace && (
                  <span className="sql-error-at" data-testid="sql-error-at">
                    {"\n"}
                    {errorPlace.column === null ? fill(t.sqlErrorLine, { line: errorPlace.line }) : fill(t.fbErrorAt, { line: errorPlace.line, column: errorPlace.column })}
                  </span>
                )}
              </pre>
            )}
            {shown?.result && (
              <ErrorBoundary label={t.sqlTabResults}>
                <QueryResultGrid
                  key={`${selectedEntry}:${shown.result.query_id ?? ""}`}
                  sql={shown.sql}
                  result={shown.result}
                  conn={conn}
                  database={database}
                  schema={schema}
                  saveRef={gridSave}
                  onSortChange={setClientSort}
                  shown={tabShown}
                />
              </ErrorBoundary>
            )}
          </>
        )}
      </div>
    </div>
    {exportOpen && entries.length === 1 && entries[0].result && (
      <ExportDialog
        connectionId={connId}
        database={database}
        source={{ kind: "query", result: entries[0].result, sql: entries[0].sql, sort: clientSort, sqlTable: exportTable(entries[0].sql) }}
        onClose={() => setExportOpen(false)}
      />
    )}
    {aiOpen && (
      <AiAssistantPanel
        code={text}
        connectionId={connId}
        database={database}
        dbType={conn?.db_type}
        schemaMap={schema}
        allTables={Object.keys(schema)}
        onInsertToEditor={changeText}
        onClose={() => setAiOpen(false)}
      />
    )}
    </div>
  );
}
