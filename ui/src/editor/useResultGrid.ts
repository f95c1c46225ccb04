// The result grid's state and the work that reaches the back end for it:
// fetching the pages around the view from the result cache, copying rows
// and columns that may not be held, and saving pending edits. The grid
// component draws what this gives it and dispatches the rest.
import { useCallback, useEffect, useReducer, useRef, useState, type RefObject } from "react";
import { listTables, listViews } from "../api/catalog";
import { saveQueryRow } from "../api/grid";
import { fetchQueryRows, type QueryResult } from "../api/query";
import { resultByteSize } from "../api/byteMarks";
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/hooks/useLatest";
import { useStableCallback } from "../shell/hooks/useStableCallback";
import { registerUnsaved } from "../shell/unsavedWork";
import type { Connection } from "../store/types";
import { fill, useTexts } from "../texts";
import { buildRowSaves, type Editability, lookupColumns, PAGE_SIZE, ROW_HEIGHT } from "./rules";
import {
  allHeld,
  type Cell,
  columnValues,
  commit,
  gridReducer,
  heldRow,
  initialGridState,
  pageOf,
  pagesToFetch,
  resultWindow,
  type Row,
  rowsTop,
  shownValue,
} from "./gridState";

// A scroll that has been still this long asks for its rows.
const SETTLE_MS = 50;
// Rows read at once when a column is copied whole from the cache.
const COLUMN_CHUNK = 20000;

export interface ResultGridInputs {
  result: QueryResult;
  info: Editability;
  conn: Connection | undefined;
  database: string;
  schema: Record<string, string[]>;
  // The scroller whose view the pages are fetched for, and its sticky header.
  scroller: RefObject<HTMLDivElement | null>;
  head: RefObject<HTMLTableSectionElement | null>;
}

// Where the view stood when rows were last asked for.
interface ViewAt {
  scrollTop: number;
  viewport: number;
  header: number;
}

export function useResultGrid({ result, info, conn, database, schema, scroller, head }: ResultGridInputs) {
  const t = useTexts();
  const [s, dispatch] = useReducer(gridReducer, result, (r) => initialGridState(r, info.sourceTable));
  // A new cache means a new result: start over.
  if (s.queryId !== result.query_id) dispatch({ type: "resultReplaced", result, editTable: info.sourceTable });
  // Handlers that finish after an await read the state of then, not of their start.
  const latest = useLatest(s);
  useEffect(() => registerUnsaved(() => latest.current.edits.length > 0), [latest]);

  const table = s.editTable ?? info.sourceTable;
  const ref = table ? info.refs?.[table] : undefined;
  // The server said which columns are the table's; else the schema map
  // knows the tables of the chosen database alone.
  const tableCols = !table
    ? undefined
    : info.columnSources
      ? result.columns.filter((c, i) => info.columnSources![i]?.name === table && info.columnSources![i]?.column === c)
      : !ref?.schema || (conn?.db_type !== "postgres" && ref.schema === database)
        ? lookupColumns(schema, ref?.table ?? table)
        : undefined;

  // ---- whether the table takes a save --------------------------------------

  // On the MySQL family a table the server names may be one no save can
  // write (a SEQUENCE engine's seq_1_to_N): only a table or view its
  // database lists takes edits. True at once for a table of the schema map;
  // null while the lists are read.
  const mysqlFamily = conn?.db_type === "mysql" || conn?.db_type === "mariadb";
  const listDb = ref?.schema ?? database;
  const listName = ref?.table ?? table;
  const known = !!listName && (!ref?.schema || ref.schema === database) && Object.keys(schema).some((k) => k === listName);
  const [listed, setListed] = useState<Record<string, boolean>>({});
  const listKey = `${listDb}\n${listName ?? ""}`;
  const takesSave = !mysqlFamily || !listName || known ? true : (listed[listKey] ?? null);
  useEffect(() => {
    if (!mysqlFamily || !conn || !listName || !listDb || known || listKey in listed) return;
    let live = true;
    Promise.all([listTables(conn, listDb), listViews(conn, listDb).catch(() => [] as string[])])
      .then(([tables, views]) => live && setListed((l) => ({ ...l, [listKey]: [...tables, ...views].includes(listName) })))
      .catch((e) => {
        // Unknown is not "not listed": the save says what the server thinks.
        console.error("list_tables failed:", e);
        if (live) setListed((l) => ({ ...l, [listKey]: true }));
      });
    return () => {
      live = false;
    };
  }, [mysqlFamily, conn, listDb, listName, known, listKey, listed]);

  // ---- pages ----------------------------------------------------------------

  // Asking goes through a render: the pages asked for are in the state the
  // next ask reads, so two asks in a row never fetch one page twice.
  const [viewAt, setViewAt] = useState<ViewAt | null>(null);
  const queryId = result.query_id;
  const fetchInView = useCallback(
    (viewport: number) => {
      const el = scroller.current;
      if (el && queryId) setViewAt({ scrollTop: el.scrollTop, viewport, header: head.current?.offsetHeight ?? 0 });
    },
    [queryId, scroller, head],
  );
  // Asks the cache for the pages of what the view shows that are not held;
  // answers of pages let go meanwhile are dropped by the reducer.
  useEffect(() => {
    const st = latest.current;
    if (!viewAt || !queryId) return;
    const win = resultWindow(viewAt.scrollTop, viewAt.viewport, viewAt.header, st.total);
    const wanted = pagesToFetch(st, win.first, win.end);
    if (wanted.length === 0) return;
    dispatch({ type: "pagesAsked", pages: wanted });
    for (const page of wanted) {
      fetchQueryRows(queryId, page * PAGE_SIZE, PAGE_SIZE)
        .then((rows) => {
          const now = scroller.current;
          const top = now ? rowsTop(now.scrollTop, st.total, now.clientHeight - viewAt.header) : 0;
          dispatch({ type: "pageArrived", queryId, page, rows, near: pageOf(Math.floor(top / ROW_HEIGHT)) });
        })
        .catch((e) => {
          console.error("fetch_query_rows error:", e);
          dispatch({ type: "pageFailed", page });
        });
    }
  }, [viewAt, queryId, latest, scroller]);

  // A fast scroll asks only for where it comes to rest.
  const settle = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(settle.current), []);
  const fetchWhenSettled = useCallback(() => {
    window.clearTimeout(settle.current);
    settle.current = window.setTimeout(() => fetchInView(scroller.current?.clientHeight || 400), SETTLE_MS);
  }, [fetchInView, scroller]);
  // A sort needs every row.
  const sortColumn = s.sort.column;
  useEffect(() => {
    if (sortColumn !== null) fetchInView(scroller.current?.clientHeight || 400);
  }, [sortColumn, fetchInView, scroller]);

  // ---- copying --------------------------------------------------------------

  const copyText = useCallback((text: string) => {
    navigator.clipboard?.writeText(text).catch((e) => console.error("clipboard:", e));
  }, []);
  // A row whose page is away (a selection scrolled out of view) is read
  // from the cache, so a copy never comes out empty.
  const copyRow = useStableCallback((key: number, text: (row: Row | undefined) => string) => {
    const held = heldRow(latest.current, key);
    const row = held || !queryId ? Promise.resolve(held) : fetchQueryRows(queryId, key, 1).then((rows) => rows[0]);
    row.then((r) => copyText(text(r))).catch((e) => console.error("fetch_query_rows error:", e));
  });
  const copyCell = useStableCallback((key: number, col: number) => copyRow(key, (row) => shownValue(latest.current, key, col, row) ?? ""));
  // A column's values in display order: from the pages held when they hold
  // the whole result, else read from the cache page by page, keeping only
  // that column.
  const copyColumn = useStableCallback((col: number, format: (values: Array<string | null>) => string) => {
    const st = latest.current;
    if (allHeld(st) || !queryId) {
      copyText(format(columnValues(st, col)));
      return;
    }
    readColumn(queryId, st.total, col)
      .then((cells) => copyText(format(columnValues(latest.current, col, cells))))
      .catch((e) => console.error("fetch_query_rows error:", e));
  });

  // ---- saving ---------------------------------------------------------------

  const [saveWarnings, setSaveWarnings] = useState<string[]>([]);
  const save = useStableCallback(async () => {
    if (!conn || !table || !database) return;
    const committed = commit(latest.current);
    if (committed.edits.length === 0) {
      dispatch({ type: "editorCommitted" });
      return;
    }
    // An edit the save would leave out is said, not dropped as if saved.
    const saves = buildRowSaves(committed.edits, result.columns, committed.originals, tableCols, (row, col) => resultByteSize(committed.originals[row], col) !== null);
    const left = committed.edits.find((e) => !saves.some((r) => r.row === e.row && r.changedColNames.includes(result.columns[e.col])));
    if (left) {
      dispatch({ type: "saveFailed", message: fill(t.sqlEditNotInTable, { column: result.columns[left.col], table }) });
      return;
    }
    dispatch({ type: "saveStarted" });
    setSaveWarnings([]);
    // A saved row's warnings (rows that stay on one cluster node) are said, also when a later row fails.
    const warnings: string[] = [];
    try {
      for (const r of saves) {
        // The table's own schema or database, never one of the same name elsewhere.
        const where = !ref?.schema ? {} : conn.db_type === "postgres" ? { schema: ref.schema } : { database: ref.schema };
        const saved = await saveQueryRow({
          conn,
          database,
          ...where,
          table: ref?.table ?? table,
          allColNames: r.allColNames,
          originalValues: r.originalValues,
          changedColNames: r.changedColNames,
          newValues: r.newValues,
        });
        for (const w of saved?.warnings ?? []) if (!warnings.includes(w)) warnings.push(w);
        dispatch({ type: "rowSaved", row: r.row, by: r.byCols });
      }
      dispatch({ type: "saveFinished" });
    } catch (e) {
      dispatch({ type: "saveFailed", message: serverErrorText(e) });
    } finally {
      setSaveWarnings(warnings);
    }
  });
  // Ctrl+S from outside the grid: saves and tells whether there was anything to save.
  const saveIfPending = useStableCallback((): boolean => {
    const st = latest.current;
    if (st.saving || (st.edits.length === 0 && !st.editor)) return false;
    void save();
    return true;
  });

  return {
    s,
    dispatch,
    table,
    tableCols,
    takesSave,
    fetchInView,
    fetchWhenSettled,
    copyText,
    copyRow,
    copyCell,
    copyColumn,
    save,
    saveIfPending,
    saveWarnings,
    closeSaveWarnings: useCallback(() => setSaveWarnings([]), []),
  };
}

// One column of the cached result, read in chunks so that the other
// columns of a large result are never held all at once.
async function readColumn(queryId: string, total: number, col: number): Promise<Cell[]> {
  const cells: Cell[] = [];
  for (let offset = 0; offset < total; offset += COLUMN_CHUNK) {
    const rows = await fetchQueryRows(queryId, offset, COLUMN_CHUNK);
    for (const r of rows) cells.push(r[col] ?? null);
    if (rows.length < COLUMN_CHUNK) break;
  }
  return cells;
}
