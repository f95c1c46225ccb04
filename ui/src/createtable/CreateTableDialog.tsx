// Names a new table and edits its columns as grid rows, then creates it
// with one command and shows the statement that ran.
import { useRef, useState } from "react";

import { createTable } from "../api/tables";
import { useAppStore } from "../store/appStore";
import { Icon } from "../shell/Icon";
import { fill, useTexts } from "../texts";
import { useEscapeClose } from "../sidebar/treeDialogs";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import * as r from "./rules";
import "../runsql/runsql.css";
import "./createtable.css";
import { serverErrorText } from "../shell/errorText";
import { useDatabases } from "../shell/hooks/useDatabases";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import "./createtable.css";
import "../runsql/runsql.css";

export interface CreateTableProps {
  connectionId: string;
  database: string;
  onClose(): void;
  onCreated(table: string, database: string, connectionId: string): void;
}

export function CreateTableDialog(p: CreateTableProps) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const clipboard = (useAppStore((s) => s.columnClipboard) ?? []) as r.ClipColumn[];
  const [connId, setConnId] = useState(p.connectionId);
  const [database, setDatabase] = useState(p.database);
  const [name, setName] = useState("");
  const [engine, setEngine] = useState("InnoDB");
  const [charset, setCharset] = useState("utf8mb4");
  const [rows, setRows] = useState<r.ColumnRow[]>(() => [
    r.firstRow(undefined, String(useAppStore.getState().connections.find((c) => c.id === p.connectionId)?.db_type ?? "mysql")),
    r.newRow(),
  ]);
  const [sel, setSel] = useState<r.RowSelection>({ ids: [], anchor: null });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [executed, setExecuted] = useState<string | null>(null);
  const conn = connections.find((c) => c.id === connId);
  const dbType = String(conn?.db_type ?? "mysql");
  const mysql = r.isMysqlFamily(dbType);

  const databases = useDatabases(conn, { list: (names) => setDatabase((d) => r.keptDatabase(d, names)), error: () => setDatabase("") });

  const menuBox = useRef<HTMLDivElement>(null);
  useOutsideClick([menuBox], () => setMenu(null), !!menu);

  // Escape closes the grid's menu first, then the dialog; not while creating.
  useEscapeClose(!busy, () => (menu ? setMenu(null) : p.onClose()));

  const patch = (id: string, f: (row: r.ColumnRow) => r.ColumnRow) => setRows((rs) => rs.map((x) => (x.id === id ? f(x) : x)));
  const paste = () => setRows((rs) => [...rs, ...r.pasteColumns(clipboard)]);
  const copy = () => {
    useAppStore.getState().setColumnClipboard(r.copyColumns(rows, sel.ids));
    setSel({ ids: [], anchor: null });
    setMenu(null);
  };

  const create = async () => {
    if (!conn || busy) return;
    const invalid = r.validate(database, name, rows);
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    setError("");
    try {
      const sql = await createTable(conn, database, name.trim(), r.createColumns(rows), mysql ? engine : null, mysql ? charset : null);
      setExecuted(sql);
      useAppStore.getState().noteTarget(conn.id, database);
      p.onCreated(name.trim(), database, conn.id);
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (executed !== null)
    return (
      <div className="modal-backdrop" style={{ zIndex: 1000 }} onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
        <div className="modal-box" style={{ width: 500 }} data-testid="ct-dialog">
          <div className="modal-body">
            <div data-testid="ct-success">
              <Icon name="check" className="text-success" /> {t.ctCreated} <span className="ct-accent">{name.trim()}</span>
            </div>
            <div>{t.ctExecutedSql}</div>
            <pre className="ct-sql" data-testid="ct-sql">{executed}</pre>
          </div>
          <div className="modal-foot">
            <button className="btn btn-default" data-testid="ct-close" onClick={p.onClose}>
              {t.close}
            </button>
          </div>
        </div>
      </div>
    );

  const types = r.typeNames(dbType);
  return (
    <div className="modal-backdrop" style={{ zIndex: 1000 }} onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="modal-box ct-box" data-testid="ct-dialog">
        <div className="modal-head ct-head">
          <span>{t.ctHeading}</span>
          <ConnectionSelect className="input" testid="ct-conn" connections={connections} value={connId} onChange={setConnId} />
          <span>/</span>
          <DatabaseSelect className="input" testid="ct-db" databases={databases} value={database} onChange={setDatabase} empty={databases.length === 0 ? t.ctNoDatabases : undefined} />
        </div>
        <div className="modal-body">
          <div className="ct-fields">
            <label className="ct-field">
              {t.ctTableName}
              <input
                className="input"
                autoFocus
                data-testid="ct-name"
                placeholder={t.ctTableNamePh}
                value={name}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && void create()}
              />
            </label>
            {mysql && (
              <>
                <label className="ct-field">
                  {t.ctEngine}
                  <select className="input" value={engine} onChange={(e) => setEngine(e.target.value)}>
                    {r.ENGINES.map((x) => (
                      <option key={x}>{x}</option>
                    ))}
                  </select>
                </label>
                <label className="ct-field">
                  {t.charsetField}
                  <select className="input" value={charset} onChange={(e) => setCharset(e.target.value)}>
                    {r.CHARSETS.map((x) => (
                      <option key={x}>{x}</option>
                    ))}
                  </select>
                </label>
              </>
            )}
          </div>
          <div>{fill(t.ctColumnsCount, { n: rows.length })}</div>
          <datalist id="ct-types">
            {types.map((x) => (
              <option key={x} value={x} />
            ))}
          </datalist>
          <table
            className="ct-grid"
            data-testid="ct-grid"
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY });
            }}
          >
            <thead>
              <tr>
                <th>#</th>
                <th>{t.nameColumn}</th>
                <th>{t.tsType}</th>
                <th>{t.tsLength}</th>
                <th>{t.tsDecimals}</th>
                <th>PK</th>
                <th>AI</th>
                <th>NULL</th>
                <th>{t.impUnique}</th>
                <th>{t.impDefault}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((row, i) => {
                const selected = sel.ids.includes(row.id);
                const parsed = r.parseColumnType(row.col_type);
                return (
                  <tr
                    key={row.id}
                    data-testid="ct-row"
                    className={selected ? "ct-selected" : i % 2 ? "ct-alt" : ""}
                    onContextMenu={() => !selected && setSel({ ids: [row.id], anchor: row.id })}
                  >
                    <td
                      className="ct-pos"
                      title={t.tsSelectHint}
                      onClick={(e) => setSel(r.clickSelect(rows, sel, row.id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }))}
                    >
                      <button className="ct-mini" disabled={i === 0} onClick={(e) => (e.stopPropagation(), setRows(r.moveRow(rows, i, -1)))}>
                        ▲
                      </button>
                      <span className={selected ? "ct-pos-sel" : ""}>{i + 1}</span>
                      <button className="ct-mini" disabled={i === rows.length - 1} onClick={(e) => (e.stopPropagation(), setRows(r.moveRow(rows, i, 1)))}>
                        ▼
                      </button>
                    </td>
                    <td>
                      <input className="input ct-in" data-testid="ct-col-name" placeholder={`col${i + 1}`} value={row.name} onChange={(e) => patch(row.id, (x) => ({ ...x, name: e.target.value }))} />
                    </td>
                    <td>
                      <input className="input ct-in" data-testid="ct-col-type" list="ct-types" value={parsed.base} onChange={(e) => patch(row.id, (x) => r.setBase(x, e.target.value))} />
                    </td>
                    <td>
                      <input
                        className="input ct-num"
                        data-testid="ct-col-length"
                        disabled={!r.lengthEnabled(row)}
                        placeholder={r.lengthEnabled(row) ? "" : "—"}
                        value={r.lengthShown(row)}
                        onChange={(e) => patch(row.id, (x) => r.setLength(x, e.target.value))}
                      />
                    </td>
                    <td>
                      <input
                        className="input ct-num"
                        data-testid="ct-col-decimals"
                        disabled={!r.decimalsEnabled(row)}
                        placeholder={r.decimalsEnabled(row) ? "" : "—"}
                        value={r.decimalsEnabled(row) ? parsed.decimals : ""}
                        onChange={(e) => patch(row.id, (x) => r.setDecimals(x, e.target.value))}
                      />
                    </td>
                    <td>
                      <input type="checkbox" data-testid="ct-col-pk" checked={row.primary_key} onChange={(e) => patch(row.id, (x) => r.togglePk(x, e.target.checked))} />
                    </td>
                    <td>
                      <input
                        type="checkbox"
                        data-testid="ct-col-ai"
                        disabled={!r.aiEnabled(row, dbType)}
                        checked={row.auto_increment}
                        onChange={(e) => patch(row.id, (x) => ({ ...x, auto_increment: e.target.checked }))}
                      />
                    </td>
                    <td>
                      <input type="checkbox" data-testid="ct-col-null" disabled={row.primary_key} checked={row.nullable} onChange={(e) => patch(row.id, (x) => ({ ...x, nullable: e.target.checked }))} />
                    </td>
                    <td>
                      <input type="checkbox" data-testid="ct-col-unique" disabled={row.primary_key} checked={row.unique} onChange={(e) => patch(row.id, (x) => ({ ...x, unique: e.target.checked }))} />
                    </td>
                    <td>
                      <input
                        className="input ct-in tool-mono"
                        data-testid="ct-col-default"
                        placeholder="NULL"
                        disabled={row.auto_increment}
                        value={row.default_value}
                        onChange={(e) => patch(row.id, (x) => ({ ...x, default_value: e.target.value }))}
                      />
                    </td>
                    <td>
                      <button className="ct-mini" data-testid="ct-col-delete" disabled={rows.length === 1} onClick={() => setRows(rows.filter((x) => x.id !== row.id))}>
                        ✕
                      </button>
                    </td>
                  </tr>
                );
              })}
              {clipboard.length > 0 && (
                <tr className="ct-paste-row" onClick={paste}>
                  <td colSpan={11}>
                    {/* The row takes the mouse; the button takes Tab and Enter. */}
                    <button
                      type="button"
                      className="ct-paste-btn"
                      onClick={(e) => {
                        e.stopPropagation();
                        paste();
                      }}
                    >
                      <Icon name="copy" /> {t.ctPasteHere}
                    </button>
                  </td>
                </tr>
              )}
            </tbody>
          </table>
          <div className="ct-row-btns">
            <button className="btn btn-default" data-testid="ct-add-col" onClick={() => setRows([...rows, r.newRow()])}>
              {t.ctAddColumn}
            </button>
            {clipboard.length > 0 && (
              <button className="btn btn-default" onClick={paste}>
                <Icon name="copy" /> {fill(t.ctPasteFromClipboard, { n: clipboard.length })}
              </button>
            )}
          </div>
          {error && (
            <div className="ct-error text-danger" data-testid="ct-error">
              {error}
            </div>
          )}
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" onClick={p.onClose}>
            {t.cancel}
          </button>
          <button className="btn btn-primary" data-testid="ct-create" disabled={busy} onClick={() => void create()}>
            {busy ? t.ctCreating : t.ctCreate}
          </button>
        </div>
      </div>
      {menu && (
        <div className="ct-menu" ref={menuBox} style={{ left: menu.x, top: menu.y }}>
          <button className="ct-menu-item" disabled={sel.ids.length === 0} onClick={copy}>
            <Icon name="copy" /> {sel.ids.length > 0 ? fill(t.ctCopyColumnsN, { n: sel.ids.length }) : t.copy}
          </button>
          {clipboard.length > 0 && (
            <button
              className="ct-menu-item"
              onClick={() => {
                paste();
                setMenu(null);
              }}
            >
              {t.ctPasteColumns}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
