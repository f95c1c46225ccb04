// The builder's WHERE and ORDER BY / GROUP BY panels under the canvas.
import { useTexts } from "../texts";
import type { BuilderModel, Condition } from "./model";
import { OPERATORS } from "./model";

export interface ColumnChoice {
  tableId: string;
  column: string;
  label: string;
}
export interface PanelProps {
  model: BuilderModel;
  allColumns: ColumnChoice[];
  colKey(tableId: string, column: string): string;
  change(f: (m: BuilderModel) => BuilderModel): void;
}

export function WherePanel({ model, allColumns, colKey, change }: PanelProps) {
  const t = useTexts();
  const edit = (id: string, patch: Partial<Condition>) => change((m) => ({ ...m, conditions: m.conditions.map((c) => (c.id === id ? { ...c, ...patch } : c)) }));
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
          <button className="btn btn-default vqb-small" onClick={() => change((m) => ({ ...m, conditions: m.conditions.filter((x) => x.id !== c.id) }))}>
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
          change((m) => ({ ...m, conditions: [...m.conditions, { id: crypto.randomUUID(), tableId: first.id, column: first.columns[0].name, op: "=", value: "", conjunction: "AND" }] }));
        }}
      >
        + {t.vqbAddCondition}
      </button>
    </div>
  );
}

export function OrderPanel({ model, allColumns, colKey, change }: PanelProps) {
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
      <option value="">+ {t.vqbAddColumn}</option>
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
            <button className="vqb-chip-btn" onClick={() => change((m) => ({ ...m, orderBy: m.orderBy.map((x, k) => (k === i ? { ...x, dir: x.dir === "ASC" ? "DESC" : "ASC" } : x)) }))}>
              {o.dir}
            </button>
            <button className="vqb-chip-btn" onClick={() => change((m) => ({ ...m, orderBy: m.orderBy.filter((_, k) => k !== i) }))}>
              ✕
            </button>
          </span>
        ))}
        {picker((tableId, column) => change((m) => ({ ...m, orderBy: [...m.orderBy, { tableId, column, dir: "ASC" }] })), "vqb-add-order")}
      </div>
      <div className="vqb-row">
        <span className="vqb-kw">GROUP BY</span>
        {model.groupBy.map((g, i) => (
          <span key={i} className="vqb-chip">
            {nameOf(g.tableId, g.column)}
            <button className="vqb-chip-btn" onClick={() => change((m) => ({ ...m, groupBy: m.groupBy.filter((_, k) => k !== i) }))}>
              ✕
            </button>
          </span>
        ))}
        {picker((tableId, column) => change((m) => ({ ...m, groupBy: [...m.groupBy, { tableId, column }] })), "vqb-add-group")}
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
          onChange={(e) => {
            const v = e.target.value.trim();
            const n = Number(v);
            change((m) => ({ ...m, limit: v === "" ? null : Number.isInteger(n) && n >= 1 ? n : m.limit }));
          }}
        />
        {model.limit !== null && (
          <button className="btn btn-default" onClick={() => change((m) => ({ ...m, limit: null }))}>
            {t.vqbNoLimit}
          </button>
        )}
      </div>
    </div>
  );
}

