// The import wizard: a modal of three steps that reads a file (delimited
// text, JSON and XML here, XLSX through the back-end), shows a preview, and
// writes the rows with one `import_rows`, into a new table it designs from the
// file or into an existing one.
import { useEffect, useMemo, useRef, useState } from "react";
import { listColumns, listDatabases, listTables } from "../api/catalog";
import { importRows, listXlsxSheets, parseXlsxPreview, type ImportResult } from "../api/importer";
import { useAppStore } from "../store/appStore";
import { composeColumnType, fetchServerVersion, parseColumnType, typeGroupsFor, TYPES_WITH_DECIMALS, TYPES_WITHOUT_LENGTH } from "../structure/columnTypes";
import { useEscapeClose } from "../sidebar/treeDialogs";
import { useTexts, type Texts } from "../texts";
import {
  decodeFileText, DEFAULT_TEXT_OPTIONS, ENCODINGS, ImportParseError, parseDelimitedText, parseJsonRecords, parseXmlRecords,
  type Cell, type DateOrder, type Preview, type TextImportOptions,
} from "./parse";
import {
  buildImportRequest, dateExample, fieldGates, fileTypeOf, initialFields, initialMapping, isActive, manualField, normalizeImportValue,
  setPrimaryKey, shouldNormalize, tableNameFromFile, valueKindOf, type FileType, type MappingEntry, type NewField,
} from "./rules";
import "./importwizard.css";
import { Icon } from "../shell/Icon";

export interface ImportWizardProps {
  connectionId: string;
  database: string;
  initialTable?: string;
  initialMode?: "new" | "existing";
  onClose(): void;
}

interface SpreadsheetOptions {
  sheet: string;
  header_row: number;
  first_data_row: number;
  decimal_sep: "." | ",";
  date_order: DateOrder;
  date_delim: string;
  time_delim: string;
}

const PREVIEW_ROWS = 50;
const DATE_ORDERS: [DateOrder, string][] = [
  ["dmy", "D/M/Y"],
  ["mdy", "M/D/Y"],
  ["ymd", "Y/M/D"],
  ["ydm", "Y/D/M"],
  ["dym", "D/Y/M"],
  ["myd", "M/Y/D"],
];
const ENCODING_LABELS: Record<string, string> = { "ISO-8859-1": "ISO-8859-1 (Latin-1)", "ISO-8859-2": "ISO-8859-2 (Latin-2)" };
const ACCEPT: Record<FileType, string> = { txt: ".txt,.csv,.tsv", json: ".json", xml: ".xml", xlsx: ".xlsx,.xls" };

const fillParams = (text: string, params: Record<string, string>) => text.replace(/\{(\w+)\}/g, (m, k: string) => params[k] ?? m);

const errorText = (t: Texts, e: unknown): string => {
  if (e instanceof ImportParseError) {
    const base = t[e.key as keyof Texts] ?? e.key;
    if (e.key === "impErrXmlElement") return base.replace("{tag}", e.detail);
    if (Object.keys(e.params).length > 0) return fillParams(base, e.params);
    return e.detail ? `${base}: ${e.detail}` : base;
  }
  return e instanceof Error ? e.message : String(e);
};

const toInt = (s: string, min: number) => {
  const n = Number.parseInt(s, 10);
  return Number.isFinite(n) ? Math.max(min, n) : min;
};

export function ImportWizard(props: ImportWizardProps) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [connId, setConnId] = useState(props.connectionId);
  const [database, setDatabase] = useState(props.database);
  const [databases, setDatabases] = useState<string[]>([]);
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
  useEffect(() => {
    if (!conn) return;
    let live = true;
    listDatabases(conn)
      .then((list) => {
        if (!live) return;
        setDatabases(list);
        setDbError("");
        setDatabase((d) => (list.includes(d) ? d : (list[0] ?? "")));
      })
      .catch((e) => {
        if (!live) return;
        setDatabases([]);
        setDatabase("");
        setDbError(`${t.impDbListError} ${errorText(t, e)}`);
      });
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
                  <button className={`btn ${newMode ? "btn-primary" : "btn-default"}`} data-testid="imp-mode-new" onClick={() => setTargetMode("new")}>
                    + {t.impNewTable}
                  </button>
                  <button className={`btn ${!newMode ? "btn-primary" : "btn-default"}`} data-testid="imp-mode-existing" onClick={() => setTargetMode("existing")}>
                    <Icon name="table-structure" /> {t.impExistingTable}
                  </button>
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
                      {(
                        [
                          ["insert", t.impDupInsert],
                          ["skip", t.impDupSkip],
                          ["replace", t.impDupReplace],
                        ] as const
                      ).map(([v, label]) => (
                        <button key={v} className={`btn ${onDuplicate === v ? "btn-primary" : "btn-default"}`} data-testid={`imp-dup-${v}`} onClick={() => setOnDuplicate(v)}>
                          {label}
                        </button>
                      ))}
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

interface SourceProps {
  t: Texts;
  connId: string;
  setConnId(id: string): void;
  database: string;
  setDatabase(d: string): void;
  databases: string[];
  dbError: string;
  fileType: FileType;
  setFileType(t: FileType): void;
  fileName: string;
  hasContent: boolean;
  pickFile(files: FileList | null): Promise<void>;
  text: TextImportOptions;
  setText(f: (o: TextImportOptions) => TextImportOptions): void;
  sheetOpts: SpreadsheetOptions;
  setSheetOpts(f: (o: SpreadsheetOptions) => SpreadsheetOptions): void;
  sheets: string[];
  recordElement: string;
  setRecordElement(s: string): void;
}

function SourceStep(p: SourceProps) {
  const { t } = p;
  const connections = useAppStore((s) => s.connections);
  const fileInput = useRef<HTMLInputElement>(null);
  const setT = <K extends keyof TextImportOptions>(k: K, v: TextImportOptions[K]) => p.setText((o) => ({ ...o, [k]: v }));
  const setS = <K extends keyof SpreadsheetOptions>(k: K, v: SpreadsheetOptions[K]) => p.setSheetOpts((o) => ({ ...o, [k]: v }));
  const types: [FileType, string][] = [
    ["txt", "TXT / CSV"],
    ["json", "JSON"],
    ["xml", "XML"],
    ["xlsx", "Excel"],
  ];
  const dateBlock = (o: { decimal_sep: string; date_order: DateOrder; date_delim: string; time_delim: string }, set: (k: "decimal_sep" | "date_order" | "date_delim" | "time_delim", v: string) => void) => (
    <>
      <div className="imp-row">
        <span className="imp-label">{t.impDecimalSep}</span>
        <button className={`btn ${o.decimal_sep === "." ? "btn-primary" : "btn-default"}`} onClick={() => set("decimal_sep", ".")}>
          . {t.impDecDot}
        </button>
        <button className={`btn ${o.decimal_sep === "," ? "btn-primary" : "btn-default"}`} data-testid="imp-dec-comma" onClick={() => set("decimal_sep", ",")}>
          , {t.impDecComma}
        </button>
      </div>
      <div className="imp-row">
        <span className="imp-label">{t.impDateFormat}</span>
        <label>
          {t.impDateOrder}{" "}
          <select className="input" data-testid="imp-date-order" value={o.date_order} onChange={(e) => set("date_order", e.target.value)}>
            {DATE_ORDERS.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t.impDateDelim} <input className="input imp-narrow" data-testid="imp-date-delim" value={o.date_delim} placeholder="/" onChange={(e) => set("date_delim", e.target.value)} />
        </label>
        <label>
          {t.impTimeDelim} <input className="input imp-narrow" value={o.time_delim} placeholder=":" onChange={(e) => set("time_delim", e.target.value)} />
        </label>
      </div>
      <div className="imp-hint">
        {t.impExample} {dateExample(o.date_order, o.date_delim, o.time_delim)}
      </div>
    </>
  );
  return (
    <div data-testid="imp-source-step">
      <div className="imp-section">
        <div className="imp-label">{t.impDestination}</div>
        <div className="imp-row">
          <label>
            {t.impConnection}{" "}
            <select className="input" data-testid="imp-conn" value={p.connId} onChange={(e) => p.setConnId(e.target.value)}>
              {!p.connId && <option value="">{t.impSelectConn}</option>}
              {connections.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name} ({c.db_type})
                </option>
              ))}
            </select>
          </label>
          <label>
            {t.impDatabase}{" "}
            <select className="input" data-testid="imp-db" value={p.database} disabled={p.databases.length === 0} onChange={(e) => p.setDatabase(e.target.value)}>
              {p.databases.length === 0 ? (
                <option value="">{p.dbError ? t.impDbError : t.impDbLoading}</option>
              ) : (
                <>
                  {!p.database && <option value="">{t.impSelectDb}</option>}
                  {p.databases.map((d) => (
                    <option key={d} value={d}>
                      {d}
                    </option>
                  ))}
                </>
              )}
            </select>
          </label>
        </div>
        {p.dbError && <div className="imp-error">{p.dbError}</div>}
      </div>
      <div className="imp-section">
        <div className="imp-label">{t.impFileType}</div>
        <div className="imp-buttons">
          {types.map(([v, label]) => (
            <button key={v} className={`btn ${p.fileType === v ? "btn-primary" : "btn-default"}`} data-testid={`imp-type-${v}`} onClick={() => p.setFileType(v)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="imp-section">
        <div className="imp-label">{t.impFile}</div>
        <div className={`imp-drop ${p.hasContent ? "loaded" : ""}`} data-testid="imp-drop" onClick={() => fileInput.current?.click()}>
          {p.fileName ? `✓ ${p.fileName}` : t.impDropHint}
          <div className="imp-hint">{ACCEPT[p.fileType]}</div>
        </div>
        <input
          ref={fileInput}
          type="file"
          hidden
          data-testid="imp-file"
          accept={ACCEPT[p.fileType]}
          onChange={(e) => {
            void p.pickFile(e.target.files);
            e.target.value = "";
          }}
        />
      </div>
      {p.fileType === "txt" && (
        <div className="imp-section" data-testid="imp-text-options">
          <div className="imp-row">
            <label>
              {t.impDelimiter}{" "}
              <select className="input" data-testid="imp-delimiter" value={p.text.delimiter} onChange={(e) => setT("delimiter", e.target.value)}>
                <option value=",">{t.impDelimComma}</option>
                <option value=";">{t.impDelimSemicolon}</option>
                <option value="\t">{"Tab ( \\t )"}</option>
                <option value="|">{t.impDelimPipe}</option>
                <option value=" ">{t.impDelimSpace}</option>
                <option value="custom">{t.impDelimCustom}</option>
              </select>
            </label>
            {p.text.delimiter === "custom" && (
              <input className="input imp-narrow" value={p.text.custom_delimiter} placeholder={t.impDelimCustomPh} onChange={(e) => setT("custom_delimiter", e.target.value)} />
            )}
            <label>
              {t.impQualifier}{" "}
              <select className="input" data-testid="imp-qualifier" value={p.text.qualifier} onChange={(e) => setT("qualifier", e.target.value)}>
                <option value={'"'}>{t.impQualDouble} ( " )</option>
                <option value="'">{t.impQualSingle} ( ' )</option>
                <option value="">{t.impQualNone}</option>
              </select>
            </label>
            <label>
              {t.impEncoding}{" "}
              <select className="input" data-testid="imp-encoding" value={p.text.encoding} onChange={(e) => setT("encoding", e.target.value)}>
                {ENCODINGS.map((e) => (
                  <option key={e} value={e}>
                    {ENCODING_LABELS[e] ?? e}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <div className="imp-row">
            <span className="imp-label">{t.impRowDelimiter}</span>
            {(
              [
                ["auto", t.impRowDelimAuto],
                ["crlf", "CRLF (\\r\\n)"],
                ["lf", "LF (\\n)"],
                ["cr", "CR (\\r)"],
                ["custom", t.impDelimCustom],
              ] as const
            ).map(([v, label]) => (
              <button key={v} className={`btn ${p.text.row_delimiter === v ? "btn-primary" : "btn-default"}`} onClick={() => setT("row_delimiter", v)}>
                {label}
              </button>
            ))}
            {p.text.row_delimiter === "custom" && (
              <input className="input imp-narrow" value={p.text.custom_row_delimiter} placeholder={t.impRowDelimCustomPh} onChange={(e) => setT("custom_row_delimiter", e.target.value)} />
            )}
          </div>
          <div className="imp-row">
            <label>
              {t.impHeaderRow}{" "}
              <input className="input imp-narrow" data-testid="imp-header-row" value={p.text.header_row} onChange={(e) => setT("header_row", toInt(e.target.value, 0))} />
            </label>
            <label>
              {t.impFirstDataRow}{" "}
              <input className="input imp-narrow" data-testid="imp-first-row" value={p.text.first_data_row} onChange={(e) => setT("first_data_row", toInt(e.target.value, 1))} />
            </label>
            <label>
              {t.impNullValue}{" "}
              <input className="input" data-testid="imp-null" value={p.text.null_value} placeholder={t.impNullValuePh} onChange={(e) => setT("null_value", e.target.value)} />
            </label>
          </div>
          {dateBlock(p.text, (k, v) => setT(k, v as never))}
        </div>
      )}
      {p.fileType === "json" && (
        <div className="imp-section imp-note">
          <div>{t.impJsonFormats}</div>
          <div>• {t.impJsonArrayOfObjects}</div>
          <pre>{'[{"id": 1, "name": "A"}, {"id": 2, "name": "B"}]'}</pre>
          <div>• {t.impJsonObjectWithArray}</div>
          <pre>{'{"data": [{"id": 1, "name": "A"}, {"id": 2, "name": "B"}]}'}</pre>
          <div className="imp-hint">{t.impJsonHint}</div>
        </div>
      )}
      {p.fileType === "xml" && (
        <div className="imp-section">
          <label>
            {t.impXmlRecordElement}{" "}
            <input className="input" data-testid="imp-record-element" value={p.recordElement} placeholder="row" onChange={(e) => p.setRecordElement(e.target.value)} />
          </label>
          <div className="imp-hint">{t.impXmlRecordHint}</div>
          <div className="imp-note">
            {t.impXmlExample1}
            <code>{"<row><id>1</id></row>"}</code>
            {t.impXmlExample2}
            <code>@naziv</code>.
          </div>
        </div>
      )}
      {p.fileType === "xlsx" && (
        <div className="imp-section">
          <div className="imp-row">
            <label>
              {t.impSheet}{" "}
              <select className="input" data-testid="imp-sheet" value={p.sheetOpts.sheet} onChange={(e) => setS("sheet", e.target.value)}>
                {p.sheets.length === 0 ? (
                  <option value="">{t.impSelectFile}</option>
                ) : (
                  p.sheets.map((s) => (
                    <option key={s} value={s}>
                      {s}
                    </option>
                  ))
                )}
              </select>
            </label>
            <label>
              {t.impHeaderRow} <input className="input imp-narrow" value={p.sheetOpts.header_row} onChange={(e) => setS("header_row", toInt(e.target.value, 0))} />
            </label>
            <label>
              {t.impFirstDataRow} <input className="input imp-narrow" value={p.sheetOpts.first_data_row} onChange={(e) => setS("first_data_row", toInt(e.target.value, 1))} />
            </label>
          </div>
          {dateBlock(p.sheetOpts, (k, v) => setS(k, v as never))}
        </div>
      )}
    </div>
  );
}

function PreviewStep({ t, loading, error, preview }: { t: Texts; loading: boolean; error: string; preview: Preview | null }) {
  if (loading) return <div className="imp-line">{t.impAnalyzing}</div>;
  if (error)
    return (
      <div className="imp-error-box" data-testid="imp-preview-error">
        {error}
      </div>
    );
  if (!preview) return null;
  return (
    <div data-testid="imp-preview-step">
      <div className="imp-line" data-testid="imp-found">
        {t.impFound} <b>{preview.headers.length}</b> {t.impColumnsWord}, ~<b>{preview.total_rows}</b> {t.impRowsWord} {t.impShowingFirst.replace("{n}", String(preview.rows.length))}
      </div>
      <div className="imp-table-wrap" style={{ maxHeight: 340 }}>
        <table className="imp-table" data-testid="imp-preview-table">
          <thead>
            <tr>
              <th>#</th>
              {preview.headers.map((h, i) => (
                <th key={i}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {preview.rows.map((r, i) => (
              <tr key={i}>
                <td className="imp-muted">{i + 1}</td>
                {preview.headers.map((_, j) => (
                  <td key={j}>{r[j] === null || r[j] === undefined ? <i className="imp-muted">NULL</i> : r[j]}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function MappingTable(p: { t: Texts; headers: string[]; mapping: MappingEntry[]; setMapping(f: (m: MappingEntry[]) => MappingEntry[]): void; targetColumns: string[] }) {
  const { t } = p;
  const set = (i: number, change: Partial<MappingEntry>) => p.setMapping((m) => m.map((e, k) => (k === i ? { ...e, ...change } : e)));
  return (
    <div className="imp-section">
      <div className="imp-label">{t.impColumnMapping.replace("{n}", String(p.mapping.filter((m) => m.source_index !== null).length))}</div>
      <div className="imp-table-wrap" style={{ maxHeight: 220 }}>
        <table className="imp-table" data-testid="imp-mapping">
          <thead>
            <tr>
              <th>{t.impSourceColumn}</th>
              <th>{t.impTargetName}</th>
              <th>{t.impImportCol}</th>
            </tr>
          </thead>
          <tbody>
            {p.headers.map((h, i) => {
              const m = p.mapping[i] ?? { source_index: null, target_name: "" };
              const off = m.source_index === null;
              return (
                <tr key={i} data-testid="imp-map-row">
                  <td className="imp-accent imp-mono">{h}</td>
                  <td style={{ opacity: off ? 0.4 : 1 }}>
                    {p.targetColumns.length > 0 ? (
                      <select className="input" data-testid="imp-map-target" value={m.target_name} disabled={off} onChange={(e) => set(i, { target_name: e.target.value })}>
                        <option value="">{t.impSkipCol}</option>
                        {p.targetColumns.map((c) => (
                          <option key={c} value={c}>
                            {c}
                          </option>
                        ))}
                      </select>
                    ) : (
                      <input className="input" data-testid="imp-map-target" value={m.target_name} disabled={off} onChange={(e) => set(i, { target_name: e.target.value })} />
                    )}
                  </td>
                  <td>
                    <input type="checkbox" data-testid="imp-map-use" checked={!off} onChange={(e) => set(i, { source_index: e.target.checked ? i : null })} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}

interface FieldEditorProps {
  t: Texts;
  engine: string;
  headers: string[];
  fields: NewField[];
  setFields(f: (fs: NewField[]) => NewField[]): void;
  update(id: string, change: (f: NewField) => NewField): void;
  typeList: string[];
  activeCount: number;
}


function FieldEditor(p: FieldEditorProps) {
  const { t } = p;
  const heads = [t.impImportCol, t.impSource, t.impFieldName, t.impType, t.impLength, t.impDecimals, "PK", "AI", "NULL", t.impUnique, t.impDefault, ""];
  return (
    <div className="imp-section">
      <div className="imp-label">{t.impNewFields.replace("{n}", String(p.activeCount))}</div>
      <datalist id="imp-type-list">
        {p.typeList.map((ty) => (
          <option key={ty} value={ty} />
        ))}
      </datalist>
      <div className="imp-table-wrap" style={{ maxHeight: 300 }}>
        <table className="imp-table imp-fields" data-testid="imp-fields">
          <thead>
            <tr>
              {heads.map((h, i) => (
                <th key={i}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {p.fields.map((f, row) => {
              const active = isActive(f);
              const manual = f.source_index === null;
              const gates = fieldGates(f, p.engine);
              const type = parseColumnType(f.col_type);
              const noLength = TYPES_WITHOUT_LENGTH.has(type.base);
              const withDecimals = TYPES_WITH_DECIMALS.has(type.base);
              const setType = (base: string, length: string, decimals: string) => p.update(f.id, (x) => ({ ...x, col_type: composeColumnType(base, length, decimals) }));
              return (
                <tr key={f.id} data-testid="imp-field" style={{ opacity: active ? 1 : 0.35 }}>
                  <td>
                    <input
                      type="checkbox"
                      data-testid="imp-field-include"
                      checked={active}
                      disabled={manual}
                      title={manual ? t.impManualFieldTitle : t.impImportColTitle}
                      onChange={(e) => p.update(f.id, (x) => ({ ...x, include: e.target.checked }))}
                    />
                  </td>
                  <td>
                    <select
                      className="input"
                      value={manual ? "" : String(f.source_index)}
                      onChange={(e) =>
                        p.update(f.id, (x) => (e.target.value === "" ? { ...x, source_index: null } : { ...x, source_index: Number(e.target.value), include: true }))
                      }
                    >
                      <option value="">{t.impEmptySource}</option>
                      {p.headers.map((h, i) => (
                        <option key={i} value={String(i)}>
                          {h}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <input className="input" data-testid="imp-field-name" value={f.name} placeholder={`col${row + 1}`} disabled={!active} onChange={(e) => p.update(f.id, (x) => ({ ...x, name: e.target.value }))} />
                  </td>
                  <td>
                    <input
                      className="input"
                      data-testid="imp-field-type"
                      list="imp-type-list"
                      value={type.base}
                      disabled={!active}
                      onChange={(e) => setType(e.target.value.toUpperCase(), type.length, type.decimals)}
                    />
                  </td>
                  <td>
                    <input
                      className="input"
                      data-testid="imp-field-length"
                      value={noLength ? "" : type.length}
                      placeholder={noLength ? "—" : ""}
                      disabled={!active || noLength}
                      onChange={(e) => setType(type.base, e.target.value.replace(/\D/g, ""), type.decimals)}
                    />
                  </td>
                  <td>
                    <input
                      className="input"
                      value={withDecimals ? type.decimals : ""}
                      disabled={!active || !withDecimals}
                      onChange={(e) => setType(type.base, type.length, e.target.value.replace(/\D/g, ""))}
                    />
                  </td>
                  <td>
                    <input type="checkbox" data-testid="imp-field-pk" checked={f.primary_key} disabled={!active} onChange={(e) => p.update(f.id, (x) => setPrimaryKey(x, e.target.checked))} />
                  </td>
                  <td>
                    <input
                      type="checkbox"
                      data-testid="imp-field-ai"
                      checked={f.auto_increment}
                      disabled={!active || !gates.autoIncrement}
                      onChange={(e) => p.update(f.id, (x) => ({ ...x, auto_increment: e.target.checked }))}
                    />
                  </td>
                  <td>
                    <input type="checkbox" checked={f.nullable} disabled={!active || !gates.nullableAndUnique} onChange={(e) => p.update(f.id, (x) => ({ ...x, nullable: e.target.checked }))} />
                  </td>
                  <td>
                    <input type="checkbox" checked={f.unique} disabled={!active || !gates.nullableAndUnique} onChange={(e) => p.update(f.id, (x) => ({ ...x, unique: e.target.checked }))} />
                  </td>
                  <td>
                    <input
                      className="input imp-mono"
                      value={f.default_value}
                      placeholder="NULL"
                      disabled={!active || !gates.defaultValue}
                      onChange={(e) => p.update(f.id, (x) => ({ ...x, default_value: e.target.value }))}
                    />
                  </td>
                  <td>
                    <button className="btn btn-default imp-x" title={t.impRemoveField} onClick={() => p.setFields((fs) => fs.filter((x) => x.id !== f.id))}>
                      ✕
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <button className="btn btn-default" data-testid="imp-add-field" onClick={() => p.setFields((fs) => [...fs, manualField(p.engine, () => crypto.randomUUID())])}>
        + {t.impAddField}
      </button>
    </div>
  );
}

function ResultBox({ t, result }: { t: Texts; result: ImportResult }) {
  const failed = result.errors.length > 0;
  return (
    <div className={`imp-result ${failed ? "failed" : "ok"}`} data-testid="imp-result">
      <div>
        {failed ? "⚠" : "✓"} {failed ? t.impDoneErrors : t.impDoneOk}
      </div>
      <div data-testid="imp-result-counts">
        {t.impInserted} <b>{result.inserted}</b> {t.impRowsWord}
        {result.skipped > 0 ? `, ${t.impSkipped} ${result.skipped}` : ""}
      </div>
      {failed && (
        <>
          <div>
            {t.impErrorsCount} ({result.errors.length}):
          </div>
          <div className="imp-errors" data-testid="imp-result-errors">
            {result.errors.map((e, i) => (
              <div key={i}>{e}</div>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
