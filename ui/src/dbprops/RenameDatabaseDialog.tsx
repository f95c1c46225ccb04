// Renames a database after the back end's plan: the MySQL family in steps
// (with acknowledgement), PostgreSQL and SQL Server with one statement.
import { useEffect, useState } from "react";
import { renameDatabase, renameDatabasePlan, type RenamePlan, type RenameProgress, type RenameResult } from "../api/dbprops";
import { fill, useTx } from "../texts";
import { confirmDialog } from "../shell/dialogs";
import { ToolDialog } from "../sidebar/treeDialogs";
import type { Connection } from "../store/types";
import { isMysqlFamily, planText, renameEnabled, renameOutcome, showInvalidName, stepMessage } from "./rules";
import { statusClass } from "../maintenance/rules";
import { serverErrorText } from "../shell/errorText";
import { useLongTask } from "../shell/hooks/useLongTask";
import { TaskProgress } from "../shell/hooks/TaskProgress";

export function RenameDatabaseDialog(p: { conn: Connection; database: string; onClose(): void; onRenamed(newName: string): void }) {
  const tx = useTx();
  const dbType = String(p.conn.db_type);
  const mysql = isMysqlFamily(dbType);
  const [plan, setPlan] = useState<RenamePlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState(p.database);
  const [ack, setAck] = useState(false);
  const [force, setForce] = useState(false);
  const task = useLongTask<RenameProgress>("rename_db_progress", { done: 0, total: 0 });
  const { stage, running, progress } = task;
  const [result, setResult] = useState<RenameResult | null>(null);

  useEffect(() => {
    let live = true;
    renameDatabasePlan(p.conn, p.database).then(
      (r) => live && setPlan(r),
      (e) => live && setError(serverErrorText(e)),
    );
    return () => {
      live = false;
    };
  }, [p.conn, p.database]);

  const enabled = stage === "idle" && renameEnabled(plan, name, p.database, mysql, ack);
  const rename = async () => {
    if (!enabled) return;
    const newName = name.trim();
    if (!(await confirmDialog({ title: tx("dlgRenameDb"), message: fill(tx("rdbConfirm"), { old: p.database, new: newName }), danger: mysql }))) return;
    setError(null);
    await task.run(
      async () => {
        const r = await renameDatabase(p.conn, p.database, newName, force);
        setResult(r);
        if (r.renamed) p.onRenamed(newName);
      },
      { fail: (e) => setError(serverErrorText(e)) },
    );
  };

  const anyError = result?.steps.some((s) => s.status === "error") ?? false;
  const outcome = renameOutcome(result, mysql);
  const newName = name.trim();
  const title = (
    <span>
      {tx("rdbTitle")} <span className="mono">{p.database}</span>
    </span>
  );
  const foot =
    stage === "idle" ? (
      <>
        <button className="btn btn-default" onClick={p.onClose}>
          {tx("cancel")}
        </button>
        {plan?.supported && (
          <button className={`btn ${mysql ? "btn-danger" : "btn-primary"}`} data-testid="rdb-rename" disabled={!enabled} onClick={() => void rename()}>
            {tx("rdbRename")}
          </button>
        )}
      </>
    ) : (
      <button className="btn btn-default" data-testid="rdb-close" disabled={running} onClick={p.onClose}>
        {tx("close")}
      </button>
    );

  return (
    <ToolDialog width={640} title={title} busy={running} onClose={p.onClose} testId="rename-db-dialog" foot={foot}>
      {error && <div className="tool-error">{error}</div>}
      {!plan && !error && <div>…</div>}
      {plan && !plan.supported && <div className="tool-note">{tx("rdbNotSupported")}</div>}
      {plan?.supported && stage === "idle" && (
        <>
          <div className="tool-field">
            <label>{tx("rdbNewName")}</label>
            <input
              className="input"
              data-testid="rdb-name"
              autoFocus
              value={name}
              onFocus={(e) => e.target.select()}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void rename()}
            />
            {showInvalidName(name, p.database) && (
              <span className="st-error" data-testid="rdb-invalid">
                {tx("rdbInvalidName")}
              </span>
            )}
          </div>
          {mysql && (
            <div className="tool-warn">
              <b>⚠ {tx("rdbMyWarnTitle")}</b>
              <p>{tx("rdbMyWarn1")}</p>
              <p>{tx("rdbMyWarn2")}</p>
              <p>{tx("rdbMyWarn3")}</p>
              <p>
                <b>{tx("rdbMyWarn4")}</b>
              </p>
            </div>
          )}
          {mysql && (
            <div className="tool-box" data-testid="rdb-plan">
              {planText(plan, tx("rdbPlan"))}
              {plan.grants_unreadable && <div className="st-warning">{tx("rdbCodeGrantsUnreadable")}</div>}
            </div>
          )}
          {plan.native && (
            <div className="tool-box" data-testid="rdb-native">
              <div>{tx("rdbNative")}</div>
              <div>{dbType === "postgres" ? tx("rdbPgNote") : tx("rdbMssqlNote")}</div>
              {plan.active_sessions === null ? (
                <div>{tx("rdbSessionsUnknown")}</div>
              ) : (
                <div className={plan.active_sessions > 0 ? "st-warning" : ""} data-testid="rdb-sessions">
                  {fill(tx("rdbSessions"), { n: plan.active_sessions })}
                </div>
              )}
            </div>
          )}
          <div className="tool-note">{tx("rdbAppNote")}</div>
          {plan.native && (
            <label>
              <input type="checkbox" data-testid="rdb-force" checked={force} onChange={(e) => setForce(e.target.checked)} /> {tx("rdbForce")}
            </label>
          )}
          {mysql && (
            <label>
              <input type="checkbox" data-testid="rdb-ack" checked={ack} onChange={(e) => setAck(e.target.checked)} /> <b>{tx("rdbAck")}</b>
            </label>
          )}
        </>
      )}
      {(running || (stage === "done" && result)) && (
        <TaskProgress
          status={running ? `⟳ ${tx("rdbRunning")}` : "✓"}
          done={progress.done}
          total={progress.total}
          item={running ? progress.step : undefined}
          percent={running ? undefined : 100}
          failed={anyError}
        />
      )}
      {stage === "done" && (
        <div data-testid="rdb-outcome" data-outcome={outcome} className={outcome === "failed" ? "st-error" : outcome === "partial" ? "st-warning" : "st-ok"}>
          {outcome === "failed" ? tx("rdbFailed") : fill(tx(outcome === "partial" ? "rdbPartial" : "rdbDone"), { name: newName })}
        </div>
      )}
      {stage === "done" && result && (result.backup_path || result.tasks_updated > 0 || result.connection_updated || result.queries_folder_moved) && (
        <div className="tool-box" data-testid="rdb-details">
          {result.backup_path && (
            <div>
              {tx("rdbBackup")} <span className="mono" data-testid="rdb-backup">{result.backup_path}</span>
            </div>
          )}
          {result.tasks_updated > 0 && <div>{fill(tx("rdbTasksUpdated"), { n: result.tasks_updated })}</div>}
          {result.connection_updated && <div>{tx("rdbConnUpdated")}</div>}
          {result.queries_folder_moved && <div>{tx("rdbFolderMoved")}</div>}
        </div>
      )}
      {stage === "done" && result && result.steps.length > 0 && (
        <div className="tool-scroll">
          <table className="tool-table" data-testid="rdb-steps">
            <thead>
              <tr>
                <th>{tx("rdbColObject")}</th>
                <th>{tx("statusColumn")}</th>
                <th>{tx("maintColMessage")}</th>
              </tr>
            </thead>
            <tbody>
              {result.steps.map((s, i) => (
                <tr key={i} data-testid="rdb-step" data-status={s.status}>
                  <td>
                    <span className="st-skipped">{s.kind}</span> {s.name}
                  </td>
                  <td className={statusClass(s.status)}>{s.status}</td>
                  <td>{stepMessage(s, tx)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </ToolDialog>
  );
}
