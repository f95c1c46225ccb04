// One table's rows, a page at a time, with the filter, search and sort done
// by the server and edits kept in a change buffer until Save. The loading
// lives in useTableData, a save's commands in save.ts, the selection in
// selection.ts, the keyboard in useGridKeys, the column widths in
// useColumnFit, the edit state in tableGridState; this component wires them.
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import * as gridApi from "../api/grid";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { registerUnsaved } from "../shell/unsavedWork";
import { onScreenRefresh } from "../shell/appControls";
import { useLatest } from "../shell/hooks/useLatest";
import { useStableCallback } from "../shell/hooks/useStableCallback";
import { rowWindow, withoutRows, useScrollViewport } from "../shell/virtualRows";
import { sqlTextList } from "../sql/quote";
import { useAppStore } from "../store/appStore";
import { KEYS, readText, writeJson } from "../store/storage";
import type { Connection } from "../store/types";
import { fill, useLanguage, useTexts } from "../texts";
import { plural } from "../texts/plural";
import { CellViewer } from "./CellViewer";
import { GridHeader, COL_W } from "./GridHeader";
import { ColumnMenu, RowContextMenu } from "./GridMenus";
import { GridRows } from "./GridRows";
import { GridStats } from "./GridStats";
import { GridPaging, GridSaveBar, GridSaveWarnings, GridStatementLine } from "./GridStatus";
import { GridRulesPanel, GridToolbar } from "./GridToolbar";
import {
  addRow, applyTimezoneOffset, type Cell, cellValue, copyAsInsert, copyAsTsv, copyAsUpdate,
  type FilterRule, fromInput, hasPendingChanges, hasPrimaryKey, keyColumnIndexes, NO_VALUE_OPS, pageCount, parseClipboard, pasteBlock,
  readGridState, recordValues, type Row, rowKeyOf, rulesToConditions, describeFilter,
  byteSizeShown, carryByteMarks,
} from "./rules";
import { carryKeyBytes, runCalls, saveRun, withKeyBytes } from "./save";
import {
  clickCell, clickRow, isMultiRange, menuRows, pasteOrigin, type Pos, selectedCells,
} from "./selection";
import { gridFocusEntry, menuAtKey } from "./gridFocus";
import { revealInGrid } from "./reveal";
import { useColumnFit } from "./useColumnFit";
import { useGridKeys } from "./useGridKeys";
import { initialTableGridState, tableGridReducer } from "./tableGridState";
import { useTableData } from "./useTableData";
import { formatNumber } from "../texts/format";
import "./grid.css";

export interface TableDataTabProps {
  connectionId: string;
  database: string;
  table: string;
  tabId?: string;
}

const ROW_H = 27;
const NO_COLUMNS: string[] = [];
const OVERSCAN = 15;

// The commands a save's runner may ask for; it builds their arguments.
const SAVE_COMMANDS: Record<string, (args: never) => Promise<unknown>> = {
  existing_pk_values: gridApi.existingPkValues,
  delete_rows: gridApi.deleteRows,
  save_row: gridApi.saveRow,
  save_query_row: gridApi.saveQueryRow,
};

type Panel = "rules" | "colFilters" | "viewer" | "stats" | "columns";

export function TableDataTab(props: TableDataTabProps) {
  const t = useTexts();
  const lang = useLanguage();
  const conn: Connection | undefined = useAppStore((s) => s.connections.find((c) => c.id === props.connectionId));
  const activeTabId = useAppStore((s) => s.activeTabId);
  const engine = conn?.db_type ?? "mysql";
  // A view's rows have no key of their own to write back by.
  const isView = props.tabId?.startsWith("view::") === true;
  const [stored] = useState(() => readGridState(props.tabId ? readText(KEYS.gridStatePrefix + props.tabId) : null));

  const [grid, dispatch] = useReducer(tableGridReducer, undefined, initialTableGridState);
  const { buf, editing, fillCols, picker, sel, headFocus, saving, saveMsg, saveWarnings } = grid;
  // Handlers read the buffer of the latest render: one that ran after an
  // await would hold an old one.
  const latest = useLatest(grid);
  const bufNow = () => latest.current.buf;
  const resetBuffer = () => dispatch({ type: "bufferReset" });

  const [rules, setRules] = useState<FilterRule[]>(stored.filterRules);
  const [colTexts, setColTexts] = useState<Record<number, string>>(stored.colFilters);
  const [colOps, setColOps] = useState<Record<number, string>>(stored.colFilterOps);
  const [panels, setPanels] = useState({ rules: stored.showFilterBar, colFilters: stored.showColFilters, viewer: false, stats: false, columns: false });
  const [hidden, setHidden] = useState<Set<number>>(new Set());
  const [widths, setWidths] = useState<Record<number, number>>({});
  // `byKey`: opened by the menu key, its keys in it and focus back in the grid after.
  const [menu, setMenu] = useState<{ x: number; y: number; row?: number; col?: number; byKey?: boolean } | null>(null);
  const [copiedRow, setCopiedRow] = useState<Row | null>(null);

  const data = useTableData({
    connectionId: props.connectionId, conn, database: props.database, table: props.table, engine, stored,
    onFreshRows: resetBuffer,
    onNewTarget: () => {
      dispatch({ type: "targetChanged" });
      setWidths({});
      setHidden(new Set());
      setRules([]);
      setColTexts({});
      setColOps({});
      setPanels((p) => ({ ...p, rules: false, colFilters: false }));
    },
  });
  const { result, rows, rowsRef, setRows, loadedCount, info, page, size, applied, sortCol, sortDir, filterKey } = data;

  useEffect(() => {
    if (!props.tabId) return;
    writeJson(KEYS.gridStatePrefix + props.tabId, {
      filterRules: rules, appliedRules: data.appliedRules, sortCol, sortDir, colFilters: colTexts, colFilterOps: colOps,
      showFilterBar: panels.rules, showColFilters: panels.colFilters,
    });
  }, [props.tabId, rules, data.appliedRules, sortCol, sortDir, colTexts, colOps, panels.rules, panels.colFilters]);

  useEffect(() => registerUnsaved(() => hasPendingChanges(rowsRef.current, latest.current.buf)), [rowsRef, latest]);

  const bodyRef = useRef<HTMLDivElement>(null);
  const tableRef = useRef<HTMLTableElement | null>(null);
  const fitColumn = useColumnFit({
    target: `${props.connectionId}::${props.database}::${props.table}`, result, rows, rowsRef, buf: bufNow, tableRef, setWidths,
  });
  const view = useScrollViewport(bodyRef, 600, result !== null);
  const keptScroll = useRef<number | null>(null);
  // A new view starts at the top; a refresh keeps the place.
  const setScrollTop = view.setScrollTop;
  useEffect(() => {
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
    setScrollTop(0);
  }, [filterKey, page, sortCol, sortDir, setScrollTop]);
  useEffect(() => {
    if (keptScroll.current !== null && bodyRef.current && !data.loading) {
      bodyRef.current.scrollTop = keptScroll.current;
      keptScroll.current = null;
    }
  }, [data.loading, rows]);

  const columns = result?.columns ?? NO_COLUMNS;
  const columnTypes = result?.column_types ?? [];
  const pkSet = useMemo(() => new Set(hasPrimaryKey(info) ? keyColumnIndexes(columns, info) : []), [info, columns]);
  // The catalog's type text when the columns are known, so a header reads the
  // same whether the page came with rows or empty.
  const typeOf = (c: number) => info.find((i) => i.name === columns[c])?.col_type ?? columnTypes[c] ?? "";
  const pending = hasPendingChanges(rows, buf);
  const total = result?.rows_total ?? 0;
  const live = rows.map((_, i) => i).filter((i) => !buf.deleted.has(i));
  const liveNow = () => rowsRef.current.map((_, i) => i).filter((i) => !bufNow().deleted.has(i));
  const visibleCols = columns.map((_, i) => i).filter((i) => !hidden.has(i));
  const selectionCells = () => selectedCells(sel, liveNow(), columns.length);
  const multiRange = isMultiRange(sel);

  const askDiscard = async (title: string, message: string) => {
    if (!hasPendingChanges(rowsRef.current, bufNow())) return true;
    return confirmDialog({ title, message, danger: true });
  };
  const goPage = async (p: number) => {
    const n = Math.min(Math.max(1, p), pageCount(total, size));
    if (n === page || !(await askDiscard(t.dlgChangePage, t.unsavedPromptPage))) return false;
    resetBuffer();
    data.setPage(n);
    return true;
  };
  const applySize = async (n: number) => {
    if (!(await askDiscard(t.dlgChangePageSize, t.unsavedPromptLimit))) return false;
    resetBuffer();
    data.setSize(n);
    data.setPage(1);
    return true;
  };

  const display = (r: number, c: number): { text: string; isNull: boolean } => {
    const v = cellValue(rows, buf, r, c);
    if (v === null) return { text: "NULL", isNull: true };
    const binarySize = byteSizeShown(data.byteSizes, rows, buf, r, c);
    if (binarySize !== null) return { text: plural(lang, t.cellBinaryBytes, binarySize), isNull: false };
    const offset = Number(conn?.timezone_offset_minutes ?? 0);
    const type = (columnTypes[c] ?? "").toLowerCase();
    if (offset && (type.includes("timestamp") || type.includes("datetime"))) return { text: applyTimezoneOffset(v, offset), isNull: false };
    return { text: v, isNull: false };
  };
  const cellsAsText = (cells: Pos[]) => {
    const lines = new Map<number, string[]>();
    for (const p of cells) lines.set(p.row, [...(lines.get(p.row) ?? []), cellValue(rowsRef.current, bufNow(), p.row, p.col) ?? ""]);
    return [...lines.values()].map((l) => l.join("\t")).join("\n");
  };
  const write = (cells: Pos[], value: Cell, compare: boolean) =>
    dispatch({ type: "valuesRecorded", rows: rowsRef.current, values: cells.map((p) => ({ ...p, value })), compare });

  // Where a commit of the open editor writes.
  const editTargets = (pos: Pos): Pos[] => {
    if (fillCols) return liveNow().flatMap((r) => fillCols.map((c) => ({ row: r, col: c })));
    return multiRange ? selectionCells() : [pos];
  };
  const commit = (ed = editing) => {
    if (!ed) return;
    dispatch({ type: "editorCommitted", rows: rowsRef.current, targets: editTargets(ed.pos), value: fromInput(ed.text) });
  };
  const openEditor = (pos: Pos, fill?: null) =>
    dispatch({ type: "editorOpened", editing: { pos, text: cellValue(rowsRef.current, bufNow(), pos.row, pos.col) ?? "" }, fillCols: fill });

  const save = async () => {
    if (!conn || !result) return;
    let b = bufNow();
    if (editing) b = recordValues(rowsRef.current, b, editTargets(editing.pos).map((p) => ({ ...p, value: fromInput(editing.text) })), true);
    dispatch({ type: "saveStarted", buf: b });
    const base = { conn, database: props.database, table: props.table };
    const messages = { pkEmpty: t.pkEmpty, pkDupOnPage: t.pkDupOnPage, pkDupInDb: t.pkDupInDb, rejected: t.pkSaveRejected, noKeyNullDelete: t.pkNoKeyNullDelete };
    let started: number | null = null;
    try {
      const before = rowsRef.current;
      const run = saveRun({ engine, table: props.table, columns, info, rows: before, loadedCount, buf: b, sizes: data.byteSizes, keyHex: data.keyHex }, messages);
      const outcome = await runCalls(run, (c) => {
        if (c.kind === "write" && started === null) started = performance.now();
        return SAVE_COMMANDS[c.command]({ ...base, ...c.args } as never);
      });
      if (outcome.kind === "unsaved") {
        dispatch({ type: "saveRefused", message: outcome.message, focus: outcome.focus ?? null });
        return;
      }
      carryByteMarks(data.byteSizes, before, b, outcome.rows, outcome.from);
      carryKeyBytes(data.keyHex, before, b, outcome.rows, outcome.from);
      setRows(outcome.rows);
      data.setLoadedCount(outcome.loadedCount);
      dispatch({ type: "saveApplied", buf: outcome.buf, warnings: outcome.warnings, failure: outcome.failure });
      if (outcome.lastDisplay !== null) {
        data.setLastSql({ sql: outcome.lastDisplay, ms: Math.round(performance.now() - (started ?? performance.now())), rows: outcome.done, ts: Date.now() });
      }
      if (outcome.failure === null && outcome.reload) data.reloadPage();
    } catch (e) {
      dispatch({ type: "saveFailed", message: serverErrorText(e) });
    } finally {
      dispatch({ type: "saveEnded" });
    }
  };

  const discard = () => {
    setRows(rowsRef.current.slice(0, loadedCount));
    resetBuffer();
  };

  const newRow = () => {
    const a = addRow(rowsRef.current, bufNow(), columns.length);
    setRows(a.rows);
    dispatch({ type: "rowAdded", buf: a.buf, pos: { row: a.index, col: Math.min(1, columns.length - 1) } });
    requestAnimationFrame(() => {
      if (bodyRef.current) bodyRef.current.scrollTop = bodyRef.current.scrollHeight;
    });
  };

  // F5 and the menu's Refresh: the page read anew, edits dropped on consent.
  const reload = async () => {
    if (bufNow().edits.length > 0 && !(await confirmDialog({ title: t.dlgRefreshData, message: t.dlgRefreshConfirm, danger: true }))) return;
    keptScroll.current = bodyRef.current?.scrollTop ?? 0;
    resetBuffer();
    data.refresh();
  };
  const reloadLatest = useStableCallback(reload);
  useEffect(() => onScreenRefresh((id) => id === props.tabId && void reloadLatest()), [props.tabId, reloadLatest]);

  // Clipboard text written from the anchor (or over the selected columns);
  // the paste event and the row menu's Paste both end here.
  const pasteText = (text: string) => {
    const block = parseClipboard(text);
    if (block.length === 1 && block[0].length === 1 && (sel.cols.size > 0 || multiRange)) {
      write(selectionCells(), fromInput(block[0][0].trim()), true);
      return;
    }
    const from = pasteOrigin(sel);
    const p = pasteBlock(rowsRef.current, bufNow(), columns.length, from.row, from.col, block);
    if (p.targets.length === 0) return;
    dispatch({ type: "valuesRecorded", rows: rowsRef.current, values: p.targets, compare: false });
    dispatch({ type: "selected", sel: { ...sel, cols: new Set(), anchor: { row: p.targets[0].row, col: from.col }, rangeEnd: { row: p.lastRow, col: p.lastCol } } });
  };
  const pasteLatest = useStableCallback(pasteText);

  const onScreen = useAppStore((s) => s.screen === "main");
  const tabShown = !props.tabId || !activeTabId || activeTabId === props.tabId;
  const isActive = tabShown && onScreen;
  useGridKeys({
    active: isActive, rowHeight: ROW_H, sel, setSel: (next) => dispatch({ type: "selected", sel: next }), editing,
    setEditing: (next) => (next ? dispatch({ type: "editorOpened", editing: next }) : dispatch({ type: "editorClosed" })),
    setFillCols: (cols) => dispatch({ type: "fillStarted", cols }), live,
    rowCount: () => rowsRef.current.length, columnCount: columns.length, body: () => bodyRef.current,
    canSave: () => !saving && hasPendingChanges(rowsRef.current, bufNow()), save: () => void save(), reload: () => void reload(),
    selectionCells, cellsAsText, write, openEditor, pasteText,
    headFocus, setHeadFocus: (col) => dispatch({ type: "headFocused", col }), visibleCols, clickHeader: (col) => dispatch({ type: "headerClicked", col, shift: false }),
    inGrid: () => !document.activeElement || document.activeElement === document.body || !!bodyRef.current?.contains(document.activeElement),
    openMenuByKey: (at) => setMenu(menuAtKey(bodyRef.current, at)),
    reveal: (at) => revealInGrid(bodyRef.current, "head" in at ? at : { liveIndex: live.indexOf(at.row), col: at.col }, ROW_H),
  });
  // The keys back to the grid once the editor is gone: focused while it is
  // there, its blur would write what Escape meant to drop.
  const keysBack = () => requestAnimationFrame(() => bodyRef.current?.focus());
  // A menu put away by key gives the keys back to the grid.
  const closeMenu = (back: boolean) => {
    setMenu(null);
    if (back) bodyRef.current?.focus();
  };

  const copy = (text: string) => {
    void navigator.clipboard?.writeText(text);
    setMenu(null);
  };
  const colValues = (c: number) => live.map((r) => cellValue(rows, buf, r, c));
  const setAll = async (c: number, value: string | null) => {
    setMenu(null);
    const ok = await confirmDialog({
      title: value === null ? t.dlgSetNull : t.dlgSetEmpty,
      message: fill(value === null ? t.colSetNullConfirm : t.colSetEmptyConfirm, { column: columns[c] }),
      danger: true,
    });
    if (!ok) return;
    const b = bufNow();
    if (pkSet.has(c)) dispatch({ type: "bufferReplaced", buf: { ...b, edits: b.edits.filter((e) => e.col !== c) } });
    else write(liveNow().map((r) => ({ row: r, col: c })), value, false);
  };

  const applyColOp = (i: number, op: string) => {
    setColOps({ ...colOps, [i]: op });
    const draft = colTexts[i] ?? "";
    const texts = { ...applied.texts };
    const ops = { ...applied.ops };
    if (NO_VALUE_OPS.has(op) || draft.trim() !== "") {
      ops[i] = op;
      texts[i] = draft;
    } else {
      delete ops[i];
      delete texts[i];
    }
    data.setApplied({ texts, ops });
    data.setPage(1);
  };
  const applyColText = (i: number) => {
    data.setApplied({ texts: { ...applied.texts, [i]: colTexts[i] ?? "" }, ops: { ...applied.ops, [i]: colOps[i] ?? "like" } });
    data.setPage(1);
  };
  const colFilterApplies = (i: number) => NO_VALUE_OPS.has(applied.ops[i] ?? "") || (applied.texts[i] ?? "").trim() !== "";
  const togglePanel = (which: Panel) => {
    if (which === "colFilters" && panels.colFilters) setColTexts({});
    setPanels((p) => ({ ...p, [which]: !p[which] }));
  };
  const setSort = (column: string | null, dir?: "ASC" | "DESC") => {
    data.setSortCol(column);
    if (dir) data.setSortDir(dir);
    data.setPage(1);
    setMenu(null);
  };

  if (!conn) return <div className="grid-empty">{t.loading}</div>;

  // Behind another tab no row is drawn: a 500-row page's drawn rows (their
  // elements and what React keeps of them) held about 2 MB of the page.
  const allRows = rowWindow(view.scrollTop, view.viewport, ROW_H, OVERSCAN, live.length);
  const win = tabShown ? allRows : withoutRows(allRows, ROW_H);
  const anchor = sel.anchor;
  const rowKey = (r: number) => (r >= loadedCount ? null : withKeyBytes(data.keyHex, columns, rows[r], rowKeyOf(columns, columnTypes, info, rows[r])));
  const tableWidth = 5 + 42 + visibleCols.reduce((s, c) => s + (widths[c] ?? COL_W), 0) + 5;
  const spacer = (h: number) => h > 0 && <tr className="grid-spacer-row"><td colSpan={visibleCols.length + 3} ref={(td) => { if (td) td.style.height = `${h}px`; }} /></tr>;
  const menuAt = menu ? { t, x: menu.x, y: menu.y } : null;

  return (
    <div className="grid-tab" data-testid="table-data">
      {isView ? (
        <div className="grid-warning" data-testid="grid-view-note">{t.gridViewReadOnly}</div>
      ) : (
        info.length > 0 && !hasPrimaryKey(info) && <div className="grid-warning" data-testid="grid-no-pk">⚠ {t.noPkWarning}</div>
      )}
      <GridToolbar
        t={t} lang={lang} columns={columns} pkSet={pkSet} canAddRow={!saving && !!result && !isView} pending={pending} saving={saving} pendingEdits={buf.edits.length}
        saveMsg={saveMsg} rulesApplied={rulesToConditions(data.appliedRules).length > 0} panels={panels} togglePanel={togglePanel}
        closeColumns={() => setPanels((p) => ({ ...p, columns: false }))}
        colFilterTyped={Object.values(colTexts).some((v) => v.trim())} hidden={hidden} setHidden={setHidden}
        search={data.search} setSearch={data.setSearch} newRow={newRow} save={() => void save()} discard={discard}
        exportView={{
          connectionId: props.connectionId, database: props.database, table: props.table, active: !!data.filter || !!sortCol,
          source: () => result ? {
            kind: "tableView", filter: data.filter, sort: sortCol ? { column: sortCol, desc: sortDir === "DESC" } : undefined,
            filterLabel: describeFilter(data.filter, engine), rowsTotal: total, allColumns: columns, visibleColumns: visibleCols.map((i) => columns[i]),
            columnTypes, byteSizes: data.byteSizes, selectedRows: sel.rows.size > 0 ? [...sel.rows].sort((a, b) => a - b).map((i) => rowsRef.current[i]).filter(Boolean) : undefined,
          } : null,
        }}
      />
      {panels.rules && (
        <GridRulesPanel
          t={t} engine={engine} columns={columns} rules={rules} setRules={setRules} appliedRules={data.appliedRules}
          applyRules={(r) => { data.setAppliedRules(r); data.setPage(1); }}
          sort={sortCol ? { column: sortCol, dir: sortDir } : null} clearSort={() => data.setSortCol(null)}
        />
      )}
      {data.loadError ? (
        <div className="grid-error text-danger" data-testid="grid-error">{data.loadError}</div>
      ) : (
        <div
          className="grid-body"
          data-testid="grid-body"
          ref={bodyRef}
          onScroll={view.onScroll}
          role="grid"
          aria-label={props.table}
          tabIndex={0}
          {...gridFocusEntry(() => !sel.anchor && sel.cols.size === 0 && sel.rows.size === 0 && headFocus === null && live.length > 0 && visibleCols.length > 0, () =>
            dispatch({ type: "selected", sel: { ...sel, anchor: { row: live[0], col: visibleCols[0] } } }),
          )}
        >
          {data.loading && (
            <div className="grid-loading" data-testid="grid-loading">
              <span className="grid-spinner">⟳</span> {t.loadingData} <button className="btn btn-default" data-testid="grid-stop" onClick={data.stop}>{t.stopQuery}</button>
            </div>
          )}
          {data.stopped && (
            <div className="grid-stopped" data-testid="grid-stopped">
              {t.queryStopped} <button className="btn btn-default" data-testid="grid-refresh" onClick={data.refresh}>{t.refresh}</button>
            </div>
          )}
          <table className="grid-table" ref={(el) => { tableRef.current = el; if (el) el.style.width = `${tableWidth}px`; }}>
            <colgroup>
              <col className="grid-col-edge" />
              <col className="grid-col-rownum" />
              {visibleCols.map((c) => <col key={c} ref={(el) => { if (el) el.style.width = `${widths[c] ?? COL_W}px`; }} />)}
              <col className="grid-col-edge" />
            </colgroup>
            <GridHeader
              t={t} columns={columns} columnTypes={columns.map((_, c) => typeOf(c))} visibleCols={visibleCols} pkSet={pkSet} sortCol={sortCol} sortDir={sortDir}
              selCols={sel.cols} headFocus={headFocus} widths={widths} setWidths={setWidths}
              clickHeader={(c, shift) => dispatch({ type: "headerClicked", col: c, shift })}
              openMenu={(x, y, col) => setMenu({ x, y, col })}
              copyColumn={(c) => copy(colValues(c).map((v) => v ?? "").join("\n"))}
              fitColumn={fitColumn}
              colFilters={panels.colFilters ? {
                texts: colTexts, ops: colOps, setText: (i, text) => setColTexts({ ...colTexts, [i]: text }), applyText: applyColText, applyOp: applyColOp, applies: colFilterApplies,
              } : null}
              anyColFilter={columns.some((_, i) => colFilterApplies(i))}
              clearColFilters={() => { data.setApplied({ texts: {}, ops: {} }); setColTexts({}); setColOps({}); data.setPage(1); }}
            />
            <tbody>
              {spacer(win.padTop)}
              <GridRows
                shown={live.slice(win.first, win.end)} visibleCols={visibleCols} buf={buf} sel={sel} editing={editing}
                setEditing={(next) => dispatch({ type: "editorTyped", editing: next })}
                fillCols={fillCols} picker={picker} setPicker={(open) => dispatch({ type: "pickerToggled", open })} lang={lang} engine={engine} typeOf={typeOf} display={display}
                commit={() => commit()}
                save={() => void save()}
                cancelEdit={() => {
                  dispatch({ type: "editorClosed" });
                  keysBack();
                }}
                leaveEditor={(key, r, c) => {
                  dispatch({ type: "editorLeft", key, at: { row: r, col: c }, height: rows.length, width: columns.length });
                  keysBack();
                }}
                clickCell={(e, r, c) => {
                  if (e.shiftKey && anchor) return dispatch({ type: "selected", sel: clickCell(sel, { row: r, col: c }, true) });
                  if (editing) commit();
                  if (anchor && anchor.row === r && anchor.col === c) openEditor(anchor);
                  else dispatch({ type: "selected", sel: clickCell(sel, { row: r, col: c }, false) });
                }}
                editCell={(r, c) => openEditor({ row: r, col: c }, null)}
                cellMenu={(e, r, c) => {
                  e.preventDefault();
                  if (editing) commit();
                  dispatch({ type: "cellFocused", pos: { row: r, col: c } });
                  setMenu({ x: e.clientX, y: e.clientY, row: r });
                }}
                clickRow={(e, r) => dispatch({ type: "selected", sel: clickRow(sel, r, e.shiftKey, buf.deleted) })}
              />
              {spacer(win.padBottom)}
            </tbody>
          </table>
        </div>
      )}
      {menuAt && menu?.row !== undefined && (() => {
        const mr = menuRows(sel, menu.row);
        const vals = mr.map((r) => rows[r]);
        const at = menu.row;
        const close = () => setMenu(null);
        return (
          <RowContextMenu
            {...menuAt}
            byKey={menu.byKey === true}
            onClose={closeMenu}
            count={mr.length}
            hasCopied={!!copiedRow}
            actions={{
              close,
              insertRow: () => {
                close();
                newRow();
              },
              paste: () => {
                close();
                if (!navigator.clipboard?.readText) {
                  dispatch({ type: "messageShown", message: t.ctxPasteUnavailable });
                  return;
                }
                navigator.clipboard.readText().then(
                  (text) => text && pasteLatest(text),
                  (e) => dispatch({ type: "messageShown", message: `${t.ctxPasteUnavailable} ${serverErrorText(e)}` }),
                );
              },
              copyRow: () => {
                if (mr.length === 1) setCopiedRow([...vals[0]]);
                copy(copyAsTsv(columns, vals, false));
              },
              copyInsert: (withPk) => copy(copyAsInsert(engine, props.table, columns, pkSet, vals, withPk)),
              copyUpdate: () => copy(copyAsUpdate(engine, props.table, columns, pkSet, vals)),
              copyTsv: (header) => copy(copyAsTsv(columns, vals, header)),
              copyCell: () => copy(anchor ? (cellValue(rows, buf, anchor.row, anchor.col) ?? "") : ""),
              insertCopied: () => {
                if (!copiedRow) return;
                const a = addRow(rowsRef.current, bufNow(), columns.length);
                setRows(a.rows);
                dispatch({ type: "bufferReplaced", buf: recordValues(a.rows, a.buf, copiedRow.map((v, c) => ({ row: a.index, col: c, value: pkSet.has(c) ? null : (v ?? null) })), true) });
                dispatch({ type: "cellFocused", pos: { row: a.index, col: Math.min(1, columns.length - 1) } });
                close();
              },
              pasteCopied: () => {
                if (!copiedRow) return;
                dispatch({ type: "valuesRecorded", rows: rowsRef.current, values: copiedRow.map((v, c) => ({ row: at, col: c, value: v ?? null })).filter((x) => !pkSet.has(x.col)), compare: true });
                close();
              },
              setNull: () => {
                if (anchor) write([anchor], null, false);
                close();
              },
              deleteRows: () => {
                dispatch({ type: "rowsDeleted", rows: rowsRef.current, which: mr });
                close();
              },
            }}
          />
        );
      })()}
      {menuAt && menu?.col !== undefined && (
        <ColumnMenu
          {...menuAt}
          byKey={menu.byKey === true}
          onClose={closeMenu}
          name={columns[menu.col]}
          sorted={sortCol === columns[menu.col]}
          actions={columnMenuActions(menu.col)}
        />
      )}
      {panels.stats && (
        <GridStats
          t={t} conn={conn} database={props.database} table={props.table} columns={columns} info={info} filter={data.filter}
          values={selectionCells().map((p) => cellValue(rows, buf, p.row, p.col))}
          selectedCols={[...new Set(selectionCells().map((p) => p.col))]}
        />
      )}
      {panels.viewer && (
        <CellViewer
          t={t}
          conn={conn}
          database={props.database}
          table={props.table}
          cell={anchor && columns[anchor.col] !== undefined ? {
            row: anchor.row,
            column: columns[anchor.col],
            colType: typeOf(anchor.col),
            value: cellValue(rows, buf, anchor.row, anchor.col),
            primaryKey: pkSet.has(anchor.col),
            key: rowKey(anchor.row),
          } : undefined}
          onRecord={(value: Cell) => anchor && dispatch({ type: "valuesRecorded", rows: rowsRef.current, values: [{ ...anchor, value }], compare: true })}
          checkUnique={hasPrimaryKey(info) ? undefined : async (key) => {
            const conditions = key.keyColumns.map((column, i) => ({ column, op: "=", value: key.keyValues[i] }));
            const colType = info.find((i) => i.name === key.keyColumns[0])?.col_type ?? "";
            const a = await gridApi.aggregateColumn({ conn, database: props.database, table: props.table, column: key.keyColumns[0], colType, filter: { conditions } });
            return a.rows_total === 1 ? null : fill(t.pkNoKeyTwinsRead, { n: formatNumber(a.rows_total) });
          }}
        />
      )}
      <GridPaging t={t} total={total} page={page} size={size} pending={pending} goPage={goPage} applySize={applySize} />
      <GridStatementLine line={data.lastSql} />
      <GridSaveWarnings t={t} warnings={saveWarnings} onClose={() => dispatch({ type: "warningsClosed" })} />
      <GridSaveBar message={saveMsg} onClose={() => dispatch({ type: "messageShown", message: null })} />
    </div>
  );

  function columnMenuActions(c: number) {
    return {
      sort: (dir: "ASC" | "DESC") => setSort(columns[c], dir),
      clearSort: () => setSort(null),
      copyData: () => copy(colValues(c).map((v) => v ?? "").join("\n")),
      copyList: () => copy(sqlTextList(engine, colValues(c))),
      setEmpty: () => void setAll(c, ""),
      setNull: () => void setAll(c, null),
      close: () => setMenu(null),
    };
  }
}
