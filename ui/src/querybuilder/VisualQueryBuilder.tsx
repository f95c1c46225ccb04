// The visual query builder tab: tables of one database on a canvas, links
// between their columns as joins, and the clauses in the panel below. The
// statement is written anew from the model at every change; it can be run,
// opened in a SQL editor tab or saved as a named query.
import { useEffect, useRef, useState } from "react";
import { getForeignKeys, listColumns, listTables } from "../api/catalog";
import { closeQuery, executeQuery, fetchQueryRows, type QueryResult } from "../api/query";
import { confirmDialog, promptDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import type { BuilderModel } from "./model";
import { dialectOf, emptyModel, JOIN_TYPES } from "./model";
import { addJoin, boxPlace, BOX_WIDTH, clampZoom, modelFromRead, portY, removeTable, toggleColumn, toggleStar, warnBand } from "./load";
import { readSql } from "./sqlReader";
import { writeSql } from "./sqlWriter";
import "./querybuilder.css";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";
import { foreignKeyJoins } from "./fkJoins";
import { OrderPanel, WherePanel } from "./LowerPanels";
import { JoinLine, TableBox } from "./CanvasParts";
import { useDatabases } from "../shell/useDatabases";
import { ResultTable } from "../shell/ResultTable";

interface Props {
  connectionId: string;
  database?: string;
  tabId: string;
  initialSql?: string;
  savedQueryId?: string;
  savedQueryName?: string;
}

type Band = { kind: "ok" | "warn" | "err"; text: string } | null;
type Drag = { kind: "box"; id: string; px: number; py: number; x: number; y: number } | { kind: "pan"; px: number; py: number; x: number; y: number };
interface Link {
  tableId: string;
  column: string;
  x: number;
  y: number;
}
const MAX_SHOWN_ROWS = 500;

export function VisualQueryBuilder(props: Props) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [connId, setConnId] = useState(props.connectionId);
  const [database, setDatabase] = useState(props.database ?? "");
  const [tableList, setTableList] = useState<string[]>([]);
  const [model, setModel] = useState<BuilderModel>(emptyModel);
  const [pan, setPan] = useState({ x: 20, y: 20 });
  const [zoom, setZoom] = useState(1);
  const [link, setLink] = useState<Link | null>(null);
  const [joinMenu, setJoinMenu] = useState<{ joinId: string; left: number; top: number } | null>(null);
  const [panelTab, setPanelTab] = useState<"select" | "where" | "order">("select");
  const [panelHeight, setPanelHeight] = useState(200);
  const [band, setBand] = useState<Band>(null);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [runError, setRunError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [saved, setSaved] = useState<{ id?: string; name?: string }>({ id: props.savedQueryId, name: props.savedQueryName });
  const drag = useRef<Drag | null>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const initialRead = useRef(false);
  const conn = connections.find((c) => c.id === connId);
  const dialect = dialectOf(conn?.db_type);
  const sql = writeSql(model, dialect, t.vqbNoTablesSql);

  const databases = useDatabases(conn, { list: (list) => setDatabase((d) => (d && list.includes(d) ? d : d || list[0] || "")) });

  const loadTables = () => {
    if (!conn || !database) return;
    listTables(conn, database)
      .then(setTableList)
      .catch(() => setTableList([]));
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(loadTables, [connId, database]);

  // The tab's SQL is read once, as soon as a profile and a database are known.
  useEffect(() => {
    if (initialRead.current || !conn || !database) return;
    initialRead.current = true;
    const text = props.initialSql ?? "";
    if (!text.trim()) return;
    const read = readSql(text);
    if (!read) {
      setBand({ kind: "err", text: t.vqbParseFailed });
      return;
    }
    void (async () => {
      const columns: Record<string, Awaited<ReturnType<typeof listColumns>>> = {};
      for (const name of read.tables) columns[name] = await listColumns(conn, database, name).catch(() => []);
      const { model: next, warnings } = modelFromRead(read, columns, () => crypto.randomUUID());
      setModel(next);
      setBand(warnings.length > 0 ? { kind: "warn", text: warnBand(t.vqbParseWarn, warnings) } : null);
    })();
  }, [conn, database, props.initialSql, t]);

  // The wheel zooms the canvas; the page must not scroll under it.
  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoom((z) => clampZoom(z - e.deltaY * 0.001));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const byId = new Map(model.tables.map((tb) => [tb.id, tb]));
  const change = (f: (m: BuilderModel) => BuilderModel) => setModel((m) => f(m));

  const addTable = async (name: string) => {
    if (!conn || model.tables.some((tb) => tb.name === name)) return;
    const [columns, keys] = await Promise.all([listColumns(conn, database, name).catch(() => []), getForeignKeys(conn, database).catch(() => [])]);
    change((m) => {
      if (m.tables.some((tb) => tb.name === name)) return m;
      const added = { id: crypto.randomUUID(), name, columns, ...boxPlace(m.tables.length) };
      return { ...m, tables: [...m.tables, added], joins: [...m.joins, ...foreignKeyJoins(m, added, keys, () => crypto.randomUUID())] };
    });
  };

  const toCanvas = (clientX: number, clientY: number) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: (clientX - r.left - pan.x) / zoom, y: (clientY - r.top - pan.y) / zoom };
  };

  const onMove = (e: React.MouseEvent) => {
    if (link) {
      setLink({ ...link, ...toCanvas(e.clientX, e.clientY) });
      return;
    }
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.px;
    const dy = e.clientY - d.py;
    if (d.kind === "pan") setPan({ x: d.x + dx, y: d.y + dy });
    else change((m) => ({ ...m, tables: m.tables.map((tb) => (tb.id === d.id ? { ...tb, x: d.x + dx / zoom, y: d.y + dy / zoom } : tb)) }));
  };
  const endPointer = () => {
    drag.current = null;
    setLink(null);
  };

  const switchSource = async (next: { connId?: string; database?: string }) => {
    if (model.tables.length > 0 && !(await confirmDialog({ title: t.dlgSwitchVqbSource, message: t.vqbSwitchConfirm }))) return;
    setModel(emptyModel());
    setResult(null);
    setRunError(null);
    if (next.connId !== undefined) {
      setTableList([]);
      setDatabase("");
      setConnId(next.connId);
    } else if (next.database !== undefined) setDatabase(next.database);
  };

  const run = async () => {
    if (!conn || running || model.tables.length === 0) return;
    setRunning(true);
    setRunError(null);
    setResult(null);
    try {
      const r = await executeQuery(conn, database, sql);
      // The builder shows one page and never pages on: its cache is read and let go at once.
      if (r.query_id) {
        try {
          if (r.rows_total > r.rows.length && r.rows.length < MAX_SHOWN_ROWS) {
            const more = await fetchQueryRows(r.query_id, r.rows.length, MAX_SHOWN_ROWS - r.rows.length);
            r.rows = [...r.rows, ...more];
          }
        } finally {
          closeQuery(r.query_id).catch((e) => console.error("close_query failed:", e));
        }
      }
      setResult(r);
    } catch (e) {
      setRunError(serverErrorText(e));
    } finally {
      setRunning(false);
    }
  };

  const openInEditor = () => {
    useAppStore.getState().addTab({
      id: crypto.randomUUID(),
      type: "query",
      title: saved.name ?? t.vqbEditorTitle,
      connectionId: connId,
      database,
      sql,
      isDirty: false,
    });
  };

  const save = async () => {
    if (!conn || model.tables.length === 0) return;
    const answer = await promptDialog({ title: t.dlgSaveQuery, message: t.saveQueryPrompt, defaultValue: saved.name ?? "" });
    const name = answer?.trim();
    if (!name) return;
    let id: string;
    try {
      id = (await useAppStore.getState().saveNamedQuery({ conn, database, name, sql })).id;
    } catch (e) {
      setBand({ kind: "err", text: `${t.querySaveFailed}: ${serverErrorText(e)}` });
      return;
    }
    setSaved({ id, name });
    useAppStore.getState().updateTab(props.tabId, { title: name, titleKey: undefined, sql, connectionId: connId, database, savedQueryId: id, savedQueryName: name });
    setBand({ kind: "ok", text: `${t.querySaved}: ${name}` });
  };

  const startPanelResize = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = panelHeight;
    const move = (ev: MouseEvent) => setPanelHeight(Math.min(500, Math.max(100, h0 - (ev.clientY - y0))));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const allColumns = model.tables.flatMap((tb) => tb.columns.map((c) => ({ tableId: tb.id, column: c.name, label: `${tb.name}.${c.name}` })));
  const colKey = (tableId: string, column: string) => JSON.stringify([tableId, column]);
  const menuJoin = joinMenu ? model.joins.find((j) => j.id === joinMenu.joinId) : undefined;

  return (
    <div className="vqb" data-testid="vqb-tab">
      <div className="toolbar vqb-toolbar">
        <button className="btn btn-default" data-testid="vqb-zoom-out" onClick={() => setZoom((z) => clampZoom(Math.round((z - 0.1) * 10) / 10))}>
          <Icon name="minus" />
        </button>
        <span className="vqb-zoom" data-testid="vqb-zoom">
          {Math.round(zoom * 100)}%
        </span>
        <button className="btn btn-default" data-testid="vqb-zoom-in" onClick={() => setZoom((z) => clampZoom(Math.round((z + 0.1) * 10) / 10))}>
          +
        </button>
        <button
          className="btn btn-default"
          title={t.vqbResetView}
          onClick={() => {
            setZoom(1);
            setPan({ x: 20, y: 20 });
          }}
        >
          ↺
        </button>
        <label className="vqb-check">
          <input type="checkbox" checked={model.distinct} onChange={(e) => change((m) => ({ ...m, distinct: e.target.checked }))} /> DISTINCT
        </label>
        <span className="text-muted" data-testid="vqb-counts">
          {fill(fill(t.vqbCounts, "{t}", model.tables.length), "{j}", model.joins.length)}
        </span>
        <span className="toolbar-sep" />
        <button className="btn btn-default" data-testid="vqb-to-editor" title={t.vqbCopyToEditorTitle} onClick={openInEditor}>
          <Icon name="query" /> {t.vqbCopyToEditor}
        </button>
        <button className="btn btn-default" data-testid="vqb-save" disabled={model.tables.length === 0} onClick={() => void save()}>
          {t.saveQuery}
        </button>
        <button className="btn btn-primary" data-testid="vqb-run" disabled={running || model.tables.length === 0} onClick={() => void run()}>
          {running ? "⟳ " : "▶ "}
          {t.sqlRun}
        </button>
        <span className="vqb-source">
          {t.qpConnection}:
          <select data-testid="vqb-conn" value={connId} onChange={(e) => void switchSource({ connId: e.target.value })}>
            {connections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
          {t.sqlDbLabel}
          <select data-testid="vqb-db" value={database} onChange={(e) => void switchSource({ database: e.target.value })}>
            {databases.length === 0 && !database && <option value="">—</option>}
            {database && !databases.includes(database) && <option value={database}>{database}</option>}
            {databases.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        </span>
      </div>
      {band && (
        <div className={`vqb-band ${band.kind}`} data-testid="vqb-band" data-kind={band.kind}>
          <span>{band.text}</span>
          <button className="vqb-band-close" onClick={() => setBand(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="vqb-main">
        <div className="vqb-list" data-testid="vqb-table-list">
          <div className="vqb-list-head">
            <span>{t.tables}</span>
            <button className="btn btn-default vqb-small" title={t.refresh} onClick={loadTables}>
              ⟳
            </button>
          </div>
          {tableList.length === 0 ? (
            <div className="text-muted vqb-list-empty">{t.vqbNoTables}</div>
          ) : (
            tableList.map((name) => {
              const on = model.tables.some((tb) => tb.name === name);
              return (
                <div key={name} className="vqb-list-row" data-testid="vqb-list-row" data-table={name}>
                  <span className="vqb-list-name">
                    <Icon name="table-structure" /> {name}
                  </span>
                  <button className="btn btn-default vqb-small" data-testid="vqb-add-table" disabled={on} title={on ? t.vqbAlreadyAdded : t.vqbAddToCanvas} onClick={() => void addTable(name)}>
                    +
                  </button>
                </div>
              );
            })
          )}
        </div>
        <div className="vqb-work">
          <div
            className={`vqb-canvas ${drag.current?.kind === "pan" ? "panning" : ""}`}
            ref={canvasRef}
            data-testid="vqb-canvas"
            onMouseDown={(e) => {
              if (e.button !== 0 || link) return;
              setJoinMenu(null);
              drag.current = { kind: "pan", px: e.clientX, py: e.clientY, x: pan.x, y: pan.y };
            }}
            onMouseMove={onMove}
            onMouseUp={endPointer}
            onMouseLeave={endPointer}
          >
            {model.tables.length === 0 && <div className="vqb-canvas-hint">{t.vqbCanvasHint}</div>}
            <svg className="vqb-svg">
              <defs>
                <marker id="vqb-arrow" markerWidth="8" markerHeight="8" refX="6" refY="3" orient="auto">
                  <path d="M0,0 L0,6 L8,3 z" fill="var(--accent)" />
                </marker>
              </defs>
              <g transform={`translate(${pan.x},${pan.y}) scale(${zoom})`}>
                {model.joins.map((j) => (
                  <JoinLine
                    key={j.id}
                    join={j}
                    from={byId.get(j.fromTableId)}
                    to={byId.get(j.toTableId)}
                    onMenu={(e) => {
                      const r = canvasRef.current!.getBoundingClientRect();
                      setJoinMenu({ joinId: j.id, left: e.clientX - r.left, top: e.clientY - r.top });
                    }}
                    onDelete={() => change((m) => ({ ...m, joins: m.joins.filter((x) => x.id !== j.id) }))}
                  />
                ))}
                {model.tables.map((tb) => (
                  <TableBox
                    key={tb.id}
                    table={tb}
                    linking={link !== null}
                    removeTitle={t.vqbRemoveTable}
                    onPress={(e) => {
                      e.stopPropagation();
                      if (e.button !== 0) return;
                      drag.current = { kind: "box", id: tb.id, px: e.clientX, py: e.clientY, x: tb.x, y: tb.y };
                    }}
                    onRemove={() => change((m) => removeTable(m, tb.id))}
                    onLinkStart={(column, e) => {
                      e.stopPropagation();
                      drag.current = null;
                      setLink({ tableId: tb.id, column, ...toCanvas(e.clientX, e.clientY) });
                    }}
                    onLinkEnd={(column, e) => {
                      if (!link) return;
                      e.stopPropagation();
                      const from = link;
                      setLink(null);
                      change((m) => addJoin(m, from, { tableId: tb.id, column }, crypto.randomUUID()));
                    }}
                  />
                ))}
                {link && byId.get(link.tableId) && (() => {
                  const src = byId.get(link.tableId)!;
                  const x1 = src.x + BOX_WIDTH;
                  const y1 = portY(src, link.column);
                  const mx = (x1 + link.x) / 2;
                  return <path d={`M ${x1} ${y1} C ${mx} ${y1}, ${mx} ${link.y}, ${link.x} ${link.y}`} fill="none" stroke="var(--accent)" strokeWidth={2} strokeDasharray="6 3" pointerEvents="none" />;
                })()}
              </g>
            </svg>
            {joinMenu && menuJoin && (
              <div className="context-menu vqb-join-menu" style={{ left: joinMenu.left, top: joinMenu.top }} data-testid="vqb-join-menu" onMouseDown={(e) => e.stopPropagation()}>
                {JOIN_TYPES.map((jt) => (
                  <div
                    key={jt}
                    className={`menu-entry ${menuJoin.joinType === jt ? "active" : ""}`}
                    onClick={() => {
                      change((m) => ({ ...m, joins: m.joins.map((x) => (x.id === menuJoin.id ? { ...x, joinType: jt } : x)) }));
                      setJoinMenu(null);
                    }}
                  >
                    {jt} JOIN
                  </div>
                ))}
              </div>
            )}
          </div>
          <div className="vqb-resize" onMouseDown={startPanelResize} />
          <div className="vqb-panel" style={{ height: panelHeight }}>
            <div className="vqb-panel-tabs">
              {(
                [
                  ["select", "SELECT"],
                  ["where", "WHERE"],
                  ["order", "ORDER BY / GROUP BY"],
                ] as const
              ).map(([k, label]) => (
                <button key={k} className={`qp-view-btn ${panelTab === k ? "active" : ""}`} data-testid={`vqb-panel-${k}`} onClick={() => setPanelTab(k)}>
                  {label}
                </button>
              ))}
            </div>
            <div className="vqb-panel-body">
              {model.tables.length === 0 ? (
                <div className="text-muted">{t.vqbAddTablesHint}</div>
              ) : panelTab === "select" ? (
                <div className="vqb-select">
                  {model.tables.map((tb) => {
                    const star = model.selected.some((s) => s.tableId === tb.id && s.column === "*");
                    return (
                      <div key={tb.id} className="vqb-select-box" data-testid="vqb-select-box" data-table={tb.name}>
                        <div className="vqb-select-title">
                          <Icon name="table-structure" /> {tb.name}
                        </div>
                        <label>
                          <input type="checkbox" checked={star} onChange={() => change((m) => toggleStar(m, tb.id))} /> {t.vqbSelectAll}
                        </label>
                        {tb.columns.map((c) => (
                          <label key={c.name}>
                            <input
                              type="checkbox"
                              data-column={c.name}
                              disabled={star}
                              checked={star || model.selected.some((s) => s.tableId === tb.id && s.column === c.name)}
                              onChange={() => change((m) => toggleColumn(m, tb.id, c.name))}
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
                      <input type="checkbox" checked={model.distinct} onChange={(e) => change((m) => ({ ...m, distinct: e.target.checked }))} /> SELECT DISTINCT
                    </label>
                  </div>
                </div>
              ) : panelTab === "where" ? (
                <WherePanel model={model} allColumns={allColumns} colKey={colKey} change={change} />
              ) : (
                <OrderPanel model={model} allColumns={allColumns} colKey={colKey} change={change} />
              )}
            </div>
          </div>
          <div className="vqb-preview" data-testid="vqb-preview">
            <span className="text-muted">SQL:</span>
            <code data-testid="vqb-sql">{sql.replace(/\n\s*/g, " ")}</code>
            <button className="btn btn-default vqb-small" title={t.vqbOpenInEditor} onClick={openInEditor}>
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
                      {fill(fill(t.vqbResultRows, "{n}", formatNumber(result.rows_total)), "{ms}", result.execution_ms)}
                    </div>
                    <ResultTable className="qp-table" testid="vqb-result-table" columns={result.columns} rows={result.rows} maxRows={MAX_SHOWN_ROWS} />
                  </>
                )
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

