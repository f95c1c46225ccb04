// Step 4 of the transfer wizard: each object's progress, then the reports.
import { fill, type Texts } from "../texts";
import { ResultsBox } from "./ResultsBox";
import { phaseText, routineKey, showsBar, statusMark, unknownCollations } from "./rules";
import { num } from "./side";
import { type Picked, type TransferAction, type TransferState } from "./state";
import "./transferwizard.css";

export interface RunStepProps {
  t: Texts;
  tx(key: string): string;
  s: TransferState;
  dispatch(a: TransferAction): void;
  picked: Picked;
}

export function RunStep({ t, tx, s, dispatch, picked }: RunStepProps) {
  const unknown = s.transferring ? [] : unknownCollations([s.overallError, ...(s.results ?? []).map((r) => r.error)]);
  return (
    <div className="dt-run" data-testid="dt-run-step">
      <div className="dt-title" data-testid="dt-run-title">
        {s.transferring ? t.dtTransferring : s.results ? t.dtTransferDone : t.dtTransferError}
      </div>
      {s.overallError && (
        <div className="dt-danger dt-select" data-testid="dt-overall-error">
          {s.overallError}
        </div>
      )}
      {unknown.length > 0 && (
        <div className="dt-box dt-warn" data-testid="dt-unknown-collations">
          ⚠ {fill(t.dtCollUnknownOnTarget, { collations: unknown.join(", ") })}{" "}
          <button className="btn btn-default" data-testid="dt-coll-pick" onClick={() => dispatch({ type: "collationsAdded", names: unknown })}>
            {t.dtCollPick}
          </button>
        </div>
      )}
      {[
        ...picked.tables.map((n) => ({ key: n, label: n })),
        ...picked.views.map((n) => ({ key: n, label: `◫ ${n}` })),
        ...picked.routines.map((r) => ({ key: routineKey(r), label: `⚙ ${r.name} (${r.kind.toLowerCase()})` })),
      ].map(({ key, label }) => {
        const p = s.progress[key] ?? { status: "waiting", rows_done: 0, rows_total: 0, code: "", message: "" };
        const mark = statusMark(p.status);
        return (
          <div key={key} className="dt-progress" data-testid="dt-progress-row" data-status={p.status in { waiting: 1, schema: 1, copying: 1, done: 1, error: 1 } ? p.status : "waiting"}>
            <div className="dt-row">
              <span className={`dt-tone-${mark.tone}`}>{mark.mark}</span>
              <span>{label}</span>
              <span className="dt-grow" />
              <span className="dt-phase">{phaseText(p, tx, num)}</span>
            </div>
            {showsBar(p) && (
              <div className="dt-bar">
                <div className={p.status === "done" ? "done" : ""} style={{ width: `${Math.min(100, (p.rows_done / p.rows_total) * 100)}%` }} />
              </div>
            )}
          </div>
        );
      })}
      {s.results && <ResultsBox t={t} tx={tx} results={s.results} />}
    </div>
  );
}
