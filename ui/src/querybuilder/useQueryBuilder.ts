// The query builder's state and its back-end calls: the source's database
// and table lists, the tab's SQL read onto the canvas once, a table added
// with its columns and foreign keys, the run, the editor tab and the save.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { getForeignKeys, listColumns, listTables } from "../api/catalog";
import { closeQuery, executeQuery, fetchQueryRows } from "../api/query";
import { confirmDialog, promptDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useDatabases } from "../shell/hooks/useDatabases";
import { useLatest } from "../shell/hooks/useLatest";
import { useAppStore } from "../store/appStore";
import { type Texts } from "../texts";
import { modelFromRead, warnBand } from "./load";
import { dialectOf } from "./model";
import { readSql } from "./sqlReader";
import { writeSql } from "./sqlWriter";
import { builderReducer, initialBuilderState, MAX_SHOWN_ROWS, type BuilderStart } from "./state";

export interface BuilderProps extends BuilderStart {
  tabId: string;
  initialSql?: string;
}

export function useQueryBuilder(props: BuilderProps, t: Texts) {
  const [s, dispatch] = useReducer(builderReducer, props, initialBuilderState);
  const { connId, database, model } = s;
  const conn = useAppStore((st) => st.connections.find((c) => c.id === connId));
  const sql = writeSql(model, dialectOf(conn?.db_type), t.vqbNoTablesSql);
  const initialRead = useRef(false);

  const databases = useDatabases(conn, { list: (list) => dispatch({ type: "databasesListed", list }) });

  // Listed again on a change of connection or database, not on a reload of the profiles.
  const profile = useLatest(conn);
  const loadTables = useCallback(() => {
    const conn = profile.current;
    if (!conn || !database) return;
    listTables(conn, database).then(
      (list) => dispatch({ type: "tablesListed", list }),
      () => dispatch({ type: "tablesListed", list: [] }),
    );
  }, [profile, database]);
  useEffect(() => loadTables(), [loadTables, connId]);

  // The tab's SQL is read once, as soon as a profile and a database are known.
  useEffect(() => {
    if (initialRead.current || !conn || !database) return;
    initialRead.current = true;
    const text = props.initialSql ?? "";
    if (!text.trim()) return;
    const read = readSql(text);
    if (!read) {
      dispatch({ type: "band", band: { kind: "err", text: t.vqbParseFailed } });
      return;
    }
    void (async () => {
      const columns: Record<string, Awaited<ReturnType<typeof listColumns>>> = {};
      for (const name of read.tables) columns[name] = await listColumns(conn, database, name).catch(() => []);
      const { model: next, warnings } = modelFromRead(read, columns, () => crypto.randomUUID());
      dispatch({ type: "sqlRead", model: next, band: warnings.length > 0 ? { kind: "warn", text: warnBand(t.vqbParseWarn, warnings) } : null });
    })();
  }, [conn, database, props.initialSql, t]);

  const addTable = async (name: string) => {
    if (!conn || model.tables.some((tb) => tb.name === name)) return;
    const [columns, keys] = await Promise.all([listColumns(conn, database, name).catch(() => []), getForeignKeys(conn, database).catch(() => [])]);
    dispatch({ type: "tableAdded", name, columns, keys, newId: () => crypto.randomUUID() });
  };

  const switchSource = async (next: { connId?: string; database?: string }) => {
    if (model.tables.length > 0 && !(await confirmDialog({ title: t.dlgSwitchVqbSource, message: t.vqbSwitchConfirm }))) return;
    dispatch({ type: "sourceSwitched", ...next });
  };

  const run = async () => {
    if (!conn || s.running || model.tables.length === 0) return;
    dispatch({ type: "runStarted" });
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
      dispatch({ type: "runDone", result: r });
    } catch (e) {
      dispatch({ type: "runFailed", message: serverErrorText(e) });
    }
  };

  const openInEditor = () => {
    useAppStore.getState().addTab({
      id: crypto.randomUUID(),
      type: "query",
      title: s.saved.name ?? t.vqbEditorTitle,
      connectionId: connId,
      database,
      sql,
      isDirty: false,
    });
  };

  const save = async () => {
    if (!conn || model.tables.length === 0) return;
    const answer = await promptDialog({ title: t.dlgSaveQuery, message: t.saveQueryPrompt, defaultValue: s.saved.name ?? "" });
    const name = answer?.trim();
    if (!name) return;
    let id: string;
    try {
      id = (await useAppStore.getState().saveNamedQuery({ conn, database, name, sql })).id;
    } catch (e) {
      dispatch({ type: "band", band: { kind: "err", text: `${t.querySaveFailed}: ${serverErrorText(e)}` } });
      return;
    }
    useAppStore.getState().updateTab(props.tabId, { title: name, titleKey: undefined, sql, connectionId: connId, database, savedQueryId: id, savedQueryName: name });
    dispatch({ type: "saved", id, name, band: { kind: "ok", text: `${t.querySaved}: ${name}` } });
  };

  return { s, dispatch, conn, sql, databases, loadTables, addTable, switchSource, run, openInEditor, save };
}
