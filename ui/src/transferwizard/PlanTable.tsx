// The compatibility plan: what each object becomes on the target.
import { Fragment, useState } from "react";
import { type Texts } from "../texts";
import type { Plan } from "../api/transfer";
import { noteText, planHasSql, skipReason } from "./rules";
import { num } from "./side";
import "./transferwizard.css";

export function PlanTable({ t, tx, plan }: { t: Texts; tx(k: string): string; plan: Plan }) {
  const [shown, setShown] = useState<Set<string>>(new Set());
  return (
    <table className="dt-table" data-testid="dt-plan-table">
      <thead>
        <tr>
          <th>{t.dtTableType}</th>
          <th>{t.columns}</th>
          <th>{t.rowsColumn}</th>
          <th>{t.dtPlanIndexes}</th>
          <th>{t.dtPlanFk}</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {plan.tables.map((tp) => {
          const open = shown.has(tp.table);
          return (
            <Fragment key={tp.table}>
              <tr data-testid="dt-plan-row">
                <td>▦ {tp.table}</td>
                <td>{tp.columns}</td>
                <td>{num(tp.rows)}</td>
                <td>
                  {tp.index_ddl.length > 0 ? tp.index_ddl.length : <span className="dt-muted">{t.dtNoIndexes}</span>}
                  {tp.skipped_indexes.length > 0 && <span className="dt-muted"> (+{tp.skipped_indexes.length})</span>}
                </td>
                <td>
                  {tp.fk_ddl.length > 0 ? tp.fk_ddl.length : <span className="dt-muted">—</span>}
                  {tp.fk_skipped.length > 0 && <span className="dt-warn"> (−{tp.fk_skipped.length})</span>}
                </td>
                <td>
                  {planHasSql(tp) && (
                    <button
                      className="btn btn-default"
                      onClick={() =>
                        setShown((s) => {
                          const n = new Set(s);
                          if (open) n.delete(tp.table);
                          else n.add(tp.table);
                          return n;
                        })
                      }
                    >
                      {open ? t.dtHideSql : t.dtShowSql}
                    </button>
                  )}
                </td>
              </tr>
              {tp.error && (
                <tr>
                  <td colSpan={6} className="dt-danger">
                    {tp.error}
                  </td>
                </tr>
              )}
              {tp.notes.map((n) => (
                <tr key={n} data-testid="dt-plan-note">
                  <td colSpan={6} className="dt-warn">
                    ⚠ {noteText(n, tx)}
                  </td>
                </tr>
              ))}
              {open && (
                <tr>
                  <td colSpan={6}>
                    <pre className="dt-sql">
                      {[...tp.index_ddl, ...tp.default_ddl, ...tp.fk_ddl].map((s) => `${s}\n;\n`).join("")}
                      {tp.skipped_indexes.map((s) => `— ${s.name}: ${skipReason(s.reason, tx)}\n`).join("")}
                      {tp.fk_skipped.map((f) => (
                        <span key={f} className="dt-warn">{`— ${f}: ${t.dtFkOutsideSelection}\n`}</span>
                      ))}
                    </pre>
                  </td>
                </tr>
              )}
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}

