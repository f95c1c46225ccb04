// One statement's result: a virtual table over the loaded rows that pages
// further rows from the back-end's result cache, with in-place edits of
// single-table results.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { saveQueryRow } from "../api/grid";
import { fetchQueryRows, type QueryResult } from "../api/query";
import { fitWidth, measurerFor, startWidths } from "../shell/columnFit";
import { serverErrorText } from "../shell/errorText";
import { registerUnsaved } from "../shell/unsavedWork";
import { rowWindow, useScrollViewport } from "../shell/virtualRows";
import { sqlTextList } from "../sql/quote";
import type { Connection } from "../store/types";
import { fill, useLanguage, useTexts } from "../texts";
import { plural } from "../texts/plural";
import { binaryPlaceholderSize } from "../grid/rules";
import {
  analyzeEditability,
  buildRowSaves,
  cellEditable,
  commitEdit,
  type Edit,
  formatDuration,
  lookupColumns,
  PAGE_SIZE,
  pendingValue,
  readOnlyReasonText,
  OVERSCAN,
  ROW_HEIGHT,
  shouldFetch,
  sortedOrder,
} from "./rules";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";

export type { QueryResult };

export interface QueryResultGridProps {
  sql: string;
  result: QueryResult;
  conn: Connection | undefined;
  database: string;
  schema: Record<string, string[]>;
  onSortChange?(sort: { column: number; desc: boolean } | null): void;
  // Set by the grid: saves its pending edits and tells whether there were any.
  saveRef?: React.MutableRefObject<(() => boolean) | null>;
}

const COL_DEFAULT = 120;
const COL_MIN = 50;
// A column starts at most this wide; a double-click on its border may go further.
const COL_START_CAP = 360;
const COL_FIT_CAP = 800;
// Cell padding and borders around the text.
const CELL_PAD = 16;

const errText = serverErrorText;

export function QueryResultGrid({ sql, result, conn, database, schema, onSortChange, saveRef }: QueryResultGridProps) {
  const t = useTexts();
  const lang = useLanguage();
  const [rows, setRows] = useState(result.rows);
  const [edits, setEdits] = useState<Edit[]>([]);
  const [selected, setSelected] = useState<{ row: number; col: number } | null>(null);
  const [editing, setEditing] = useState<{ row: number; col: number; text: string } | null>(null);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [selCols, setSelCols] = useState<number[]>([]);
  const [widths, setWidths] = useState<Record<number, number>>({});
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const [sort, setSort] = useState<{ column: number | null; dir: "ASC" | "DESC" }>({ column: null, dir: "ASC" });
  const [menu, setMenu] = useState<{ kind: "cell" | "col"; left: number; top: number; row: number; col: number } | null>(null);
  const info = useMemo(() => analyzeEditability(sql), [sql]);
  const [editTable, setEditTable] = useState<string | null>(info.sourceTable);
  const inFlight = useRef(false);
  const scroller = useRef<HTMLDivElement>(null);
  const view = useScrollViewport(scroller, 400, result.columns.length > 0);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const tableRef = useRef<HTMLTableElement>(null);
  const editsRef = useRef<Edit[]>([]);
  editsRef.current = edits;
  useEffect(() => registerUnsaved(() => editsRef.current.length > 0), []);

  // Columns start wide enough for their first rows (dates, timestamps).
  useLayoutEffect(() => {
    const measure = measurerFor(tableRef.current);
    const texts = result.columns.map((c, i) => [c, result.column_types[i], ...result.rows.map((r) => r[i])]);
    setWidths(startWidths(texts, measure, CELL_PAD, COL_DEFAULT, COL_START_CAP));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result.query_id]);
  const fitColumn = (col: number) => {
    const measure = measurerFor(tableRef.current);
    const texts = [result.columns[col], result.column_types[col], ...rowsRef.current.map((r) => r[col]), ...editsRef.current.filter((e) => e.col === col).map((e) => e.value)];
    setWidths((w) => ({ ...w, [col]: fitWidth(texts, measure, CELL_PAD, COL_MIN, COL_FIT_CAP) }));
  };

  // A new cache means a new result: start over.
  useEffect(() => {
    setRows(result.rows);
    setEdits([]);
    setSelected(null);
    setEditing(null);
    setSaveError(null);
    setSelCols([]);
    setSort({ column: null, dir: "ASC" });
    setEditTable(info.sourceTable);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result.query_id]);

  const order = useMemo(
    () => sortedOrder(rows, sort.column, sort.dir === "DESC"),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sort, rows.length, version],
  );
  useEffect(() => {
    onSortChange?.(sort.column === null ? null : { column: sort.column, desc: sort.dir === "DESC" });
  }, [sort, onSortChange]);

  const gridEditable = info.editable && !!conn && !!database;
  const table = editTable ?? info.sourceTable;
  const tableCols = table ? lookupColumns(schema, table) : undefined;
  const canEdit = (col: number) => cellEditable(gridEditable, info.hasJoin, tableCols, result.columns[col]);

  const onScroll = useCallback(() => {
    const el = scroller.current!;
    const top = el.scrollTop;
    view.onScroll();
    const loaded = rowsRef.current.length;
    if (!shouldFetch(top, el.clientHeight || 400, loaded, result.rows_total, !!result.query_id, inFlight.current)) return;
    inFlight.current = true;
    fetchQueryRows(result.query_id!, loaded, PAGE_SIZE)
      .then((page) => setRows((r) => (r.length === loaded ? [...r, ...page] : r)))
      .catch((e) => console.error("fetch_query_rows error:", e))
      .finally(() => {
        inFlight.current = false;
      });
  }, [result.query_id, result.rows_total]);

  const commit = () => {
    if (!editing) return;
    const loaded = rows[editing.row][editing.col];
    setEdits((e) => commitEdit(e, editing.row, editing.col, editing.text, loaded));
    setEditing(null);
  };

  const openEditor = (row: number, col: number) => {
    const p = pendingValue(edits, row, col);
    const v = p !== undefined ? p : rows[row][col];
    setSelected({ row, col });
    setEditing({ row, col, text: v ?? "" });
  };

  const save = async () => {
    if (!conn || !table || !database) return;
    let all = edits;
    if (editing) {
      all = commitEdit(edits, editing.row, editing.col, editing.text, rows[editing.row][editing.col]);
      setEdits(all);
      setEditing(null);
    }
    if (all.length === 0) return;
    setSaving(true);
    setSaveError(null);
    try {
      for (const s of buildRowSaves(all, result.columns, rowsRef.current, tableCols)) {
        await saveQueryRow({
          conn,
          database,
          table,
          allColNames: s.allColNames,
          originalValues: s.originalValues,
          changedColNames: s.changedColNames,
          newValues: s.newValues,
        });
        setRows((r) => {
          const copy = r.slice();
          const row = copy[s.row].slice();
          for (const e of all) if (e.row === s.row) row[e.col] = e.value;
          copy[s.row] = row;
          return copy;
        });
      }
      setEdits([]);
      setVersion((v) => v + 1);
    } catch (e) {
      setSaveError(errText(e));
    } finally {
      setSaving(false);
    }
  };

  if (saveRef) {
    saveRef.current = () => {
      if (saving || (editsRef.current.length === 0 && !editing)) return false;
      void save();
      return true;
    };
  }

  const discard = () => {
    setEdits([]);
    setEditing(null);
    setSaveError(null);
    setVersion((v) => v + 1);
  };

  if (result.columns.length === 0) {
    return (
      <div className="sql-affected" data-testid="sql-affected">
        ✓ {fill(t.sqlAffected, "{}", formatNumber(result.rows_total))} · {formatDuration(result.execution_ms)}
      </div>
    );
  }

  const totalRows = Math.max(result.rows_total, rows.length);
  const win = rowWindow(view.scrollTop, view.viewport, ROW_HEIGHT, OVERSCAN, rows.length, totalRows);
  const headerClick = (col: number, shift: boolean) => {
    setSelCols((s) => {
      if (shift) return s.includes(col) ? s.filter((c) => c !== col) : [...s, col];
      return s.length === 1 && s[0] === col ? [] : [col];
    });
  };
  // Menus open at the pointer and move back inside the window.
  const openMenu = (ev: React.MouseEvent, kind: "cell" | "col", row: number, col: number) => {
    ev.preventDefault();
    const height = kind === "col" ? (sort.column === col ? 185 : 165) : gridEditable ? 115 : 75;
    const width = kind === "col" ? 210 : 200;
    let left = ev.clientX;
    let top = ev.clientY;
    if (left + width > window.innerWidth) left -= 200;
    if (top + height > window.innerHeight) top -= height;
    setMenu({ kind, left, top, row, col });
  };
  const copy = (text: string) => {
    navigator.clipboard?.writeText(text).catch((e) => console.error("clipboard:", e));
    setMenu(null);
  };
  const shownValue = (row: number, col: number) => {
    const p = pendingValue(edits, row, col);
    return p !== undefined ? p : rows[row][col];
  };
  const columnValues = (col: number) => order.map((ri) => shownValue(ri, col));
  const startResize = (col: number, ev: React.MouseEvent) => {
    ev.stopPropagation();
    const x0 = ev.clientX;
    const w0 = widths[col] ?? COL_DEFAULT;
    const move = (m: MouseEvent) => setWidths((w) => ({ ...w, [col]: Math.max(50, w0 + m.clientX - x0) }));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const editsByRow = useMemo(() => {
    const m = new Map<number, Edit[]>();
    for (const e of edits) m.set(e.row, [...(m.get(e.row) ?? []), e]);
    return m;
  }, [edits]);
  const editableCols = result.columns.map((_, i) => canEdit(i)).join(",");
  // Handlers read the latest state through a ref, so rows stay memoised.
  const actions = useRef<RowActions>(null as unknown as RowActions);
  actions.current = {
    shown: (ci, value) => {
      const size = binaryPlaceholderSize(value, result.column_types[ci] ?? "");
      return size === null ? value : plural(lang, t.cellBinaryBytes, size);
    },
    rownum: (ri) => {
      setHighlight((h) => (h === ri ? null : ri));
      setSelCols([]);
    },
    click: (ri, ci) => {
      if (!canEdit(ci)) {
        setSelected({ row: ri, col: ci });
        return;
      }
      if (editing) commit();
      setHighlight(null);
      if (selected?.row === ri && selected.col === ci) openEditor(ri, ci);
      else setSelected({ row: ri, col: ci });
    },
    dblclick: (ri, ci) => canEdit(ci) && openEditor(ri, ci),
    menu: (ev, ri, ci) => openMenu(ev, "cell", ri, ci),
    input: (text) => setEditing((e) => (e ? { ...e, text } : e)),
    commit,
    cancel: () => setEditing(null),
    tab: (ri, ci, width) => {
      commit();
      if (ci + 1 < width) setSelected({ row: ri, col: ci + 1 });
    },
    save: () => void save(),
  };

  const banner = gridEditable ? (
    <div className="sql-grid-banner" data-testid="sql-edit-banner">
      <span>✓ </span>
      {info.hasJoin ? (
        <>
          {t.sqlEditingLabel}{" "}
          <select
            value={table ?? ""}
            onChange={(e) => {
              setEditTable(e.target.value);
              discard();
            }}
          >
            {info.sourceTables.map((n) => (
              <option key={n}>{n}</option>
            ))}
          </select>
          {tableCols && (
            <span>
              {" "}
              ({fill(plural(lang, t.countEditableColumns, result.columns.length), "{e}", result.columns.filter((_, i) => canEdit(i)).length)})
            </span>
          )}
        </>
      ) : (
        <>
          {t.sqlTableLabel} <b>{table}</b>
        </>
      )}
      <span> · {t.sqlDblClickEdit}</span>
      {edits.length > 0 && (
        <>
          <span className="sql-pending"> ● {fill(t.sqlPendingCount, "{}", edits.length)}</span>
          <button className="btn btn-primary" disabled={saving} onClick={() => void save()} data-testid="sql-save-edits">
            {saving ? t.sqlSaving : t.sqlSave}
          </button>
          <button className="btn btn-default" disabled={saving} onClick={discard}>
            {t.discard}
          </button>
        </>
      )}
      {saveError && <span className="sql-save-error-inline">{saveError}</span>}
    </div>
  ) : conn ? (
    <div className="sql-grid-banner readonly" data-testid="sql-readonly-banner">
      <Icon name="lock" size={12} /> {t.sqlReadOnly} — {readOnlyReasonText(info.reason, t)}
    </div>
  ) : null;

  return (
    <div className="sql-grid-wrap">
      {banner}
      {rows.length < result.rows_total && (
        <div className="sql-grid-loading" data-testid="sql-loaded-rows">
          {fill(t.sqlLoadedRows, "{}", formatNumber(rows.length), formatNumber(result.rows_total))}
        </div>
      )}
      <div className="sql-grid-scroll" ref={scroller} onScroll={onScroll} data-testid="sql-grid-scroll" data-loaded={rows.length} data-query-id={result.query_id}>
        <table className="sql-grid" data-testid="sql-grid" ref={tableRef} translate="no">
          <colgroup>
            <col style={{ width: 48 }} />
            {result.columns.map((_, i) => (
              <col key={i} style={{ width: widths[i] ?? COL_DEFAULT }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              <th>#</th>
              {result.columns.map((c, i) => (
                <th
                  key={i}
                  className={selCols.includes(i) ? "selected" : ""}
                  onClick={(e) => headerClick(i, e.shiftKey)}
                  onContextMenu={(e) => openMenu(e, "col", -1, i)}
                  title={c}
                >
                  <div className="sql-col-name">
                    {c}
                    {sort.column === i ? (sort.dir === "ASC" ? " ▲" : " ▼") : ""}
                  </div>
                  <div className="sql-col-type">{result.column_types[i]}</div>
                  <span
                    className="sql-col-resize"
                    data-testid="sql-col-resize"
                    onMouseDown={(e) => startResize(i, e)}
                    onClick={(e) => e.stopPropagation()}
                    onDoubleClick={(e) => {
                      e.stopPropagation();
                      fitColumn(i);
                    }}
                  />
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {win.first > 0 && (
              <tr className="spacer">
                <td colSpan={result.columns.length + 1} style={{ height: win.padTop }} />
              </tr>
            )}
            {Array.from({ length: win.end - win.first }, (_, k) => {
              const pos = win.first + k;
              const ri = order[pos];
              const row = rows[ri];
              if (!row) return null;
              return (
                <GridRow
                  key={ri}
                  ri={ri}
                  tint={pos % 3 === 2}
                  row={row}
                  rowEdits={editsByRow.get(ri)}
                  selectedCol={selected?.row === ri ? selected.col : -1}
                  editing={editing?.row === ri ? editing : null}
                  highlighted={highlight === ri}
                  selCols={selCols}
                  editableCols={editableCols}
                  dimTitle={gridEditable && info.hasJoin ? fill(t.sqlColOtherTable, "{}", table ?? "") : null}
                  actions={actions}
                  lang={lang}
                />
              );
            })}
            {win.end < totalRows && (
              <tr className="spacer">
                <td colSpan={result.columns.length + 1} style={{ height: win.padBottom }} />
              </tr>
            )}
          </tbody>
        </table>
      </div>
      {menu && (
        <div
          className="context-menu sql-grid-menu"
          style={{ left: menu.left, top: menu.top }}
          onMouseLeave={() => setMenu(null)}
          data-testid="sql-grid-menu"
        >
          {menu.kind === "cell" ? (
            <>
              <div className="item" onClick={() => copy(rows[menu.row].map((v) => v ?? "").join("\t"))}>
                {t.ctxCopyRow}
              </div>
              <div className="item" onClick={() => copy(shownValue(menu.row, menu.col) ?? "")}>
                {t.ctxCopyCellValue}
              </div>
              {gridEditable && canEdit(menu.col) && (
                <>
                  <div className="separator" />
                  <div
                    className="item"
                    onClick={() => {
                      setEdits((e) => [...e.filter((x) => !(x.row === menu.row && x.col === menu.col)), { row: menu.row, col: menu.col, value: null }]);
                      setMenu(null);
                    }}
                  >
                    {t.ctxSetNull}
                  </div>
                </>
              )}
            </>
          ) : (
            <>
              <div className="title">{result.columns[menu.col]}</div>
              <div className="item" onClick={() => (setSort({ column: menu.col, dir: "ASC" }), setMenu(null))}>
                {t.colSortAsc}
              </div>
              <div className="item" onClick={() => (setSort({ column: menu.col, dir: "DESC" }), setMenu(null))}>
                {t.colSortDesc}
              </div>
              {sort.column === menu.col && (
                <div className="item" onClick={() => (setSort({ column: null, dir: "ASC" }), setMenu(null))}>
                  {t.colSortClear}
                </div>
              )}
              <div className="separator" />
              <div className="item" onClick={() => copy(columnValues(menu.col).map((v) => v ?? "").join("\n"))}>
                {t.colCopyData}
              </div>
              <div className="item" onClick={() => copy(sqlTextList(conn?.db_type ?? "", columnValues(menu.col)))}>
                {t.colCopyAsList}
              </div>
              <div className="item" onClick={() => copy(result.columns[menu.col])}>
                {t.colCopyName}
              </div>
            </>
          )}
        </div>
      )}
      {saveError && (
        <div className="sql-save-error" data-testid="sql-save-error">
          {saveError}
          <button className="btn btn-default" onClick={() => setSaveError(null)}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}

interface RowActions {
  rownum(ri: number): void;
  click(ri: number, ci: number): void;
  dblclick(ri: number, ci: number): void;
  menu(ev: React.MouseEvent, ri: number, ci: number): void;
  input(text: string): void;
  commit(): void;
  cancel(): void;
  tab(ri: number, ci: number, width: number): void;
  shown(ci: number, value: string): string;
  save(): void;
}

// One drawn row; unchanged rows are skipped while the grid scrolls.
const GridRow = memo(function GridRow(p: {
  ri: number;
  tint: boolean;
  row: Array<string | null>;
  rowEdits: Edit[] | undefined;
  selectedCol: number;
  editing: { row: number; col: number; text: string } | null;
  highlighted: boolean;
  selCols: number[];
  editableCols: string;
  dimTitle: string | null;
  actions: React.MutableRefObject<RowActions>;
  lang: string;
}) {
  const a = p.actions;
  const editable = p.editableCols.split(",");
  const cls = [p.tint ? "tint" : "", p.rowEdits ? "edited" : "", p.highlighted ? "highlight" : ""];
  return (
    <tr className={cls.join(" ")} style={{ height: ROW_HEIGHT }} data-row={p.ri}>
      <td className="rownum" onClick={() => a.current.rownum(p.ri)}>
        {p.ri + 1}
      </td>
      {p.row.map((v, ci) => {
        const pending = p.rowEdits ? pendingValue(p.rowEdits, p.ri, ci) : undefined;
        const shown = pending !== undefined ? pending : v;
        const dim = p.dimTitle !== null && editable[ci] !== "true";
        if (p.editing && p.editing.col === ci) {
          return (
            <td key={ci} className="editing">
              <input
                autoFocus
                value={p.editing.text}
                data-testid="sql-cell-input"
                onChange={(e) => a.current.input(e.target.value)}
                onBlur={() => a.current.commit()}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
                    e.preventDefault();
                    a.current.save();
                  } else if (e.key === "Enter") a.current.commit();
                  else if (e.key === "Escape") a.current.cancel();
                  else if (e.key === "Tab") {
                    e.preventDefault();
                    a.current.tab(p.ri, ci, p.row.length);
                  }
                }}
              />
            </td>
          );
        }
        return (
          <td
            key={ci}
            className={[
              p.selectedCol === ci ? "selected" : "",
              p.selCols.includes(ci) ? "colsel" : "",
              dim ? "dim" : "",
              pending !== undefined ? "pending" : "",
            ].join(" ")}
            title={dim ? (p.dimTitle ?? undefined) : undefined}
            onClick={() => a.current.click(p.ri, ci)}
            onDoubleClick={() => a.current.dblclick(p.ri, ci)}
            onContextMenu={(e) => a.current.menu(e, p.ri, ci)}
          >
            {shown === null ? <span className="null">NULL</span> : a.current.shown(ci, shown)}
          </td>
        );
      })}
    </tr>
  );
});
