// One table's rows, a page at a time, with the filter, search and sort done
// by the server and edits kept in a change buffer until Save.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../ipc";
import { confirmDialog } from "../shell/dialogs";
import { useAppStore } from "../store/appStore";
import { KEYS, readText, writeJson } from "../store/storage";
import type { Connection } from "../store/types";
import { rowAtTop, rowWindow, useScrollViewport } from "../shell/virtualRows";
import { sqlTextList } from "../sql/quote";
import { fill, useTexts } from "../texts";
import {
  ALL_ROWS, buildFilter, cellValue, type Cell, type ChangeBuffer, type ColumnInfo, copyAsInsert, copyAsTsv,
  copyAsUpdate, deleteRows, describeFilter, describeLoad, emptyBuffer, type FilterRule, FILTER_CONDITIONS,
  COLUMN_FILTER_OPS, fromInput, hasPendingChanges, hasPrimaryKey, keyColumnIndexes, NO_VALUE_OPS, pageButtons, pageCount,
  parseClipboard, pasteBlock, recordValues, type Row, isDateColumnType, readGridState, rowKeyOf,
  selectionStats, addRow, applyTimezoneOffset, formatStatNumber, rulesToConditions,
} from "./rules";
import { checkKeys, commandOf, dbDuplicate, planSave, settleSave } from "./save";
import { DateCellPicker } from "./DateCellPicker";
import { CellViewer } from "./CellViewer";
import { ColumnMenu, RowContextMenu } from "./GridMenus";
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
const COL_W = 120;
const MIN_COL_W = 40;
// {r} is the row number.
// {n} is the number of rows.
const NO_KEY_TWINS_READ = "These values match {n} rows of the table, so this row's cell cannot be told apart from theirs; nothing was read.";
const NO_KEY_NULL_DELETE =
  "Row {r} holds NULL and the table has no primary key, so it cannot be told apart from other rows; nothing was deleted.";

type Applied = { texts: Record<number, string>; ops: Record<number, string> };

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
  const [pageDraft, setPageDraft] = useState("1");
  const [size, setSize] = useState(500);
  const [sizeDraft, setSizeDraft] = useState("500");
  const [sizeBeforeAll, setSizeBeforeAll] = useState(500);
  const [search, setSearch] = useState("");
  const [searchApplied, setSearchApplied] = useState("");
  const [stored] = useState(() => readGridState(props.tabId ? readText(KEYS.gridStatePrefix + props.tabId) : null));
  const [rules, setRules] = useState<FilterRule[]>(stored.filterRules);
  const [appliedRules, setAppliedRules] = useState<FilterRule[]>(stored.appliedRules);
  const [showRules, setShowRules] = useState(stored.showFilterBar);
  const [showColFilters, setShowColFilters] = useState(stored.showColFilters);
  const [colTexts, setColTexts] = useState<Record<number, string>>(stored.colFilters);
  const [colOps, setColOps] = useState<Record<number, string>>(stored.colFilterOps);
  const [applied, setApplied] = useState<Applied>({ texts: stored.colFilters, ops: stored.colFilterOps });
  const [sortCol, setSortCol] = useState<string | null>(stored.sortCol);
  const [sortDir, setSortDir] = useState<"ASC" | "DESC">(stored.sortDir);
  const [hidden, setHidden] = useState<Set<number>>(new Set());
  const [widths, setWidths] = useState<Record<number, number>>({});
  const [refresh, setRefresh] = useState(0);
  const [loading, setLoading] = useState(false);
  const [stopped, setStopped] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveMsg, setSaveMsg] = useState<string | null>(null);
  const [lastSql, setLastSql] = useState<{ sql: string; ms: number; rows: number; ts: number } | null>(null);

  const [anchor, setAnchor] = useState<Pos | null>(null);
  const [rangeEnd, setRangeEnd] = useState<Pos | null>(null);
  const [selRows, setSelRows] = useState<Set<number>>(new Set());
  const [lastRowClick, setLastRowClick] = useState<number | null>(null);
  const [selCols, setSelCols] = useState<Set<number>>(new Set());
  const [editing, setEditing] = useState<{ pos: Pos; text: string } | null>(null);
  const [fillCols, setFillCols] = useState<number[] | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; row?: number; col?: number } | null>(null);
  const [colsMenu, setColsMenu] = useState(false);
  const [viewer, setViewer] = useState(false);
  const [stats, setStats] = useState(false);
  const [picker, setPicker] = useState(false);
  const editorRef = useRef<HTMLInputElement | null>(null);
  const lang = useAppStore((s) => String((s.settings as { language?: string }).language ?? "en"));
  const [whole, setWhole] = useState<{ col: number; loading: boolean; error?: string; res?: Aggregate } | null>(null);
  const [copiedRow, setCopiedRow] = useState<Row | null>(null);
  const seq = useRef(0);
  const bodyRef = useRef<HTMLDivElement>(null);
  const view = useScrollViewport(bodyRef, 600, result !== null);
  const keptScroll = useRef<number | null>(null);
  const clickBlockedUntil = useRef(0);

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

  // Another table in the same mounted tab starts from a clean view.
  const target = `${props.connectionId}\u0000${props.database}\u0000${props.table}`;
  const lastTarget = useRef(target);
  useEffect(() => {
    if (lastTarget.current === target) return;
    lastTarget.current = target;
    setWidths({});
    setHidden(new Set());
    setPage(1);
    setSearch("");
    setSearchApplied("");
    setRules([]);
    setAppliedRules([]);
    setSortCol(null);
    setSortDir("ASC");
    setShowRules(false);
    setColTexts({});
    setColOps({});
    setApplied({ texts: {}, ops: {} });
    setSelRows(new Set());
    setSelCols(new Set());
    setShowColFilters(false);
    setInfo([]);
  }, [target]);

  const columns = result?.columns ?? [];
  const columnTypes = result?.column_types ?? [];
  const infoNames = info.map((c) => c.name);
  const filter = useMemo(
    () => buildFilter(appliedRules, infoNames.length ? infoNames : columns, applied.texts, applied.ops, searchApplied),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [appliedRules, applied, searchApplied, infoNames.join("\u0000"), columns.join("\u0000")],
  );
  const filterKey = JSON.stringify(filter ?? null);
  const sort = sortCol ? { column: sortCol, desc: sortDir === "DESC" } : undefined;
  const pkSet = useMemo(() => new Set(hasPrimaryKey(info) ? keyColumnIndexes(columns, info) : []), [info, columns]);
  const typeOf = (c: number) => info.find((i) => i.name === columns[c])?.col_type ?? columnTypes[c] ?? "";

  const resetBuffer = () => {
    setBuf(emptyBuffer());
    setEditing(null);
    setFillCols(null);
    setSaveMsg(null);
  };

  useEffect(() => {
    if (!conn) return;
    const my = ++seq.current;
    setLoading(true);
    setStopped(false);
    setLoadError(null);
    const offset = (page - 1) * size;
    const args = { conn, database: props.database, table: props.table, limit: size, offset, filter, sort };
    // Keys are needed before anything can be saved, so a first load always asks.
    const wantInfo = info.length === 0 || (page === 1 && !searchApplied.trim() && rulesToConditions(appliedRules).length === 0);
    const started = performance.now();
    Promise.all([
      invoke<Result>("query_table_data", args),
      wantInfo ? invoke<ColumnInfo[]>("list_columns", { conn, database: props.database, table: props.table }).catch(() => null) : Promise.resolve(null),
    ])
      .then(([res, cols]) => {
        if (my !== seq.current) return;
        const known = cols && cols.length > 0 ? cols : info;
        if (cols && cols.length > 0) setInfo(cols);
        // An empty table still shows its header.
        const shown = res.columns.length === 0 && known.length > 0 ? { ...res, columns: known.map((c) => c.name), column_types: known.map((c) => c.col_type) } : res;
        setResult(shown);
        setRowsBoth(shown.rows);
        setLoadedCount(shown.rows.length);
        resetBuffer();
        setLastSql({
          sql: describeLoad(props.table, engine, filter, sortCol ? { column: sortCol, dir: sortDir } : undefined, size, offset),
          ms: Math.round(performance.now() - started),
          rows: shown.rows_total,
          ts: Date.now(),
        });
      })
      .catch((e) => {
        if (my === seq.current) setLoadError(String(e));
      })
      .finally(() => {
        if (my === seq.current) setLoading(false);
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conn?.id, props.database, props.table, page, size, filterKey, sortCol, sortDir, refresh]);

  // A new view starts at the top; a refresh keeps the place.
  useEffect(() => {
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
    view.setScrollTop(0);
  }, [filterKey, page, sortCol, sortDir]);
  useEffect(() => {
    if (keptScroll.current !== null && bodyRef.current && !loading) {
      bodyRef.current.scrollTop = keptScroll.current;
      keptScroll.current = null;
    }
  }, [loading, rows]);

  useEffect(() => setPageDraft(String(page)), [page]);

  const pending = hasPendingChanges(rows, buf);
  const total = result?.rows_total ?? 0;
  const pages = pageCount(total, size);
  const live = rows.map((_, i) => i).filter((i) => !buf.deleted.has(i));
  const visibleCols = columns.map((_, i) => i).filter((i) => !hidden.has(i));

  const askDiscard = async (title: string, message: string) => {
    if (!hasPendingChanges(rowsRef.current, bufRef.current)) return true;
    return confirmDialog({ title, message, danger: true });
  };
  const goPage = async (p: number) => {
    const n = Math.min(Math.max(1, p), pages);
    if (n === page) {
      setPageDraft(String(page));
      return;
    }
    if (await askDiscard(t.dlgChangePage, t.unsavedPromptPage)) {
      resetBuffer();
      setPage(n);
    } else setPageDraft(String(page));
  };
  const applySize = async (n: number) => {
    if (!Number.isInteger(n) || n <= 0 || n === size) return;
    if (await askDiscard(t.dlgChangePageSize, t.unsavedPromptLimit)) {
      resetBuffer();
      setSize(n);
      setSizeDraft(String(n));
      setPage(1);
    } else setSizeDraft(String(size));
  };

  const display = (r: number, c: number): { text: string; isNull: boolean } => {
    const v = cellValue(rows, buf, r, c);
    if (v === null) return { text: "NULL", isNull: true };
    const offset = Number(conn?.timezone_offset_minutes ?? 0);
    const type = (columnTypes[c] ?? "").toLowerCase();
    if (offset && (type.includes("timestamp") || type.includes("datetime"))) return { text: applyTimezoneOffset(v, offset), isNull: false };
    return { text: v, isNull: false };
  };

  const rangeRows = (a: Pos, b: Pos) => {
    const out: number[] = [];
    for (let r = Math.min(a.row, b.row); r <= Math.max(a.row, b.row); r++) if (!bufRef.current.deleted.has(r)) out.push(r);
    return out;
  };
  // The cells a copy, a Delete or the statistics work on.
  const selectionCells = (): Pos[] => {
    const width = columns.length;
    if (selRows.size > 0) return [...selRows].sort((a, b) => a - b).flatMap((r) => columns.map((_, c) => ({ row: r, col: c })));
    if (selCols.size > 0) return live.flatMap((r) => [...selCols].sort((a, b) => a - b).map((c) => ({ row: r, col: c })));
    if (anchor && rangeEnd) {
      const out: Pos[] = [];
      for (const r of rangeRows(anchor, rangeEnd))
        for (let c = Math.min(anchor.col, rangeEnd.col); c <= Math.max(anchor.col, rangeEnd.col) && c < width; c++) out.push({ row: r, col: c });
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
  const multiRange = !!anchor && !!rangeEnd && (anchor.row !== rangeEnd.row || anchor.col !== rangeEnd.col);

  // Where a commit of the open editor writes.
  const editTargets = (pos: Pos): Pos[] => {
    if (fillCols) {
      const liveNow = rowsRef.current.map((_, i) => i).filter((i) => !bufRef.current.deleted.has(i));
      return liveNow.flatMap((r) => fillCols.map((c) => ({ row: r, col: c })));
    }
    if (multiRange) return selectionCells();
    return [pos];
  };

  const commit = useCallback(
    (ed = editing) => {
      if (!ed) return;
      const value = fromInput(ed.text);
      setBuf(recordValues(rowsRef.current, bufRef.current, editTargets(ed.pos).map((p) => ({ ...p, value })), true));
      setEditing(null);
      setFillCols(null);
      setPicker(false);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [editing, anchor, rangeEnd, rows, buf, fillCols],
  );

  const keyMessages = { pkEmpty: t.pkEmpty, pkDupOnPage: t.pkDupOnPage, pkDupInDb: t.pkDupInDb };

  const save = async () => {
    if (!conn || !result) return;
    let b = bufRef.current;
    if (editing) {
      b = recordValues(rowsRef.current, b, editTargets(editing.pos).map((p) => ({ ...p, value: fromInput(editing.text) })), true);
      setBuf(b);
      setEditing(null);
      setFillCols(null);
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
      const plan = planSave(engine, props.table, columns, info, cur, loadedCount, b, NO_KEY_NULL_DELETE);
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
      // What went through is settled, so a second Save sends only the rest.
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
            if (my !== seq.current || res.columns.length === 0) return;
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
    setFillCols(null);
    setEditing({ pos, text: "" });
    requestAnimationFrame(() => {
      if (bodyRef.current) bodyRef.current.scrollTop = bodyRef.current.scrollHeight;
    });
  };

  const stop = () => {
    seq.current++;
    setLoading(false);
    setStopped(true);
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
          keptScroll.current = bodyRef.current?.scrollTop ?? 0;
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
        } else if (e.key.length === 1 && !ctrl && !e.altKey && live.length > 0) {
          // Typing over selected columns fills every row of them.
          e.preventDefault();
          const cols = [...selCols].sort((a, b) => a - b);
          const top = live[Math.min(live.length - 1, rowAtTop(bodyRef.current?.scrollTop ?? 0, ROW_H))];
          setFillCols(cols);
          setEditing({ pos: { row: top, col: cols[0] }, text: e.key });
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
      const multi = selCols.size > 0 || multiRange;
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
      if (p.targets.length === 0) return;
      setBuf(recordValues(cur, b, p.targets, false));
      setSelCols(new Set());
      setAnchor({ row: p.targets[0].row, col: left });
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
    if (!menu && !colsMenu) return;
    const close = (e: MouseEvent) => {
      const el = e.target as HTMLElement;
      if (menu && !el.closest?.(".grid-menu")) setMenu(null);
      if (colsMenu && !el.closest?.(".grid-cols-menu")) setColsMenu(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu, colsMenu]);

  // Whole-column figures belong to one column.
  const selColsKey = [...new Set(selectionCells().map((p) => p.col))].join(",");
  useEffect(() => setWhole(null), [selColsKey]);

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

  const clickRow = (e: React.MouseEvent, r: number) => {
    if (e.shiftKey && lastRowClick !== null) {
      const next = new Set(selRows);
      for (let i = Math.min(lastRowClick, r); i <= Math.max(lastRowClick, r); i++) if (!buf.deleted.has(i)) next.add(i);
      setSelRows(next);
    } else {
      setSelRows(selRows.size === 1 && selRows.has(r) ? new Set() : new Set([r]));
      setLastRowClick(r);
    }
    setSelCols(new Set());
    setAnchor(null);
    setRangeEnd(null);
  };

  const rowKey = (r: number) => (r >= loadedCount ? null : rowKeyOf(columns, columnTypes, info, rows[r]));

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
    const liveNow = rowsRef.current.map((_, i) => i).filter((i) => !b.deleted.has(i));
    if (pkSet.has(c)) setBuf({ ...b, edits: b.edits.filter((e) => e.col !== c) });
    else setBuf(recordValues(rowsRef.current, b, liveNow.map((r) => ({ row: r, col: c, value })), false));
  };

  const startResize = (e: React.MouseEvent, c: number) => {
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const w0 = widths[c] ?? COL_W;
    let moved = false;
    const move = (m: MouseEvent) => {
      if (Math.abs(m.clientX - x0) > 2) moved = true;
      setWidths((w) => ({ ...w, [c]: Math.max(MIN_COL_W, w0 + m.clientX - x0) }));
    };
    const up = () => {
      if (moved) clickBlockedUntil.current = Date.now() + 100;
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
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
    setApplied({ texts, ops });
    setPage(1);
  };
  const applyColText = (i: number) => {
    setApplied({ texts: { ...applied.texts, [i]: colTexts[i] ?? "" }, ops: { ...applied.ops, [i]: colOps[i] ?? "like" } });
    setPage(1);
  };
  const colFilterApplies = (i: number) => NO_VALUE_OPS.has(applied.ops[i] ?? "") || (applied.texts[i] ?? "").trim() !== "";
  const anyColFilter = columns.some((_, i) => colFilterApplies(i));

  if (!conn) return <div className="grid-empty">{t.loading}</div>;

  const win = rowWindow(view.scrollTop, view.viewport, ROW_H, OVERSCAN, live.length);
  const shown = live.slice(win.first, win.end);
  const anchorVal = anchor ? cellValue(rows, buf, anchor.row, anchor.col) : null;
  const st = stats ? selectionStats(selectionCells().map((p) => cellValue(rows, buf, p.row, p.col))) : null;
  const rulesApplied = rulesToConditions(appliedRules).length > 0;
  const canApplyRules = rules.some((r) => r.enabled && r.column);
  const setRule = (i: number, patch: Partial<FilterRule>) => setRules(rules.map((x, j) => (j === i ? { ...x, ...patch } : x)));
  const widthOf = (c: number) => widths[c] ?? COL_W;
  const tableWidth = 5 + 42 + visibleCols.reduce((s, c) => s + widthOf(c), 0) + 5;
  const typing = (r: number, c: number) =>
    !!editing && !(editing.pos.row === r && editing.pos.col === c) && !buf.deleted.has(r) && (fillCols ? fillCols.includes(c) : multiRange && inRange(r, c));
  const rowTinted = (r: number) => selRows.has(r) || (!!anchor && !!rangeEnd && r >= Math.min(anchor.row, rangeEnd.row) && r <= Math.max(anchor.row, rangeEnd.row));

  return (
    <div className="grid-tab" data-testid="table-data">
      {info.length > 0 && !hasPrimaryKey(info) && <div className="grid-warning" data-testid="grid-no-pk">⚠ {t.noPkWarning}</div>}
      <div className="toolbar">
        <button className="btn btn-default" data-testid="grid-new-row" disabled={saving || !result} onClick={newRow}>{t.newRow}</button>
        <button className="btn btn-primary" data-testid="grid-save" disabled={!pending || saving} onClick={() => void save()}>{saving ? `⏳ ${t.saving}` : t.save}</button>
        <button className="btn btn-default" data-testid="grid-discard" disabled={!pending || saving} onClick={discard}>{t.discard}</button>
        <span className="toolbar-sep" />
        <button className={`btn ${showRules || rulesApplied ? "btn-primary" : "btn-default"}`} data-testid="grid-filter-toggle" onClick={() => setShowRules(!showRules)}>
          {t.filter}{rulesApplied ? " ●" : ""}
        </button>
        <button
          className={`btn ${showColFilters ? "btn-primary" : "btn-default"}`}
          data-testid="grid-colfilter-toggle"
          onClick={() => {
            if (showColFilters) setColTexts({});
            setShowColFilters(!showColFilters);
          }}
        >
          {t.colFilter}{Object.values(colTexts).some((v) => v.trim()) ? " ●" : ""}
        </button>
        <button className={`btn ${viewer ? "btn-primary" : "btn-default"}`} data-testid="grid-viewer-toggle" onClick={() => setViewer(!viewer)}>Text</button>
        <button className={`btn ${stats ? "btn-primary" : "btn-default"}`} data-testid="grid-stats-toggle" title={t.calcHint} onClick={() => setStats(!stats)}>{t.calcBtn}</button>
        <span className="grid-cols-menu">
          <button className="btn btn-default" data-testid="grid-columns" onClick={() => setColsMenu(!colsMenu)}>
            {t.columns}{hidden.size > 0 ? ` (${hidden.size} ${t.hidden})` : ""}
          </button>
          {colsMenu && (
            <div className="grid-cols-list" data-testid="grid-columns-list">
              <div className="grid-menu-title">{t.colVisibility}</div>
              {columns.map((c, i) => (
                <label key={i} className="grid-cols-item">
                  <input
                    type="checkbox"
                    data-testid={`grid-col-visible-${i}`}
                    checked={!hidden.has(i)}
                    onChange={(e) => {
                      const next = new Set(hidden);
                      if (e.target.checked) next.delete(i);
                      else next.add(i);
                      setHidden(next);
                    }}
                  />
                  {pkSet.has(i) ? "🔑 " : ""}{c}
                </label>
              ))}
              {hidden.size > 0 && <button className="btn btn-default" data-testid="grid-show-all" onClick={() => setHidden(new Set())}>{t.showAll}</button>}
            </div>
          )}
        </span>
        <span className="grid-spacer" />
        {saveMsg ? (
          <span className="grid-save-msg" data-testid="grid-save-msg">{saveMsg}</span>
        ) : buf.edits.length > 0 ? (
          <span className="grid-pending" data-testid="grid-pending">● {buf.edits.length} {t.pendingChanges}</span>
        ) : null}
        <span className="grid-search-box">
          <input className="input grid-search" data-testid="grid-search" placeholder={t.search} value={search} onChange={(e) => setSearch(e.target.value)} />
          {search && <button className="btn btn-default" data-testid="grid-search-clear" onClick={() => setSearch("")}>✕</button>}
        </span>
      </div>
      {showRules && (
        <div className="grid-rules" data-testid="grid-rules">
          {rules.length === 0 && <div className="grid-muted">{t.filterNoRules}</div>}
          {rules.map((r, i) => (
            <div className="grid-rule" key={r.id}>
              <input type="checkbox" title={t.filterApplyRule} checked={r.enabled} onChange={(e) => setRule(i, { enabled: e.target.checked })} />
              <select className="input" data-testid="grid-rule-column" value={r.column} onChange={(e) => setRule(i, { column: e.target.value })}>
                {columns.map((c) => <option key={c} value={c}>{c}</option>)}
              </select>
              <select className="input" data-testid="grid-rule-condition" value={r.condition} onChange={(e) => setRule(i, { condition: e.target.value })}>
                {Object.keys(FILTER_CONDITIONS).map((c) => <option key={c} value={c}>{c}</option>)}
              </select>
              {!r.condition.startsWith("IS ") && (
                <input
                  className="input grid-mono"
                  data-testid="grid-rule-value"
                  placeholder={r.condition === "IN LIST" ? "a, b, c" : t.filterValuePh}
                  value={r.value}
                  onChange={(e) => setRule(i, { value: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && canApplyRules) {
                      setAppliedRules(rules);
                      setPage(1);
                    }
                  }}
                />
              )}
              <button className="btn btn-danger" title={t.filterRemoveRule} onClick={() => setRules(rules.filter((_, j) => j !== i))}>✕</button>
            </div>
          ))}
          <div className="grid-rule">
            <button className="btn btn-default" data-testid="grid-rule-add" onClick={() => setRules([...rules, { id: crypto.randomUUID(), enabled: true, column: columns[0] ?? "", condition: "=", value: "" }])}>
              + {t.filterAddRule}
            </button>
            <button className="btn btn-primary" data-testid="grid-rule-apply" disabled={!canApplyRules} onClick={() => { setAppliedRules(rules); setPage(1); }}>{t.applyFilter}</button>
            {appliedRules.length > 0 && (
              <button className="btn btn-default" data-testid="grid-rule-clear" onClick={() => { setRules([]); setAppliedRules([]); setPage(1); }}>{t.clearFilter}</button>
            )}
            {rulesApplied && <code className="grid-where" data-testid="grid-rule-where">WHERE {describeFilter({ conditions: rulesToConditions(appliedRules) }, engine)}</code>}
            {sortCol && (
              <span className="grid-muted">
                ↕ {sortCol} {sortDir} <button className="btn btn-default" data-testid="grid-sort-clear" onClick={() => setSortCol(null)}>✕</button>
              </span>
            )}
          </div>
        </div>
      )}
      {loadError ? (
        <div className="grid-error text-danger" data-testid="grid-error">{loadError}</div>
      ) : (
        <div className="grid-body" ref={bodyRef} onScroll={view.onScroll}>
          {loading && (
            <div className="grid-loading" data-testid="grid-loading">
              <span className="grid-spinner">⟳</span> {t.loadingData} <button className="btn btn-default" data-testid="grid-stop" onClick={stop}>{t.stopQuery}</button>
            </div>
          )}
          {stopped && (
            <div className="grid-stopped" data-testid="grid-stopped">
              {t.queryStopped} <button className="btn btn-default" data-testid="grid-refresh" onClick={() => { setStopped(false); setRefresh((n) => n + 1); }}>{t.refresh}</button>
            </div>
          )}
          <table className="grid-table" ref={(el) => { if (el) el.style.width = `${tableWidth}px`; }}>
            <colgroup>
              <col className="grid-col-edge" />
              <col className="grid-col-rownum" />
              {visibleCols.map((c) => <col key={c} ref={(el) => { if (el) el.style.width = `${widthOf(c)}px`; }} />)}
              <col className="grid-col-edge" />
            </colgroup>
            <thead>
              <tr>
                <th className="grid-edge grid-edge-l" />
                <th className="grid-rownum">
                  {anyColFilter ? (
                    <button className="btn btn-default" data-testid="grid-colfilter-clear" title={t.clearColFilters} onClick={() => { setApplied({ texts: {}, ops: {} }); setColTexts({}); setColOps({}); setPage(1); }}>✕</button>
                  ) : "#"}
                </th>
                {visibleCols.map((i) => {
                  const c = columns[i];
                  return (
                    <th
                      key={i}
                      data-col={i}
                      className={`grid-head${pkSet.has(i) ? " grid-pk" : ""}${sortCol === c || selCols.has(i) ? " grid-accent" : ""}`}
                      onClick={(e) => {
                        if (Date.now() < clickBlockedUntil.current) return;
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
                      <div className="grid-type">{columnTypes[i]}</div>
                      <button
                        className="grid-head-copy"
                        data-testid={`grid-head-copy-${i}`}
                        title={t.colCopyData}
                        onClick={(e) => { e.stopPropagation(); copy(colValues(i).map((v) => v ?? "").join("\n")); }}
                      >⧉</button>
                      <span className="grid-resize" data-testid={`grid-resize-${i}`} onMouseDown={(e) => startResize(e, i)} onClick={(e) => e.stopPropagation()} />
                    </th>
                  );
                })}
                <th className="grid-edge grid-edge-r" />
              </tr>
              {showColFilters && (
                <tr>
                  <th className="grid-edge grid-edge-l" />
                  <th className="grid-rownum" />
                  {visibleCols.map((i) => {
                    const op = colOps[i] ?? "like";
                    const label = COLUMN_FILTER_OPS.find(([o]) => o === op)?.[1] ?? "~";
                    return (
                      <th key={i} className={colFilterApplies(i) ? "grid-colfilter-on" : undefined}>
                        <div className="grid-colfilter">
                        <select className="input grid-colfilter-op" data-testid={`grid-colfilter-op-${i}`} title={label} value={op} onChange={(e) => applyColOp(i, e.target.value)}>
                          {COLUMN_FILTER_OPS.map(([o, l]) => <option key={o} value={o}>{l}</option>)}
                        </select>
                        {!NO_VALUE_OPS.has(op) && (
                          <input
                            className="input"
                            data-testid={`grid-colfilter-${i}`}
                            placeholder={op === "inlist" || op === "notinlist" ? "a, b, c" : "Enter"}
                            value={colTexts[i] ?? ""}
                            onChange={(e) => setColTexts({ ...colTexts, [i]: e.target.value })}
                            onKeyDown={(e) => { if (e.key === "Enter") applyColText(i); }}
                          />
                        )}
                        </div>
                      </th>
                    );
                  })}
                  <th className="grid-edge grid-edge-r" />
                </tr>
              )}
            </thead>
            <tbody>
              {win.padTop > 0 && <tr className="grid-spacer-row"><td colSpan={visibleCols.length + 3} ref={(td) => { if (td) td.style.height = `${win.padTop}px`; }} /></tr>}
              {shown.map((r) => (
                <tr key={r} data-row={r} className={selRows.has(r) ? "grid-row-selected" : r % 3 === 2 ? "grid-row-tint" : undefined}>
                  <td className={`grid-edge grid-edge-l${rowTinted(r) ? " grid-edge-on" : ""}`} onClick={(e) => clickRow(e, r)} />
                  <td
                    className={`grid-rownum${buf.added.has(r) ? " grid-new" : buf.edits.some((e) => e.row === r) ? " grid-edited" : ""}`}
                    data-testid="grid-rownum"
                    onClick={(e) => clickRow(e, r)}
                  >
                    {r + 1}
                  </td>
                  {visibleCols.map((c) => {
                    const isAnchor = anchor?.row === r && anchor?.col === c;
                    if (editing && editing.pos.row === r && editing.pos.col === c) {
                      const colType = typeOf(c);
                      const dated = isDateColumnType(colType, engine);
                      return (
                        <td key={c} data-col={c} className="grid-cell grid-anchor">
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
                            ref={(el) => {
                              editorRef.current = el;
                            }}
                            className="grid-editor"
                            data-testid="grid-editor"
                            autoFocus
                            value={editing.text}
                            onFocus={(e) => e.target.setSelectionRange(e.target.value.length, e.target.value.length)}
                            onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                            onBlur={() => commit()}
                            onKeyDown={(e) => {
                              e.stopPropagation();
                              if (dated && e.altKey && e.key === "ArrowDown") {
                                e.preventDefault();
                                setPicker(!picker);
                              } else if (e.key === "Escape" && picker) setPicker(false);
                              else if (e.key === "Escape") {
                                setEditing(null);
                                setFillCols(null);
                              } else if ((e.key === "Enter" || e.key === "Tab") && fillCols) {
                                e.preventDefault();
                                commit();
                              } else if (e.key === "Enter") {
                                e.preventDefault();
                                commit();
                                const below = Math.max(r, rangeEnd?.row ?? r) + 1;
                                setAnchor({ row: Math.min(below, rows.length - 1), col: c });
                                setRangeEnd(null);
                              } else if (e.key === "Tab") {
                                e.preventDefault();
                                commit();
                                setAnchor({ row: r, col: Math.min(c + 1, columns.length - 1) });
                                setRangeEnd(null);
                              }
                            }}
                          />
                        </td>
                      );
                    }
                    const typed = typing(r, c);
                    const d = typed ? { text: editing!.text === "" ? "NULL" : editing!.text, isNull: editing!.text === "" } : display(r, c);
                    return (
                      <td
                        key={c}
                        data-col={c}
                        className={`grid-cell${isAnchor ? " grid-anchor" : inRange(r, c) ? " grid-range" : selCols.has(c) ? " grid-col-selected" : ""}${editOfCell(buf, r, c) ? " grid-cell-edited" : ""}${d.isNull ? " grid-null" : ""}${typed ? " grid-typing" : ""}`}
                        onClick={(e) => clickCell(e, r, c)}
                        onDoubleClick={() => {
                          setFillCols(null);
                          setEditing({ pos: { row: r, col: c }, text: cellValue(rows, buf, r, c) ?? "" });
                        }}
                        onContextMenu={(e) => {
                          e.preventDefault();
                          if (editing) commit();
                          setAnchor({ row: r, col: c });
                          setRangeEnd(null);
                          setMenu({ x: e.clientX, y: e.clientY, row: r });
                        }}
                      >
                        {d.text}
                      </td>
                    );
                  })}
                  <td className={`grid-edge grid-edge-r${rowTinted(r) ? " grid-edge-on" : ""}`} onClick={(e) => clickRow(e, r)} />
                </tr>
              ))}
              {win.padBottom > 0 && <tr className="grid-spacer-row"><td colSpan={visibleCols.length + 3} ref={(td) => { if (td) td.style.height = `${win.padBottom}px`; }} /></tr>}
            </tbody>
          </table>
        </div>
      )}
      {menu && menu.row !== undefined && (() => {
        const mr = menuRows(menu.row);
        const vals = mr.map((r) => rows[r]);
        const at = menu.row;
        return (
          <RowContextMenu
            t={t}
            x={menu.x}
            y={menu.y}
            count={mr.length}
            hasCopied={!!copiedRow}
            actions={{
              close: () => setMenu(null),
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
                const a = addRow(rowsRef.current, bufRef.current, columns.length);
                const values = copiedRow.map((v, c) => ({ row: a.index, col: c, value: pkSet.has(c) ? null : (v ?? null) }));
                setRowsBoth(a.rows);
                setBuf(recordValues(a.rows, a.buf, values, true));
                setAnchor({ row: a.index, col: Math.min(1, columns.length - 1) });
                setRangeEnd(null);
                setMenu(null);
              },
              pasteCopied: () => {
                if (!copiedRow) return;
                const values = copiedRow.map((v, c) => ({ row: at, col: c, value: v ?? null })).filter((x) => !pkSet.has(x.col));
                setBuf(recordValues(rowsRef.current, bufRef.current, values, true));
                setMenu(null);
              },
              setNull: () => {
                if (anchor) setBuf(recordValues(rowsRef.current, bufRef.current, [{ ...anchor, value: null }], false));
                setMenu(null);
              },
              deleteRows: () => {
                setBuf(deleteRows(rowsRef.current, bufRef.current, mr));
                setSelRows(new Set());
                setAnchor(null);
                setRangeEnd(null);
                setMenu(null);
              },
            }}
          />
        );
      })()}
      {menu && menu.col !== undefined && (() => {
        const c = menu.col;
        return (
          <ColumnMenu
            t={t}
            x={menu.x}
            y={menu.y}
            name={columns[c]}
            sorted={sortCol === columns[c]}
            actions={{
              sort: (dir) => { setSortCol(columns[c]); setSortDir(dir); setPage(1); setMenu(null); },
              clearSort: () => { setSortCol(null); setPage(1); setMenu(null); },
              copyData: () => copy(colValues(c).map((v) => v ?? "").join("\n")),
              copyList: () => copy(sqlTextList(engine, colValues(c))),
              setEmpty: () => void setAll(c, ""),
              setNull: () => void setAll(c, null),
            }}
          />
        );
      })()}
      {stats && st && (
        <div className="grid-stats" data-testid="grid-stats">
          {st.cells === 0 ? t.calcNoSelection : (
            <>
              <StatItem label={t.calcCells} value={formatStatNumber(st.cells)} />
              <StatItem label={t.calcDistinct} value={formatStatNumber(st.distinct)} />
              <StatItem label="NULL" value={formatStatNumber(st.nulls)} muted={st.nulls === 0} />
              {st.numeric > 0 ? (
                <>
                  <StatItem label={t.calcSum} value={formatStatNumber(st.sum)} />
                  <StatItem label={t.calcAvg} value={formatStatNumber(st.avg)} />
                  <StatItem label={t.calcMin} value={formatStatNumber(st.min)} />
                  <StatItem label={t.calcMax} value={formatStatNumber(st.max)} />
                  {st.numeric < st.cells - st.nulls && <span className="grid-muted">({formatStatNumber(st.numeric)} {t.calcOfNumeric})</span>}
                </>
              ) : <span className="grid-muted">{t.calcNoNumbers}</span>}
              <span className="grid-muted">· {t.calcPageOnly}</span>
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
                    {res?.error && <span className="text-danger" data-testid="grid-whole-error">{res.error}</span>}
                    {res?.res && (
                      <span data-testid="grid-whole-result">
                        Σ {columns[col]}: <StatItem label={t.calcRows} value={formatStatNumber(res.res.rows_total)} />{" "}
                        <StatItem label={t.calcDistinct} value={formatStatNumber(res.res.distinct)} />{" "}
                        <StatItem label="NULL" value={formatStatNumber(res.res.rows_total - res.res.non_null)} />
                        {res.res.numeric && <>{" "}<StatItem label={t.calcSum} value={res.res.sum ?? "—"} />{" "}<StatItem label={t.calcAvg} value={res.res.avg ?? "—"} /></>}
                        {" "}<StatItem label={t.calcMin} value={res.res.min ?? "—"} />{" "}<StatItem label={t.calcMax} value={res.res.max ?? "—"} />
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
        <CellViewer
          t={t}
          conn={conn}
          database={props.database}
          table={props.table}
          cell={anchor && columns[anchor.col] !== undefined ? {
            row: anchor.row,
            column: columns[anchor.col],
            colType: typeOf(anchor.col),
            value: anchorVal,
            primaryKey: pkSet.has(anchor.col),
            key: rowKey(anchor.row),
          } : undefined}
          onRecord={(value: Cell) => anchor && setBuf(recordValues(rowsRef.current, bufRef.current, [{ ...anchor, value }], true))}
          checkUnique={hasPrimaryKey(info) ? undefined : async (key) => {
            const conditions = key.keyColumns.map((column, i) => ({ column, op: "=", value: key.keyValues[i] }));
            const colType = info.find((i) => i.name === key.keyColumns[0])?.col_type ?? "";
            const a = await invoke<Aggregate>("aggregate_column", { conn, database: props.database, table: props.table, column: key.keyColumns[0], colType, filter: { conditions } });
            return a.rows_total === 1 ? null : NO_KEY_TWINS_READ.replace("{n}", a.rows_total.toLocaleString());
          }}
        />
      )}
      <div className="grid-paging">
        <span data-testid="grid-total">
          {total === 0 ? t.noData : size >= ALL_ROWS ? `${t.allRows}: ${total.toLocaleString()}` : `${t.rowsOf} ${((page - 1) * size + 1).toLocaleString()}–${Math.min(page * size, total).toLocaleString()} ${t.of} ${total.toLocaleString()}`}
          {pending ? <span className="grid-pending"> ● {t.unsavedChanges}</span> : null}
        </span>
        <span className="grid-spacer" />
        {t.rowsPerPage}
        <input
          className="input grid-size"
          data-testid="grid-page-size"
          type="number"
          min={1}
          max={ALL_ROWS}
          title={t.rowsPerPageTitle}
          value={sizeDraft}
          onChange={(e) => setSizeDraft(e.target.value)}
          onKeyDown={(e) => { if (e.key === "Enter") void applySize(Number(sizeDraft)); }}
          onBlur={() => void applySize(Number(sizeDraft))}
        />
        <button
          className={`btn ${size >= ALL_ROWS ? "btn-primary" : "btn-default"}`}
          data-testid="grid-all-rows"
          onClick={async () => {
            if (size >= ALL_ROWS) return applySize(sizeBeforeAll);
            if (total > 100000 && !(await confirmDialog({ title: t.dlgLoadAllRows, message: fill(t.allRowsConfirm, "{n}", total.toLocaleString()), danger: true }))) return;
            const before = size;
            await applySize(ALL_ROWS);
            setSizeBeforeAll(before);
          }}
        >
          {t.allRows}
        </button>
        {size < ALL_ROWS && pages > 1 && (
          <>
            <button className="btn btn-default" title={t.firstPage} disabled={page === 1} onClick={() => void goPage(1)}>⟨⟨</button>
            <button className="btn btn-default" title={t.prevPage} disabled={page === 1} onClick={() => void goPage(page - 1)}>⟨</button>
            {pageButtons(page, pages).map((p, i) =>
              p === "…" ? <span key={`e${i}`}>…</span> : (
                <button key={p} data-testid={`grid-page-${p}`} className={`btn ${p === page ? "btn-primary" : "btn-default"}`} onClick={() => void goPage(p)}>{p}</button>
              ),
            )}
            <button className="btn btn-default" title={t.nextPage} data-testid="grid-next-page" disabled={page === pages} onClick={() => void goPage(page + 1)}>⟩</button>
            <button className="btn btn-default" title={t.lastPage} disabled={page === pages} onClick={() => void goPage(pages)}>⟩⟩</button>
            {t.page}
            <input
              className="input grid-page-input"
              data-testid="grid-page-input"
              type="number"
              min={1}
              max={pages}
              title={fill(t.pageInputTitle, "{max}", pages)}
              value={pageDraft}
              onChange={(e) => setPageDraft(e.target.value)}
              onKeyDown={(e) => { if (e.key === "Enter") void goPage(Math.round(Number(pageDraft)) || 1); }}
              onBlur={() => void goPage(Math.round(Number(pageDraft)) || 1)}
            />
            <span>/ {pages}</span>
          </>
        )}
      </div>
      {lastSql && (
        <div className="grid-sql" data-testid="grid-sql">
          <span>{new Date(lastSql.ts).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false })}</span>{" "}
          <code title={lastSql.sql} data-testid="grid-sql-text">{lastSql.sql}</code> {lastSql.ms}ms{" "}
          <button className="btn btn-default" title="Kopiraj SQL" onClick={() => void navigator.clipboard?.writeText(lastSql.sql)}>⧉</button>
        </div>
      )}
      {saveMsg && (
        <div className="grid-save-bar" data-testid="grid-save-bar">
          <span>{saveMsg}</span>
          <button className="btn btn-default" data-testid="grid-save-bar-close" onClick={() => setSaveMsg(null)}>✕</button>
        </div>
      )}
    </div>
  );
}

function StatItem({ label, value, muted }: { label: string; value: string; muted?: boolean }) {
  return (
    <span className={muted ? "grid-muted" : undefined}>
      {label}: <b>{value}</b>
    </span>
  );
}

function editOfCell(buf: ChangeBuffer, r: number, c: number) {
  return buf.edits.some((e) => e.row === r && e.col === c);
}
