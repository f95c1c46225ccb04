// Writes a whole database to a dump file and runs an SQL file into it,
// with the progress the back-end reports for either.
import { useEffect, useState } from "react";
import { useLongTask } from "../shell/hooks/useLongTask";
import { dumpDatabase, getDownloadsDir } from "../api/export";
import { pickSqlFile, RESTORE_EVENT, restoreDatabase, type StmtResult } from "../api/restore";
import { pickSaveSqlFile } from "../api/shell";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { baseName, noFileDialog, withTypedPath } from "../shell/typedPath";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import * as r from "./rules";
import "../runsql/runsql.css";
import "./backup.css";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";
import "./backup.css";
import "../runsql/runsql.css";

const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);
const group = (n: number) => formatNumber(n);

export function BackupRestoreTab({ connectionId, database }: { connectionId: string; database: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const mysql = conn?.db_type === "mysql" || conn?.db_type === "mariadb";
  const pg = conn?.db_type === "postgres";
  const [mode, setMode] = useState<"backup" | "restore">("backup");
  const [path, setPath] = useState("");
  const [includeData, setIncludeData] = useState(true);
  // PostgreSQL: the schema to dump; empty for the connection's own.
  const [schema, setSchema] = useState("");
  const [file, setFile] = useState<{ path: string; filename: string } | null>(null);
  const [opts, setOpts] = useState({ dropIfExists: true, disableFkChecks: true, continueOnError: false, stripDefiner: true });
  const [status, setStatus] = useState<"idle" | "ok" | "error">("idle");
  const [message, setMessage] = useState("");
  // One progress each for a dump and a restore; the tab shows the last one run.
  const backup = useLongTask<{ current: number; total: number }, r.RestoreProgress>("dump-progress", r.NO_PROGRESS, (s, e) => ({ ...s, ...r.dumpProgress(e, t) }));
  const restore = useLongTask<StmtResult, r.RestoreProgress>(RESTORE_EVENT, r.NO_PROGRESS, (s, e) => r.restoreEvent(s, e, t));
  const [lastRun, setLastRun] = useState<"backup" | "restore">("backup");
  const task = lastRun === "backup" ? backup : restore;
  const { progress } = task;
  const busy = backup.running || restore.running;
  useEffect(() => {
    getDownloadsDir()
      .then((dir) => setPath(r.defaultBackupPath(dir, database, new Date())))
      .catch((e) => console.error("get_downloads_dir", e));
  }, [database]);

  const begin = (which: "backup" | "restore") => {
    setLastRun(which);
    setStatus("idle");
    setMessage("");
  };

  const pickPath = async () => {
    const chosen = await pickSaveSqlFile(r.pickDefaultName(path, database)).catch((e) => {
      // The path field takes a typed path where there is no dialog.
      fail(noFileDialog(e) ? t.fbNoFileDialog : serverErrorText(e));
      return null;
    });
    if (chosen) setPath(chosen);
  };

  const runBackup = async () => {
    if (!conn || !path.trim()) return;
    begin("backup");
    await backup.run(
      async () => {
        const n = await dumpDatabase(conn, database, path.trim(), includeData, pg && schema.trim() ? schema : undefined);
        backup.setProgress((s) => ({ ...s, percent: 100 }));
        setStatus("ok");
        setMessage(r.backupMessage(n, path, t));
      },
      { fail: (e) => fail(serverErrorText(e)) },
    );
  };

  const pickFile = async () => {
    try {
      const chosen = await withTypedPath((typed) => (typed ? Promise.resolve({ path: typed, filename: baseName(typed) }) : pickSqlFile()), { title: t.brPickSql });
      if (chosen) setFile(chosen);
    } catch (e) {
      fail(serverErrorText(e));
    }
  };
  const fail = (text: string) => {
    setStatus("error");
    setMessage(text);
  };

  const runRestore = async () => {
    if (!conn || !file) return;
    if (!(await confirmDialog({ title: t.dlgRestoreDb, message: fill(t.dlgRestoreConfirm, { db: database }), danger: true }))) return;
    begin("restore");
    await restore.run(
      async () => {
        const answer = await restoreDatabase({ conn, database, filePath: file.path, ...opts });
        restore.setProgress((s) => r.restoreFinished(s, answer, t).progress);
        setMessage(r.restoreFinished(r.NO_PROGRESS, answer, t).message);
        setStatus("ok");
      },
      { fail: (e) => fail(r.restoreFailed(serverErrorText(e), t)) },
    );
  };

  const bar = (withFailed: boolean) => (
    <div className="br-progress" data-testid="br-progress">
      <div className="br-progress-line">
        <span>
          {progress.label}
          {withFailed && progress.failed > 0 && (
            <span className="text-danger">
              {" "}
              {progress.failed} {t.brErrorsShort}
            </span>
          )}
        </span>
        <span data-testid="br-percent">{progress.percent}%</span>
      </div>
      <div className="br-track">
        <div className="br-fill" style={{ width: `${progress.percent}%`, background: withFailed && progress.failed > 0 ? "var(--danger)" : "var(--accent)" }} />
      </div>
    </div>
  );
  const shown = r.shownFirst(progress.failed, t);

  return (
    <div className="br-tab" data-testid="backup-restore">
      <div className="br-head">
        <Icon name="save" /> {t.brTitle} — {database}
      </div>
      <div className="tool-muted">{t.brSubtitle}</div>
      <div className="br-switch">
        <button className={`br-switch-btn ${mode === "backup" ? "active" : ""}`} data-testid="br-mode-backup" onClick={() => setMode("backup")}>
          <Icon name="upload" /> {t.brModeBackup}
        </button>
        <button className={`br-switch-btn ${mode === "restore" ? "active" : ""}`} data-testid="br-mode-restore" onClick={() => setMode("restore")}>
          <Icon name="download" /> {t.brModeRestore}
        </button>
      </div>
      {mode === "backup" ? (
        <div className="br-panel">
          <label>{t.brPathLabel}</label>
          <div className="br-row">
            <input className="input tool-mono br-path" data-testid="br-path" value={path} onChange={(e) => setPath(e.target.value)} />
            <button className="btn btn-default" disabled={busy} onClick={() => void pickPath()}>
              <Icon name="folder-open" /> {t.brPick}
            </button>
          </div>
          {pg && (
            <>
              <label htmlFor="br-schema">{t.brSchemaLabel}</label>
              <input id="br-schema" className="input tool-mono" data-testid="br-schema" value={schema} onChange={(e) => setSchema(e.target.value)} />
              <div className="tool-muted">{t.brSchemaHint}</div>
            </>
          )}
          <label className="br-check">
            <input type="checkbox" data-testid="br-include-data" checked={includeData} onChange={(e) => setIncludeData(e.target.checked)} /> {t.brIncludeData}
          </label>
          <div className="br-info">
            <div>{t.brWhatExports}</div>
            <div>• {t.brExpDdl}</div>
            {includeData && <div>• {t.brExpInsert}</div>}
            <div>• {t.brExpDrop}</div>
          </div>
          <button className="btn btn-primary" data-testid="br-run-backup" disabled={busy || !path.trim()} onClick={() => void runBackup()}>
            {busy ? `⟳ ${t.brGenerating}` : <><Icon name="upload" /> {t.brRunBackup}</>}
          </button>
          {busy && bar(false)}
        </div>
      ) : (
        <div className="br-panel">
          <div className="br-warning">⚠ {t.brWarning}</div>
          <label>{t.brPickSql}</label>
          <div className="br-row">
            <button className="btn btn-default" data-testid="br-pick-file" disabled={busy} onClick={() => void pickFile()}>
              <Icon name="folder-open" /> {t.brPickFileBtn}
            </button>
            <span className="tool-mono" data-testid="br-file-name">
              {file?.filename ?? ""}
            </span>
          </div>
          <div className="br-info">
            {(
              [
                ["dropIfExists", "DROP TABLE IF EXISTS", t.brDropHint],
                ["disableFkChecks", "SET FOREIGN_KEY_CHECKS=0", t.brFkHint],
                ["continueOnError", t.brContinueOnError, t.brContinueHint],
                ...(mysql ? [["stripDefiner", t.brStripDefiner, t.brStripDefinerHint]] : []),
              ] as Array<[keyof typeof opts, string, string]>
            ).map(([key, name, hint]) => (
              <label key={key} className="br-check">
                <input type="checkbox" data-testid={`br-opt-${key}`} checked={opts[key]} onChange={(e) => setOpts({ ...opts, [key]: e.target.checked })} />
                <b>{name}</b> — <span className="tool-muted">{hint}</span>
              </label>
            ))}
          </div>
          <button className="btn btn-danger" data-testid="br-run-restore" disabled={busy || !file} onClick={() => void runRestore()}>
            {busy ? `⟳ ${t.brRestoring}` : <><Icon name="download" /> {t.brRunRestore}</>}
          </button>
          {busy && bar(true)}
          {progress.errors.length > 0 && (
            <div className="br-errors" data-testid="br-errors">
              <div className="br-row">
                <span className="text-danger">
                  ✗ {t.errorsLabel} ({progress.failed})
                </span>
                <button className="btn btn-default" title={t.brCopyAllErrors} onClick={() => copy(r.copyAllErrors(progress.errors))}>
                  <Icon name="copy" /> {t.brCopyAll}
                </button>
              </div>
              <div className="br-error-list">
                {progress.errors.map((e, i) => {
                  const v = r.errorStmt(e.stmt, t, group);
                  return (
                    <div key={i} className="br-error" data-testid="br-error">
                      <div className="text-danger br-wrap">
                        #{e.index + 1}: {e.error}
                      </div>
                      {v.kind === "whole" ? (
                        <div className="br-wrap">{v.text}</div>
                      ) : (
                        <details>
                          <summary>{v.summary}</summary>
                          <pre className="runsql-full">{v.full}</pre>
                        </details>
                      )}
                      <button className="btn btn-default runsql-copy" title={t.brCopyErrorStmt} onClick={() => copy(r.copyError(e))}>
                        <Icon name="copy" />
                      </button>
                    </div>
                  );
                })}
              </div>
              {shown && <div className="tool-muted">{shown}</div>}
            </div>
          )}
        </div>
      )}
      {!busy && progress.percent > 0 && bar(mode === "restore")}
      {message && (
        <div className={`br-message ${status === "ok" ? "ok" : "fail"}`} data-testid="br-message">
          <span>
            {status === "ok" ? "✓ " : "✗ "}
            {message}
          </span>
          <button className="btn btn-default" title={t.brCopyMsg} onClick={() => copy(message)}>
            <Icon name="copy" />
          </button>
        </div>
      )}
    </div>
  );
}
