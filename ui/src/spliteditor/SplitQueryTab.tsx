// Two independent SQL panes side by side on one connection, each with its
// own database, statement, run and result.
import { useEffect, useRef, useState } from "react";
import type { EditorView } from "@codemirror/view";
import { listColumns, listTables } from "../api/catalog";
import { cancelQuery, executeQuery, type QueryResult } from "../api/query";
import { useTx } from "../texts";
import { fill, useCounts } from "../texts";
import { CodeEditor } from "../editor/CodeEditor";
import { useAppStore } from "../store/appStore";
import type { Connection } from "../store/types";
import { canRun, clampEditorHeight, initialDatabases, widthFromPointer } from "./rules";
import "./spliteditor.css";
import { serverErrorText } from "../shell/errorText";
import { ResultTable } from "../shell/ResultTable";
import { useLatest } from "../shell/hooks/useLatest";
import { useDatabases } from "../shell/hooks/useDatabases";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import "./spliteditor.css";

// While a bar is dragged the page shows the resize cursor and selects no text.
function dragWith(cursor: string, move: (e: MouseEvent) => void) {
  const body = document.body.style;
  const before = { cursor: body.cursor, select: body.userSelect };
  body.cursor = cursor;
  body.userSelect = "none";
  const up = () => {
    body.cursor = before.cursor;
    body.userSelect = before.select;
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", up);
  };
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", up);
}

export function SplitQueryTab(p: { connectionId: string; database?: string }) {
  const conn = useAppStore((s) => s.connections.find((c) => c.id === p.connectionId));
  // The tab's database is offered until the server's list comes, and stays if it never does.
  const [listed, setListed] = useState<string[] | null>(null);
  useDatabases(conn, { list: setListed });
  const databases = listed ?? initialDatabases(p.database);
  const [leftWidth, setLeftWidth] = useState(50);
  const box = useRef<HTMLDivElement>(null);

  const startDrag = () => {
    const el = box.current;
    if (!el) return;
    dragWith("col-resize", (e) => {
      const r = el.getBoundingClientRect();
      setLeftWidth(widthFromPointer(e.clientX, r.left, r.width));
    });
  };

  return (
    <div className="split-tab" ref={box} data-testid="split-editor">
      <div className="split-pane-wrap" style={{ width: `${leftWidth}%` }}>
        <SplitQueryPane label="splitPaneA" conn={conn} databases={databases} database={p.database} />
      </div>
      <div className="split-vbar" data-testid="split-vbar" onMouseDown={startDrag} />
      <div className="split-pane-wrap" style={{ flex: 1 }}>
        <SplitQueryPane label="splitPaneB" conn={conn} databases={databases} database={p.database} />
      </div>
    </div>
  );
}

function SplitQueryPane(p: { label: string; conn?: Connection; databases: string[]; database?: string }) {
  const tx = useTx();
  const count = useCounts();
  const dark = useAppStore((s) => s.settings.theme) === "dark";
  const [code, setCode] = useState("");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [activeDb, setActiveDb] = useState(p.database ?? "");
  const [stopping, setStopping] = useState(false);
  const [height, setHeight] = useState(180);
  const [schema, setSchema] = useState<Record<string, string[]>>({});
  const runId = useRef<string | null>(null);
  const schemaKey = useRef("");
  const view = useRef<EditorView | null>(null);
  const latest = useLatest({ code, running, activeDb });

  useEffect(() => {
    const conn = p.conn;
    if (!conn || !activeDb) return;
    const key = `${conn.id}::${activeDb}`;
    schemaKey.current = key;
    listTables(conn, activeDb)
      .then(async (tables) => {
        const cols = await Promise.all(tables.map((t) => listColumns(conn, activeDb, t).then((l) => l.map((c) => c.name), () => [] as string[])));
        if (schemaKey.current === key) setSchema(Object.fromEntries(tables.map((t, i) => [t, cols[i]])));
      })
      .catch(() => undefined);
  }, [p.conn, activeDb]);

  const run = async () => {
    const { running: busy, activeDb: db } = latest.current;
    // A key can come before the render that carries the last typing: the
    // editor's own text is what the user sees.
    const sql = view.current?.state.doc.toString() ?? latest.current.code;
    if (!p.conn || !canRun(true, sql, busy)) return;
    const id = crypto.randomUUID();
    runId.current = id;
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      setResult(await executeQuery(p.conn, db, sql, id));
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setRunning(false);
      setStopping(false);
      runId.current = null;
    }
  };
  const stop = () => {
    if (!runId.current) return;
    setStopping(true);
    cancelQuery(runId.current).catch((e) => console.log("cancel_query failed:", e));
  };
  const startDrag = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = height;
    dragWith("row-resize", (m) => setHeight(clampEditorHeight(h0 + m.clientY - y0)));
  };

  return (
    <div
      className="split-pane"
      data-testid="split-pane"
      data-pane={p.label}
      onKeyDown={(e) => {
        if ((e.ctrlKey && e.key === "Enter") || e.key === "F5") {
          e.preventDefault();
          void run();
        }
      }}
    >
      <div className="split-head">
        <span className="split-label">{tx(p.label)}</span>
        <DatabaseSelect className="input" testid="split-db" databases={p.databases} value={activeDb} onChange={setActiveDb} />
        {running ? (
          <button className="btn btn-danger split-run" data-testid="split-stop" disabled={stopping} onClick={stop}>
            {stopping ? `⟳ ${tx("sqlStopping")}` : `■ ${tx("stop")}`}
          </button>
        ) : (
          <button className="btn split-run go" data-testid="split-run" onClick={() => void run()}>
            ▶ F5
          </button>
        )}
        <button
          className="btn btn-default"
          data-testid="split-clear"
          onClick={() => {
            setResult(null);
            setError(null);
          }}
        >
          ✕
        </button>
      </div>
      <CodeEditor value={code} onChange={setCode} dbType={p.conn?.db_type} schema={schema} dark={dark} placeholder="" height={height} onView={(v) => (view.current = v)} />
      <div className="split-hbar" onMouseDown={startDrag} />
      <div className="split-result">
        {error && (
          <div className="tool-error" data-testid="split-error">
            {error}
          </div>
        )}
        {result && (
          <>
            <div className="tool-note" data-testid="split-summary">{fill(count("splitSummary", result.rows_total), { ms: result.execution_ms })}</div>
            <div className="split-grid">
              <ResultTable className="tool-table" testid="split-table" columns={result.columns} rows={result.rows} cellClass="split-cell" nullText={<i className="st-skipped">NULL</i>} />
            </div>
          </>
        )}
      </div>
    </div>
  );
}
