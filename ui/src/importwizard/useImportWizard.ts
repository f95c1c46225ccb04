// The import wizard's state and the back-end calls that feed it: the
// database list and server version of the picked connection, the tables and
// columns of the target, the file read and parsed, and the import itself.
// An answer for a connection, database or table the wizard has left is dropped.
import { useMemo, useReducer } from "react";
import { listColumns, listTables } from "../api/catalog";
import { importRows, listXlsxSheets, parseXlsxPreview } from "../api/importer";
import { useAppStore } from "../store/appStore";
import { fetchServerVersion, typeGroupsFor } from "../structure/columnTypes";
import { useDatabases } from "../shell/useDatabases";
import { useLatest, useLiveEffect } from "../shell/useLive";
import { type Texts } from "../texts";
import { decodeFileText, parseDelimitedText, parseJsonRecords, parseXmlRecords, type Cell, type Preview } from "./parse";
import { buildImportRequest, fileTypeOf, initialFields, normalizeImportValue, shouldNormalize, valueKindOf } from "./rules";
import { errorText, fillParams, formatOf, hasContent, importReducer, initialImportState, PREVIEW_ROWS, type ImportStart, type ImportState } from "./state";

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

  async function pickFile(files: FileList | null) {
    const file = files?.[0];
    if (!file) return;
    dispatch({ type: "fileOpened", name: file.name });
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (fileTypeOf(file.name) === "xlsx") {
      const list = Array.from(bytes);
      dispatch({ type: "fileRead", bytes: list, text: null });
      try {
        dispatch({ type: "sheetsListed", names: await listXlsxSheets(list) });
      } catch (e) {
        dispatch({ type: "sheetsFailed", message: errorText(t, e) });
      }
    } else {
      const encoding = fileTypeOf(file.name) === "txt" ? s.text.encoding : "UTF-8";
      dispatch({ type: "fileRead", bytes: null, text: decodeFileText(bytes, encoding) });
    }
  }

  async function runPreview() {
    if (!hasContent(s)) {
      dispatch({ type: "previewSkipped" });
      return;
    }
    dispatch({ type: "previewStarted" });
    try {
      const p = await parseAll(s, PREVIEW_ROWS, t);
      const preview = { headers: p.headers, rows: p.rows.slice(0, PREVIEW_ROWS), total_rows: p.total_rows };
      const fields = initialFields(preview.headers, preview.rows, engine, formatOf(s), () => crypto.randomUUID());
      dispatch({ type: "previewRead", preview, fields });
    } catch (e) {
      dispatch({ type: "previewFailed", message: errorText(t, e) });
    }
  }

  async function runImport() {
    if (!conn || !s.preview) return;
    if (!s.database) {
      dispatch({ type: "importFinished", result: { inserted: 0, skipped: 0, errors: [t.impErrNoDb] } });
      return;
    }
    const fail = (message: string) => dispatch({ type: "importFinished", result: { inserted: 0, skipped: 0, errors: [message] } });
    dispatch({ type: "importStarted" });
    try {
      const all = hasContent(s) ? (await parseAll(s, 9999999, t)).rows : s.preview.rows;
      const f = formatOf(s);
      const norm = shouldNormalize(s.fileType, f) ? (v: Cell, colType: string) => normalizeImportValue(v, f, valueKindOf(colType)) : (v: Cell) => v;
      const req = buildImportRequest(s.targetMode, s.fields, s.mapping, all, norm, s.targetTypes);
      if ("error" in req) {
        fail(fillParams(t[req.error as keyof Texts] ?? req.error, req.params ?? {}));
        return;
      }
      const result = await importRows(conn, s.database, s.targetTable.trim(), req, s.onDuplicate);
      dispatch({ type: "importFinished", result });
      useAppStore.getState().noteTarget(conn.id, s.database);
    } catch (e) {
      fail(errorText(t, e));
    }
  }

  return { s, dispatch, conn, engine, databases, typeList, pickFile, runPreview, runImport };
}

async function parseAll(s: ImportState, maxRows: number, t: Texts): Promise<Preview> {
  if (s.fileType === "xlsx") {
    if (!s.fileBytes) throw new Error(t.impSelectFile);
    return parseXlsxPreview(s.fileBytes, s.sheetOpts.sheet, s.sheetOpts.header_row, s.sheetOpts.first_data_row, maxRows);
  }
  const body = s.fileText ?? "";
  if (s.fileType === "json") return parseJsonRecords(body);
  if (s.fileType === "xml") return parseXmlRecords(body, s.recordElement);
  return parseDelimitedText(body, s.text);
}
