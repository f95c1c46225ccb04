// One table's rows, a page at a time, with the filter, search and sort done
// by the server and edits kept in a change buffer until Save.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../ipc";
import { confirmDialog } from "../shell/dialogs";
import { useAppStore } from "../store/appStore";
import { KEYS, readText, writeJson } from "../store/storage";
import type { Connection } from "../store/types";
import { fill, useTexts } from "../texts";
import {
  ALL_ROWS, buildFilter, cellValue, type ChangeBuffer, checkKeys, type ColumnInfo, commandOf, copyAsInsert, copyAsTsv,
  copyAsUpdate, dbDuplicate, deleteRows, emptyBuffer, type FilterRule, FILTER_CONDITIONS, COLUMN_FILTER_OPS,
  fromInput, hasPendingChanges, hasPrimaryKey, hexDump, isBinaryColumnType, keyColumnIndexes, NO_VALUE_OPS,
  pageButtons, pageCount, parseClipboard, parseJsonCell, pasteBlock, planSave, quoteAsSqlList, recordValues, type Row,
  isDateColumnType, readGridState, selectionStats, settleSave, addRow, applyTimezoneOffset, formatStatNumber,
} from "./rules";
import { DateCellPicker } from "./DateCellPicker";
import "./grid.css";

export interface TableDataTabProps {
  connectionId: string;
  database: string;
  table: string;
  tabId?: string;
}

interface Result {
  columns: string[];
  column_types: string[];
  rows: Row[];
  rows_total: number;
  execution_ms: number;
}

interface Aggregate {
  rows_total: number;
  non_null: number;
  distinct: number;
  numeric: boolean;
  sum: string | null;
  avg: string | null;
  min: string | null;
  max: string | null;
}

interface Pos {
  row: number;
  col: number;
}

const ROW_H = 27;
const OVERSCAN = 15;
const NO_KEY_DELETE = "This table has no primary key, so a row cannot be deleted without risking others that hold the same values.";

export function TableDataTab(props: TableDataTabProps) {
  const t = useTexts();
  const conn: Connection | undefined = useAppStore((s) => s.connections.find((c) => c.id === props.connectionId));
  const activeTabId = useAppStore((s) => s.activeTabId);
  const engine = conn?.db_type ?? "mysql";

  const [result, setResult] = useState<Result | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [loadedCount, setLoadedCount] = useState(0);
  const [info, setInfo] = useState<ColumnInfo[]>([]);
  const [buf, setBufState] = useState<ChangeBuffer>(emptyBuffer());
  const bufRef = useRef(buf);
  const rowsRef = useRef(rows);
  const setBuf = (b: ChangeBuffer) => {
    bufRef.current = b;
    setBufState(b);
  };
  const setRowsBoth = (r: Row[]) => {
    rowsRef.current = r;
    setRows(r);
  };

  const [page, setPage] = useState(1);
  const [size, setSize] = useState(500);
  const [sizeDraft, setSizeDraft] = useState("500");
  const [search, setSearch] = useState("");
  const [searchApplied, setSearchApplied] = useState("");
  const [stored] = useState(() => readGridState(props.tabId ? readText(KEYS.gridStatePrefix + props.tabId) : null));
  const [rules, setRules] = useState<FilterRule[]>(stored.filterRules);
  const [appliedRules, setAppliedRules] = useState<FilterRule[]>(stored.appliedRules);
  const [showRules, setShowRules] = useState(stored.showFilterBar);
  const [showColFilters, setShowColFilters] = useState(stored.showColFilters);
  const [colTexts, setColTexts] = useState<Record<number, string>>(stored.colFilters);
  const [colOps, setColOps] = useState<Record<number, string>>(stored.colFilterOps);
  const [applied, setApplied] = useState({ texts: stored.colFilters, ops: stored.colFilterOps });
  const [sortCol, setSortCol] = useState<string | null>(stored.sortCol);
  const [sortDir, setSortDir] = useState<"ASC" | "DESC">(stored.sortDir);
  const [refresh, setRefresh] = useState(0);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveMsg, setSaveMsg] = useState<string | null>(null);
  const [lastSql, setLastSql] = useState<{ sql: string; ms: number; rows: number; ts: number } | null>(null);

  const [anchor, setAnchor] = useState<Pos | null>(null);
  const [rangeEnd, setRangeEnd] = useState<Pos | null>(null);
  const [selRows, setSelRows] = useState<Set<number>>(new Set());
  const [selCols, setSelCols] = useState<Set<number>>(new Set());
  const [editing, setEditing] = useState<{ pos: Pos; text: string } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; row?: number; col?: number } | null>(null);
  const [viewer, setViewer] = useState(false);
  const [viewerMode, setViewerMode] = useState<"text" | "json" | "binary">("text");
  const [bin, setBin] = useState<{ data_b64: string; total_bytes: number; truncated: boolean; mime: string } | null>(null);
  const [binError, setBinError] = useState<string | null>(null);
  const [stats, setStats] = useState(false);
  const [picker, setPicker] = useState(false);
  const editorRef = useRef<HTMLInputElement | null>(null);
  const lang = useAppStore((s) => String((s.settings as { language?: string }).language ?? "en"));
  const [whole, setWhole] = useState<{ col: number; loading: boolean; error?: string; res?: Aggregate } | null>(null);
  const [copiedRow, setCopiedRow] = useState<Row | null>(null);
  const [sizeBeforeAll, setSizeBeforeAll] = useState(500);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewH, setViewH] = useState(600);
  const seq = useRef(0);
  const bodyRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!props.tabId) return;
    writeJson(KEYS.gridStatePrefix + props.tabId, {
      filterRules: rules, appliedRules, sortCol, sortDir, colFilters: colTexts, colFilterOps: colOps, showFilterBar: showRules, showColFilters,
    });
  }, [props.tabId, rules, appliedRules, sortCol, sortDir, colTexts, colOps, showRules, showColFilters]);

  useEffect(() => {
    const h = setTimeout(() => {
      setSearchApplied((old) => {
        if (old !== search) setPage(1);
        return search;
      });
    }, 400);
    return () => clearTimeout(h);
  }, [search]);

  const columns = result?.columns ?? [];
  const infoNames = info.map((c) => c.name);
  const filter = useMemo(
    () => buildFilter(appliedRules, infoNames.length ? infoNames : columns, applied.texts, applied.ops, searchApplied),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [appliedRules, applied, searchApplied, infoNames.join("\u0000"), columns.join("\u0000")],
  );
  const sort = sortCol ? { column: sortCol, desc: sortDir === "DESC" } : undefined;
  const pkSet = useMemo(() => new Set(hasPrimaryKey(info) ? keyColumnIndexes(columns, info) : []), [info, columns]);

  const resetBuffer = () => {
    setBuf(emptyBuffer());
    setEditing(null);
    setSaveMsg(null);
  };

  useEffect(() => {
    if (!conn) return;
    const my = ++seq.current;
    setLoading(true);
    const args = { conn, database: props.database, table: props.table, limit: size, offset: (page - 1) * size, filter, sort };
    const wantInfo = info.length === 0 || (page === 1 && !filter);
    Promise.all([
      invoke<Result>("query_table_data", args),
      wantInfo ? invoke<ColumnInfo[]>("list_columns", { conn, database: props.database, table: props.table }).catch(() => null) : Promise.resolve(null),
    ])
      .then(([res, cols]) => {
        if (my !== seq.current) return;
        setResult(res);
        setRowsBoth(res.rows);
        setLoadedCount(res.rows.length);
        if (cols) setInfo(cols);
        setLoadError(null);
        resetBuffer();
      })
      .catch((e) => {
        if (my === seq.current) setLoadError(String(e));
      })
      .finally(() => {
        if (my === seq.current) setLoading(false);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conn?.id, props.database, props.table, page, size, JSON.stringify(filter), sortCol, sortDir, refresh]);

  const pending = hasPendingChanges(rows, buf);
  const total = result?.rows_total ?? 0;
  const pages = pageCount(total, size);
  const live = rows.map((_, i) => i).filter((i) => !buf.deleted.has(i));

  const askDiscard = async (title: string, message: string) => {
    if (!hasPendingChanges(rowsRef.current, bufRef.current)) return true;
    return confirmDialog({ title, message, danger: true });
  };
  const goPage = async (p: number) => {
    const n = Math.min(Math.max(1, p), pages);
    if (n === page) return;
    if (await askDiscard(t.dlgChangePage, t.unsavedPromptPage)) {
      resetBuffer();
      setPage(n);
    }
  };
  const applySize = async (n: number) => {
    if (!(n > 0) || n === size) return;
    if (await askDiscard(t.dlgChangePageSize, t.unsavedPromptLimit)) {
      resetBuffer();
      setSize(n);
      setSizeDraft(String(n));
      setPage(1);
    }
  };

  const display = (r: number, c: number): { text: string; isNull: boolean } => {
    const v = cellValue(rows, buf, r, c);
    if (v === null) return { text: "NULL", isNull: true };
    const offset = Number(conn?.timezone_offset_minutes ?? 0);
    const type = (result?.column_types[c] ?? "").toLowerCase();
    if (offset && (type.includes("timestamp") || type.includes("datetime"))) return { text: applyTimezoneOffset(v, offset), isNull: false };
    return { text: v, isNull: false };
  };

  // The cells a copy, a Delete or the statistics work on.
  const selectionCells = (): Pos[] => {
    const width = columns.length;
    if (selRows.size > 0) return [...selRows].sort((a, b) => a - b).flatMap((r) => columns.map((_, c) => ({ row: r, col: c })));
    if (selCols.size > 0) return live.flatMap((r) => [...selCols].sort((a, b) => a - b).map((c) => ({ row: r, col: c })));
    if (anchor && rangeEnd) {
      const out: Pos[] = [];
      for (let r = Math.min(anchor.row, rangeEnd.row); r <= Math.max(anchor.row, rangeEnd.row); r++) {
        if (buf.deleted.has(r)) continue;
        for (let c = Math.min(anchor.col, rangeEnd.col); c <= Math.max(anchor.col, rangeEnd.col) && c < width; c++) out.push({ row: r, col: c });
      }
      return out;
    }
    return anchor ? [anchor] : [];
  };
  const cellsAsText = (cells: Pos[]) => {
    const lines = new Map<number, string[]>();
    for (const p of cells) {
      const line = lines.get(p.row) ?? [];
      line.push(cellValue(rowsRef.current, bufRef.current, p.row, p.col) ?? "");
      lines.set(p.row, line);
    }
    return [...lines.values()].map((l) => l.join("\t")).join("\n");
  };

  const commit = useCallback(
    (ed = editing) => {
      if (!ed) return;
      const value = fromInput(ed.text);
      let targets: Pos[] = [ed.pos];
      if (anchor && rangeEnd && (anchor.row !== rangeEnd.row || anchor.col !== rangeEnd.col)) targets = selectionCells();
      setBuf(recordValues(rowsRef.current, bufRef.current, targets.map((p) => ({ ...p, value })), true));
      setEditing(null);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [editing, anchor, rangeEnd, rows, buf],
  );

  const keyMessages = { pkEmpty: t.pkEmpty, pkDupOnPage: t.pkDupOnPage, pkDupInDb: t.pkDupInDb };

  const save = async () => {
    if (!conn || !result) return;
    let b = bufRef.current;
    if (editing) {
      b = recordValues(rowsRef.current, b, [{ ...editing.pos, value: fromInput(editing.text) }], true);
      setBuf(b);
      setEditing(null);
    }
    const cur = rowsRef.current;
    setSaving(true);
    setSaveMsg(null);
    const base = { conn, database: props.database, table: props.table };
    try {
      const check = checkKeys(columns, info, cur, loadedCount, b, keyMessages);
      let problem = check.problem;
      if (!problem && check.ask.keys.length > 0) {
        const found = await invoke<number[]>("existing_pk_values", { ...base, pkColumns: keyColumnIndexes(columns, info).map((c) => columns[c]), keys: check.ask.keys });
        problem = dbDuplicate(columns, info, check, found, keyMessages);
      }
      if (problem) {
        setAnchor({ row: problem.row, col: problem.col });
        setRangeEnd(null);
        setSaveMsg(`${problem.message} ${t.pkSaveRejected}`);
        return;
      }
      const plan = planSave(props.table, columns, info, cur, loadedCount, b, NO_KEY_DELETE);
      if (plan.refused) {
        setSaveMsg(plan.refused);
        return;
      }
      const started = performance.now();
      let done = 0;
      let failure: string | null = null;
      for (const step of plan.steps) {
        try {
          await invoke(commandOf(step), { ...base, ...step.args });
          done++;
        } catch (e) {
          failure = String(e);
          break;
        }
      }
      const after = settleSave(cur, loadedCount, b, plan.steps, done);
      setRowsBoth(after.rows);
      setLoadedCount(after.loadedCount);
      setBuf(after.buf);
      if (done > 0) setLastSql({ sql: plan.steps[done - 1].display, ms: Math.round(performance.now() - started), rows: done, ts: Date.now() });
      if (failure !== null) {
        setSaveMsg(failure);
        return;
      }
      if (plan.steps.some((s) => s.kind !== "update")) {
        const my = ++seq.current;
        invoke<Result>("query_table_data", { ...base, limit: size, offset: (page - 1) * size, filter, sort })
          .then((res) => {
            if (my !== seq.current) return;
            setResult(res);
            setRowsBoth(res.rows);
            setLoadedCount(res.rows.length);
          })
          .catch(() => undefined);
      }
    } catch (e) {
      setSaveMsg(String(e));
    } finally {
      setSaving(false);
    }
  };

  const discard = () => {
    setRowsBoth(rowsRef.current.slice(0, loadedCount));
    resetBuffer();
  };

  const newRow = () => {
    const a = addRow(rowsRef.current, bufRef.current, columns.length);
    setRowsBoth(a.rows);
    setBuf(a.buf);
    const pos = { row: a.index, col: Math.min(1, columns.length - 1) };
    setAnchor(pos);
    setRangeEnd(null);
    setSelRows(new Set());
    setSelCols(new Set());
    setEditing({ pos, text: "" });
  };

  const isActive = !props.tabId || !activeTabId || activeTabId === props.tabId;

  useEffect(() => {
    if (!isActive) return;
    const inField = () => {
      const el = document.activeElement as HTMLElement | null;
      return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F5") {
        e.preventDefault();
        void (async () => {
          if (bufRef.current.edits.length > 0 && !(await confirmDialog({ title: t.dlgRefreshData, message: t.dlgRefreshConfirm, danger: true }))) return;
          resetBuffer();
          setRefresh((n) => n + 1);
        })();
        return;
      }
      if (inField() || editing) return;
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && e.key.toLowerCase() === "c") {
        const cells = selectionCells();
        if (cells.length) {
          e.preventDefault();
          void navigator.clipboard?.writeText(cellsAsText(cells));
        }
        return;
      }
      const width = columns.length;
      const height = rowsRef.current.length;
      if (!anchor && selCols.size > 0) {
        if (e.key === "Delete") {
          setBuf(recordValues(rowsRef.current, bufRef.current, selectionCells().map((p) => ({ ...p, value: null })), true));
        }
        return;
      }
      if (!anchor) return;
      const move = (dr: number, dc: number, extend: boolean) => {
        const from = extend ? (rangeEnd ?? anchor) : anchor;
        const next = { row: Math.min(Math.max(0, from.row + dr), height - 1), col: Math.min(Math.max(0, from.col + dc), width - 1) };
        if (extend) setRangeEnd(next);
        else {
          setAnchor(next);
          setRangeEnd(null);
        }
      };
      const arrows: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
      if (arrows[e.key]) {
        e.preventDefault();
        move(arrows[e.key][0], arrows[e.key][1], e.shiftKey);
      } else if (e.key === "Tab") {
        e.preventDefault();
        move(0, 1, false);
      } else if (e.key === "F2") {
        e.preventDefault();
        setEditing({ pos: anchor, text: cellValue(rowsRef.current, bufRef.current, anchor.row, anchor.col) ?? "" });
      } else if (e.key === "Delete") {
        setBuf(recordValues(rowsRef.current, bufRef.current, selectionCells().map((p) => ({ ...p, value: null })), false));
      } else if (e.key === "Escape") {
        setRangeEnd(null);
      } else if (e.key.length === 1 && !ctrl && !e.altKey) {
        e.preventDefault();
        setEditing({ pos: anchor, text: e.key });
      }
    };
    const onPaste = (e: ClipboardEvent) => {
      if (inField() || editing || (!anchor && selCols.size === 0)) return;
      const text = e.clipboardData?.getData("text/plain") ?? "";
      if (!text) return;
      e.preventDefault();
      const block = parseClipboard(text);
      const cur = rowsRef.current;
      const b = bufRef.current;
      const multi = selCols.size > 0 || (anchor && rangeEnd && (anchor.row !== rangeEnd.row || anchor.col !== rangeEnd.col));
      if (block.length === 1 && block[0].length === 1 && multi) {
        const value = fromInput(block[0][0].trim());
        setBuf(recordValues(cur, b, selectionCells().map((p) => ({ ...p, value })), true));
        return;
      }
      let top = anchor?.row ?? 0;
      let left = anchor?.col ?? 0;
      if (selCols.size > 0) {
        top = 0;
        left = Math.min(...selCols);
      } else if (anchor && rangeEnd) {
        top = Math.min(anchor.row, rangeEnd.row);
        left = Math.min(anchor.col, rangeEnd.col);
      }
      const p = pasteBlock(cur, b, columns.length, top, left, block);
      setBuf(recordValues(cur, b, p.targets, false));
      setSelCols(new Set());
      setAnchor({ row: top, col: left });
      setRangeEnd({ row: p.lastRow, col: p.lastCol });
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("paste", onPaste);
    };
  });

  useEffect(() => {
    setBin(null);
    setBinError(null);
  }, [anchor?.row, anchor?.col]);

  useEffect(() => {
    const el = bodyRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setViewH(el.clientHeight || 600));
    ro.observe(el);
    return () => ro.disconnect();
  }, [result !== null]);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest?.(".grid-menu")) setMenu(null);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  const inRange = (r: number, c: number) =>
    !!anchor && !!rangeEnd && r >= Math.min(anchor.row, rangeEnd.row) && r <= Math.max(anchor.row, rangeEnd.row) && c >= Math.min(anchor.col, rangeEnd.col) && c <= Math.max(anchor.col, rangeEnd.col);

  const clickCell = (e: React.MouseEvent, r: number, c: number) => {
    if (e.shiftKey && anchor) {
      setRangeEnd({ row: r, col: c });
      return;
    }
    if (editing) commit();
    if (anchor && anchor.row === r && anchor.col === c) {
      setEditing({ pos: anchor, text: cellValue(rows, buf, r, c) ?? "" });
      return;
    }
    setAnchor({ row: r, col: c });
    setRangeEnd(null);
    setSelRows(new Set());
    setSelCols(new Set());
  };

  const rowKey = (r: number): { keyColumns: string[]; keyValues: string[] } | null => {
    const kc = keyColumnIndexes(columns, info);
    const vals = kc.map((c) => rows[r]?.[c]);
    if (r >= loadedCount || kc.length === 0 || vals.some((v) => v === null || v === undefined)) return null;
    return { keyColumns: kc.map((c) => columns[c]), keyValues: vals as string[] };
  };

  const menuRows = (r: number) => (selRows.size > 1 ? [...selRows].sort((a, b) => a - b) : [r]);
  const copy = (text: string) => {
    void navigator.clipboard?.writeText(text);
    setMenu(null);
  };

  const colValues = (c: number) => live.map((r) => cellValue(rows, buf, r, c));
  const setAll = async (c: number, value: string | null) => {
    setMenu(null);
    const ok = await confirmDialog({
      title: value === null ? t.dlgSetNull : t.dlgSetEmpty,
      message: fill(value === null ? t.colSetNullConfirm : t.colSetEmptyConfirm, "{}", columns[c]),
      danger: true,
    });
    if (!ok) return;
    const b = bufRef.current;
    if (pkSet.has(c)) setBuf({ ...b, edits: b.edits.filter((e) => e.col !== c) });
    else setBuf(recordValues(rowsRef.current, b, live.map((r) => ({ row: r, col: c, value })), false));
  };

  if (!conn) return <div className="grid-empty">{t.loading}</div>;
  if (loadError && !result) return <div className="grid-error text-danger" data-testid="grid-error">{loadError}</div>;

  const first = Math.max(0, Math.floor(scrollTop / ROW_H) - OVERSCAN);
  const last = Math.min(live.length, Math.ceil((scrollTop + viewH) / ROW_H) + OVERSCAN);
  const shown = live.slice(first, last);
  const anchorVal = anchor ? cellValue(rows, buf, anchor.row, anchor.col) : null;
  const anchorJson = anchor ? parseJsonCell(anchorVal) : undefined;
  const anchorBinary = anchor ? isBinaryColumnType(info.find((i) => i.name === columns[anchor.col])?.col_type ?? result?.column_types[anchor.col] ?? "") : false;
  const mode = viewerMode === "json" && anchorJson === undefined ? "text" : viewerMode === "binary" && !anchorBinary ? "text" : viewerMode;
  const st = stats ? selectionStats(selectionCells().map((p) => cellValue(rows, buf, p.row, p.col))) : null;

  return (
    <div className="grid-tab" data-testid="table-data">
      {info.length > 0 && !hasPrimaryKey(info) && <div className="grid-warning">⚠ {t.noPkWarning}</div>}
      <div className="toolbar">
        <button className="btn btn-default" data-testid="grid-new-row" disabled={saving || !result} onClick={newRow}>{t.newRow}</button>
        <button className="btn btn-primary" data-testid="grid-save" disabled={!pending || saving} onClick={() => void save()}>{saving ? `⏳ ${t.saving}` : t.save}</button>
        <button className="btn btn-default" data-testid="grid-discard" disabled={!pending || saving} onClick={discard}>{t.discard}</button>
        <span className="toolbar-sep" />
        <button className="btn btn-default" data-testid="grid-filter-toggle" onClick={() => setShowRules(!showRules)}>{t.filter}</button>
        <button className="btn btn-default" onClick={() => setShowColFilters(!showColFilters)}>
          {t.colFilter}{Object.values(colTexts).some((v) => v.trim()) ? " ●" : ""}
        </button>
        <button className="btn btn-default" data-testid="grid-viewer-toggle" onClick={() => setViewer(!viewer)}>Text</button>
        <button className="btn btn-default" data-testid="grid-stats-toggle" title={t.calcHint} onClick={() => setStats(!stats)}>{t.calcBtn}</button>
        <span className="grid-spacer" />
        {saveMsg ? <span className="grid-save-msg" data-testid="grid-save-msg">{saveMsg}</span> : buf.edits.length > 0 ? <span className="grid-pending">● {buf.edits.length} {t.pendingChanges}</span> : null}
        <input className="input grid-search" data-testid="grid-search" placeholder={t.search} value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      {showRules && (
        <div className="grid-rules" data-testid="grid-rules">
          {rules.map((r, i) => (
            <div className="grid-rule" key={r.id}>
              <input type="checkbox" checked={r.enabled} onChange={(e) => setRules(rules.map((x, j) => (j === i ? { ...x, enabled: e.target.checked } : x)))} />
              <select className="input" value={r.column} onChange={(e) => setRules(rules.map((x, j) => (j === i ? { ...x, column: e.target.value } : x)))}>
                {columns.map((c) => <option key={c} value={c}>{c}</option>)}
              </select>
              <select className="input" value={r.condition} onChange={(e) => setRules(rules.map((x, j) => (j === i ? { ...x, condition: e.target.value } : x)))}>
                {Object.keys(FILTER_CONDITIONS).map((c) => <option key={c} value={c}>{c}</option>)}
              </select>
              {!r.condition.startsWith("IS ") && (
                <input className="input" data-testid="grid-rule-value" value={r.value} onChange={(e) => setRules(rules.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} />
              )}
              <button className="btn btn-danger" onClick={() => setRules(rules.filter((_, j) => j !== i))}>✕</button>
            </div>
          ))}
          <button className="btn btn-default" data-testid="grid-rule-add" onClick={() => setRules([...rules, { id: crypto.randomUUID(), enabled: true, column: columns[0] ?? "", condition: "=", value: "" }])}>+</button>
          <button className="btn btn-primary" data-testid="grid-rule-apply" onClick={() => { setAppliedRules(rules); setPage(1); }}>{t.applyFilter}</button>
        </div>
      )}
      <div className="grid-body" ref={bodyRef} onScroll={(e) => setScrollTop((e.target as HTMLDivElement).scrollTop)}>
        {loading && <div className="grid-loading">{t.loadingData}</div>}
        <table className="grid-table">
          <thead>
            <tr>
              <th className="grid-rownum">#</th>
              {columns.map((c, i) => (
                <th
                  key={i}
                  className={`grid-head${pkSet.has(i) ? " grid-pk" : ""}${sortCol === c || selCols.has(i) ? " grid-accent" : ""}`}
                  onClick={(e) => {
                    const next = new Set(e.shiftKey ? selCols : []);
                    if (e.shiftKey && next.has(i)) next.delete(i);
                    else next.add(i);
                    setSelCols(next);
                    setSelRows(new Set());
                    setAnchor(null);
                    setRangeEnd(null);
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({ x: e.clientX, y: e.clientY, col: i });
                  }}
                >
                  {pkSet.has(i) ? "🔑 " : ""}{c}{sortCol === c ? (sortDir === "ASC" ? " ▲" : " ▼") : ""}
                  <div className="grid-type">{result?.column_types[i]}</div>
                </th>
              ))}
            </tr>
            {showColFilters && (
              <tr>
                <th />
                {columns.map((_, i) => (
                  <th key={i} className="grid-colfilter">
                    <select className="input" value={colOps[i] ?? "like"} onChange={(e) => setColOps({ ...colOps, [i]: e.target.value })}>
                      {COLUMN_FILTER_OPS.map(([op, label]) => <option key={op} value={op}>{label}</option>)}
                    </select>
                    {!NO_VALUE_OPS.has(colOps[i] ?? "like") && (
                      <input
                        className="input"
                        data-testid={`grid-colfilter-${i}`}
                        value={colTexts[i] ?? ""}
                        onChange={(e) => setColTexts({ ...colTexts, [i]: e.target.value })}
                        onKeyDown={(e) => {
                          if (e.key === "Enter") {
                            setApplied({ texts: colTexts, ops: colOps });
                            setPage(1);
                          }
                        }}
                      />
                    )}
                  </th>
                ))}
              </tr>
            )}
          </thead>
          <tbody>
            {first > 0 && <tr className="grid-spacer-row" data-h={first * ROW_H}><td colSpan={columns.length + 1} className="grid-spacer-cell" ref={(td) => { if (td) td.style.height = `${first * ROW_H}px`; }} /></tr>}
            {shown.map((r) => (
              <tr key={r} data-row={r} className={selRows.has(r) ? "grid-row-selected" : r % 3 === 2 ? "grid-row-tint" : undefined}>
                <td
                  className={`grid-rownum${buf.added.has(r) ? " grid-new" : buf.edits.some((e) => e.row === r) ? " grid-edited" : ""}`}
                  onClick={() => {
                    setSelRows(selRows.size === 1 && selRows.has(r) ? new Set() : new Set([r]));
                    setSelCols(new Set());
                    setAnchor(null);
                  }}
                >
                  {r + 1}
                </td>
                {columns.map((_, c) => {
                  const isAnchor = anchor?.row === r && anchor?.col === c;
                  if (editing && editing.pos.row === r && editing.pos.col === c) {
                    const colType = info.find((i) => i.name === columns[c])?.col_type ?? result?.column_types[c] ?? "";
                    const dated = isDateColumnType(colType, engine);
                    return (
                      <td key={c} className="grid-cell grid-anchor">
                        {dated && (
                          <button className="grid-date-btn" title="Alt+↓" data-testid="grid-date-btn" onMouseDown={(e) => e.preventDefault()} onClick={() => setPicker(!picker)}>📅</button>
                        )}
                        {dated && picker && editorRef.current && (
                          <DateCellPicker
                            anchor={editorRef.current}
                            text={editing.text}
                            colType={colType}
                            lang={lang}
                            onPick={(text) => {
                              setEditing({ ...editing, text });
                              setPicker(false);
                              editorRef.current?.focus();
                            }}
                            onClose={() => setPicker(false)}
                          />
                        )}
                        <input
                          ref={editorRef}
                          className="grid-editor"
                          data-testid="grid-editor"
                          autoFocus
                          value={editing.text}
                          onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                          onBlur={() => commit()}
                          onKeyDown={(e) => {
                            e.stopPropagation();
                            if (dated && e.altKey && e.key === "ArrowDown") {
                              e.preventDefault();
                              setPicker(!picker);
                            } else if (e.key === "Escape" && picker) setPicker(false);
                            else if (e.key === "Escape") setEditing(null);
                            else if (e.key === "Enter") {
                              e.preventDefault();
                              commit();
                              const below = Math.max(r, rangeEnd?.row ?? r) + 1;
                              setAnchor({ row: Math.min(below, rows.length - 1), col: c });
                              setRangeEnd(null);
                            } else if (e.key === "Tab") {
                              e.preventDefault();
                              commit();
                              setAnchor({ row: r, col: Math.min(c + 1, columns.length - 1) });
                            }
                          }}
                        />
                      </td>
                    );
                  }
                  const d = display(r, c);
                  return (
                    <td
                      key={c}
                      data-col={c}
                      className={`grid-cell${isAnchor ? " grid-anchor" : inRange(r, c) ? " grid-range" : selCols.has(c) ? " grid-row-selected" : ""}${editOfCell(buf, r, c) ? " grid-cell-edited" : ""}${d.isNull ? " grid-null" : ""}`}
                      onClick={(e) => clickCell(e, r, c)}
                      onDoubleClick={() => setEditing({ pos: { row: r, col: c }, text: cellValue(rows, buf, r, c) ?? "" })}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        if (editing) commit();
                        setAnchor({ row: r, col: c });
                        setMenu({ x: e.clientX, y: e.clientY, row: r });
                      }}
                    >
                      {d.text}
                    </td>
                  );
                })}
              </tr>
            ))}
            {last < live.length && <tr className="grid-spacer-row"><td colSpan={columns.length + 1} className="grid-spacer-cell" ref={(td) => { if (td) td.style.height = `${(live.length - last) * ROW_H}px`; }} /></tr>}
          </tbody>
        </table>
      </div>
      {menu && menu.row !== undefined && (
        <div className="grid-menu" data-testid="grid-row-menu" ref={(el) => placeMenu(el, menu.x, menu.y)}>
          {(() => {
            const mr = menuRows(menu.row!);
            const vals = mr.map((r) => rows[r]);
            const n = mr.length > 1 ? ` (${mr.length})` : "";
            return (
              <>
                <button onClick={() => { if (mr.length === 1) setCopiedRow([...vals[0]]); copy(copyAsTsv(columns, vals, false)); }}>📋 {t.ctxCopyRow}{n}</button>
                <button onClick={() => copy(copyAsInsert(engine, props.table, columns, pkSet, vals, true))}>➕ {t.ctxCopyAsInsert}{n}</button>
                <button onClick={() => copy(copyAsInsert(engine, props.table, columns, pkSet, vals, false))}>➕ {t.ctxCopyAsInsertNoPk}{n}</button>
                <button onClick={() => copy(copyAsUpdate(engine, props.table, columns, pkSet, vals))}>✏ {t.ctxCopyAsUpdate}{n}</button>
                <button onClick={() => copy(copyAsTsv(columns, vals, false))}>⇥ {t.ctxCopyAsTsv}{n}</button>
                <button onClick={() => copy(copyAsTsv(columns, vals, true))}>⇥ {t.ctxCopyAsHeaderTsv}{n}</button>
                {mr.length === 1 && copiedRow && (
                  <>
                    <button onClick={() => {
                      const a = addRow(rowsRef.current, bufRef.current, columns.length);
                      const values = copiedRow.map((v, c) => ({ row: a.index, col: c, value: pkSet.has(c) ? null : (v ?? null) }));
                      setRowsBoth(a.rows);
                      setBuf(recordValues(a.rows, a.buf, values, true));
                      setAnchor({ row: a.index, col: Math.min(1, columns.length - 1) });
                      setMenu(null);
                    }}>➕ {t.ctxInsertCopiedRow}</button>
                    <button onClick={() => {
                      const values = copiedRow.map((v, c) => ({ row: menu.row!, col: c, value: v ?? null })).filter((x) => !pkSet.has(x.col));
                      setBuf(recordValues(rowsRef.current, bufRef.current, values, true));
                      setMenu(null);
                    }}>📥 {t.ctxPasteCopiedRow}</button>
                  </>
                )}
                {mr.length === 1 && anchor && <button onClick={() => copy(cellValue(rows, buf, anchor.row, anchor.col) ?? "")}>📄 {t.ctxCopyCellValue}</button>}
                {mr.length === 1 && anchor && (
                  <button onClick={() => { setBuf(recordValues(rows, buf, [{ ...anchor, value: null }], false)); setMenu(null); }}>∅ {t.ctxSetNull}</button>
                )}
                <button className="grid-menu-danger" data-testid="grid-delete-row" onClick={() => {
                  setBuf(deleteRows(rows, buf, mr));
                  setSelRows(new Set());
                  setAnchor(null);
                  setMenu(null);
                }}>🗑 {t.ctxDeleteRow}{n}</button>
              </>
            );
          })()}
        </div>
      )}
      {menu && menu.col !== undefined && (
        <div className="grid-menu" data-testid="grid-col-menu" ref={(el) => placeMenu(el, menu.x, menu.y)}>
          <div className="grid-menu-title">{columns[menu.col]}</div>
          <button onClick={() => { setSortCol(columns[menu.col!]); setSortDir("ASC"); setMenu(null); }}>{t.colSortAsc}</button>
          <button onClick={() => { setSortCol(columns[menu.col!]); setSortDir("DESC"); setMenu(null); }}>{t.colSortDesc}</button>
          {sortCol === columns[menu.col] && <button onClick={() => { setSortCol(null); setMenu(null); }}>{t.colSortClear}</button>}
          <button onClick={() => copy(colValues(menu.col!).map((v) => v ?? "").join("\n"))}>{t.colCopyData}</button>
          <button onClick={() => copy(quoteAsSqlList(colValues(menu.col!)))}>{t.colCopyAsList}</button>
          <button onClick={() => void setAll(menu.col!, "")}>{t.colSetEmpty}</button>
          <button className="grid-menu-danger" onClick={() => void setAll(menu.col!, null)}>{t.colSetNull}</button>
        </div>
      )}
      {stats && st && (
        <div className="grid-stats" data-testid="grid-stats">
          {st.cells === 0 ? t.calcNoSelection : (
            <>
              <span>{t.calcCells}: <b>{formatStatNumber(st.cells)}</b></span>
              <span>{t.calcDistinct}: <b>{formatStatNumber(st.distinct)}</b></span>
              <span className={st.nulls === 0 ? "grid-muted" : undefined}>NULL: <b>{formatStatNumber(st.nulls)}</b></span>
              {st.numeric > 0 ? (
                <>
                  <span>{t.calcSum}: <b>{formatStatNumber(st.sum)}</b></span>
                  <span>{t.calcAvg}: <b>{formatStatNumber(st.avg)}</b></span>
                  <span>{t.calcMin}: <b>{formatStatNumber(st.min)}</b></span>
                  <span>{t.calcMax}: <b>{formatStatNumber(st.max)}</b></span>
                </>
              ) : <span>{t.calcNoNumbers}</span>}
              <span>· {t.calcPageOnly}</span>
              {(() => {
                const cs = new Set(selectionCells().map((p) => p.col));
                if (cs.size !== 1) return null;
                const col = [...cs][0];
                const res = whole && whole.col === col ? whole : null;
                return (
                  <>
                    <button
                      className="btn btn-default"
                      data-testid="grid-whole-column"
                      title={t.calcWholeTableHint}
                      disabled={!!res?.loading}
                      onClick={() => {
                        setWhole({ col, loading: true });
                        const colType = info.find((i) => i.name === columns[col])?.col_type ?? "";
                        invoke<Aggregate>("aggregate_column", { conn, database: props.database, table: props.table, column: columns[col], colType, filter: filter ?? null })
                          .then((r) => setWhole({ col, loading: false, res: r }))
                          .catch((e) => setWhole({ col, loading: false, error: String(e) }));
                      }}
                    >
                      {res?.loading ? "⟳" : "Σ"} {t.calcWholeTable} ({columns[col]})
                    </button>
                    {res?.error && <span className="text-danger">{res.error}</span>}
                    {res?.res && (
                      <span data-testid="grid-whole-result">
                        Σ {columns[col]}: {t.calcRows}: <b>{formatStatNumber(res.res.rows_total)}</b> {t.calcDistinct}: <b>{formatStatNumber(res.res.distinct)}</b> NULL: <b>{formatStatNumber(res.res.rows_total - res.res.non_null)}</b>
                        {res.res.numeric && <> {t.calcSum}: <b>{res.res.sum ?? "—"}</b> {t.calcAvg}: <b>{res.res.avg ?? "—"}</b></>}
                        {" "}{t.calcMin}: <b>{res.res.min ?? "—"}</b> {t.calcMax}: <b>{res.res.max ?? "—"}</b>
                      </span>
                    )}
                  </>
                );
              })()}
            </>
          )}
        </div>
      )}
      {viewer && (
        <div className="grid-viewer" data-testid="grid-viewer">
          <div className="grid-viewer-head">
            📄 {t.cellViewer}
            {anchor && <> | <span className="grid-accent">{columns[anchor.col]}</span> ({result?.column_types[anchor.col]}){pkSet.has(anchor.col) ? " 🔑 PK" : ""}{anchorVal === null ? <i> NULL</i> : null}</>}
            <button className="btn btn-default" onClick={() => setViewerMode("text")}>{t.cellTabText}</button>
            {anchorJson !== undefined && <button className="btn btn-default" onClick={() => setViewerMode("json")}>{t.cellTabJson}</button>}
            {anchorBinary && <button className="btn btn-default" data-testid="grid-viewer-binary" onClick={() => setViewerMode("binary")}>{t.cellTabBinary}</button>}
          </div>
          {mode === "text" && (
            <textarea
              className="grid-viewer-text"
              data-testid="grid-viewer-text"
              readOnly={!anchor}
              placeholder={anchor ? "NULL" : t.noSelection}
              value={anchorVal ?? ""}
              onChange={(e) => anchor && setBuf(recordValues(rowsRef.current, bufRef.current, [{ ...anchor, value: fromInput(e.target.value) }], true))}
            />
          )}
          {mode === "json" && <pre className="grid-viewer-json">{JSON.stringify(anchorJson, null, 2)}</pre>}
          {mode === "binary" && anchor && (
            <div className="grid-viewer-bin">
              {!bin && (
                <button
                  className="btn btn-default"
                  data-testid="grid-bin-load"
                  disabled={!rowKey(anchor.row)}
                  onClick={() => {
                    const key = rowKey(anchor.row);
                    if (!key) return;
                    invoke<typeof bin>("fetch_cell_bytes", { conn, database: props.database, table: props.table, column: columns[anchor.col], ...key })
                      .then((b) => setBin(b))
                      .catch((e) => setBinError(String(e)));
                  }}
                >
                  {t.cellBinLoad}
                </button>
              )}
              {!bin && <span>{rowKey(anchor.row) ? t.cellBinHint : t.cellBinNoKey}</span>}
              {bin && (
                <>
                  <div>{bin.total_bytes.toLocaleString()} B <span className="grid-accent">{bin.mime}</span> {bin.truncated ? t.cellBinTruncated : ""}</div>
                  {bin.mime.startsWith("image/") && !bin.truncated ? <img alt="" src={`data:${bin.mime};base64,${bin.data_b64}`} /> : <pre data-testid="grid-hex">{hexDump(bin.data_b64)}</pre>}
                </>
              )}
              {bin && (
                <button
                  className="btn btn-default"
                  onClick={async () => {
                    const key = rowKey(anchor.row);
                    if (!key) return;
                    const sub = bin.mime.split("/")[1];
                    const ext = sub ? (sub === "plain" ? "txt" : sub) : "bin";
                    const suggested = `${props.table}_${columns[anchor.col]}_${key.keyValues.join("_")}.${ext}`.replace(/[\\/:*?"<>|]/g, "_");
                    try {
                      const path = await invoke<string | null>("pick_save_binary_file", { suggested, title: t.cellBinSave });
                      if (path === null) return;
                      await invoke("export_cell_bytes", { conn, database: props.database, table: props.table, column: columns[anchor.col], ...key, path });
                    } catch (e) {
                      setBinError(String(e));
                    }
                  }}
                >
                  {t.cellBinSave}
                </button>
              )}
              {binError && <div className="text-danger">{binError}</div>}
            </div>
          )}
        </div>
      )}
      <div className="grid-paging">
        <span data-testid="grid-total">
          {total === 0 ? t.noData : size >= ALL_ROWS ? `${t.allRows}: ${total.toLocaleString()}` : `${t.rowsOf} ${((page - 1) * size + 1).toLocaleString()}–${Math.min(page * size, total).toLocaleString()} ${t.of} ${total.toLocaleString()}`}
          {pending ? ` ● ${t.unsavedChanges}` : ""}
        </span>
        <span className="grid-spacer" />
        <button
          className={`btn ${size >= ALL_ROWS ? "btn-primary" : "btn-default"}`}
          data-testid="grid-all-rows"
          onClick={async () => {
            if (size >= ALL_ROWS) return applySize(sizeBeforeAll);
            if (total > 100000 && !(await confirmDialog({ title: t.dlgLoadAllRows, message: fill(t.allRowsConfirm, "{n}", total.toLocaleString()), danger: true }))) return;
            setSizeBeforeAll(size);
            await applySize(ALL_ROWS);
          }}
        >
          {t.allRows}
        </button>
        {t.rowsPerPage}
        <input
          className="input grid-size"
          data-testid="grid-page-size"
          title={t.rowsPerPageTitle}
          value={sizeDraft}
          onChange={(e) => setSizeDraft(e.target.value)}
          onKeyDown={(e) => { if (e.key === "Enter") void applySize(Number(sizeDraft)); }}
          onBlur={() => void applySize(Number(sizeDraft))}
        />
        {size < ALL_ROWS && pages > 1 && (
          <>
            <button className="btn btn-default" title={t.firstPage} disabled={page === 1} onClick={() => void goPage(1)}>⟨⟨</button>
            <button className="btn btn-default" title={t.prevPage} disabled={page === 1} onClick={() => void goPage(page - 1)}>⟨</button>
            {pageButtons(page, pages).map((p, i) =>
              p === "…" ? <span key={`e${i}`}>…</span> : (
                <button key={p} data-testid={`grid-page-${p}`} className={`btn ${p === page ? "btn-primary" : "btn-default"}`} onClick={() => void goPage(p)}>{p}</button>
              ),
            )}
            <button className="btn btn-default" title={t.nextPage} disabled={page === pages} onClick={() => void goPage(page + 1)}>⟩</button>
            <button className="btn btn-default" title={t.lastPage} disabled={page === pages} onClick={() => void goPage(pages)}>⟩⟩</button>
          </>
        )}
      </div>
      {lastSql && (
        <div className="grid-sql" data-testid="grid-sql">
          {new Date(lastSql.ts).toLocaleTimeString()} <code title={lastSql.sql}>{lastSql.sql}</code> {lastSql.ms}ms
        </div>
      )}
    </div>
  );
}

function editOfCell(buf: ChangeBuffer, r: number, c: number) {
  return buf.edits.some((e) => e.row === r && e.col === c);
}

// Kept inside the window; positions are set from script, never inline styles.
function placeMenu(el: HTMLDivElement | null, x: number, y: number) {
  if (!el) return;
  const w = el.offsetWidth || 240;
  const h = el.offsetHeight || 250;
  el.style.left = `${Math.max(0, Math.min(x, window.innerWidth - w - 4))}px`;
  el.style.top = `${Math.max(0, Math.min(y, window.innerHeight - h - 4))}px`;
}

