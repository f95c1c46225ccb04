// The table data grid's toolbar (new row, save, discard, the panels,
// column visibility, search) and the panel of filter rules under it.
import { type ReactNode, useRef, useState } from "react";
import type { ExportSource } from "../exportdialog";
import type { Language, Texts } from "../texts";
import { plural } from "../texts/plural";
import { Icon } from "../shell/Icon";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import { type BarItem, OverflowBar } from "../shell/OverflowBar";
import { describeFilter, FILTER_CONDITIONS, type FilterRule, rulesToConditions } from "./rules";
import { ExportDialog } from "../sharedDialogs";
import "./grid.css";

export interface ToolbarProps {
  t: Texts;
  lang: Language;
  columns: string[];
  pkSet: Set<number>;
  canAddRow: boolean;
  pending: boolean;
  saving: boolean;
  pendingEdits: number;
  saveMsg: string | null;
  rulesApplied: boolean;
  panels: { rules: boolean; colFilters: boolean; viewer: boolean; stats: boolean; columns: boolean };
  togglePanel(which: "rules" | "colFilters" | "viewer" | "stats" | "columns"): void;
  // A press outside the open columns list closes it.
  closeColumns(): void;
  colFilterTyped: boolean;
  hidden: Set<number>;
  setHidden(h: Set<number>): void;
  search: string;
  setSearch(s: string): void;
  newRow(): void;
  save(): void;
  discard(): void;
  // The view as the export dialog takes it; null while no page is loaded.
  exportView?: { connectionId: string; database: string; table: string; active: boolean; source(): ExportSource | null };
}

export function GridToolbar(p: ToolbarProps) {
  const { t, panels, hidden } = p;
  const [exportSource, setExportSource] = useState<ExportSource | null>(null);
  const colsRef = useRef<HTMLSpanElement>(null);
  useOutsideClick([colsRef], p.closeColumns, panels.columns);
  const ex = p.exportView;
  const on = (yes: boolean) => `btn ${yes ? "btn-primary" : "btn-default"}`;
  const bar = (key: string, node: ReactNode, priority = 1): BarItem => ({ key, node, priority });
  // What does not fit the window (long words in some languages) moves into
  // the bar's More menu: the panels first, then the filters; saving and the
  // search stay. The columns list opens under its own button, so that one
  // stays in the row longer than the filters.
  const items: BarItem[] = [
    bar("new-row", <button className="btn btn-default" data-testid="grid-new-row" disabled={!p.canAddRow} onClick={p.newRow}>{t.newRow}</button>, 4),
    bar("save", <button className="btn btn-primary" data-testid="grid-save" aria-busy={p.saving} disabled={!p.pending || p.saving} onClick={p.save}>{p.saving ? <><span className="spinner" /> {t.saving}</> : t.save}</button>, 6),
    bar("discard", <button className="btn btn-default" data-testid="grid-discard" disabled={!p.pending || p.saving} onClick={p.discard}>{t.discard}</button>, 5),
    { key: "sep", kind: "sep", node: <span className="toolbar-sep" /> },
    bar(
      "filter",
      <button className={on(panels.rules || p.rulesApplied)} data-testid="grid-filter-toggle" onClick={() => p.togglePanel("rules")}>
        {t.filter}{p.rulesApplied ? " ●" : ""}
      </button>,
      3,
    ),
    bar(
      "colfilter",
      <button className={on(panels.colFilters)} data-testid="grid-colfilter-toggle" onClick={() => p.togglePanel("colFilters")}>
        {t.colFilter}{p.colFilterTyped ? " ●" : ""}
      </button>,
      2,
    ),
    bar("viewer", <button className={on(panels.viewer)} data-testid="grid-viewer-toggle" onClick={() => p.togglePanel("viewer")}>{t.cellTabText}</button>),
    bar("stats", <button className={on(panels.stats)} data-testid="grid-stats-toggle" title={t.calcHint} onClick={() => p.togglePanel("stats")}>{t.calcBtn}</button>),
    bar(
      "columns",
      <span className="grid-cols-menu" ref={colsRef}>
        <button className="btn btn-default" data-testid="grid-columns" onClick={() => p.togglePanel("columns")}>
          {t.columns}{hidden.size > 0 ? ` (${hidden.size} ${t.hidden})` : ""}
        </button>
        {panels.columns && (
          <div className="grid-cols-list" data-testid="grid-columns-list">
            <div className="grid-menu-title">{t.colVisibility}</div>
            {p.columns.map((c, i) => (
              <label key={i} className="grid-cols-item">
                <input
                  type="checkbox"
                  data-testid={`grid-col-visible-${i}`}
                  checked={!hidden.has(i)}
                  onChange={(e) => {
                    const next = new Set(hidden);
                    if (e.target.checked) next.delete(i);
                    else next.add(i);
                    p.setHidden(next);
                  }}
                />
                {p.pkSet.has(i) ? <><Icon name="key" size={11} />{" "}</> : ""}{c}
              </label>
            ))}
            {hidden.size > 0 && <button className="btn btn-default" data-testid="grid-show-all" onClick={() => p.setHidden(new Set())}>{t.showAll}</button>}
          </div>
        )}
      </span>,
      5,
    ),
  ];
  if (ex) {
    items.push(
      bar(
        "export",
        <button className={on(ex.active)} data-testid="grid-export" title={t.exportViewHint} disabled={!ex.source()} onClick={() => setExportSource(ex.source())}>
          {t.exportBtn}
        </button>,
      ),
    );
  }
  items.push(
    {
      key: "grow",
      kind: "grow",
      node: p.saveMsg ? (
        <span className="grid-save-msg" data-testid="grid-save-msg">{p.saveMsg}</span>
      ) : p.pendingEdits > 0 ? (
        <span className="grid-pending" data-testid="grid-pending">● {plural(p.lang, t.countPending, p.pendingEdits)}</span>
      ) : null,
    },
    bar(
      "search",
      <span className="grid-search-box">
        <input className="input grid-search" data-testid="grid-search" placeholder={t.search} value={p.search} onChange={(e) => p.setSearch(e.target.value)} />
        {p.search && <button className="btn btn-default" data-testid="grid-search-clear" onClick={() => p.setSearch("")}>✕</button>}
      </span>,
      6,
    ),
  );
  return (
    <>
      <OverflowBar className="toolbar grid-toolbar" testid="grid-toolbar" items={items} />
      {ex && exportSource && (
        <ExportDialog connectionId={ex.connectionId} database={ex.database} table={ex.table} source={exportSource} onClose={() => setExportSource(null)} />
      )}
    </>
  );
}

export interface RulesPanelProps {
  t: Texts;
  engine: string;
  columns: string[];
  rules: FilterRule[];
  setRules(r: FilterRule[]): void;
  appliedRules: FilterRule[];
  // Applies the given rules and goes back to the first page.
  applyRules(r: FilterRule[]): void;
  sort: { column: string; dir: string } | null;
  clearSort(): void;
}

// The SQL words stand as they are; the three that are no SQL read in the
// user's language (the stored rule keeps the word).
const CONDITION_TEXT: Record<string, "filterOpIsEmpty" | "filterOpIsNotEmpty" | "filterOpInList"> = {
  "IS EMPTY": "filterOpIsEmpty",
  "IS NOT EMPTY": "filterOpIsNotEmpty",
  "IN LIST": "filterOpInList",
};
const conditionLabel = (word: string, t: Texts) => (CONDITION_TEXT[word] ? t[CONDITION_TEXT[word]] : word);

export function GridRulesPanel(p: RulesPanelProps) {
  const { t, rules } = p;
  const canApply = rules.some((r) => r.enabled && r.column);
  const applied = rulesToConditions(p.appliedRules);
  const setRule = (i: number, patch: Partial<FilterRule>) => p.setRules(rules.map((x, j) => (j === i ? { ...x, ...patch } : x)));
  return (
    <div className="grid-rules" data-testid="grid-rules">
      {rules.length === 0 && <div className="grid-muted">{t.filterNoRules}</div>}
      {/* The rules scroll within their own height, so the rows stay in sight. */}
      <div className="grid-rule-list" data-testid="grid-rule-list">
      {rules.map((r, i) => (
        <div className="grid-rule" key={r.id}>
          <input type="checkbox" title={t.filterApplyRule} checked={r.enabled} onChange={(e) => setRule(i, { enabled: e.target.checked })} />
          <select className="input" data-testid="grid-rule-column" value={r.column} onChange={(e) => setRule(i, { column: e.target.value })}>
            {p.columns.map((c) => <option key={c} value={c}>{c}</option>)}
          </select>
          <select className="input" data-testid="grid-rule-condition" value={r.condition} onChange={(e) => setRule(i, { condition: e.target.value })}>
            {Object.keys(FILTER_CONDITIONS).map((c) => <option key={c} value={c}>{conditionLabel(c, t)}</option>)}
          </select>
          {!r.condition.startsWith("IS ") && (
            <input
              className="input grid-mono"
              data-testid="grid-rule-value"
              placeholder={r.condition === "IN LIST" ? "a, b, c" : t.filterValuePh}
              value={r.value}
              onChange={(e) => setRule(i, { value: e.target.value })}
              onKeyDown={(e) => { if (e.key === "Enter" && canApply) p.applyRules(rules); }}
            />
          )}
          <button className="btn btn-danger" title={t.filterRemoveRule} onClick={() => p.setRules(rules.filter((_, j) => j !== i))}>✕</button>
        </div>
      ))}
      </div>
      <div className="grid-rule">
        <button className="btn btn-default" data-testid="grid-rule-add" onClick={() => p.setRules([...rules, { id: crypto.randomUUID(), enabled: true, column: p.columns[0] ?? "", condition: "=", value: "" }])}>
          + {t.filterAddRule}
        </button>
        <button className="btn btn-primary" data-testid="grid-rule-apply" disabled={!canApply} onClick={() => p.applyRules(rules)}>{t.applyFilter}</button>
        {p.appliedRules.length > 0 && (
          <button className="btn btn-default" data-testid="grid-rule-clear" onClick={() => { p.setRules([]); p.applyRules([]); }}>{t.clearFilter}</button>
        )}
        {applied.length > 0 && <code className="grid-where" data-testid="grid-rule-where">WHERE {describeFilter({ conditions: applied }, p.engine)}</code>}
        {p.sort && (
          <span className="grid-muted">
            ↕ {p.sort.column} {p.sort.dir} <button className="btn btn-default" data-testid="grid-sort-clear" onClick={p.clearSort}>✕</button>
          </span>
        )}
      </div>
    </div>
  );
}
