// The builder's toolbar: zoom, DISTINCT, the counts, the editor, save and
// run buttons, and the source's connection and database.
import { Icon } from "../shell/Icon";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import type { BuilderAction, BuilderState } from "./state";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import "./querybuilder.css";

export interface ToolbarProps {
  s: BuilderState;
  dispatch(a: BuilderAction): void;
  databases: string[];
  zoom: number;
  onZoom(step: number): void;
  onResetView(): void;
  onEditor(): void;
  onSave(): void;
  onRun(): void;
  onSource(next: { connId?: string; database?: string }): void;
}

export function BuilderToolbar({ s, dispatch, databases, zoom, onZoom, onResetView, onEditor, onSave, onRun, onSource }: ToolbarProps) {
  const t = useTexts();
  const connections = useAppStore((st) => st.connections);
  const { model, database } = s;
  return (
    <div className="toolbar vqb-toolbar">
      <button className="btn btn-default" data-testid="vqb-zoom-out" title={t.zoomOut} aria-label={t.zoomOut} onClick={() => onZoom(-0.1)}>
        <Icon name="minus" />
      </button>
      <span className="vqb-zoom" data-testid="vqb-zoom">
        {Math.round(zoom * 100)}%
      </span>
      <button className="btn btn-default" data-testid="vqb-zoom-in" title={t.zoomIn} aria-label={t.zoomIn} onClick={() => onZoom(0.1)}>
        +
      </button>
      <button className="btn btn-default" title={t.vqbResetView} onClick={onResetView}>
        ↺
      </button>
      <label className="vqb-check">
        <input type="checkbox" checked={model.distinct} onChange={(e) => dispatch({ type: "distinct", on: e.target.checked })} /> DISTINCT
      </label>
      <span className="text-muted" data-testid="vqb-counts">
        {fill(t.vqbCounts, { tables: model.tables.length, joins: model.joins.length })}
      </span>
      <span className="toolbar-sep" />
      <button className="btn btn-default" data-testid="vqb-to-editor" title={t.vqbCopyToEditorTitle} onClick={onEditor}>
        <Icon name="query" /> {t.vqbCopyToEditor}
      </button>
      <button className="btn btn-default" data-testid="vqb-save" disabled={model.tables.length === 0} onClick={onSave}>
        {t.saveQuery}
      </button>
      <button className="btn btn-primary" data-testid="vqb-run" disabled={s.running || model.tables.length === 0} onClick={onRun}>
        {s.running ? "⟳ " : "▶ "}
        {t.sqlRun}
      </button>
      <span className="vqb-source">
        {t.connectionLabel}:
        <ConnectionSelect testid="vqb-conn" connections={connections} value={s.connId} onChange={(connId) => onSource({ connId })} />
        {t.sqlDbLabel}
        <DatabaseSelect testid="vqb-db" databases={databases} value={database} onChange={(database) => onSource({ database })} empty={databases.length === 0 ? "—" : undefined} />
      </span>
    </div>
  );
}
