// What the import wizard's steps share: the spreadsheet options, the lists
// their selectors offer, the texts of a failure, and the wizard's state with
// the one reducer that changes it.
import type { ImportResult, Preview } from "../api/importer";
import { fill, type Texts } from "../texts";
import { DEFAULT_TEXT_OPTIONS, ImportParseError, type DateOrder, type TextImportOptions } from "./parse";
import { fileTypeOf, initialMapping, isActive, setPrimaryKey, tableNameFromFile, type FileType, type MappingEntry, type NewField, type NormalizeFormat } from "./rules";
import { ownErrorText, serverErrorText } from "../shell/errorText";
import { formatNumber } from "../texts/format";
import type { Language } from "../texts";

export interface SpreadsheetOptions {
  sheet: string;
  header_row: number;
  first_data_row: number;
  decimal_sep: "." | ",";
  date_order: DateOrder;
  date_delim: string;
  time_delim: string;
}

export const PREVIEW_ROWS = 50;
// The rows a text file's column types are guessed from before the import:
// read at once, while the whole file is read only by the import itself.
export const GUESS_ROWS = 20000;
export const DATE_ORDERS: [DateOrder, string][] = [
  ["dmy", "D/M/Y"],
  ["mdy", "M/D/Y"],
  ["ymd", "Y/M/D"],
  ["ydm", "Y/D/M"],
  ["dym", "D/Y/M"],
  ["myd", "M/Y/D"],
];
export const ENCODING_LABELS: Record<string, string> = { "ISO-8859-1": "ISO-8859-1 (Latin-1)", "ISO-8859-2": "ISO-8859-2 (Latin-2)" };
export const ACCEPT: Record<FileType, string> = { txt: ".txt,.csv,.tsv", json: ".json", xml: ".xml", xlsx: ".xlsx,.xls" };

export const errorText = (t: Texts, e: unknown): string => {
  if (e instanceof ImportParseError) {
    const base = t[e.key as keyof Texts] ?? e.key;
    if (e.key === "impErrXmlElement") return fill(base, { tag: e.detail });
    if (Object.keys(e.params).length > 0) return fill(base, e.params);
    return e.detail ? `${base}: ${e.detail}` : base;
  }
  return serverErrorText(e);
};

// The back end names a failed row "Red N: ..." in every language; the
// wizard writes that prefix in its own.
export function resultErrorText(t: Texts, e: string, lang?: Language): string {
  const m = /^Red (\d+): /.exec(e);
  if (!m) return ownErrorText(t, e, lang);
  return `${fill(t.impRowError, { n: formatNumber(Number(m[1]), undefined, lang) })} ${ownErrorText(t, e.slice(m[0].length), lang)}`;
}

// The outcome in a few lines, for a window the wizard has left.
export function resultSummary(t: Texts, r: ImportResult, cancelled: boolean, lang?: Language): string {
  const lines: string[] = [];
  if (cancelled) lines.push(t.impCancelled);
  lines.push(`${t.impInserted} ${formatNumber(r.inserted, undefined, lang)} ${t.rowsWord}${r.skipped > 0 ? `, ${t.impSkipped} ${formatNumber(r.skipped, undefined, lang)}` : ""}`);
  for (const e of r.errors) lines.push(resultErrorText(t, e, lang));
  for (const w of r.warnings ?? []) lines.push(w);
  return lines.join("\n");
}

export const toInt = (s: string, min: number) => {
  const n = Number.parseInt(s, 10);
  return Number.isFinite(n) ? Math.max(min, n) : min;
};

// The wizard's whole state, changed only through `importReducer`.
export type DuplicateMode = "insert" | "skip" | "replace";
export type TargetMode = "new" | "existing";

export interface ImportState {
  connId: string;
  database: string;
  dbError: string;
  version: string;
  step: number;
  fileType: FileType;
  fileName: string;
  // The chosen file, read when it is needed (a text file in pieces).
  file: Blob | null;
  fileBytes: number[] | null;
  sheets: string[];
  text: TextImportOptions;
  sheetOpts: SpreadsheetOptions;
  recordElement: string;
  preview: Preview | null;
  // The rows the column types were guessed from; `whole` when that was the file.
  guessedFrom: { rows: number; whole: boolean } | null;
  loading: boolean;
  previewError: string;
  targetMode: TargetMode;
  targetTable: string;
  tables: string[];
  tablesLoading: boolean;
  tablesError: string;
  targetColumns: string[];
  targetTypes: Record<string, string>;
  mapping: MappingEntry[];
  fields: NewField[];
  onDuplicate: DuplicateMode;
  importing: boolean;
  // Cancel was asked for the running import; `cancelled`: the result is of one.
  cancelling: boolean;
  cancelled: boolean;
  // Bytes of the file read by the import so far, of `total`.
  progress: { read: number; total: number } | null;
  result: ImportResult | null;
}

export interface ImportStart {
  connectionId: string;
  database: string;
  initialTable?: string;
  initialMode?: TargetMode;
}

export function initialImportState(p: ImportStart): ImportState {
  return {
    connId: p.connectionId,
    database: p.database,
    dbError: "",
    version: "",
    step: 1,
    fileType: "txt",
    fileName: "",
    file: null,
    fileBytes: null,
    sheets: [],
    text: DEFAULT_TEXT_OPTIONS,
    sheetOpts: { sheet: "", header_row: 1, first_data_row: 2, decimal_sep: ".", date_order: "dmy", date_delim: ".", time_delim: ":" },
    recordElement: "row",
    preview: null,
    guessedFrom: null,
    loading: false,
    previewError: "",
    targetMode: p.initialMode ?? "new",
    targetTable: p.initialTable ?? "",
    tables: [],
    tablesLoading: false,
    tablesError: "",
    targetColumns: [],
    targetTypes: {},
    mapping: [],
    fields: [],
    onDuplicate: "skip",
    importing: false,
    cancelling: false,
    cancelled: false,
    progress: null,
    result: null,
  };
}

export type ImportAction =
  | { type: "connPicked"; id: string }
  | { type: "databasePicked"; database: string }
  | { type: "databasesListed"; list: string[] }
  | { type: "databasesFailed"; message: string }
  | { type: "versionRead"; version: string }
  | { type: "fileTypePicked"; fileType: FileType }
  | { type: "fileOpened"; name: string }
  | { type: "fileRead"; file: Blob | null; bytes: number[] | null }
  | { type: "sheetsListed"; names: string[] }
  | { type: "sheetsFailed"; message: string }
  | { type: "textOptions"; change: Partial<TextImportOptions> }
  | { type: "sheetOptions"; change: Partial<SpreadsheetOptions> }
  | { type: "recordElement"; name: string }
  | { type: "previewStarted" }
  | { type: "previewSkipped" }
  | { type: "previewRead"; preview: Preview; fields: NewField[]; guessedFrom: { rows: number; whole: boolean } }
  | { type: "previewFailed"; message: string }
  | { type: "back" }
  | { type: "next" }
  | { type: "targetMode"; mode: TargetMode }
  | { type: "targetTable"; name: string }
  | { type: "tablesLoading" }
  | { type: "tablesListed"; list: string[] }
  | { type: "tablesFailed"; message: string }
  | { type: "targetColumnsRead"; columns: { name: string; col_type: string }[] }
  | { type: "mappingEdited"; index: number; change: Partial<MappingEntry> }
  | { type: "fieldEdited"; id: string; change: Partial<NewField> }
  | { type: "fieldPrimaryKey"; id: string; on: boolean }
  | { type: "fieldAdded"; field: NewField }
  | { type: "fieldRemoved"; id: string }
  | { type: "duplicates"; mode: DuplicateMode }
  | { type: "importStarted" }
  | { type: "importProgress"; read: number; total: number }
  | { type: "importCancelling" }
  | { type: "importFinished"; result: ImportResult; cancelled?: boolean };

// What was read from the old database's tables is no longer true after a move.
function movedTo(s: ImportState, connId: string, database: string): ImportState {
  if (connId === s.connId && database === s.database) return s;
  return {
    ...s,
    connId,
    database,
    tables: [],
    targetColumns: [],
    targetTypes: {},
    tablesError: "",
    targetTable: s.targetMode === "existing" ? "" : s.targetTable,
  };
}

const editField = (s: ImportState, id: string, change: (f: NewField) => NewField): ImportState => ({
  ...s,
  fields: s.fields.map((f) => (f.id === id ? change(f) : f)),
});

export function importReducer(s: ImportState, a: ImportAction): ImportState {
  switch (a.type) {
    case "connPicked":
      return movedTo(s, a.id, s.database);
    case "databasePicked":
      return movedTo(s, s.connId, a.database);
    case "databasesListed":
      return { ...movedTo(s, s.connId, a.list.includes(s.database) ? s.database : (a.list[0] ?? "")), dbError: "" };
    case "databasesFailed":
      return { ...movedTo(s, s.connId, ""), dbError: a.message };
    case "versionRead":
      return { ...s, version: a.version };
    case "fileTypePicked":
      return { ...s, fileType: a.fileType };
    case "fileOpened":
      return { ...s, fileType: fileTypeOf(a.name), fileName: a.name, preview: null, previewError: "", step: 1 };
    case "fileRead":
      return { ...s, file: a.file, fileBytes: a.bytes };
    case "sheetsListed":
      return { ...s, sheets: a.names, sheetOpts: { ...s.sheetOpts, sheet: a.names[0] ?? "" } };
    case "sheetsFailed":
      return { ...s, sheets: [], previewError: a.message };
    case "textOptions":
      return { ...s, text: { ...s.text, ...a.change } };
    case "sheetOptions":
      return { ...s, sheetOpts: { ...s.sheetOpts, ...a.change } };
    case "recordElement":
      return { ...s, recordElement: a.name };
    case "previewStarted":
      return { ...s, previewError: "", loading: true };
    case "previewSkipped":
      return { ...s, previewError: "", step: 2 };
    case "previewRead":
      return {
        ...s,
        preview: a.preview,
        mapping: initialMapping(a.preview.headers),
        fields: a.fields,
        guessedFrom: a.guessedFrom,
        targetTable: !s.targetTable && s.fileName ? tableNameFromFile(s.fileName) : s.targetTable,
        loading: false,
        step: 2,
      };
    case "previewFailed":
      return { ...s, preview: null, previewError: a.message, loading: false, step: 2 };
    case "back":
      return s.step > 1 && !s.result ? { ...s, step: s.step - 1 } : s;
    case "next":
      return s.step === 2 && s.preview && !s.loading ? { ...s, step: 3 } : s;
    case "targetMode":
      return { ...s, targetMode: a.mode };
    case "targetTable":
      return { ...s, targetTable: a.name };
    case "tablesLoading":
      return { ...s, tablesLoading: true };
    case "tablesListed":
      return { ...s, tables: a.list, tablesError: "", tablesLoading: false };
    case "tablesFailed":
      return { ...s, tables: [], tablesError: a.message, tablesLoading: false };
    case "targetColumnsRead":
      return {
        ...s,
        targetColumns: a.columns.map((c) => c.name),
        targetTypes: Object.fromEntries(a.columns.map((c) => [c.name, c.col_type])),
      };
    case "mappingEdited":
      return { ...s, mapping: s.mapping.map((e, k) => (k === a.index ? { ...e, ...a.change } : e)) };
    case "fieldEdited":
      return editField(s, a.id, (f) => ({ ...f, ...a.change }));
    case "fieldPrimaryKey":
      return editField(s, a.id, (f) => setPrimaryKey(f, a.on));
    case "fieldAdded":
      return { ...s, fields: [...s.fields, a.field] };
    case "fieldRemoved":
      return { ...s, fields: s.fields.filter((f) => f.id !== a.id) };
    case "duplicates":
      return { ...s, onDuplicate: a.mode };
    case "importStarted":
      return { ...s, importing: true, cancelling: false, cancelled: false, progress: null, result: null };
    case "importCancelling":
      return s.importing ? { ...s, cancelling: true } : s;
    case "importProgress":
      return { ...s, progress: { read: a.read, total: a.total } };
    case "importFinished":
      return { ...s, importing: false, cancelling: false, cancelled: !!a.cancelled, progress: null, result: a.result };
  }
}

export const hasContent = (s: ImportState) => (s.fileType === "xlsx" ? s.fileBytes !== null : s.file !== null);

// What closing the wizard would drop: a chosen file, or a step past the first.
export const hasSetup = (s: ImportState) => s.fileName !== "" || s.step > 1;

export const canImport = (s: ImportState, connected: boolean) =>
  !s.importing &&
  s.targetTable.trim() !== "" &&
  s.preview !== null &&
  connected &&
  !!s.database &&
  !(s.targetMode === "new" && s.fields.some((f) => isActive(f) && f.name.trim() === ""));

// The number format the preview's guesses and the import's values are read with.
export function formatOf(s: ImportState): NormalizeFormat {
  if (s.fileType === "xlsx") {
    const o = s.sheetOpts;
    return { decimal_sep: o.decimal_sep, date_order: o.date_order, date_delim: o.date_delim, time_delim: o.time_delim };
  }
  if (s.fileType === "txt") {
    const o = s.text;
    return { decimal_sep: o.decimal_sep, date_order: o.date_order, date_delim: o.date_delim, time_delim: o.time_delim };
  }
  return { decimal_sep: ".", date_order: "dmy", date_delim: "", time_delim: ":" };
}
