// Screen rules of the XML/JSON to database dialog: the proposed database
// name, when Analyse may run, the preview's summary, and the per-table run
// list built from progress events and the import's answer.
import type { Xml2DbAnalysis, Xml2DbOptions, Xml2DbProgress, Xml2DbTableResult } from "../api/xml2db";
import type { Texts } from "../texts";

export const DEFAULT_OPTIONS: Xml2DbOptions = { relations: true, drop_existing: true, create_database: true, table_prefix: "", batch_size: 500 };

export function databaseNameOf(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? "";
  return file
    .replace(/\.(xml|json|jsonl|ndjson)$/i, "")
    .replace(/[^A-Za-z0-9_]/g, "_")
    .toLowerCase();
}

export const isXmlFile = (path: string) => /\.xml$/i.test(path);

export function canAnalyze(a: { path: string; connId: string | null; database: string; sqlite: boolean; busy: boolean }): boolean {
  return !!a.path && !!a.connId && (a.sqlite || a.database.trim() !== "") && !a.busy;
}

export function summary(path: string, a: Xml2DbAnalysis, t: Texts, group: (n: number) => string): string {
  const xml = isXmlFile(path);
  const root = xml ? `${t.xml2dbRootElement} <${a.root}>` : `${t.xml2dbRootNode} ${a.root}`;
  return `${root} · ${group(a.elements_scanned)} ${xml ? t.xml2dbElementsScanned : t.xml2dbNodesScanned} · ${a.tables.length} ${t.tablesWord}`;
}

export const CODE_TEXTS: Record<string, keyof Texts> = {
  waiting: "waiting",
  analyzing: "xml2dbAnalyzing",
  checkingDatabase: "xml2dbCheckingDb",
  creatingTable: "xml2dbCreatingTable",
  addingRelations: "xml2dbAddingRelations",
  fkError: "xml2dbFkError",
};
export const codeText = (code: string | null | undefined, t: Texts) => (code && CODE_TEXTS[code] ? t[CODE_TEXTS[code]] : "");

export interface Entry {
  status: string;
  rows_done: number;
  rows_total: number;
  code: string;
}

export function startProgress(a: Xml2DbAnalysis): Record<string, Entry> {
  return Object.fromEntries(a.tables.map((tb) => [tb.name, { status: "waiting", rows_done: 0, rows_total: tb.est_rows, code: "waiting" }]));
}

export function applyProgress(map: Record<string, Entry>, e: Xml2DbProgress): Record<string, Entry> {
  if (!e.table) return map;
  return { ...map, [e.table]: { status: e.status, rows_done: e.rows_done, rows_total: e.rows_total, code: e.code } };
}

export function statusLine(busy: boolean, lastCode: string | null, results: Xml2DbTableResult[] | null, t: Texts): string {
  if (busy) return `⟳ ${codeText(lastCode, t) || t.xml2dbWorking}`;
  if (!results) return "";
  return results.some((r) => r.error) ? `⚠ ${t.finishedWithErrors}` : `✓ ${t.done}`;
}

export interface RunRow {
  icon: string;
  right: string;
  error: boolean;
  bar: number | null;
}

export function runRow(name: string, entry: Entry | undefined, results: Xml2DbTableResult[] | null, t: Texts, group: (n: number) => string): RunRow {
  const e = entry ?? { status: "waiting", rows_done: 0, rows_total: 0, code: "waiting" };
  const result = results?.find((r) => r.table === name);
  const icon = result?.error ? "✗" : result || e.status === "done" ? "✓" : e.status === "copying" ? "⟳" : e.status === "schema" ? "⚙" : "·";
  if (result?.error) return { icon, right: result.error, error: true, bar: null };
  if (result) return { icon, right: `${group(result.rows_inserted)} ${t.rowsWord}`, error: false, bar: null };
  if (e.status === "copying")
    return {
      icon,
      right: `${group(e.rows_done)}/${group(e.rows_total)} ${t.rowsWord}`,
      error: false,
      bar: e.rows_total > 0 ? Math.min(100, Math.round((e.rows_done / e.rows_total) * 100)) : 0,
    };
  if (e.status === "done") return { icon, right: `${group(e.rows_done)} ${t.rowsWord}`, error: false, bar: null };
  return { icon, right: codeText(e.code, t), error: false, bar: null };
}

export const totalInserted = (results: Xml2DbTableResult[]) => results.reduce((s, r) => s + r.rows_inserted, 0);
