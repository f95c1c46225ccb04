import { Icon } from "../shell/Icon";
import { useTexts } from "../texts";
import type { BuilderState } from "./state";
import "./querybuilder.css";

// The source's tables, each with its button that puts it on the canvas.
export function TableList({ s, onRefresh, onAdd }: { s: BuilderState; onRefresh(): void; onAdd(name: string): void }) {
  const t = useTexts();
  return (
    <div className="vqb-list" data-testid="vqb-table-list">
      <div className="vqb-list-head">
        <span>{t.tables}</span>
        <button className="btn btn-default vqb-small" title={t.refresh} onClick={onRefresh}>
          ⟳
        </button>
      </div>
      {s.tableList.length === 0 ? (
        <div className="text-muted vqb-list-empty">{t.vqbNoTables}</div>
      ) : (
        s.tableList.map((name) => {
          const on = s.model.tables.some((tb) => tb.name === name);
          return (
            <div key={name} className="vqb-list-row" data-testid="vqb-list-row" data-table={name}>
              <span className="vqb-list-name">
                <Icon name="table-structure" /> {name}
              </span>
              <button className="btn btn-default vqb-small" data-testid="vqb-add-table" disabled={on} title={on ? t.vqbAlreadyAdded : t.vqbAddToCanvas} onClick={() => onAdd(name)}>
                +
              </button>
            </div>
          );
        })
      )}
    </div>
  );
}
