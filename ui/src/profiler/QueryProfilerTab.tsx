// The query profiler tab: one statement's plan from explain_query, drawn as
// a graph coloured by cost, an indented tree, the server's rows or its raw
// text, with the details of the chosen node.
import { type ReactNode, useState } from "react";
import { explainQuery, type PlanNode, type QueryPlan } from "../api/query";
import { serverErrorText } from "../shell/errorText";
import { useAppStore } from "../store/appStore";
import type { Texts } from "../texts";
import { useTexts } from "../texts";
import type { PlanView } from "./plan";
import { cut, detailNumber, estimateText, figuresLine, findNode, firstView, layoutPlan, maxCost, MARGIN, NODE_HEIGHT, NODE_WIDTH, nodeTone, rawText, TONE_COLOURS } from "./plan";
import "./profiler.css";
import { Icon } from "../shell/Icon";
import { useDatabases } from "../shell/hooks/useDatabases";
import { ResultTable } from "../shell/ResultTable";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import "./profiler.css";

interface Props {
  connectionId: string;
  database?: string;
  initialSql: string;
}

const WARNING_KEYS: Record<string, keyof Texts> = {
  full_scan: "qpWarnFullScan",
  low_selectivity: "qpWarnLowSelectivity",
  estimate_off: "qpWarnEstimateOff",
};
const NOTE_KEYS: Record<string, keyof Texts> = {
  analyze_tree_only: "qpNoteTreeOnly",
  analyze_unsupported: "qpNoteAnalyzeUnsupported",
  mssql_tabular_only: "qpNoteMssqlTabular",
};
const codeLabel = (t: Texts, keys: Record<string, keyof Texts>, code: string) => (keys[code] ? t[keys[code]] : code);

export function QueryProfilerTab(props: Props) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [connId, setConnId] = useState(props.connectionId);
  const [sql, setSql] = useState(props.initialSql);
  const [database, setDatabase] = useState(props.database ?? "");
  const [analyze, setAnalyze] = useState(false);
  const [running, setRunning] = useState(false);
  const [plan, setPlan] = useState<QueryPlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<PlanView>("graph");
  const [selected, setSelected] = useState<number | null>(null);
  const conn = connections.find((c) => c.id === connId);

  const databases = useDatabases(conn, {
    list: (list) => setDatabase((d) => d || list[0] || ""),
    error: (e) => console.error("list_databases failed:", e),
  });

  const run = async () => {
    if (!conn || !sql.trim() || running) return;
    setError(null);
    setPlan(null);
    setSelected(null);
    setRunning(true);
    try {
      const p = await explainQuery(conn, database, sql, analyze);
      setPlan(p);
      setView(firstView(p));
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setRunning(false);
    }
  };

  const root = plan?.root ?? null;
  const hasRows = !!plan?.tabular && plan.tabular.rows.length > 0;
  const views: Array<[PlanView, ReactNode, boolean]> = [
    ["graph", "⬡ " + t.qpGraph, !!root],
    ["tree", <><Icon name="menu" /> {t.qpPlanTree}</>, !!root],
    ["table", <><Icon name="table-structure" /> {t.qpTable}</>, hasRows],
    ["raw", "{ } RAW", !!plan?.raw],
  ];
  const node = findNode(root, selected);

  return (
    <div className="qp-tab" data-testid="profiler-tab">
      <div className="qp-input">
        <textarea
          className="input qp-sql"
          rows={3}
          data-testid="qp-sql"
          placeholder={t.qpPlaceholder}
          value={sql}
          onChange={(e) => setSql(e.target.value)}
        />
        <div className="qp-controls">
          <label className="qp-check">
            <input type="checkbox" data-testid="qp-analyze" checked={analyze} onChange={(e) => setAnalyze(e.target.checked)} /> {t.qpAnalyzeLabel}
          </label>
          <label>
            {t.connectionLabel}:{" "}
            <ConnectionSelect
              testid="qp-conn"
              connections={connections}
              value={connId}
              onChange={(id) => {
                setConnId(id);
                setDatabase("");
              }}
            />
          </label>
          <label>
            {t.databaseField}:{" "}
            <DatabaseSelect testid="qp-db" databases={databases} value={database} onChange={setDatabase} />
          </label>
          <button className="btn btn-primary" data-testid="qp-run" disabled={running || !sql.trim()} onClick={() => void run()}>
            {running ? "⟳ " + t.qpRunning : <><Icon name="microscope" /> {t.explainBtn}</>}
          </button>
        </div>
        {error !== null && (
          <div className="qp-error text-danger" data-testid="qp-error">
            {error}
          </div>
        )}
      </div>
      {!plan && error === null && !running && (
        <div className="qp-empty" data-testid="qp-empty">
          <div>
            <Icon name="query-profiler" size={32} />
          </div>
          <div>{t.qpEmptyHint}</div>
          <div className="text-muted">{t.qpAnalyzeHint}</div>
        </div>
      )}
      {plan && (
        <>
          <div className="qp-info" data-testid="qp-info">
            <span className={`qp-badge ${plan.analyzed ? "measured" : ""}`} data-testid="qp-badge">
              {plan.analyzed ? t.qpMeasured : t.qpEstimated}
            </span>
            <span className="qp-statement" title={plan.statement}>
              {plan.statement}
            </span>
            {plan.note && (
              <span className="qp-note" data-testid="qp-note">
                ⚠ {codeLabel(t, NOTE_KEYS, plan.note)}
              </span>
            )}
          </div>
          <div className="qp-views">
            {views
              .filter(([, , shown]) => shown)
              .map(([v, label]) => (
                <button key={v} className={`qp-view-btn ${view === v ? "active" : ""}`} data-testid={`qp-view-${v}`} onClick={() => setView(v)}>
                  {label}
                </button>
              ))}
          </div>
          <div className="qp-body">
            {view === "graph" && root && <PlanGraph root={root} selected={selected} onSelect={setSelected} t={t} />}
            {view === "tree" && root && <PlanTree root={root} selected={selected} onSelect={setSelected} t={t} />}
            {view === "table" && plan.tabular && <PlanTable tabular={plan.tabular} />}
            {view === "raw" && (
              <pre className="qp-raw" data-testid="qp-raw">
                {rawText(plan.raw ?? "")}
              </pre>
            )}
          </div>
          {node && (view === "graph" || view === "tree") && <NodeDetails node={node} t={t} onClose={() => setSelected(null)} />}
        </>
      )}
    </div>
  );
}

function PlanGraph({ root, selected, onSelect, t }: { root: PlanNode; selected: number | null; onSelect(id: number): void; t: Texts }) {
  const layout = layoutPlan(root);
  const max = maxCost(root);
  return (
    <div className="qp-graph-wrap">
      <div className="qp-legend">
        {t.qpCostLegend}: <span style={{ color: TONE_COLOURS.low }}>■ {t.qpCostLow}</span> <span style={{ color: TONE_COLOURS.mid }}>■ {t.qpCostMid}</span>{" "}
        <span style={{ color: TONE_COLOURS.high }}>■ {t.qpCostHigh}</span> <span className="text-muted">· {t.qpClickNodes}</span>
      </div>
      <div className="qp-graph-scroll">
        <svg data-testid="qp-graph" width={layout.width} height={layout.height} style={{ minWidth: "100%" }}>
          {layout.edges.map((e, i) => (
            <path key={i} d={e.d} fill="none" stroke="var(--border)" strokeWidth={1.5} />
          ))}
          {layout.nodes.map(({ node, x, y }) => {
            const colour = TONE_COLOURS[nodeTone(node, max)];
            const isSel = node.id === selected;
            const gx = x + MARGIN;
            const gy = y + MARGIN;
            const tip = [
              node.label,
              node.table ? `${t.qpfTable}: ${node.table}` : null,
              node.key ? `${t.qpfKey}: ${node.key}` : null,
              node.condition ? `${t.qpfCondition}: ${node.condition}` : null,
              node.warning ? "⚠ " + codeLabel(t, WARNING_KEYS, node.warning) : null,
            ]
              .filter((l) => l !== null)
              .join("\n");
            return (
              <g key={node.id} data-testid="qp-node" data-node-id={node.id} className="qp-node" onClick={() => onSelect(node.id)}>
                <title>{tip}</title>
                <rect x={gx} y={gy} width={NODE_WIDTH} height={NODE_HEIGHT} rx={7} fill="var(--bg-surface)" stroke={isSel ? "var(--accent)" : colour} strokeWidth={isSel ? 2.5 : 1.5} />
                <rect x={gx} y={gy} width={4} height={NODE_HEIGHT} fill={colour} />
                <text x={gx + 14} y={gy + 20} fontWeight="bold" fontSize={12} fill="var(--text-primary)">
                  {cut(node.label, 21, 22)}
                </text>
                {node.table && (
                  <text x={gx + 14} y={gy + 36} fontSize={11} fontFamily="var(--font-mono)" fill="var(--accent)">
                    {cut(node.table, 23, 24)}
                  </text>
                )}
                <text x={gx + 14} y={gy + 54} fontSize={10} fontFamily="var(--font-mono)" fill="var(--text-muted)">
                  {figuresLine(node)}
                </text>
                {node.warning && (
                  <text x={gx + NODE_WIDTH - 16} y={gy + 20} fontSize={12} fill="var(--danger)">
                    ⚠
                  </text>
                )}
              </g>
            );
          })}
        </svg>
      </div>
    </div>
  );
}

function PlanTree({ root, selected, onSelect, t }: { root: PlanNode; selected: number | null; onSelect(id: number): void; t: Texts }) {
  const [closed, setClosed] = useState<Set<number>>(new Set());
  const rows: Array<{ node: PlanNode; depth: number }> = [];
  const walk = (n: PlanNode, depth: number) => {
    rows.push({ node: n, depth });
    if (!closed.has(n.id)) n.children.forEach((c) => walk(c, depth + 1));
  };
  walk(root, 0);
  return (
    <div className="qp-tree" data-testid="qp-tree">
      {rows.map(({ node, depth }) => (
        <div
          key={node.id}
          data-testid="qp-tree-row"
          className={`qp-tree-row ${node.warning ? "warn" : ""} ${node.id === selected ? "selected" : ""}`}
          style={{ marginLeft: depth * 16 }}
          onClick={() => {
            onSelect(node.id);
            if (node.children.length > 0)
              setClosed((s) => {
                const next = new Set(s);
                if (next.has(node.id)) next.delete(node.id);
                else next.add(node.id);
                return next;
              });
          }}
        >
          <span className="qp-caret">{node.children.length > 0 ? (closed.has(node.id) ? "▸" : "▾") : ""}</span>
          <b>{node.label}</b>
          {node.table && <span className="qp-mono qp-accent">{node.table}</span>}
          {node.key && (
            <span>
              {t.qpfKey}: {node.key}
            </span>
          )}
          <span className="text-muted">
            {typeof node.actual_rows === "number" ? `${detailNumber(node.actual_rows)} / ${estimateText(node.rows, detailNumber)}` : estimateText(node.rows, detailNumber)}
          </span>
          {typeof node.cost === "number" && (
            <span className="text-muted">
              {t.qpfCost}: {detailNumber(node.cost)}
            </span>
          )}
          {node.warning && <span className="text-danger">⚠ {codeLabel(t, WARNING_KEYS, node.warning)}</span>}
        </div>
      ))}
    </div>
  );
}

function PlanTable({ tabular }: { tabular: NonNullable<QueryPlan["tabular"]> }) {
  return (
    <div className="qp-table-wrap">
      <ResultTable className="qp-table" testid="qp-table" columns={tabular.columns} rows={tabular.rows} />
    </div>
  );
}

function NodeDetails({ node, t, onClose }: { node: PlanNode; t: Texts; onClose(): void }) {
  const line = (label: string, value: string) => (
    <div>
      <span className="text-muted">{label}:</span> {value}
    </div>
  );
  return (
    <div className="qp-details" data-testid="qp-details">
      <div className="qp-details-head">
        <b>{node.label}</b>
        {node.table && <span className="qp-mono qp-accent">{node.table}</span>}
        {node.warning && <span className="text-danger">⚠ {codeLabel(t, WARNING_KEYS, node.warning)}</span>}
        <button className="btn btn-default qp-close" onClick={onClose}>
          ✕
        </button>
      </div>
      {node.access && line(t.qpfAccess, node.access)}
      {node.key && line(t.qpfKey, node.key)}
      {typeof node.rows === "number" && line(t.qpfRows, "~" + detailNumber(node.rows))}
      {typeof node.actual_rows === "number" && line(t.qpfActual, detailNumber(node.actual_rows))}
      {typeof node.cost === "number" && line(t.qpfCost, detailNumber(node.cost))}
      {typeof node.filtered === "number" && line(t.qpfFiltered, detailNumber(node.filtered) + "%")}
      {node.details.map(([k, v], i) => (
        <div key={i}>
          <span className="text-muted">{k}:</span> {v}
        </div>
      ))}
      {node.condition && <pre className="qp-condition">{node.condition}</pre>}
    </div>
  );
}
