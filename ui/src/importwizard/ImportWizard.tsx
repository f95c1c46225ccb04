// The import wizard: a modal of three steps that reads a file (delimited
// text, JSON and XML here, XLSX through the back-end), shows a preview, and
// writes the rows with one `import_rows`, into a new table it designs from the
// file or into an existing one.
import { useEffect, useMemo, useRef, useState } from "react";
import { listColumns, listTables } from "../api/catalog";
import { importRows, listXlsxSheets, parseXlsxPreview, type ImportResult } from "../api/importer";
import { useAppStore } from "../store/appStore";
import { fetchServerVersion, typeGroupsFor } from "../structure/columnTypes";
import { useEscapeClose } from "../sidebar/treeDialogs";
import { useTexts, type Texts } from "../texts";
import { decodeFileText, DEFAULT_TEXT_OPTIONS, parseDelimitedText, parseJsonRecords, parseXmlRecords, type Cell, type DateOrder, type Preview, type TextImportOptions } from "./parse";
import { buildImportRequest, fileTypeOf, initialFields, initialMapping, isActive, normalizeImportValue, shouldNormalize, tableNameFromFile, valueKindOf, type FileType, type MappingEntry, type NewField } from "./rules";
import "./importwizard.css";
import { Icon } from "../shell/Icon";
import { errorText, fillParams, PREVIEW_ROWS, type SpreadsheetOptions } from "./state";
import { SourceStep } from "./SourceStep";
import { PreviewStep } from "./PreviewStep";
import { FieldEditor, MappingTable } from "./TargetStep";
import { ResultBox } from "./ResultBox";
import { useDatabases } from "../shell/useDatabases";
import { ToggleButtons } from "../shell/ToggleButtons";

export interface ImportWizardProps {
  connectionId: string;
  database: string;
  initialTable?: string;
  initialMode?: "new" | "existing";
  onClose(): void;
}


export function ImportWizard(props: ImportWizardProps) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [connId, setConnId] = useState(props.connectionId);
  const [database, setDatabase] = useState(props.database);
  const [dbError, setDbError] = useState("");
  const conn = connections.find((c) => c.id === connId);
  const engine = conn?.db_type || "mysql";
  const [version, setVersion] = useState("");

  const [step, setStep] = useState(1);
  const [fileType, setFileType] = useState<FileType>("txt");
  const [fileName, setFileName] = useState("");
  const [fileText, setFileText] = useState<string | null>(null);
  const [fileBytes, setFileBytes] = useState<number[] | null>(null);
  const [sheets, setSheets] = useState<string[]>([]);
  const [text, setText] = useState<TextImportOptions>(DEFAULT_TEXT_OPTIONS);
  const [sheetOpts, setSheetOpts] = useState<SpreadsheetOptions>({
    sheet: "", header_row: 1, first_data_row: 2, decimal_sep: ".", date_order: "dmy", date_delim: ".", time_delim: ":",
  });
  const [recordElement, setRecordElement] = useState("row");
  const [preview, setPreview] = useState<Preview | null>(null);
  const [loading, setLoading] = useState(false);
  const [previewError, setPreviewError] = useState("");

  const [targetMode, setTargetMode] = useState<"new" | "existing">(props.initialMode ?? "new");
  const [targetTable, setTargetTable] = useState(props.initialTable ?? "");
  const [tables, setTables] = useState<string[]>([]);
  const [tablesLoading, setTablesLoading] = useState(false);
  const [tablesError, setTablesError] = useState("");
  const [targetColumns, setTargetColumns] = useState<string[]>([]);
  const [targetTypes, setTargetTypes] = useState<Record<string, string>>({});
  const [mapping, setMapping] = useState<MappingEntry[]>([]);
  const [fields, setFields] = useState<NewField[]>([]);
  const [onDuplicate, setOnDuplicate] = useState<"insert" | "skip" | "replace">("skip");
  const [importing, setImporting] = useState(false);
  const [result, setResult] = useState<ImportResult | null>(null);
  const firstShow = useRef(true);
  useEscapeClose(!importing, props.onClose);

  // The database list, again whenever the connection changes.
  const databases = useDatabases(conn, {
    list: (list) => {
      setDbError("");
      setDatabase((d) => (list.includes(d) ? d : (list[0] ?? "")));
    },
    error: (e) => {
      setDatabase("");
      setDbError(`${t.impDbListError} ${errorText(t, e)}`);
    },
  });
  useEffect(() => {
    if (!conn) return;
    let live = true;
    fetchServerVersion(conn).then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, [connId]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (firstShow.current) {
      firstShow.current = false;
      return;
    }
    setTables([]);
    setTargetColumns([]);
    setTargetTypes({});
    setTablesError("");
    if (targetMode === "existing") setTargetTable("");
  }, [connId, database]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (step !== 3 || !conn || !database) return;
    let live = true;
    setTablesLoading(true);
    listTables(conn, database)
      .then((list) => live && (setTables(list), setTablesError("")))
      .catch((e) => live && (setTables([]), setTablesError(errorText(t, e))))
      .finally(() => live && setTablesLoading(false));
    return () => {
      live = false;
    };
  }, [step, connId, database]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (targetMode !== "existing" || !targetTable || !conn || !database) {
      setTargetColumns([]);
      setTargetTypes({});
      return;
    }
    let live = true;
    listColumns(conn, database, targetTable)
      .then((cols) => {
        if (!live) return;
        setTargetColumns(cols.map((c) => c.name));
        setTargetTypes(Object.fromEntries(cols.map((c) => [c.name, c.col_type])));
      })
      .catch(() => {
        if (!live) return;
        setTargetColumns([]);
        setTargetTypes({});
      });
    return () => {
      live = false;
    };
  }, [targetMode, targetTable, connId, database]); // eslint-disable-line react-hooks/exhaustive-deps

  const typeList = useMemo(() => typeGroupsFor(engine, version).flatMap((g) => g.types), [engine, version]);

  const format = () =>
    fileType === "xlsx"
      ? { decimal_sep: sheetOpts.decimal_sep, date_order: sheetOpts.date_order, date_delim: sheetOpts.date_delim, time_delim: sheetOpts.time_delim }
      : fileType === "txt"
        ? { decimal_sep: text.decimal_sep, date_order: text.date_order, date_delim: text.date_delim, time_delim: text.time_delim }
        : { decimal_sep: ".", date_order: "dmy" as DateOrder, date_delim: "", time_delim: ":" };

  const parseAll = async (maxRows: number): Promise<Preview> => {
    if (fileType === "xlsx") {
      if (!fileBytes) throw new Error(t.impSelectFile);
      return parseXlsxPreview(fileBytes, sheetOpts.sheet, sheetOpts.header_row, sheetOpts.first_data_row, maxRows);
    }
    const body = fileText ?? "";
    if (fileType === "json") return parseJsonRecords(body);
    if (fileType === "xml") return parseXmlRecords(body, recordElement);
    return parseDelimitedText(body, text);
  };

  const hasContent = fileType === "xlsx" ? fileBytes !== null : fileText !== null;

  async function pickFile(files: FileList | null) {
    const file = files?.[0];
    if (!file) return;
    const type = fileTypeOf(file.name);
    setFileType(type);
    setFileName(file.name);
    setPreview(null);
    setPreviewError("");
    setStep(1);
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (type === "xlsx") {
      const list = Array.from(bytes);
      setFileBytes(list);
      setFileText(null);
      try {
        const names = await listXlsxSheets(list);
        setSheets(names);
        setSheetOpts((o) => ({ ...o, sheet: names[0] ?? "" }));
      } catch (e) {
        setSheets([]);
        setPreviewError(errorText(t, e));
      }
    } else {
      setFileBytes(null);
      setFileText(decodeFileText(bytes, type === "txt" ? text.encoding : "UTF-8"));
    }
  }

  async function runPreview() {
    setPreviewError("");
    if (hasContent) {
      setLoading(true);
      try {
        const p = await parseAll(PREVIEW_ROWS);
        const shown = { headers: p.headers, rows: p.rows.slice(0, PREVIEW_ROWS), total_rows: p.total_rows };
        setPreview(shown);
        setMapping(initialMapping(shown.headers));
        setFields(initialFields(shown.headers, shown.rows, engine, format(), () => crypto.randomUUID()));
        if (!targetTable && fileName) setTargetTable(tableNameFromFile(fileName));
      } catch (e) {
        setPreview(null);
        setPreviewError(errorText(t, e));
      } finally {
        setLoading(false);
      }
    }
    setStep(2);
  }

  async function runImport() {
    if (!conn || !preview) return;
    if (!database) {
      setResult({ inserted: 0, skipped: 0, errors: [t.impErrNoDb] });
      return;
    }
    setImporting(true);
    setResult(null);
    try {
      const all = hasContent ? (await parseAll(9999999)).rows : preview.rows;
      const f = format();
      const norm = shouldNormalize(fileType, f) ? (v: Cell, colType: string) => normalizeImportValue(v, f, valueKindOf(colType)) : (v: Cell) => v;
      const req = buildImportRequest(targetMode, fields, mapping, all, norm, targetTypes);
      if ("error" in req) {
        setResult({ inserted: 0, skipped: 0, errors: [fillParams(t[req.error as keyof Texts] ?? req.error, req.params ?? {})] });
        return;
      }
      const answer = await importRows(conn, database, targetTable.trim(), req, onDuplicate);
      setResult(answer);
      useAppStore.getState().noteTarget(conn.id, database);
    } catch (e) {
      setResult({ inserted: 0, skipped: 0, errors: [errorText(t, e)] });
    } finally {
      setImporting(false);
    }
  }

  const newMode = targetMode === "new";
  const wide = step === 3 && newMode && !result;
  const activeCount = fields.filter(isActive).length;
  const canImport =
    !importing && targetTable.trim() !== "" && preview !== null && !!conn && !!database && !(newMode && fields.some((f) => isActive(f) && f.name.trim() === ""));
  const previewTitle = !conn ? t.impPickConnTitle : !database ? t.impPickDbTitle : undefined;

  const updateField = (id: string, change: (f: NewField) => NewField) => setFields((fs) => fs.map((f) => (f.id === id ? change(f) : f)));

  return (
    <div className="modal-backdrop imp-veil" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="modal-box imp-box" style={{ width: wide ? "min(1080px, 95vw)" : 740 }} data-testid="import-wizard">
        <div className="modal-head">
          <div>
            <div className="imp-title"><Icon name="download" /> {t.impTitle}</div>
            <div className="imp-where">
              <span className="imp-accent">{conn?.name || t.impNoConn}</span> / <span className={database ? "" : "imp-error"}>{database || t.impNoDb}</span> —{" "}
              {t.impStepOf.replace("{n}", String(step))}
            </div>
          </div>
          <div className="imp-steps">
            {[1, 2, 3].map((n) => (
              <span key={n} className={`imp-step ${n === step ? "current" : n < step ? "done" : ""}`}>
                {n}
              </span>
            ))}
          </div>
          <button className="modal-x" onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="modal-body imp-body">
          {step === 1 && (
            <SourceStep
              t={t}
              {...{ connId, setConnId, database, setDatabase, databases, dbError, fileType, setFileType, fileName, hasContent, pickFile, text, setText, sheetOpts, setSheetOpts, sheets, recordElement, setRecordElement }}
            />
          )}
          {step === 2 && <PreviewStep t={t} loading={loading} error={previewError} preview={preview} />}
          {step === 3 && result && <ResultBox t={t} result={result} />}
          {step === 3 && !result && (
            <div data-testid="imp-target-step">
              <div className="imp-line">
                {t.impImportingInto} {conn?.name} / {database}
                {targetTable ? ` / ${targetTable}` : ""}
              </div>
              <div className="imp-section">
                <div className="imp-label">{t.impTargetTable}</div>
                <div className="imp-buttons">
                  <ToggleButtons
                    value={newMode ? "new" : "existing"}
                    choices={[
                      ["new", `+ ${t.impNewTable}`],
                      ["existing", <><Icon name="table-structure" /> {t.impExistingTable}</>],
                    ]}
                    onPick={setTargetMode}
                    testid="imp-mode"
                  />
                </div>
                {newMode ? (
                  <>
                    <input className="input" data-testid="imp-table-name" value={targetTable} placeholder={t.impNewTablePh} onChange={(e) => setTargetTable(e.target.value)} />
                    <div className="imp-hint">{t.impNewTableHint}</div>
                  </>
                ) : (
                  <>
                    <select className="input" data-testid="imp-table-select" value={targetTable} disabled={tables.length === 0} onChange={(e) => setTargetTable(e.target.value)}>
                      {tables.length === 0 ? (
                        <option value="">{tablesLoading ? t.impTablesLoading : tablesError ? t.impTablesError : t.impNoTablesIn.replace("{db}", database)}</option>
                      ) : (
                        <>
                          <option value="">{t.impSelectTable}</option>
                          {tables.map((n) => (
                            <option key={n} value={n}>
                              {n}
                            </option>
                          ))}
                        </>
                      )}
                    </select>
                    {tablesError && <div className="imp-error">{tablesError}</div>}
                    {!tablesLoading && !tablesError && tables.length === 0 && (
                      <div className="imp-hint">{t.impNoTablesHint.replace("{db}", database).replace("{conn}", conn?.name ?? "")}</div>
                    )}
                  </>
                )}
              </div>
              {!newMode && (
                <>
                  <div className="imp-section">
                    <div className="imp-label">{t.impOnDuplicate}</div>
                    <div className="imp-buttons">
                      <ToggleButtons
                        value={onDuplicate}
                        choices={[
                          ["insert", t.impDupInsert],
                          ["skip", t.impDupSkip],
                          ["replace", t.impDupReplace],
                        ]}
                        onPick={setOnDuplicate}
                        testid="imp-dup"
                      />
                    </div>
                  </div>
                  <MappingTable t={t} headers={preview?.headers ?? []} mapping={mapping} setMapping={setMapping} targetColumns={targetColumns} />
                </>
              )}
              {newMode && (
                <FieldEditor t={t} engine={engine} headers={preview?.headers ?? []} fields={fields} setFields={setFields} update={updateField} typeList={typeList} activeCount={activeCount} />
              )}
              {importing && <div className="imp-line">{t.impImportingData}</div>}
            </div>
          )}
        </div>
        <div className="modal-foot imp-foot">
          {step > 1 && !result && (
            <button className="btn btn-default" data-testid="imp-back" onClick={() => setStep(step - 1)}>
              ← {t.back}
            </button>
          )}
          <span className="imp-grow" />
          {step === 1 && (
            <button className="btn btn-primary" data-testid="imp-preview" disabled={!hasContent || !conn || !database} title={previewTitle} onClick={() => void runPreview()}>
              {t.impPreviewBtn} →
            </button>
          )}
          {step === 2 && (
            <button className="btn btn-primary" data-testid="imp-next" disabled={!preview || loading} onClick={() => setStep(3)}>
              {t.impMappingBtn} →
            </button>
          )}
          {step === 3 && !result && (
            <button className="btn btn-primary" data-testid="imp-import" disabled={!canImport} onClick={() => void runImport()}>
              {importing ? t.impImporting : t.impImportBtn}
            </button>
          )}
          <button className="btn btn-default" data-testid="imp-close" onClick={props.onClose}>
            {t.close}
          </button>
        </div>
      </div>
    </div>
  );
}

