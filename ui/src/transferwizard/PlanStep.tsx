// Step 3 of the transfer wizard: the mode, the back-end's plan with its
// collation choices, and the list of what will be copied.
import { fill, type Texts } from "../texts";
import { PlanTable } from "./PlanTable";
import { collationUsedBy, objectsCopiedAsText, planSummaryRows } from "./rules";
import { num } from "./side";
import { type Picked, type TransferAction, type TransferState } from "./state";
import "./transferwizard.css";

export interface PlanStepProps {
  t: Texts;
  tx(key: string): string;
  s: TransferState;
  dispatch(a: TransferAction): void;
  picked: Picked;
  tabId: string;
  srcEngine?: string;
  dstEngine?: string;
}

export function PlanStep({ t, tx, s, dispatch, picked, tabId, srcEngine, dstEngine }: PlanStepProps) {
  const { plan } = s;
  return (
    <div className="dt-plan" data-testid="dt-plan-step">
      <div className="dt-title">{t.dtPlanTitle}</div>
      <div>
        {picked.count} {t.dtObjects}
      </div>
      <div className="dt-row">
        <span>{t.dtModeLabel}</span>
        {(
          [
            ["full", t.structureAndDataLabel],
            ["structure", t.structureOnlyLabel],
            ["data", t.dtModeData],
            ["indexes", t.dtModeIndexes],
          ] as const
        ).map(([m, label]) => (
          <label key={m}>
            <input type="radio" name={`dt-mode-${tabId}`} data-testid={`dt-mode-${m}`} checked={s.mode === m} onChange={() => dispatch({ type: "mode", mode: m })} /> {label}
          </label>
        ))}
      </div>
      <div className="dt-box" data-testid="dt-plan-summary">
        <div className="dt-row">
          <b>{t.dtPlanWhat}</b>
          {plan && (
            <span>
              {plan.src_engine} → {plan.dst_engine}
            </span>
          )}
          <span className="dt-grow" />
          <button className="btn btn-default" data-testid="dt-plan-refresh" disabled={s.planLoading} onClick={() => dispatch({ type: "planRefresh" })}>
            {s.planLoading ? `⟳ ${t.dtPlanLoading}` : t.dtPlanRefresh}
          </button>
        </div>
        {planSummaryRows(plan, s.options, s.mode, tx, num).map((r) => (
          <div key={r.key} className="dt-summary-row">
            <span className={r.warn ? "dt-warn" : r.on ? "dt-ok" : "dt-muted"}>{r.warn ? "⚠" : r.on ? "✓" : "✗"}</span> {tx(r.key)}:{" "}
            <b className={r.warn ? "dt-warn" : ""}>{r.on ? t.dtYes : t.dtNo}</b>
            {r.detail !== null && ` (${r.detail})`}
          </div>
        ))}
        {objectsCopiedAsText(srcEngine, dstEngine, picked) && (
          <div className="dt-warn" data-testid="dt-objects-as-text">
            ⚠ {t.dtNoteObjectsAsText}
          </div>
        )}
        {plan?.fk_read_error && (
          <div className="dt-warn">
            ⚠ {t.dtNoteFkReadFailed} — {plan.fk_read_error}
          </div>
        )}
      </div>
      {plan && (plan.collation_issues.length > 0 || plan.collation_read_error) && (
        <div className="dt-box" data-testid="dt-collations">
          {plan.collation_read_error && (
            <div className="dt-warn">
              ⚠ {t.dtCollReadFailed} — {plan.collation_read_error}
            </div>
          )}
          {plan.collation_issues.length > 0 && (
            <>
              <div className="dt-warn">⚠ {t.dtCollTitle}</div>
              <div className="dt-muted">{t.dtCollHint}</div>
              {plan.collation_issues.map((i) => (
                <div key={i.collation} className="dt-row" data-testid="dt-collation-issue">
                  <code>{i.collation}</code>
                  <span>{i.tables.length > 0 ? fill(t.dtCollUsedBy, { tables: collationUsedBy(i.tables) }) : t.dtCollFromError}</span>
                  {i.available.length === 0 ? (
                    <span className="dt-danger">{fill(t.dtCollNoCharset, { charset: i.charset })}</span>
                  ) : (
                    <>
                      → {t.dtCollReplace}:
                      <select
                        className="input"
                        data-testid="dt-collation-choice"
                        value={s.collationMap[i.collation] ?? i.suggested ?? i.available[0]}
                        onChange={(e) => dispatch({ type: "collationPicked", from: i.collation, to: e.target.value })}
                      >
                        {i.available.map((c) => (
                          <option key={c} value={c}>
                            {c === i.suggested ? `${c} (${t.dtCollSuggested})` : c}
                          </option>
                        ))}
                      </select>
                    </>
                  )}
                </div>
              ))}
            </>
          )}
        </div>
      )}
      {s.planError && (
        <div className="dt-danger" data-testid="dt-plan-error">
          {s.planError}
        </div>
      )}
      {plan && <PlanTable t={t} tx={tx} plan={plan} />}
      <div className="dt-heading">{t.dtSummary}</div>
      <table className="dt-table" data-testid="dt-summary">
        <thead>
          <tr>
            <th>{t.dtSourceObject}</th>
            <th>{t.dtType}</th>
            <th>{t.dtTargetObject}</th>
            <th>{t.dtMode}</th>
          </tr>
        </thead>
        <tbody>
          {picked.tables.map((n) => (
            <tr key={`t:${n}`}>
              <td>▦ {n}</td>
              <td>{t.dtTableType}</td>
              <td>{n}</td>
              <td>{t.dtAutoMode}</td>
            </tr>
          ))}
          {picked.views.map((n) => (
            <tr key={`v:${n}`}>
              <td>◫ {n}</td>
              <td>{t.dtViewType}</td>
              <td>{n}</td>
              <td>{t.dtDdlOnly}</td>
            </tr>
          ))}
          {picked.routines.map((r) => (
            <tr key={`r:${r.name}`}>
              <td>⚙ {r.name}</td>
              <td>{r.kind === "PROCEDURE" ? t.dtProcType : t.dtFuncType}</td>
              <td>{r.name}</td>
              <td>{t.dtDdlOnly}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
