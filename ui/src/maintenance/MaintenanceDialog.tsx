// Runs one maintenance statement over a list of tables and lists the
// server's verdict per table while the progress event counts them.
import { useState } from "react";
import { tableMaintenance, type MaintenanceOp, type MaintenanceProgress, type MaintenanceRow } from "../api/maintenance";
import { useTx } from "../texts";
import { ToolDialog } from "../sidebar/treeDialogs";
import type { Connection } from "../store/types";
import { DESCRIPTION_KEYS, locksTable, rowMessage, statementWord, statusClass, statusCounts } from "./rules";
import { Icon } from "../shell/Icon";
import { useLongTask } from "../shell/hooks/useLongTask";
import { TaskProgress } from "../shell/hooks/TaskProgress";
import { serverErrorText } from "../shell/errorText";

export function MaintenanceDialog(p: { conn: Connection; database: string; tables: string[]; op: MaintenanceOp; onClose(): void }) {
  const tx = useTx();
  const [rows, setRows] = useState<MaintenanceRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const task = useLongTask<MaintenanceProgress>("maintenance_progress", { done: 0, total: p.tables.length });
  const { stage, running, progress } = task;

  const run = () => {
    setRows([]);
    return task.run(async () => setRows(await tableMaintenance(p.conn, p.database, p.tables, p.op)), {
      start: { done: 0, total: p.tables.length },
      fail: (e) => setError(serverErrorText(e)),
    });
  };

  const { errors, warnings } = statusCounts(rows);
  const title = (
    <div className="tool-title">
      <span>
        <Icon name="settings" /> {tx("maintTitle")} — <span className="mono">{statementWord(p.op)}</span>
      </span>
      <span className="tool-sub">
        {tx("databaseLabel")}: <b>{p.database}</b> ·{" "}
        {p.tables.length === 1 ? <span className="mono">{p.tables[0]}</span> : `${p.tables.length} ${tx("tablesWord")}`}
      </span>
    </div>
  );
  const foot =
    stage === "idle" ? (
      <>
        <button className="btn btn-default" onClick={p.onClose}>
          {tx("cancel")}
        </button>
        <button className="btn btn-primary" data-testid="maint-run" onClick={() => void run()}>
          ▶ {tx("runBtn")}
        </button>
      </>
    ) : (
      <button className="btn btn-default" data-testid="maint-close" disabled={running} onClick={p.onClose}>
        {tx("close")}
      </button>
    );

  return (
    <ToolDialog width={760} title={title} busy={running} onClose={p.onClose} testId="maintenance-dialog" foot={foot}>
      {stage === "idle" && (
        <>
          <div>{tx(DESCRIPTION_KEYS[p.op])}</div>
          {locksTable(p.op) && (
            <div className="tool-warn" data-testid="maint-lock-warn">
              ⚠ <b>{tx("maintLockWarnTitle")}</b> {tx("maintLockWarn")}
            </div>
          )}
          {p.tables.length > 1 && (
            <div className="tool-list" style={{ maxHeight: 220 }} data-testid="maint-tables">
              {p.tables.join("\n")}
            </div>
          )}
        </>
      )}
      {stage !== "idle" && (
        <>
          <TaskProgress
            testid="maint-progress"
            status={running ? `⟳ ${tx("running")}` : `✓ ${tx("done")}`}
            done={progress.done}
            total={progress.total}
            item={running ? progress.table : undefined}
            failed={stage === "done" && errors > 0}
          >
            {errors > 0 && <span className="st-error">{`${errors} × ${tx("maintStatusError")}`}</span>}
            {warnings > 0 && <span className="st-warning">{`${warnings} × ${tx("maintStatusWarning")}`}</span>}
          </TaskProgress>
          {error && <div className="tool-error">{error}</div>}
          {rows.length === 0 ? (
            <div className="tool-note">{running ? tx("maintWaiting") : tx("maintNoOutput")}</div>
          ) : (
            <div className="tool-scroll">
              <table className="tool-table" data-testid="maint-results">
                <thead>
                  <tr>
                    <th>{tx("tableColumn")}</th>
                    <th>{tx("maintColOp")}</th>
                    <th>{tx("statusColumn")}</th>
                    <th>{tx("maintColMessage")}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((r, i) => (
                    <tr key={i} className={r.status === "error" ? "err" : ""} data-testid="maint-row" data-table={r.table} data-status={r.status}>
                      <td className="mono">{r.table || "—"}</td>
                      <td>{r.op}</td>
                      <td className={statusClass(r.status)}>{r.status}</td>
                      <td>{rowMessage(r, tx)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </ToolDialog>
  );
}
