// The builder's panels under the canvas: SELECT, WHERE and ORDER BY / GROUP
// BY, then the statement and the run's result.
import { Icon } from "../shell/Icon";
import { ResultTable } from "../shell/ResultTable";
import { fill, useTexts } from "../texts";
import { formatNumber } from "../texts/format";
import type { BuilderModel, Condition } from "./model";
import { OPERATORS } from "./model";
import { MAX_SHOWN_ROWS, type BuilderAction, type BuilderState } from "./state";
import "../profiler/profiler.css";
import "./querybuilder.css";

export interface ColumnChoice {
  tableId: string;
  column: string;
  label: string;
}
export interface PanelProps {
  model: BuilderModel;
  allColumns: ColumnChoice[];
  colKey(tableId: string, column: string): string;
  dispatch(a: BuilderAction): void;
}

export function WherePanel({ model, allColumns, colKey, dispatch }: PanelProps) {
  const t = useTexts();
  const edit = (id: string, change: Partial<Condition>) => dispatch({ type: "conditionEdited", id, change });
  return (
    <div className="vqb-where" data-testid="vqb-where">
      {model.conditions.length === 0 && <div className="text-muted">{t.vqbNoConditions}</div>}
      {model.conditions.map((c, i) => (
        <div key={c.id} className="vqb-row" data-testid="vqb-condition">
          {i === 0 ? (
            <span className="vqb-kw">WHERE</span>
          ) : (
            <select value={c.conjunction} onChange={(e) => edit(c.id, { conjunction: e.target.value as Condition["conjunction"] })}>
              <option>AND</option>
              <option>OR</option>
            </select>
          )}
          <select
            value={colKey(c.tableId, c.column)}
            onChange={(e) => {
              const [tableId, column] = JSON.parse(e.target.value) as [string, string];
              edit(c.id, { tableId, column });
            }}
          >
            {allColumns.map((o) => (
              <option key={colKey(o.tableId, o.column)} value={colKey(o.tableId, o.column)}>
                {o.label}
              </option>
            ))}
          </select>
          <select value={c.op} onChange={(e) => edit(c.id, { op: e.target.value as Condition["op"] })}>
            {OPERATORS.map((op) => (
              <option key={op}>{op}</option>
            ))}
          </select>
          {c.op !== "IS NULL" && c.op !== "IS NOT NULL" && (
            <input className="input" data-testid="vqb-cond-value" placeholder={t.vqbValuePh} value={c.value} onChange={(e) => edit(c.id, { value: e.target.value })} />
          )}
          <button className="btn btn-default vqb-small" onClick={() => dispatch({ type: "conditionRemoved", id: c.id })}>
            ✕
          </button>
        </div>
      ))}
      <button
        className="btn btn-default"
        data-testid="vqb-add-condition"
        onClick={() => {
          const first = model.tables.find((tb) => tb.columns.length > 0);
          if (!first) return;
          dispatch({ type: "conditionAdded", condition: { id: crypto.randomUUID(), tableId: first.id, column: first.columns[0].name, op: "=", value: "", conjunction: "AND" } });
        }}
      >
        + {t.vqbAddCondition}
      </button>
    </div>
  );
}

export function OrderPanel({ model, allColumns, colKey, dispatch }: PanelProps) {
  const t = useTexts();
  const nameOf = (tableId: string, column: string) => `${model.tables.find((tb) => tb.id === tableId)?.name ?? "?"}.${column}`;
  const picker = (onPick: (tableId: string, column: string) => void, testId: string) => (
    <select
      value=""
      data-testid={testId}
      onChange={(e) => {
        if (!e.target.value) return;
        const [tableId, column] = JSON.parse(e.target.value) as [string, string];
        onPick(tableId, column);
      }}
    >
      <option value="">+ {t.addColumnLabel}</option>
      {allColumns.map((o) => (
        <option key={colKey(o.tableId, o.column)} value={colKey(o.tableId, o.column)}>
          {o.label}
        </option>
      ))}
    </select>
  );
  return (
    <div className="vqb-order">
      <div className="vqb-row">
        <span className="vqb-kw">ORDER BY</span>
        {model.orderBy.map((o, i) => (
          <span key={i} className="vqb-chip">
            {nameOf(o.tableId, o.column)}
            <button className="vqb-chip-btn" onClick={() => dispatch({ type: "orderFlipped", index: i })}>
              {o.dir}
            </button>
            <button className="vqb-chip-btn" onClick={() => dispatch({ type: "orderRemoved", index: i })}>
              ✕
            </button>
          </span>
        ))}
        {picker((tableId, column) => dispatch({ type: "orderAdded", at: { tableId, column } }), "vqb-add-order")}
      </div>
      <div className="vqb-row">
        <span className="vqb-kw">GROUP BY</span>
        {model.groupBy.map((g, i) => (
          <span key={i} className="vqb-chip">
            {nameOf(g.tableId, g.column)}
            <button className="vqb-chip-btn" onClick={() => dispatch({ type: "groupRemoved", index: i })}>
              ✕
            </button>
          </span>
        ))}
        {picker((tableId, column) => dispatch({ type: "groupAdded", at: { tableId, column } }), "vqb-add-group")}
      </div>
      <div className="vqb-row">
        <span className="vqb-kw">LIMIT</span>
        <input
          className="input vqb-limit"
          type="number"
          min={1}
          data-testid="vqb-limit"
          placeholder={t.vqbNoLimitPh}
          value={model.limit ?? ""}
          onChange={(e) => dispatch({ type: "limitTyped", text: e.target.value })}
        />
        {model.limit !== null && (
          <button className="btn btn-default" onClick={() => dispatch({ type: "limitCleared" })}>
            {t.vqbNoLimit}
          </button>
        )}
      </div>
    </div>
  );
}


// The SELECT panel: each table's columns to pick, and DISTINCT.
export function SelectPanel({ model, dispatch }: { model: BuilderModel; dispatch(a: BuilderAction): void }) {
  const t = useTexts();
  return (
    <div className="vqb-select">
      {model.tables.map((tb) => {
        const star = model.selected.some((s) => s.tableId === tb.id && s.column === "*");
        return (
          <div key={tb.id} className="vqb-select-box" data-testid="vqb-select-box" data-table={tb.name}>
            <div className="vqb-select-title">
              <Icon name="table-structure" /> {tb.name}
            </div>
            <label>
              <input type="checkbox" checked={star} onChange={() => dispatch({ type: "starToggled", tableId: tb.id })} /> {t.vqbSelectAll}
            </label>
            {tb.columns.map((c) => (
              <label key={c.name}>
                <input
                  type="checkbox"
                  data-column={c.name}
                  disabled={star}
                  checked={star || model.selected.some((s) => s.tableId === tb.id && s.column === c.name)}
                  onChange={() => dispatch({ type: "columnToggled", tableId: tb.id, column: c.name })}
                />{" "}
                {c.name}
              </label>
            ))}
          </div>
        );
      })}
      <div className="vqb-select-box">
        <div className="vqb-select-title">{t.vqbOptions}</div>
        <label>
          <input type="checkbox" checked={model.distinct} onChange={(e) => dispatch({ type: "distinct", on: e.target.checked })} /> SELECT DISTINCT
        </label>
      </div>
    </div>
  );
}

const colKey = (tableId: string, column: string) => JSON.stringify([tableId, column]);

// The panel under the canvas: its tabs and the clause the chosen one edits.
export function ClausePanel({ s, dispatch }: { s: BuilderState; dispatch(a: BuilderAction): void }) {
  const t = useTexts();
  const { model, panelTab } = s;
  const allColumns = model.tables.flatMap((tb) => tb.columns.map((c) => ({ tableId: tb.id, column: c.name, label: `${tb.name}.${c.name}` })));
  return (
    <div className="vqb-panel" style={{ height: s.panelHeight }}>
      <div className="vqb-panel-tabs">
        {(
          [
            ["select", "SELECT"],
            ["where", "WHERE"],
            ["order", "ORDER BY / GROUP BY"],
          ] as const
        ).map(([k, label]) => (
          <button key={k} className={`qp-view-btn ${panelTab === k ? "active" : ""}`} data-testid={`vqb-panel-${k}`} onClick={() => dispatch({ type: "panelTab", tab: k })}>
            {label}
          </button>
        ))}
      </div>
      <div className="vqb-panel-body">
        {model.tables.length === 0 ? (
          <div className="text-muted">{t.vqbAddTablesHint}</div>
        ) : panelTab === "select" ? (
          <SelectPanel model={model} dispatch={dispatch} />
        ) : panelTab === "where" ? (
          <WherePanel model={model} allColumns={allColumns} colKey={colKey} dispatch={dispatch} />
        ) : (
          <OrderPanel model={model} allColumns={allColumns} colKey={colKey} dispatch={dispatch} />
        )}
      </div>
    </div>
  );
}

// The statement as one line, and what its last run answered.
export function ResultPane({ s, sql, onEditor }: { s: BuilderState; sql: string; onEditor(): void }) {
  const t = useTexts();
  const { result, runError } = s;
  return (
    <>
      <div className="vqb-preview" data-testid="vqb-preview">
        <span className="text-muted">SQL:</span>
        <code data-testid="vqb-sql">{sql.replace(/\n\s*/g, " ")}</code>
        <button className="btn btn-default vqb-small" title={t.vqbOpenInEditor} onClick={onEditor}>
          <Icon name="query" />
        </button>
      </div>
      {(result || runError !== null) && (
        <div className="vqb-result" data-testid="vqb-result">
          {runError !== null ? (
            <div className="text-danger" data-testid="vqb-run-error">
              ✗ {runError}
            </div>
          ) : (
            result && (
              <>
                <div className="text-muted" data-testid="vqb-result-head">
                  {fill(t.vqbResultRows, { n: formatNumber(result.rows_total), ms: result.execution_ms })}
                </div>
                <ResultTable className="qp-table" testid="vqb-result-table" columns={result.columns} rows={result.rows} maxRows={MAX_SHOWN_ROWS} />
              </>
            )
          )}
        </div>
      )}
    </>
  );
}
