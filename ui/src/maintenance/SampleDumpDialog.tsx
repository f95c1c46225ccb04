// Writes an SQL file with the first or last N rows of the chosen tables and,
// when asked, the parent rows those rows point at.
import { useState } from "react";
import { exportTablesSampleSql, sampleDumpPlan, type SampleExportEntry, type SamplePlanEntry } from "../api/maintenance";
import { pickSaveSqlFile } from "../api/shell";
import { fill, useTx } from "../texts";
import { serverErrorText } from "../shell/errorText";
import { useLiveEffect } from "../shell/hooks/useLiveEffect";
import { pickOrType } from "../shell/typedPath";
import { ToolDialog } from "../sidebar/treeDialogs";
import type { Connection } from "../store/types";
import { parseRowCount, sampleFileName, splitPlan } from "./rules";

export function SampleDumpDialog(p: { conn: Connection; database: string; tables: string[]; onClose(): void }) {
  const tx = useTx();
  const [rowsText, setRowsText] = useState("100");
  const [fromEnd, setFromEnd] = useState(true);
  const [parents, setParents] = useState(true);
  const [plan, setPlan] = useState<SamplePlanEntry[] | null>(null);
  const [stage, setStage] = useState<"form" | "running" | "done">("form");
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<{ tables: SampleExportEntry[]; total_rows: number } | null>(null);
  const [path, setPath] = useState("");

  // An answer for an earlier choice, or after closing, is dropped.
  useLiveEffect(
    (live) => {
      setPlan(null);
      setError(null);
      sampleDumpPlan(p.conn, p.database, p.tables, parents).then(
        live((r: { tables: SamplePlanEntry[] }) => setPlan(r.tables)),
        live((e: unknown) => setError(serverErrorText(e))),
      );
    },
    [p.conn, p.database, p.tables, parents],
  );

  const n = parseRowCount(rowsText);
  const canExport = n !== null && plan !== null && stage === "form";
  const exportNow = async () => {
    if (!canExport) return;
    const name = sampleFileName(p.database, p.tables, fromEnd, n, new Date());
    let chosen: string | null;
    try {
      chosen = await pickOrType(() => pickSaveSqlFile(name), { title: tx("sdTitle"), name });
    } catch (e) {
      setError(serverErrorText(e));
      return;
    }
    if (!chosen) return;
    setPath(chosen);
    setError(null);
    setStage("running");
    try {
      setAnswer(await exportTablesSampleSql(p.conn, { database: p.database, tables: p.tables, path: chosen, limit: n, fromEnd, includeParents: parents }));
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setStage("done");
    }
  };

  const { selected, added } = splitPlan(plan ?? []);
  const running = stage === "running";
  const foot =
    stage === "form" ? (
      <>
        <button className="btn btn-default" onClick={p.onClose}>
          {tx("cancel")}
        </button>
        <button className="btn btn-primary" data-testid="sd-export" disabled={!canExport} onClick={() => void exportNow()}>
          {tx("sdExport")}
        </button>
      </>
    ) : (
      <button className="btn btn-default" data-testid="sd-close" disabled={running} onClick={p.onClose}>
        {tx("close")}
      </button>
    );
  const title = (
    <span>
      {tx("sdTitle")} <span className="mono">{p.database}</span>
    </span>
  );
  return (
    <ToolDialog width={560} title={title} busy={running} onClose={p.onClose} testId="sample-dump-dialog" foot={foot}>
      {error && <div className="tool-error">{error}</div>}
      {stage === "form" && (
        <>
          <div className="tool-field">
            <label>{tx("sdRows")}</label>
            <input
              className={`input ${n === null ? "invalid" : ""}`}
              data-testid="sd-rows"
              type="number"
              min={1}
              autoFocus
              value={rowsText}
              onChange={(e) => setRowsText(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void exportNow()}
            />
          </div>
          <div className="tool-row">
            <label>
              <input type="radio" checked={!fromEnd} onChange={() => setFromEnd(false)} /> {tx("sdFromStart")}
            </label>
            <label>
              <input type="radio" data-testid="sd-from-end" checked={fromEnd} onChange={() => setFromEnd(true)} /> {tx("sdFromEnd")}
            </label>
          </div>
          <label>
            <input type="checkbox" data-testid="sd-parents" checked={parents} onChange={(e) => setParents(e.target.checked)} /> {tx("sdParents")}
          </label>
          {parents && <div className="tool-note">{tx("sdParentsHint")}</div>}
          {!plan && !error && <div>…</div>}
          {plan && (
            <>
              <div className="tool-field">
                <label>{`${tx("sdSelected")} (${selected.length})`}</label>
                <div className="tool-list" style={{ maxHeight: 150 }} data-testid="sd-selected">
                  {selected.map((s) => (
                    <div key={s.name}>
                      {s.name}
                      {!s.has_pk && <span className="st-warning">{` ⚠ ${tx("sdNoPk")}`}</span>}
                    </div>
                  ))}
                </div>
              </div>
              {added.length > 0 && (
                <div className="tool-field">
                  <label>{`${tx("sdAdded")} (${added.length})`}</label>
                  <div className="tool-list" style={{ maxHeight: 150 }} data-testid="sd-added">
                    {added.map((s) => (
                      <div key={s.name} data-table={s.name}>
                        {s.name} <span className="tool-note">{fill(tx("sdVia"), { tables: s.referenced_by.join(", ") })}</span>
                      </div>
                    ))}
                  </div>
                </div>
              )}
            </>
          )}
        </>
      )}
      {running && <div>⟳ {tx("sdRunning")}</div>}
      {stage === "done" && answer && (
        <>
          <div data-testid="sd-done">
            ✓ {fill(tx("sdDone"), { tables: answer.tables.length, rows: answer.total_rows })}{" "}
            <span className="mono" data-testid="sd-path">
              {path}
            </span>
          </div>
          <div className="tool-scroll">
            <table className="tool-table" data-testid="sd-results">
              <thead>
                <tr>
                  <th>{tx("tableColumn")}</th>
                  <th className="num">{tx("rowsColumn")}</th>
                  <th className="num">{tx("sdColAdded")}</th>
                </tr>
              </thead>
              <tbody>
                {answer.tables.map((t) => (
                  <tr key={t.name} data-testid="sd-row" data-table={t.name}>
                    <td>
                      {t.name}{" "}
                      {!t.selected ? (
                        <span className="st-skipped">+</span>
                      ) : (
                        !t.has_pk && (
                          <span className="st-warning" title={tx("sdNoPk")}>
                            ⚠
                          </span>
                        )
                      )}
                    </td>
                    <td className="num">{t.rows}</td>
                    <td className="num">{t.added_rows === 0 ? "" : t.added_rows}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
    </ToolDialog>
  );
}
