// Runs a script file (or text) into one database and lists every
// statement's outcome as the back-end reports it.
import { useEffect, useRef, useState } from "react";
import { cancelRestoreDatabase, RESTORE_EVENT, restoreDatabase, type StmtResult } from "../api/restore";
import type { Connection } from "../store/types";
import { fill, useTexts } from "../texts";
import { useEscapeClose } from "../sidebar/treeDialogs";
import * as r from "./rules";
import "./runsql.css";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";
import { serverErrorText } from "../shell/errorText";
import { useLongTask } from "../shell/hooks/useLongTask";
import "./runsql.css";

export interface RunSqlFileProps {
  conn: Connection;
  database: string;
  filePath?: string;
  filename?: string;
  sql?: string;
  onClose(): void;
}

const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);
const group = (n: number) => formatNumber(n);

export function RunSqlFileDialog(p: RunSqlFileProps) {
  const t = useTexts();
  const dbType = String(p.conn.db_type ?? "");
  const tunnel = r.overTunnel(p.conn);
  const [options, setOptions] = useState<r.RunOptions>(() => r.defaultOptions(p.conn.db_type));
  // Each statement's outcome event adds to the run's list and count.
  const task = useLongTask<StmtResult, r.RunState>(RESTORE_EVENT, r.EMPTY_RUN, r.addResult);
  const { stage, progress: run } = task;
  const [outcome, setOutcome] = useState<r.Outcome | null>(null);
  const [cancelled, setCancelled] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [run.list.length]);

  const start = () => {
    setOutcome(null);
    setCancelled(false);
    return task.run(
      async () => {
        const answer = await restoreDatabase(r.restoreArgs(p.conn, p.database, { filePath: p.filePath, sql: p.sql }, options));
        task.setProgress((s) => ({ ...s, total: answer.total, reported: answer.total }));
        setOutcome(r.successOutcome(t, answer));
      },
      {
        fail: (e) => {
          const f = r.failureOutcome(t, serverErrorText(e));
          setCancelled(f.cancelled);
          setOutcome(f);
        },
      },
    );
  };

  const close = () => {
    if (task.running) void cancelRestoreDatabase().catch(() => undefined);
    p.onClose();
  };

  // Escape closes the dialog before and after a run, never during one.
  useEscapeClose(stage !== "running", close);

  const done = stage === "done";
  const failed = r.failedCount(run.list);
  const pct = r.percent(run.reported, run.total, done);
  const mysql = r.isMysqlFamily(dbType);
  const note = r.compatNote(dbType);

  return (
    <div className="modal-backdrop" style={{ zIndex: 10002 }}>
      <div className="modal-box runsql-box" data-testid="runsql-dialog">
        <div className="modal-head">{t.rsTitle}</div>
        <div className="modal-body">
          <div className="runsql-sub">
            {t.databaseLabel}: <b>{p.database}</b> · {t.rsFile}: <span className="tool-mono">{p.filename ?? ""}</span>
            {p.sql !== undefined && !p.filePath ? ` · ${fill(t.rsStatements, { n: formatNumber(r.countStatements(p.sql)) })}` : ""}
          </div>
          {stage === "idle" && (
            <>
              <div className="runsql-options">
                {r.shownOptions(dbType).map((o) => {
                  const off = o.key === "autocommit" && tunnel;
                  return (
                    <label key={o.key} className="runsql-option" title={off ? t.tunnelNotAvailable : undefined} style={off ? { opacity: 0.5 } : undefined}>
                      <input
                        type="checkbox"
                        data-testid={`runsql-opt-${o.key}`}
                        disabled={off}
                        checked={options[o.key] && !off}
                        onChange={(e) => setOptions({ ...options, [o.key]: e.target.checked })}
                      />
                      <b>{o.labelKey ? t[o.labelKey] : o.label}</b> <span className="tool-muted">{t[o.hintKey]}</span>
                    </label>
                  );
                })}
              </div>
              {mysql && note && (
                <div className="runsql-note">
                  {t.rsCompat}<span className="tool-muted"> {t[note]}</span>
                </div>
              )}
            </>
          )}
          {stage !== "idle" && (
            <>
              <div className="runsql-progress-line">
                <span data-testid="runsql-status">
                  {r.statusText(t, !done, cancelled)}
                  {failed > 0 && <span className="text-danger"> {fill(t.rsErrors, { n: formatNumber(failed) })}</span>}
                </span>
                <span data-testid="runsql-counter">{r.counterText(t, run.reported, run.total, pct)}</span>
              </div>
              <div className="runsql-track">
                <div className="runsql-fill" style={{ width: `${pct}%`, background: r.barColor(done, cancelled, failed) }} />
              </div>
              <div className="runsql-list" ref={listRef} data-testid="runsql-list">
                {!done && run.list.length === 0 && <div className="tool-muted">{t.rsWaiting}</div>}
                {run.list.map((e, i) => (
                  <StmtRow key={i} entry={e} />
                ))}
                {run.list.length >= r.MAX_LISTED && (
                  <div className="tool-muted" data-testid="runsql-cap">
                    {r.capLine(t)}
                  </div>
                )}
              </div>
              {outcome && (
                <div className={`runsql-outcome ${outcome.ok ? "ok" : cancelled ? "cancel" : "fail"}`} data-testid="runsql-outcome">
                  <span>{r.outcomeText(t, outcome, failed)}</span>
                  <button className="btn btn-default" title={t.rsCopyMessage} onClick={() => copy(r.outcomeText(t, outcome, failed))}>
                    <Icon name="copy" />
                  </button>
                </div>
              )}
            </>
          )}
        </div>
        <div className="modal-foot">
          {stage === "idle" ? (
            <>
              <button className="btn btn-default" onClick={p.onClose}>
                {t.cancel}
              </button>
              <button className="btn btn-primary" data-testid="runsql-run" onClick={() => void start()}>
                {t.rsRun}
              </button>
            </>
          ) : (
            <>
              {!done && (
                <button className="btn btn-danger" data-testid="runsql-stop" onClick={() => void cancelRestoreDatabase().catch(() => undefined)}>
                  {t.rsStop}
                </button>
              )}
              {run.list.length > 0 && (
                <button className="btn btn-default" data-testid="runsql-copy-log" title={t.rsCopyLogTip} onClick={() => copy(r.copyLog(run.list))}>
                  {t.rsCopyLog}
                </button>
              )}
              <button className="btn btn-default" data-testid="runsql-close" onClick={close}>
                {t.close}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

function StmtRow({ entry }: { entry: StmtResult }) {
  const t = useTexts();
  const v = r.stmtView(t, entry, group);
  return (
    <div className={`runsql-entry ${entry.ok ? "" : "err"}`} data-testid="runsql-entry">
      <span className={entry.ok ? "runsql-tag ok" : "runsql-tag err"}>{entry.ok ? "✓ OK" : "✗ ERR"}</span>
      <div className="runsql-stmt">
        {v.kind === "collapsed" ? (
          <details>
            <summary>{v.summary}</summary>
            <pre className="runsql-full">{v.full}</pre>
          </details>
        ) : (
          <div className="runsql-short">{v.text}</div>
        )}
        {entry.error && <div className="text-danger">{entry.error}</div>}
      </div>
      <button className="btn btn-default runsql-copy" title={t.rsCopyStatement} onClick={() => copy(r.copyEntry(entry))}>
        <Icon name="copy" />
      </button>
    </div>
  );
}
