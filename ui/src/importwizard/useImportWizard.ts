// The import wizard's state and the back-end calls that feed it: the
// database list and server version of the picked connection, the tables and
// columns of the target, the file read and parsed, and the import itself.
// An answer for a connection, database or table the wizard has left is dropped.
import { useEffect, useMemo, useReducer, useRef } from "react";
import { listColumns, listTables } from "../api/catalog";
import { cancelImport, closeRowFeed, importFedRows, listXlsxSheets, type Cell, type ImportResult } from "../api/importer";
import { alertDialog } from "../shell/dialogs";
import { useAppStore } from "../store/appStore";
import { fetchServerVersion, typeGroupsFor } from "../structure/columnTypes";
import { useDatabases } from "../shell/hooks/useDatabases";
import { useLatest } from "../shell/hooks/useLatest";
import { useLiveEffect } from "../shell/hooks/useLiveEffect";
import { fill, type Texts } from "../texts";
import { importPieces, NoFileError, readPreview, type ImportPiece } from "./reading";
import { buildImportRequest, fileTypeOf, normalizeImportValue, shouldNormalize, valueKindOf } from "./rules";
import { sendImport } from "./sending";
import { errorText, formatOf, hasContent, importReducer, initialImportState, resultSummary, type ImportStart } from "./state";

export function useImportWizard(start: ImportStart, t: Texts) {
  const [s, dispatch] = useReducer(importReducer, start, initialImportState);
  const conn = useAppStore((st) => st.connections.find((c) => c.id === s.connId));
  const engine = conn?.db_type || "mysql";

  const databases = useDatabases(conn, {
    list: (list) => dispatch({ type: "databasesListed", list }),
    error: (e) => dispatch({ type: "databasesFailed", message: `${t.impDbListError} ${errorText(t, e)}` }),
  });

  // The effects run on the connection's id: a reload of the profiles reads nothing again.
  const profile = useLatest(conn);
  const texts = useLatest(t);

  useLiveEffect(
    (live) => {
      const conn = profile.current;
      if (!conn) return;
      fetchServerVersion(conn).then(live((version: string) => dispatch({ type: "versionRead", version })));
    },
    [s.connId, profile],
  );

  useLiveEffect(
    (live) => {
      const conn = profile.current;
      if (s.step !== 3 || !conn || !s.database) return;
      dispatch({ type: "tablesLoading" });
      listTables(conn, s.database).then(
        live((list: string[]) => dispatch({ type: "tablesListed", list })),
        live((e: unknown) => dispatch({ type: "tablesFailed", message: errorText(texts.current, e) })),
      );
    },
    [s.step, s.connId, s.database, profile, texts],
  );

  useLiveEffect(
    (live) => {
      const conn = profile.current;
      if (s.targetMode !== "existing" || !s.targetTable || !conn || !s.database) {
        dispatch({ type: "targetColumnsRead", columns: [] });
        return;
      }
      listColumns(conn, s.database, s.targetTable).then(
        live((columns: Awaited<ReturnType<typeof listColumns>>) => dispatch({ type: "targetColumnsRead", columns })),
        live(() => dispatch({ type: "targetColumnsRead", columns: [] })),
      );
    },
    [s.targetMode, s.targetTable, s.connId, s.database, profile],
  );

  const typeList = useMemo(() => typeGroupsFor(engine, s.version).flatMap((g) => g.types), [engine, s.version]);

  // An import still sending when the wizard goes stops sending; its run
  // then stores nothing where the engine can undo it.
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);

  // The running import's feed, and whether its Cancel was asked for.
  const running = useRef<{ feed: string | null; cancelled: boolean }>({ feed: null, cancelled: false });

  // Stops the running import before its next block. A feed whose run no
  // worker has taken up yet is ended here, so that run stores nothing.
  async function cancelRun() {
    const run = running.current;
    if (run.cancelled || !s.importing) return;
    run.cancelled = true;
    dispatch({ type: "importCancelling" });
    const feed = run.feed;
    if (!feed) return;
    const found = await cancelImport(feed).catch(() => false);
    if (!found) await closeRowFeed(feed, false).catch(() => null);
  }

  async function pickFile(files: FileList | null) {
    const file = files?.[0];
    if (!file) return;
    dispatch({ type: "fileOpened", name: file.name });
    if (fileTypeOf(file.name) === "xlsx") {
      const list = Array.from(new Uint8Array(await file.arrayBuffer()));
      dispatch({ type: "fileRead", bytes: list, file });
      try {
        dispatch({ type: "sheetsListed", names: await listXlsxSheets(list) });
      } catch (e) {
        dispatch({ type: "sheetsFailed", message: errorText(t, e) });
      }
    } else {
      dispatch({ type: "fileRead", bytes: null, file });
    }
  }

  async function runPreview() {
    if (!hasContent(s)) {
      dispatch({ type: "previewSkipped" });
      return;
    }
    dispatch({ type: "previewStarted" });
    try {
      const read = await readPreview(s, engine, () => crypto.randomUUID());
      dispatch({ type: "previewRead", ...read });
    } catch (e) {
      dispatch({ type: "previewFailed", message: e instanceof NoFileError ? t.impSelectFile : errorText(t, e) });
    }
  }

  async function runImport() {
    if (!conn || !s.preview) return;
    if (!s.database) {
      dispatch({ type: "importFinished", result: { inserted: 0, skipped: 0, errors: [t.impErrNoDb] } });
      return;
    }
    const fail = (message: string) => dispatch({ type: "importFinished", result: { inserted: 0, skipped: 0, errors: [message] } });
    const f = formatOf(s);
    const norm = shouldNormalize(s.fileType, f) ? (v: Cell, colType: string) => normalizeImportValue(v, f, valueKindOf(colType)) : (v: Cell) => v;
    const build = (rows: Cell[][]) => buildImportRequest(s.targetMode, s.fields, s.mapping, rows, norm, s.targetTypes);
    const head = build([]);
    if ("error" in head) {
      fail(fill(t[head.error as keyof Texts] ?? head.error, head.params ?? {}));
      return;
    }
    dispatch({ type: "importStarted" });
    running.current = { feed: null, cancelled: false };
    const run = running.current;
    // With the wizard gone the outcome still reaches the window.
    const finish = (result: ImportResult) => {
      if (gone.current) void alertDialog({ title: t.impTitle, message: resultSummary(t, result, run.cancelled) });
      else dispatch({ type: "importFinished", result, cancelled: run.cancelled });
    };
    const source: AsyncGenerator<ImportPiece> | Cell[][] = hasContent(s) ? importPieces(s) : s.preview.rows;
    try {
      const result = await sendImport(
        source,
        (part) => build(part),
        (feed) => importFedRows(conn, s.database, s.targetTable.trim(), head, s.onDuplicate, feed),
        (read, total) => dispatch({ type: "importProgress", read, total }),
        () => gone.current,
        (e) => (e instanceof NoFileError ? t.impSelectFile : errorText(t, e)),
        (key, params) => fill(t[key as keyof Texts] ?? key, params),
        (feed) => (run.feed = feed),
        () => run.cancelled,
      );
      finish(result);
      useAppStore.getState().noteTarget(conn.id, s.database);
    } catch (e) {
      finish({ inserted: 0, skipped: 0, errors: [errorText(t, e)] });
    }
  }

  return { s, dispatch, conn, engine, databases, typeList, pickFile, runPreview, runImport, cancelRun };
}
