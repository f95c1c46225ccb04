// The columns sub-tab: the edit grid, its detail panel, copy and paste of
// columns between tables, and the apply and discard buttons.
import { useRef, useState } from "react";
import { useAppStore } from "../store/appStore";
import { useTexts } from "../texts";
import { currentLanguage } from "../texts/format";
import { plural } from "../texts/plural";
import { parseColumnType, retypeColumn, typeGroupsFor, TYPES_WITH_DECIMALS, TYPES_WITHOUT_LENGTH } from "./columnTypes";
import {
  addRowBelow, detailFields, editField, moveRow, pasteColumns, selectForCopy, setPrimaryKey, stripBookkeeping, toggleDrop,
  type ColumnRecord, type EditRow,
} from "./rules";
import { Icon } from "../shell/Icon";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import "./structure.css";

const digits = (s: string) => s.replace(/\D/g, "");

function rowBackground(r: EditRow, i: number, copied: boolean, selected: boolean): string {
  if (copied) return "rgba(245,158,11,0.18)";
  if (selected) return "rgba(99,102,241,0.15)";
  if (r._isNew) return "rgba(34,197,94,0.07)";
  if (r._isDirty) return "rgba(99,102,241,0.07)";
  return i % 2 ? "var(--bg-surface)" : "transparent";
}

export function ColumnsPane(props: {
  dbType: string;
  version: string | undefined;
  rows: EditRow[];
  setRows(rows: EditRow[]): void;
  pending: boolean;
  saving: boolean;
  onSave(): void;
  onDiscard(): void;
  loadedCount: number;
}) {
  const { dbType, rows, setRows } = props;
  const t = useTexts();
  const clipboard = useAppStore((s) => s.columnClipboard) as ColumnRecord[] | null;
  const setClipboard = useAppStore((s) => s.setColumnClipboard);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [copySel, setCopySel] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const groups = typeGroupsFor(dbType, props.version);
  const known = new Set(groups.flatMap((g) => g.types));

  const menuBox = useRef<HTMLDivElement>(null);
  useOutsideClick([menuBox], () => setMenu(null), !!menu);

  const shown = rows.filter((r) => !(r._dropped && !r._isNew));
  const pendingDrops = rows.filter((r) => r._dropped && !r._isNew);
  const selected = rows.find((r) => r._id === selectedId) ?? null;
  const edit = (id: string, patch: Partial<ColumnRecord>) => setRows(editField(rows, id, patch));

  const addColumn = () => {
    const id = crypto.randomUUID();
    setRows(addRowBelow(rows, selectedId, id));
    setSelectedId(id);
  };

  const copy = () => {
    const picked = rows.filter((r) => copySel.includes(r._id)).map(stripBookkeeping);
    setClipboard(picked);
    setCopySel([]);
    setMenu(null);
  };

  const paste = () => {
    if (!clipboard?.length) return;
    const out = pasteColumns(rows, clipboard, selectedId, clipboard.map(() => crypto.randomUUID()));
    setRows(out.rows);
    setSelectedId(out.last);
    setMenu(null);
  };

  const typeCell = (r: EditRow, editable: boolean) => {
    const p = parseColumnType(r.col_type);
    if (!editable) return <span className="ts-mono">{r.col_type}</span>;
    const keyLocked = !r._isNew && r.primary_key;
    return (
      <select
        className="ts-input"
        data-testid="ts-type"
        value={p.base}
        disabled={keyLocked}
        onChange={(e) => edit(r._id, { col_type: retypeColumn(r.col_type, e.target.value, p.length, p.decimals) })}
      >
        {!known.has(p.base) && <option value={p.base}>{p.base}</option>}
        {groups.map((g) => (
          <optgroup key={g.label} label={g.label}>
            {g.types.map((x) => (
              <option key={x} value={x}>
                {x}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
    );
  };

  const cell = (r: EditRow, editable: boolean, field: "name" | "default_value" | "comment", placeholder = "") =>
    editable ? (
      <input
        className="ts-input"
        data-testid={`ts-${field}`}
        value={(r[field] as string | null | undefined) ?? ""}
        placeholder={placeholder}
        disabled={field === "name" && !r._isNew && r.primary_key}
        onChange={(e) => edit(r._id, { [field]: e.target.value })}
      />
    ) : (
      <span className={field === "name" ? "" : "ts-muted"}>{(r[field] as string | null | undefined) ?? ""}</span>
    );

  const detail = selected && detailFields(selected.col_type, dbType);
  return (
    <div className="ts-columns">
      <div className="ts-toolbar">
        <button className="btn btn-default" data-testid="ts-add-column" onClick={addColumn}>
          + {t.addColumnLabel}
          {selectedId !== null ? ` ${t.tsBelow}` : ""}
        </button>
        {props.pending && (
          <>
            <button className="btn btn-primary" data-testid="ts-save" disabled={props.saving} onClick={props.onSave}>
              {props.saving ? `⟳ ${t.tsApplying}` : `✓ ${t.tsSaveChanges}`}
            </button>
            <button className="btn btn-default" data-testid="ts-discard" onClick={props.onDiscard}>
              ✕ {t.discard}
            </button>
          </>
        )}
      </div>
      {pendingDrops.length > 0 && (
        <div className="ts-warn" data-testid="ts-pending-drop">
          ⚠ {t.tsPendingDrop} {pendingDrops.map((r) => r._origName).join(", ")} — {t.tsPendingDropHint}
        </div>
      )}
      <div
        className="ts-grid-wrap"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        <table className="ts-grid" data-testid="ts-grid">
          <colgroup>
            {[52, 28, 170, 110, 66, 66, 50, 48, 130].map((w, i) => (
              <col key={i} style={{ width: w }} />
            ))}
            <col />
            <col style={{ width: 34 }} />
          </colgroup>
          <thead>
            <tr>
              <th>#</th>
              <th>PK</th>
              <th>{t.tsColName}</th>
              <th>{t.tsType}</th>
              <th>{t.tsLength}</th>
              <th>{t.tsDecimals}</th>
              <th>NULL</th>
              <th />
              <th>{t.tsDefaultValue}</th>
              <th>{t.tsComment}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.length === 0 && (
              <tr>
                <td colSpan={11} className="ts-hint">
                  {t.tsNoColumns}
                </td>
              </tr>
            )}
            {shown.map((r, i) => {
              const editable = r._id === selectedId || !!r._isNew;
              const p = parseColumnType(r.col_type);
              const noLength = TYPES_WITHOUT_LENGTH.has(p.base);
              const keyLocked = !r._isNew && r.primary_key;
              return (
                <tr
                  key={r._id}
                  data-testid="ts-row"
                  data-name={r.name}
                  style={{ background: rowBackground(r, i, copySel.includes(r._id), r._id === selectedId) }}
                  onClick={() => setSelectedId(r._id)}
                  onContextMenu={() => {
                    if (!copySel.includes(r._id)) {
                      setCopySel([r._id]);
                      setAnchor(r._id);
                    }
                  }}
                >
                  <td
                    title={t.tsSelectHint}
                    className="ts-num"
                    onClick={(e) => {
                      const out = selectForCopy(shown.map((x) => x._id), copySel, anchor, r._id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
                      setCopySel(out.selected);
                      setAnchor(out.anchor);
                    }}
                  >
                    {i + 1}
                    <button className="ts-mini" title={t.tsMoveUp} data-testid="ts-up" onClick={(e) => (e.stopPropagation(), setRows(moveRow(rows, r._id, -1)))}>
                      ▲
                    </button>
                    <button className="ts-mini" title={t.tsMoveDown} data-testid="ts-down" onClick={(e) => (e.stopPropagation(), setRows(moveRow(rows, r._id, 1)))}>
                      ▼
                    </button>
                  </td>
                  <td>
                    {editable ? (
                      <input type="checkbox" data-testid="ts-pk" checked={r.primary_key} onChange={(e) => setRows(setPrimaryKey(rows, r._id, e.target.checked))} />
                    ) : r.primary_key ? (
                      <span className="ts-key"><Icon name="key" /></span>
                    ) : (
                      "—"
                    )}
                  </td>
                  <td>{cell(r, editable, "name")}</td>
                  <td>{typeCell(r, editable)}</td>
                  <td>
                    {editable ? (
                      <input
                        className="ts-input"
                        data-testid="ts-length"
                        disabled={noLength || keyLocked}
                        placeholder={noLength ? "—" : ""}
                        value={noLength ? "" : p.length}
                        onChange={(e) => edit(r._id, { col_type: retypeColumn(r.col_type, p.base, digits(e.target.value), p.decimals) })}
                      />
                    ) : (
                      <span className="ts-muted">{p.length}</span>
                    )}
                  </td>
                  <td>
                    {editable ? (
                      <input
                        className="ts-input"
                        data-testid="ts-decimals"
                        disabled={!TYPES_WITH_DECIMALS.has(p.base) || keyLocked}
                        placeholder={TYPES_WITH_DECIMALS.has(p.base) ? "" : "—"}
                        value={p.decimals}
                        onChange={(e) => edit(r._id, { col_type: retypeColumn(r.col_type, p.base, p.length, digits(e.target.value)) })}
                      />
                    ) : (
                      <span className="ts-muted">{p.decimals}</span>
                    )}
                  </td>
                  <td>
                    {editable ? (
                      <input type="checkbox" data-testid="ts-nullable" checked={r.nullable} disabled={r.primary_key} onChange={(e) => edit(r._id, { nullable: e.target.checked })} />
                    ) : r.nullable ? (
                      t.tsYes
                    ) : (
                      t.tsNo
                    )}
                  </td>
                  <td className="ts-state">
                    {r._isNew ? t.tsNewMark : r._isDirty ? "✎" : ""}
                    {r.auto_increment && <div className="ts-ai">AI</div>}
                  </td>
                  <td>{cell(r, editable, "default_value", "NULL")}</td>
                  <td>{cell(r, editable, "comment", `(${t.tsComment.toLowerCase()})`)}</td>
                  <td>
                    {!r.primary_key && (
                      <button
                        className="ts-mini"
                        data-testid="ts-drop"
                        title={r._isNew ? t.tsRemove : t.tsMarkDrop}
                        onClick={(e) => (e.stopPropagation(), setRows(toggleDrop(rows, r._id)))}
                      >
                        {r._isNew ? "✕" : <Icon name="delete" />}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {!!clipboard?.length && (
          <div className="ts-paste" data-testid="ts-paste-here" onClick={paste}>
            <Icon name="copy" /> {t.tsPasteHere}
          </div>
        )}
      </div>
      {menu && (
        <div className="ts-menu" ref={menuBox} style={{ left: menu.x, top: menu.y }}>
          <button disabled={copySel.length === 0} onClick={copy}>
            <Icon name="copy" /> {t.copy}
            {copySel.length > 0 ? ` ${plural(currentLanguage(), t.tsColumnsWord, copySel.length)}` : ""}
          </button>
          {!!clipboard?.length && <button onClick={paste}>⬇ {t.tsCtxPaste}</button>}
        </div>
      )}
      {selected && detail && (
        <div className="ts-detail" data-testid="ts-detail">
          <label>
            {t.tsColumnComment}
            <input className="input" placeholder={t.tsNoComment} value={selected.comment ?? ""} onChange={(e) => edit(selected._id, { comment: e.target.value })} />
          </label>
          <label className="ts-check">
            <input type="checkbox" checked={selected.primary_key} onChange={(e) => setRows(setPrimaryKey(rows, selected._id, e.target.checked))} /> PRIMARY KEY
          </label>
          {detail.autoIncrement && (
            <label className="ts-check">
              <input type="checkbox" data-testid="ts-ai" checked={!!selected.auto_increment} onChange={(e) => edit(selected._id, { auto_increment: e.target.checked })} /> AUTO_INCREMENT
            </label>
          )}
          {detail.collation && (
            <label>
              {t.dbPropCollation}
              <input className="input" placeholder={t.tsHintCollation} value={selected.collation ?? ""} onChange={(e) => edit(selected._id, { collation: e.target.value })} />
            </label>
          )}
          {detail.onUpdate && (
            <label>
              ON UPDATE
              <input className="input" placeholder={t.tsHintOnUpdate} value={selected.on_update ?? ""} onChange={(e) => edit(selected._id, { on_update: e.target.value })} />
            </label>
          )}
          {selected.extra ? (
            <label>
              {t.tsExtra}
              <input className="input" readOnly value={selected.extra} />
            </label>
          ) : null}
        </div>
      )}
      <div className="ts-footer">
        {plural(currentLanguage(), t.tsColumnsWord, props.loadedCount)}
        {props.pending && ` — ${t.tsUnappliedChanges}`}
        {dbType === "sqlite" && <span className="ts-warn-text"> {t.tsSqliteNote}</span>}
      </div>
    </div>
  );
}
