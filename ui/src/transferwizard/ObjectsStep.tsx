// Step 2 of the transfer wizard: the source's tables, views and routines to pick from.
import { type Texts } from "../texts";
import { ObjectGroup } from "./ObjectGroup";
import { type TransferAction, type TransferState } from "./state";
import "./transferwizard.css";

export function ObjectsStep({ t, s, dispatch }: { t: Texts; s: TransferState; dispatch(a: TransferAction): void }) {
  return (
    <div className="dt-objects">
      {s.objectsLoading ? (
        <div>⟳ {t.loading}</div>
      ) : (
        <div className="dt-object-list">
          <div className="dt-heading">{t.dtDatabaseObjects}</div>
          <ObjectGroup title={t.tables} mark="▦" items={s.tables} selected={s.picked.tables} set={(names) => dispatch({ type: "picked", kind: "tables", names })} testid="dt-group-tables" />
          <ObjectGroup title={t.dtViewsGroup} mark="◫" items={s.views} selected={s.picked.views} set={(names) => dispatch({ type: "picked", kind: "views", names })} testid="dt-group-views" />
          <ObjectGroup title={t.dtFunctionsGroup} mark="⚙" items={s.routines.map((r) => r.name)} selected={s.picked.routines} set={(names) => dispatch({ type: "picked", kind: "routines", names })} testid="dt-group-routines" />
        </div>
      )}
      <div className="dt-hint">
        <div>{t.dtSelectHint}</div>
        <div className="dt-muted">{t.dtSelectHintSub}</div>
      </div>
    </div>
  );
}
