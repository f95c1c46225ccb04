// Runs one maintenance statement over a list of tables and lists the
// server's verdict per table while the progress event counts them.
import { useCallback, useEffect, useRef, useState } from "react";
import { tableMaintenance, type MaintenanceOp, type MaintenanceProgress, type MaintenanceRow } from "../api/maintenance";
import { useTx } from "../texts";
import { listen, type Unlisten } from "../ipc";
import { ToolDialog } from "../sidebar/treeDialogs";
import type { Connection } from "../store/types";
import { DESCRIPTION_KEYS, locksTable, percent, rowMessage, statementWord, statusClass, statusCounts } from "./rules";
import { Icon } from "../shell/Icon";
import { serverErrorText } from "../shell/errorText";

export function MaintenanceDialog(p: { conn: Connection; database: string; tables: string[]; op: MaintenanceOp; onClose(): void }) {
  const tx = useTx();
  const [stage, setStage] = useState<"confirm" | "running" | "done">("confirm");
  const [rows, setRows] = useState<MaintenanceRow[]>([]);
  const [progress, setProgress] = useState<MaintenanceProgress>({ done: 0, total: p.tables.length });
  const [error, setError] = useState<string | null>(null);
  const unlisten = useRef<Unlisten | null>(null);
  useEffect(() => () => unlisten.current?.(), []);

  const run = useCallback(async () => {
    setStage("running");
    setRows([]);
    setProgress({ done: 0, total: p.tables.length });
    unlisten.current = await listen<MaintenanceProgress>("maintenance_progress", (e) => setProgress(e.payload));
    try {
      setRows(await tableMaintenance(p.conn, p.database, p.tables, p.op));
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      unlisten.current?.();
      unlisten.current = null;
      setStage("done");
    }
  }, [p.conn, p.database, p.tables, p.op]);

  const { errors, warnings } = statusCounts(rows);
  const running = stage === "running";
  const title = (
    <div className="tool-title">
      <span>
        <Icon name="settings" /> {tx("maintTitle")} — <span className="mono">{statementWord(p.op)}</span>
      </span>
      <span className="tool-sub">
        {tx("maintDatabase")}: <b>{p.database}</b> ·{" "}
        {p.tables.length === 1 ? <span className="mono">{p.tables[0]}</span> : `${p.tables.length} ${tx("maintTablesCount")}`}
      </span>
    </div>
  );
  const foot =
    stage === "confirm" ? (
      <>
        <button className="btn btn-default" onClick={p.onClose}>
          {tx("maintCancel")}
        </button>
        <button className="btn btn-primary" data-testid="maint-run" onClick={() => void run()}>
          ▶ {tx("maintRun")}
        </button>
      </>
    ) : (
      <button className="btn btn-default" data-testid="maint-close" disabled={running} onClick={p.onClose}>
        {tx("maintClose")}
      </button>
    );

  return (
    <ToolDialog width={760} title={title} busy={running} onClose={p.onClose} testId="maintenance-dialog" foot={foot}>
      {stage === "confirm" && (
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
      {stage !== "confirm" && (
        <>
          <div className="tool-progress" data-testid="maint-progress">
            <span>{running ? `⟳ ${tx("maintRunning")}` : `✓ ${tx("maintDone")}`}</span>
            {errors > 0 && <span className="st-error">{`${errors} × ${tx("maintStatusError")}`}</span>}
            {warnings > 0 && <span className="st-warning">{`${warnings} × ${tx("maintStatusWarning")}`}</span>}
            <span className="grow" />
            <span>
              {progress.done} / {progress.total}
              {running && progress.table ? ` · ${progress.table}` : ""}
            </span>
          </div>
          <div className={`tool-bar ${stage === "done" && errors > 0 ? "red" : ""}`}>
            <div style={{ width: `${percent(progress.done, progress.total)}%` }} />
          </div>
          {error && <div className="tool-error">{error}</div>}
          {rows.length === 0 ? (
            <div className="tool-note">{running ? tx("maintWaiting") : tx("maintNoOutput")}</div>
          ) : (
            <div className="tool-scroll">
              <table className="tool-table" data-testid="maint-results">
                <thead>
                  <tr>
                    <th>{tx("maintColTable")}</th>
                    <th>{tx("maintColOp")}</th>
                    <th>{tx("maintColStatus")}</th>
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
