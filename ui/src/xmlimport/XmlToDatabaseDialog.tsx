// Turns an XML or JSON file into tables on a chosen connection: pick and
// set up, preview the proposed tables, then run with per-table progress.
import { useEffect, useRef, useState } from "react";
import { listen, type Unlisten } from "../ipc";
import {
  XML2DB_EVENT, xml2dbAnalyze, xml2dbExecute, xml2dbPickFile, type Xml2DbAnalysis, type Xml2DbOptions, type Xml2DbProgress, type Xml2DbTableResult,
} from "../api/xml2db";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import * as r from "./rules";
import "../runsql/runsql.css";
import "./xmlimport.css";
import { Icon } from "../shell/Icon";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { serverErrorText } from "../shell/errorText";
import { noFileDialog } from "../shell/typedPath";
import { formatNumber } from "../texts/format";
import "../runsql/runsql.css";
import "./xmlimport.css";

const group = (n: number) => formatNumber(n);

export function XmlToDatabaseDialog({ onClose }: { onClose(): void }) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [stage, setStage] = useState<"setup" | "preview" | "run">("setup");
  const [path, setPath] = useState("");
  const [connId, setConnId] = useState<string | null>(connections[0]?.id ?? null);
  const [database, setDatabase] = useState("");
  const [typed, setTyped] = useState(false);
  const [options, setOptions] = useState<Xml2DbOptions>(r.DEFAULT_OPTIONS);
  const [analysis, setAnalysis] = useState<Xml2DbAnalysis | null>(null);
  const [ddlShown, setDdlShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [progress, setProgress] = useState<Record<string, r.Entry>>({});
  const [lastCode, setLastCode] = useState<string | null>(null);
  const [results, setResults] = useState<Xml2DbTableResult[] | null>(null);
  const started = useRef(false);
  const conn = connections.find((c) => c.id === connId);
  const sqlite = conn?.db_type === "sqlite";

  useEffect(() => {
    let off: Unlisten | null = null;
    let live = true;
    void listen<Xml2DbProgress>(XML2DB_EVENT, (e) => {
      setLastCode(e.payload.code);
      setProgress((m) => r.applyProgress(m, e.payload));
    }).then((u) => (live ? (off = u) : u()));
    return () => {
      live = false;
      off?.();
    };
  }, []);

  const choose = (p: string) => {
    setPath(p);
    setAnalysis(null);
    if (!typed) setDatabase(r.databaseNameOf(p));
  };

  const pick = async () => {
    try {
      const p = await xml2dbPickFile(t.xml2dbPickTitle, t.xml2dbPickFilter);
      if (p) choose(p);
    } catch (e) {
      // The field takes a typed path where there is no dialog.
      setError(noFileDialog(e) ? t.fbNoFileDialog : serverErrorText(e));
    }
  };

  const analyze = async () => {
    if (!conn || !r.canAnalyze({ path, connId, database, sqlite, busy })) return;
    setBusy(true);
    setError("");
    try {
      setAnalysis(await xml2dbAnalyze(path, conn.db_type, options));
      setStage("preview");
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const execute = async () => {
    if (!conn || !analysis || started.current) return;
    started.current = true;
    setBusy(true);
    setError("");
    setResults(null);
    setStage("run");
    setProgress(r.startProgress(analysis));
    try {
      setResults(await xml2dbExecute(path, conn, sqlite ? "" : database, options));
      useAppStore.getState().requestDbRefresh(conn.id, sqlite ? "" : database);
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const status = r.statusLine(busy, lastCode, results, t);
  return (
    <div className="modal-backdrop" style={{ zIndex: 10002 }} onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="modal-box xd-box" data-testid="xml2db-dialog">
        <div className="modal-head"><Icon name="database" /> {t.xml2dbTitle}</div>
        <div className="modal-body">
          {stage === "setup" && (
            <>
              <div className="tool-muted xd-desc">{t.xml2dbDesc}</div>
              <label className="xd-field">
                {t.xml2dbFileLabel}
                <div className="xd-row">
                  <input className="input tool-mono xd-grow" data-testid="xml2db-file" placeholder={t.xml2dbFilePlaceholder} value={path} onChange={(e) => choose(e.target.value)} />
                  <button className="btn btn-default" data-testid="xml2db-pick" onClick={() => void pick()}>
                    <Icon name="folder-open" /> {t.xml2dbPickBtn}
                  </button>
                </div>
              </label>
              <label className="xd-field">
                {t.xml2dbTargetConn}
                <ConnectionSelect
                  className="input"
                  testid="xml2db-conn"
                  withEngine
                  connections={connections}
                  value={connId ?? ""}
                  onChange={(id) => setConnId(id || null)}
                  empty={connections.length === 0 ? { text: t.xml2dbNoConns, always: true } : undefined}
                />
              </label>
              <label className="xd-field">
                {t.xml2dbTargetDb}
                {sqlite ? ` ${t.xml2dbSqliteHint}` : ""}
                <input
                  className="input"
                  data-testid="xml2db-db"
                  placeholder={t.xml2dbDbPlaceholder}
                  disabled={sqlite}
                  value={sqlite ? String(conn?.host ?? "") : database}
                  onChange={(e) => {
                    setTyped(true);
                    setDatabase(e.target.value);
                  }}
                />
              </label>
              <div className="xd-section">
                <div className="xd-section-head">{t.xml2dbOptions}</div>
                <label className="xd-check">
                  <input type="checkbox" checked={options.relations} onChange={(e) => setOptions({ ...options, relations: e.target.checked })} />
                  {t.xml2dbOptRelations}
                </label>
                <label className="xd-check">
                  <input type="checkbox" checked={options.drop_existing} onChange={(e) => setOptions({ ...options, drop_existing: e.target.checked })} />
                  {t.xml2dbOptDrop}
                </label>
                {!sqlite && (
                  <label className="xd-check">
                    <input type="checkbox" checked={options.create_database} onChange={(e) => setOptions({ ...options, create_database: e.target.checked })} />
                    {t.xml2dbOptCreateDb}
                  </label>
                )}
                <label className="xd-check">
                  {t.xml2dbPrefix}
                  <input
                    className="input"
                    data-testid="xml2db-prefix"
                    placeholder={t.xml2dbNoPrefix}
                    value={options.table_prefix}
                    onChange={(e) => setOptions({ ...options, table_prefix: e.target.value })}
                  />
                </label>
              </div>
            </>
          )}
          {stage === "preview" && analysis && (
            <>
              <div data-testid="xml2db-summary">{r.summary(path, analysis, t, group)}</div>
              <div className="xd-tables">
                {analysis.tables.map((tb) => (
                  <details key={tb.name} className="xd-table" data-testid="xml2db-table">
                    <summary>
                      <Icon name="table-structure" /> <b>{tb.name}</b> {tb.parent ? <span className="tool-muted">↳ {tb.parent}</span> : null}{" "}
                      <span className="tool-muted">
                        {tb.columns.length} {t.columnsWord} · ~{group(tb.est_rows)} {t.rowsWord}
                      </span>
                    </summary>
                    {tb.columns.map((c) => (
                      <div key={c.name} className="xd-col" style={c.is_fk ? { color: "var(--accent)" } : undefined}>
                        {c.name} <span className="tool-muted">{c.col_type}</span>
                        {c.is_fk ? " → FK" : ""}
                      </div>
                    ))}
                  </details>
                ))}
              </div>
              <button className="btn btn-default xd-ddl-toggle" onClick={() => setDdlShown(!ddlShown)}>
                {ddlShown ? `▾ ${t.xml2dbHideDdl}` : `▸ ${t.xml2dbShowDdl}`}
              </button>
              {ddlShown && <pre className="xd-ddl">{analysis.ddl}</pre>}
            </>
          )}
          {stage === "run" && analysis && (
            <>
              <div data-testid="xml2db-status">{status}</div>
              <div className="xd-tables">
                {analysis.tables.map((tb) => {
                  const row = r.runRow(tb.name, progress[tb.name], results, t, group);
                  return (
                    <div key={tb.name} className="xd-run-row" data-testid="xml2db-run-row">
                      <div className="xd-row">
                        <span>{row.icon}</span>
                        <b className="xd-grow">{tb.name}</b>
                        <span className={row.error ? "text-danger" : "tool-muted"} data-testid="xml2db-run-right">
                          {row.right}
                        </span>
                      </div>
                      {row.bar !== null && (
                        <div className="xd-bar">
                          <div style={{ width: `${row.bar}%` }} />
                        </div>
                      )}
                    </div>
                  );
                })}
              </div>
              {results && !results.some((x) => x.error) && (
                <div className="xd-success" data-testid="xml2db-success">
                  ✓ {fill(t.xml2dbSuccess, { tables: results.length, rows: group(r.totalInserted(results)) })}
                </div>
              )}
            </>
          )}
          {error && (
            <div className="xd-error text-danger" data-testid="xml2db-error">
              {error}
            </div>
          )}
        </div>
        <div className="modal-foot">
          {stage === "setup" && (
            <>
              <button className="btn btn-default" onClick={onClose}>
                {t.close}
              </button>
              <button
                className="btn btn-primary"
                data-testid="xml2db-analyze"
                disabled={!r.canAnalyze({ path, connId, database, sqlite, busy })}
                onClick={() => void analyze()}
              >
                {busy ? `⟳ ${t.xml2dbAnalyzingBtn}` : <><Icon name="search" /> {t.xml2dbAnalyzeBtn}</>}
              </button>
            </>
          )}
          {stage === "preview" && (
            <>
              <button
                className="btn btn-default"
                onClick={() => {
                  setStage("setup");
                  setError("");
                }}
              >
                ‹ {t.back}
              </button>
              <button className="btn btn-default" onClick={onClose}>
                {t.close}
              </button>
              <button className="btn btn-primary" data-testid="xml2db-create" onClick={() => void execute()}>
                <Icon name="check" /> {t.xml2dbCreateBtn}
              </button>
            </>
          )}
          {stage === "run" && (
            <>
              <button className="btn btn-default" disabled={busy} onClick={onClose}>
                {t.close}
              </button>
              {results && (
                <button className="btn btn-primary" data-testid="xml2db-finish" onClick={onClose}>
                  {t.xml2dbFinishBtn}
                </button>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
