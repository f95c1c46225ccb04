// Loads one table's rows a page at a time for the table data grid: the
// page and page size, the filter and sort as the request carries them, the
// column list with its keys, refresh and stop. An answer that arrives after
// a newer request, or after Stop, is dropped. Call from TableDataTab only.
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/useLive";
import { useEffect, useMemo, useRef, useState } from "react";
import { listColumns } from "../api/catalog";
import { queryTableData } from "../api/grid";
import type { Connection } from "../store/types";
import { type ByteSizes, type KeyBytes, type KeyHex, markByteCells, markKeyBytes } from "../api/byteMarks";
import { buildFilter, type ColumnInfo, describeLoad, type FilterRule, type GridState, type Row, rulesToConditions } from "./rules";

export interface Result {
  columns: string[];
  column_types: string[];
  rows: Row[];
  rows_total: number;
  execution_ms: number;
  binary_cells?: Array<[number, number, number]>;
  key_bytes?: KeyBytes[];
}

export interface StatementLine {
  sql: string;
  ms: number;
  rows: number;
  ts: number;
}

export type AppliedColumnFilters = { texts: Record<number, string>; ops: Record<number, string> };

export interface TableDataOptions {
  connectionId: string;
  conn: Connection | undefined;
  database: string;
  table: string;
  engine: string;
  stored: GridState;
  // A fresh page replaces the rows: pending edits go with the old ones.
  onFreshRows(): void;
  // Another table was opened in the same tab.
  onNewTarget(): void;
}

export function useTableData(o: TableDataOptions) {
  const { conn, database, table, engine } = o;
  const [result, setResult] = useState<Result | null>(null);
  const [rows, setRowsState] = useState<Row[]>([]);
  const rowsRef = useRef(rows);
  // Filled as pages arrive; keyed by the rows themselves, so it needs no clearing.
  const [byteSizes] = useState<ByteSizes>(() => new WeakMap());
  const [keyHex] = useState<KeyHex>(() => new WeakMap());
  const setRows = (r: Row[]) => {
    rowsRef.current = r;
    setRowsState(r);
  };
  const [loadedCount, setLoadedCount] = useState(0);
  const [info, setInfo] = useState<ColumnInfo[]>([]);
  const [page, setPage] = useState(1);
  const [size, setSize] = useState(500);
  const [search, setSearch] = useState("");
  const [searchApplied, setSearchApplied] = useState("");
  const [appliedRules, setAppliedRules] = useState<FilterRule[]>(o.stored.appliedRules);
  const [applied, setApplied] = useState<AppliedColumnFilters>({ texts: o.stored.colFilters, ops: o.stored.colFilterOps });
  const [sortCol, setSortCol] = useState<string | null>(o.stored.sortCol);
  const [sortDir, setSortDir] = useState<"ASC" | "DESC">(o.stored.sortDir);
  const [refreshes, setRefreshes] = useState(0);
  const [loading, setLoading] = useState(false);
  const [stopped, setStopped] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [lastSql, setLastSql] = useState<StatementLine | null>(null);
  const seq = useRef(0);
  // The screen's handlers of the latest render.
  const events = useLatest(o);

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
  const target = `${o.connectionId}\u0000${database}\u0000${table}`;
  const lastTarget = useRef(target);
  useEffect(() => {
    if (lastTarget.current === target) return;
    lastTarget.current = target;
    setPage(1);
    setSearch("");
    setSearchApplied("");
    setAppliedRules([]);
    setSortCol(null);
    setSortDir("ASC");
    setApplied({ texts: {}, ops: {} });
    setInfo([]);
    events.current.onNewTarget();
  }, [target, events]);

  const columns = result?.columns ?? [];
  const infoNames = info.map((c) => c.name);
  // The names by value: a new list of the same names builds no new filter.
  const namesKey = JSON.stringify(infoNames.length ? infoNames : columns);
  const filterNames = useMemo(() => JSON.parse(namesKey) as string[], [namesKey]);
  const filter = useMemo(
    () => buildFilter(appliedRules, filterNames, applied.texts, applied.ops, searchApplied),
    [appliedRules, filterNames, applied, searchApplied],
  );
  const filterKey = JSON.stringify(filter ?? null);
  const sort = sortCol ? { column: sortCol, desc: sortDir === "DESC" } : undefined;

  // The list says when to load again (the filter and sort by value, the profile by id);
  // what the load reads besides is taken through a ref.
  const loadInputs = useLatest({ conn, engine, filter, sort, info, searchApplied, appliedRules });
  useEffect(() => {
    const { conn, engine, filter, sort, info, searchApplied, appliedRules } = loadInputs.current;
    if (!conn) return;
    const my = ++seq.current;
    setLoading(true);
    setStopped(false);
    setLoadError(null);
    const offset = (page - 1) * size;
    const args = { conn, database, table, limit: size, offset, filter, sort };
    // Keys are needed before anything can be saved, so a first load always asks.
    const wantInfo = info.length === 0 || (page === 1 && !searchApplied.trim() && rulesToConditions(appliedRules).length === 0);
    const started = performance.now();
    Promise.all([
      queryTableData(args),
      wantInfo ? listColumns(conn, database, table).catch(() => null) : Promise.resolve(null),
    ])
      .then(([res, cols]) => {
        if (my !== seq.current) return;
        const known = cols && cols.length > 0 ? cols : info;
        if (cols && cols.length > 0) setInfo(cols);
        // An empty table still shows its header.
        const shown = res.columns.length === 0 && known.length > 0 ? { ...res, columns: known.map((c) => c.name), column_types: known.map((c) => c.col_type) } : res;
        markByteCells(byteSizes, shown.rows, shown.binary_cells);
        markKeyBytes(keyHex, shown.rows, shown.key_bytes);
        setResult(shown);
        setRows(shown.rows);
        setLoadedCount(shown.rows.length);
        events.current.onFreshRows();
        setLastSql({
          sql: describeLoad(table, engine, filter, sortCol ? { column: sortCol, dir: sortDir } : undefined, size, offset),
          ms: Math.round(performance.now() - started),
          rows: shown.rows_total,
          ts: Date.now(),
        });
      })
      .catch((e) => {
        if (my === seq.current) setLoadError(serverErrorText(e));
      })
      .finally(() => {
        if (my === seq.current) setLoading(false);
      });
  }, [conn?.id, database, table, page, size, filterKey, sortCol, sortDir, refreshes, loadInputs, events, byteSizes, keyHex]);

  // After a save that moved rows: the same page again, keeping what is shown
  // when the answer is empty or fails.
  const reloadPage = () => {
    if (!conn) return;
    const my = ++seq.current;
    queryTableData({ conn, database, table, limit: size, offset: (page - 1) * size, filter, sort })
      .then((res) => {
        if (my !== seq.current || res.columns.length === 0) return;
        markByteCells(byteSizes, res.rows, res.binary_cells);
        markKeyBytes(keyHex, res.rows, res.key_bytes);
        setResult(res);
        setRows(res.rows);
        setLoadedCount(res.rows.length);
      })
      .catch(() => undefined);
  };

  const stop = () => {
    seq.current++;
    setLoading(false);
    setStopped(true);
  };
  const refresh = () => {
    setStopped(false);
    setRefreshes((n) => n + 1);
  };

  return {
    result, rows, rowsRef, setRows, byteSizes, keyHex, loadedCount, setLoadedCount, info,
    page, setPage, size, setSize, search, setSearch, appliedRules, setAppliedRules, applied, setApplied,
    sortCol, setSortCol, sortDir, setSortDir, filter, filterKey, loading, stopped, loadError, lastSql, setLastSql,
    reloadPage, stop, refresh,
  };
}

export type TableData = ReturnType<typeof useTableData>;
