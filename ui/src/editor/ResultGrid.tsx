// One statement's result: a virtual table over the whole cached result that
// holds only the pages around the view (fetched by position from the
// back-end's result cache), with in-place edits of single-table results.
// The state and its rules are in gridState.ts; this component draws and
// dispatches.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { QueryResult } from "../api/query";
import { fitColumnWidth, measurerFor, startColumnWidths, type FitRule } from "../shell/columnFit";
import { useScrollViewport, withoutRows } from "../shell/virtualRows";
import { sqlTextList } from "../sql/quote";
import type { Connection } from "../store/types";
import { fill, useLanguage, useTexts } from "../texts";
import { plural } from "../texts/plural";
import { resultByteSize } from "../api/byteMarks";
import { GridSaveWarnings } from "../grid/GridStatus";
import { useMenuKeys } from "./menuKeys";
import { focusStep } from "../shell/menuNav";
import { analyzeEditability, cellEditable, type Edit, formatDuration, PAGE_SIZE, readOnlyReasonText, ROW_HEIGHT, withServerTables } from "./rules";
import {
  displayOrder,
  heldCount,
  MAX_PAGES,
  heldRow,
  heldRows,
  keyAt,
  keyTarget,
  positionOf,
  resultWindow,
  rowsTop,
  scrollTopFor,
  scrollToShow,
  shownRow,
  sortable,
} from "./gridState";
import { useResultGrid } from "./useResultGrid";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";
import "./editor.css";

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
  // False while the grid's tab is behind another: no row is drawn.
  shown?: boolean;
}

const COL_DEFAULT = 120;
// Cell padding and borders around the text, in a cell as in a header. A
// column starts at most 360 wide; a double-click on its border may go further.
const FIT: FitRule = { cellPad: 16, headPad: 16, base: COL_DEFAULT, startCap: 360, fitMin: 50, fitCap: 800 };

export function QueryResultGrid({ sql, result, conn, database, schema, onSortChange, saveRef, shown = true }: QueryResultGridProps) {
  const t = useTexts();
  const lang = useLanguage();
  const dbType = conn?.db_type ?? "";
  // The text guesses the tables; where the server said where each column
  // comes from, its word holds. PostgreSQL's usual schema is shown by name alone.
  const info = useMemo(
    () => withServerTables(analyzeEditability(sql), result.column_tables, dbType, dbType === "postgres" ? "public" : database),
    [sql, result.column_tables, dbType, database],
  );
  const [widths, setWidths] = useState<Record<number, number>>({});
  const [menu, setMenu] = useState<MenuAt | null>(null);
  // Where focus goes back when the menu is put away by key.
  const menuOpener = useRef<HTMLElement | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  // The header that holds the header row's one Tab stop.
  const [headAt, setHeadAt] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);
  const tableRef = useRef<HTMLTableElement>(null);
  const headRef = useRef<HTMLTableSectionElement>(null);
  const grid = useResultGrid({ result, info, conn, database, schema, scroller, head: headRef });
  const { s, dispatch, table, tableCols, fetchInView, save } = grid;
  const hasColumns = result.columns.length > 0;
  const view = useScrollViewport(scroller, 400, hasColumns);
  // The sticky header's height: a stretched scroll range maps the rows' part
  // of the view below it.
  const [header, setHeader] = useState(0);
  useLayoutEffect(() => {
    const head = headRef.current;
    if (!head) return;
    setHeader(head.offsetHeight);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setHeader(head.offsetHeight));
    ro.observe(head);
    return () => ro.disconnect();
  }, [hasColumns]);
  // Columns start wide enough for their first rows (dates, timestamps).
  useLayoutEffect(() => {
    const measure = measurerFor(tableRef.current);
    const columns = result.columns.map((c, i) => ({ head: [c, result.column_types[i]], cells: result.rows.map((r) => r[i]) }));
    setWidths(startColumnWidths(columns, measure, FIT));
  }, [result]);
  const fitColumn = (col: number) => {
    const measure = measurerFor(tableRef.current);
    const cells = [...heldRows(s).map((r) => r[col]), ...s.edits.filter((e) => e.col === col).map((e) => e.value)];
    const width = fitColumnWidth({ head: [result.columns[col], result.column_types[col]], cells }, measure, FIT);
    setWidths((w) => ({ ...w, [col]: width }));
  };

  useLayoutEffect(() => {
    if (saveRef) saveRef.current = grid.saveIfPending;
  });
  useEffect(() => fetchInView(view.viewport), [fetchInView, view.viewport]);
  const onScroll = () => {
    view.onScroll();
    grid.fetchWhenSettled();
  };

  // A menu left open would come back with its tab; Escape puts it away
  // before a dialog or the editor sees the key.
  useEffect(() => {
    if (!shown) setMenu(null);
  }, [shown]);
  useMenuKeys(menu, setMenu, menuRef, () => (menuOpener.current ?? scroller.current)?.focus());
  const openColMenu = (th: HTMLElement, col: number, byKey: boolean, x = 0, y = 0) => {
    menuOpener.current = th;
    const r = th.getBoundingClientRect();
    setMenu(byKey ? { kind: "col", x: r.left, y: r.bottom, row: -1, col, byKey } : { kind: "col", x, y, row: -1, col });
  };
  const onHeadKey = (e: React.KeyboardEvent<HTMLElement>, col: number) => {
    if (e.key === "Enter" || e.key === " " || e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
      openColMenu(e.currentTarget, col, true);
    } else {
      const to = focusStep(result.columns.map(() => true), col, e.key, "ArrowLeft", "ArrowRight", false);
      if (to !== null) headRef.current?.querySelectorAll<HTMLElement>("th[data-col]")[to]?.focus();
      // The grid's own keys move the cell selection, not this header.
      else if (!e.key.startsWith("Arrow") && !e.key.startsWith("Page") && e.key !== "Home" && e.key !== "End") return;
    }
    e.preventDefault();
    e.stopPropagation();
  };
  const headStop = headAt < result.columns.length ? headAt : 0;

  const order = useMemo(() => displayOrder(s), [s]);
  useEffect(() => {
    onSortChange?.(s.sort.column === null ? null : { column: s.sort.column, desc: s.sort.dir === "DESC" });
  }, [s.sort, onSortChange]);

  const gridEditable = info.editable && !!conn && !!database && grid.takesSave === true;
  const canEdit = (col: number) =>
    cellEditable(gridEditable, info.hasJoin, tableCols, result.columns[col], info.columnSources && { table: table ?? "", from: info.columnSources[col] });

  const bytesText = useCallback((size: number) => plural(lang, t.cellBinaryBytes, size), [lang, t]);
  // Stable handlers, so drawn rows stay memoised while the grid scrolls.
  const actions = useMemo<RowActions>(
    () => ({
      rownum: (ri) => dispatch({ type: "rowNumberClicked", row: ri }),
      click: (ri, ci, editable) => dispatch({ type: "cellClicked", row: ri, col: ci, editable }),
      dblclick: (ri, ci, editable) => editable && dispatch({ type: "editorOpened", row: ri, col: ci }),
      menu: (ev, ri, ci) => {
        ev.preventDefault();
        menuOpener.current = null;
        setMenu({ kind: "cell", x: ev.clientX, y: ev.clientY, row: ri, col: ci });
      },
      input: (text) => dispatch({ type: "editorTyped", text }),
      commit: (refocus) => {
        dispatch({ type: "editorCommitted" });
        if (refocus) scroller.current?.focus();
      },
      cancel: () => {
        dispatch({ type: "editorCancelled" });
        scroller.current?.focus();
      },
      tab: (width) => {
        dispatch({ type: "editorTabbed", width });
        scroller.current?.focus();
      },
      save: () => void save(),
    }),
    [dispatch, save],
  );

  const editsByRow = useMemo(() => {
    const m = new Map<number, Edit[]>();
    for (const e of s.edits) m.set(e.row, [...(m.get(e.row) ?? []), e]);
    return m;
  }, [s.edits]);

  if (!hasColumns) {
    // A statement without rows answers a rows_affected column; an answer
    // without columns is a result set that had no rows (SQL Server alone
    // answers its writes so).
    const none = dbType !== "mssql";
    return (
      <div className="sql-affected" data-testid="sql-affected">
        ✓ {none ? t.sqlNoRows : fill(t.sqlAffected, { n: formatNumber(result.rows_total) })} · {formatDuration(result.execution_ms)}
      </div>
    );
  }

  const allRows = resultWindow(view.scrollTop, view.viewport, header, s.total);
  const win = shown ? allRows : withoutRows(allRows, ROW_HEIGHT);
  const copy = (text: string) => {
    grid.copyText(text);
    setMenu(null);
  };
  const copyRow = (key: number, text: Parameters<typeof grid.copyRow>[1]) => {
    setMenu(null);
    grid.copyRow(key, text);
  };
  const copyCell = (key: number, col: number) => {
    setMenu(null);
    grid.copyCell(key, col);
  };
  const copyColumn = (col: number, format: Parameters<typeof grid.copyColumn>[1]) => {
    setMenu(null);
    grid.copyColumn(col, format);
  };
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
  // Arrows, PageUp/PageDown, Home/End and Ctrl+Home/Ctrl+End move the
  // selected cell to any row; the view follows and fetches where it lands.
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const el = scroller.current;
    if (!el || e.altKey) return;
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.key.toLowerCase() === "c" && s.selected) {
      e.preventDefault();
      copyCell(s.selected.row, s.selected.col);
      return;
    }
    const headHeight = headRef.current?.offsetHeight ?? 0;
    const rowsView = el.clientHeight - headHeight;
    const pageRows = Math.max(1, Math.floor(rowsView / ROW_HEIGHT));
    const at = s.selected ? { pos: positionOf(order, s.selected.row), col: s.selected.col } : null;
    const to = keyTarget(at && at.pos >= 0 ? at : null, e.key, ctrl, s.total, result.columns.length, pageRows);
    if (!to) return;
    e.preventDefault();
    const key = keyAt(order, to.pos);
    if (key !== undefined) dispatch({ type: "cellMoved", row: key, col: to.col });
    const top = scrollToShow(to.pos, rowsTop(el.scrollTop, s.total, rowsView), el.clientHeight, headHeight);
    el.scrollTop = scrollTopFor(top, s.total, rowsView);
    view.onScroll();
    fetchInView(el.clientHeight);
  };

  const dimTitle = gridEditable && info.hasJoin ? fill(t.sqlColOtherTable, { table: table ?? "" }) : null;
  const editableCols = result.columns.map((_, i) => canEdit(i)).join(",");
  const banner = gridEditable ? (
    <div className="sql-grid-banner" data-testid="sql-edit-banner">
      <span>✓ </span>
      {info.hasJoin ? (
        <>
          {t.sqlEditingLabel}{" "}
          <select value={table ?? ""} onChange={(e) => dispatch({ type: "editTableChosen", table: e.target.value })}>
            {info.sourceTables.map((n) => (
              <option key={n}>{n}</option>
            ))}
          </select>
          {tableCols && (
            <span>
              {" "}
              ({fill(plural(lang, t.countEditableColumns, result.columns.length), { editable: formatNumber(result.columns.filter((_, i) => canEdit(i)).length) })})
            </span>
          )}
        </>
      ) : (
        <>
          {t.sqlTableLabel} <b>{table}</b>
        </>
      )}
      <span> · {t.sqlDblClickEdit}</span>
      {s.edits.length > 0 && (
        <>
          <span className="sql-pending" data-testid="sql-pending-count"> ● {fill(t.sqlPendingCount, { n: formatNumber(s.edits.length) })}</span>
          <button className="btn btn-primary" disabled={s.saving} onClick={() => void save()} data-testid="sql-save-edits">
            {s.saving ? t.saving : t.save}
          </button>
          <button className="btn btn-default" disabled={s.saving} onClick={() => dispatch({ type: "editsDiscarded" })}>
            {t.discard}
          </button>
        </>
      )}
      {s.saveError && <span className="sql-save-error-inline">{s.saveError}</span>}
    </div>
  ) : conn && grid.takesSave !== null ? (
    <div className="sql-grid-banner readonly" data-testid="sql-readonly-banner">
      <Icon name="lock" size={12} /> {t.sqlReadOnly} — {readOnlyReasonText(info.editable ? "notListed" : info.reason, t)}
    </div>
  ) : null;

  const place = menu ? menuPlace(menu, menu.kind === "col" ? (s.sort.column === menu.col ? 185 : 165) + (sortable(s) ? 0 : 36) : gridEditable ? 115 : 75) : null;
  const canSort = sortable(s);
  const sortNote = canSort ? undefined : fill(t.sqlSortTooLarge, { n: formatNumber(MAX_PAGES * PAGE_SIZE) });
  return (
    <div className="sql-grid-wrap">
      {banner}
      <div
        className="sql-grid-scroll"
        ref={scroller}
        tabIndex={0}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        data-testid="sql-grid-scroll"
        data-loaded={heldCount(s)}
        data-pages={s.pages.size}
        data-query-id={result.query_id}
      >
        <table className="sql-grid" data-testid="sql-grid" ref={tableRef} translate="no">
          <colgroup>
            <col style={{ width: 48 }} />
            {result.columns.map((_, i) => (
              <col key={i} style={{ width: widths[i] ?? COL_DEFAULT }} />
            ))}
          </colgroup>
          <thead ref={headRef}>
            <tr>
              <th>#</th>
              {result.columns.map((c, i) => (
                <th
                  key={i}
                  className={s.selCols.includes(i) ? "selected" : ""}
                  onClick={(e) => dispatch({ type: "headerClicked", col: i, shift: e.shiftKey })}
                  data-col={i}
                  tabIndex={i === headStop ? 0 : -1}
                  onFocus={() => setHeadAt(i)}
                  onKeyDown={(e) => onHeadKey(e, i)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    // The menu key and Shift+F10 can come here too, with no pointer inside the header.
                    const r = e.currentTarget.getBoundingClientRect();
                    const atPointer = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
                    if (!atPointer && menu?.byKey && menu.col === i) return;
                    openColMenu(e.currentTarget, i, !atPointer, e.clientX, e.clientY);
                  }}
                  title={c}
                >
                  <div className="sql-col-name">
                    {c}
                    {s.sort.column === i ? (s.sort.dir === "ASC" ? " ▲" : " ▼") : ""}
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
            {win.padTop > 0 && (
              <tr className="spacer">
                <td colSpan={result.columns.length + 1} style={{ height: win.padTop }} />
              </tr>
            )}
            {Array.from({ length: win.end - win.first }, (_, k) => {
              const pos = win.first + k;
              const ri = keyAt(order, pos);
              const row = ri === undefined ? undefined : shownRow(s, ri);
              const loaded = ri === undefined ? undefined : heldRow(s, ri);
              if (ri === undefined || !row || !loaded) {
                return (
                  <tr key={`wait${pos}`} className="sql-row-wait" style={{ height: ROW_HEIGHT }} data-wait={pos}>
                    <td className="rownum">{ri === undefined ? "" : ri + 1}</td>
                    <td colSpan={result.columns.length}>
                      <span className="sql-row-wait-bar" />
                    </td>
                  </tr>
                );
              }
              return (
                <GridRow
                  key={ri}
                  ri={ri}
                  tint={pos % 3 === 2}
                  row={row}
                  loaded={loaded}
                  rowEdits={editsByRow.get(ri)}
                  selectedCol={s.selected?.row === ri ? s.selected.col : -1}
                  editing={s.editor?.row === ri ? s.editor : null}
                  highlighted={s.highlight === ri}
                  selCols={s.selCols}
                  editableCols={editableCols}
                  dimTitle={dimTitle}
                  actions={actions}
                  bytesText={bytesText}
                />
              );
            })}
            {win.padBottom > 0 && (
              <tr className="spacer">
                <td colSpan={result.columns.length + 1} style={{ height: win.padBottom }} />
              </tr>
            )}
          </tbody>
        </table>
      </div>
      {menu && place && (
        <div className="context-menu sql-grid-menu" role="menu" ref={menuRef} style={place} onMouseLeave={() => setMenu(null)} data-testid="sql-grid-menu">
          {menu.kind === "cell" ? (
            <>
              <div className="item" role="menuitem" tabIndex={-1} onClick={() => copyRow(menu.row, (row) => (row ?? []).map((v) => v ?? "").join("\t"))}>
                {t.ctxCopyRow}
              </div>
              <div className="item" role="menuitem" tabIndex={-1} onClick={() => copyCell(menu.row, menu.col)}>
                {t.ctxCopyCellValue}
              </div>
              {gridEditable && canEdit(menu.col) && (
                <>
                  <div className="separator" />
                  <div
                    className="item"
                    role="menuitem"
                    tabIndex={-1}
                    onClick={() => {
                      dispatch({ type: "cellNulled", row: menu.row, col: menu.col });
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
              {/* A sort orders the whole result; a result larger than the rows held at once is not sorted here. */}
              <div className={canSort ? "item" : "item disabled"} role="menuitem" tabIndex={-1} aria-disabled={!canSort} title={sortNote} onClick={() => canSort && (dispatch({ type: "sorted", column: menu.col, dir: "ASC" }), setMenu(null))}>
                {t.colSortAsc}
              </div>
              <div className={canSort ? "item" : "item disabled"} role="menuitem" tabIndex={-1} aria-disabled={!canSort} title={sortNote} onClick={() => canSort && (dispatch({ type: "sorted", column: menu.col, dir: "DESC" }), setMenu(null))}>
                {t.colSortDesc}
              </div>
              {!canSort && (
                <div className="note" data-testid="sql-sort-note">
                  {sortNote}
                </div>
              )}
              {s.sort.column === menu.col && (
                <div className="item" role="menuitem" tabIndex={-1} onClick={() => (dispatch({ type: "sorted", column: null, dir: "ASC" }), setMenu(null))}>
                  {t.colSortClear}
                </div>
              )}
              <div className="separator" />
              <div className="item" role="menuitem" tabIndex={-1} onClick={() => copyColumn(menu.col, (v) => v.map((x) => x ?? "").join("\n"))}>
                {t.colCopyData}
              </div>
              <div className="item" role="menuitem" tabIndex={-1} onClick={() => copyColumn(menu.col, (v) => sqlTextList(conn?.db_type ?? "", v))}>
                {t.colCopyAsList}
              </div>
              <div className="item" role="menuitem" tabIndex={-1} onClick={() => copy(result.columns[menu.col])}>
                {t.colCopyName}
              </div>
            </>
          )}
        </div>
      )}
      <GridSaveWarnings t={t} warnings={grid.saveWarnings} onClose={grid.closeSaveWarnings} />
      {s.saveError && (
        <div className="sql-save-error" data-testid="sql-save-error">
          {s.saveError}
          <button className="btn btn-default" onClick={() => dispatch({ type: "saveErrorClosed" })}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}

interface MenuAt {
  kind: "cell" | "col";
  x: number;
  y: number;
  row: number;
  col: number;
  byKey?: boolean;
}

// Menus open at the pointer and move back inside the window.
function menuPlace(m: MenuAt, height: number): { left: number; top: number } {
  const width = m.kind === "col" ? 210 : 200;
  let left = m.x;
  let top = m.y;
  if (left + width > window.innerWidth) left -= 200;
  if (top + height > window.innerHeight) top -= height;
  return { left, top };
}

interface RowActions {
  rownum(ri: number): void;
  click(ri: number, ci: number, editable: boolean): void;
  dblclick(ri: number, ci: number, editable: boolean): void;
  menu(ev: React.MouseEvent, ri: number, ci: number): void;
  input(text: string): void;
  // `refocus` gives the keyboard back to the grid (Enter, not a click away).
  commit(refocus: boolean): void;
  cancel(): void;
  tab(width: number): void;
  save(): void;
}

// One drawn row; unchanged rows are skipped while the grid scrolls.
const GridRow = memo(function GridRow(p: {
  ri: number;
  tint: boolean;
  // The cells as shown (pending edits applied), and the row as loaded or
  // saved, which carries the marks of the cells shown by their byte size.
  row: Array<string | null>;
  loaded: Array<string | null>;
  rowEdits: Edit[] | undefined;
  selectedCol: number;
  editing: { row: number; col: number; text: string } | null;
  highlighted: boolean;
  selCols: number[];
  editableCols: string;
  dimTitle: string | null;
  actions: RowActions;
  bytesText(size: number): string;
}) {
  const a = p.actions;
  const editable = p.editableCols.split(",").map((x) => x === "true");
  const cls = [p.tint ? "tint" : "", p.rowEdits ? "edited" : "", p.highlighted ? "highlight" : ""];
  return (
    <tr className={cls.join(" ")} style={{ height: ROW_HEIGHT }} data-row={p.ri}>
      <td className="rownum" onClick={() => a.rownum(p.ri)}>
        {p.ri + 1}
      </td>
      {p.row.map((shown, ci) => {
        const pending = !!p.rowEdits?.some((e) => e.col === ci);
        // A pending edit is the user's text; a marked cell shows its size.
        const size = pending ? null : resultByteSize(p.loaded, ci);
        const dim = p.dimTitle !== null && !editable[ci];
        if (p.editing && p.editing.col === ci) {
          return (
            <td key={ci} className="editing">
              <input
                autoFocus
                value={p.editing.text}
                data-testid="sql-cell-input"
                onChange={(e) => a.input(e.target.value)}
                onBlur={() => a.commit(false)}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
                    e.preventDefault();
                    a.save();
                  } else if (e.key === "Enter") a.commit(true);
                  else if (e.key === "Escape") a.cancel();
                  else if (e.key === "Tab") {
                    e.preventDefault();
                    a.tab(p.row.length);
                  }
                }}
              />
            </td>
          );
        }
        return (
          <td
            key={ci}
            className={[p.selectedCol === ci ? "selected" : "", p.selCols.includes(ci) ? "colsel" : "", dim ? "dim" : "", pending ? "pending" : ""].join(" ")}
            title={dim ? (p.dimTitle ?? undefined) : undefined}
            onClick={() => a.click(p.ri, ci, editable[ci])}
            onDoubleClick={() => a.dblclick(p.ri, ci, editable[ci])}
            onContextMenu={(e) => a.menu(e, p.ri, ci)}
          >
            {shown === null ? <span className="null">NULL</span> : size === null ? shown : p.bytesText(size)}
          </td>
        );
      })}
    </tr>
  );
});
