// Writes a table, the grid's current view or a query result to a file:
// format and its options, the proposed path, and the rows written.
import { useEffect, useState } from "react";
import { useEscapeClose } from "../shell/useEscapeClose";
import { getDownloadsDir, runExport } from "../api/export";
import { Icon } from "../shell/Icon";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import * as r from "./rules";
import "../runsql/runsql.css";
import "./exportdialog.css";
import { formatNumber } from "../texts/format";
import { serverErrorText } from "../shell/errorText";
import { ToggleButtons } from "../shell/ToggleButtons";
import { useLatest } from "../shell/hooks/useLatest";
import "./exportdialog.css";
import "../runsql/runsql.css";

export interface ExportDialogProps {
  connectionId: string;
  database?: string;
  table?: string;
  source?: r.ExportSource;
  onClose(): void;
}

const group = (n: number) => formatNumber(n);

export function ExportDialog(p: ExportDialogProps) {
  const t = useTexts();
  const database = p.database ?? "";
  const table = p.table ?? "";
  const source: r.ExportSource = p.source ?? { kind: "table" };
  const conn = useAppStore((s) => s.connections.find((c) => c.id === p.connectionId));
  const [s, setS] = useState<r.ExportState>(() => r.initialState(source, table));
  const [status, setStatus] = useState<"idle" | "loading" | "done" | "error">("idle");
  const [message, setMessage] = useState("");
  const [warnings, setWarnings] = useState<string[]>([]);
  useEscapeClose(status !== "loading", p.onClose);
  const nameBase = source.kind === "query" ? "query" : table;

  // The path is proposed once per name base; the source, a new object each render, is read through a ref.
  const naming = useLatest({ source, table });
  useEffect(() => {
    const { source, table } = naming.current;
    getDownloadsDir()
      .then((dir) => setS((x) => ({ ...x, path: r.proposedPath(dir, source, table, x.format, new Date()) })))
      .catch((e) => console.error("get_downloads_dir", e));
  }, [nameBase, naming]);

  const set = (patch: Partial<r.ExportState>) => setS((x) => ({ ...x, ...patch }));

  const run = async () => {
    const call = r.exportCall(source, s, conn, database, table);
    if ("error" in call) {
      setStatus("error");
      setMessage(t.exConnNotFound);
      return;
    }
    setStatus("loading");
    setWarnings([]);
    try {
      const done = r.exportOutcome(await runExport(call.cmd, call.args));
      setStatus("done");
      setMessage(done.rows !== null ? `${s.path} — ${fill(t.exRowsWritten, { n: group(done.rows) })}` : s.path);
      setWarnings(done.warnings);
    } catch (e) {
      setStatus("error");
      setMessage(serverErrorText(e));
    }
  };

  const view = source.kind === "tableView" ? source : null;
  const hiddenCols = view ? view.allColumns.length - view.visibleColumns.length : 0;
  const textual = s.format === "csv" || s.format === "txt";
  const rows = r.knownRowCount(source, s);
  const btnGroup = <T extends string>(value: T, choices: Array<[T, string]>, onPick: (v: T) => void, testid: string) => (
    <div className="ex-btns">
      <ToggleButtons value={value} choices={choices} onPick={onPick} testid={testid} />
    </div>
  );
  const encodings = s.format === "json" || s.format === "xml" ? r.EXPORT_ENCODINGS.slice(0, 3) : r.EXPORT_ENCODINGS;
  const encodingSelect = (
    <label className="ex-field">
      {t.expEncoding}
      <select className="input" data-testid="ex-encoding" value={s.encoding} onChange={(e) => set({ encoding: e.target.value })}>
        {encodings.map(([v, label]) => (
          <option key={v} value={v}>
            {r.encodingLabel(t, label)}
          </option>
        ))}
      </select>
    </label>
  );
  const sortCol = source.kind === "query" && source.sort ? source.result.columns[source.sort.column] : null;

  return (
    <div className="modal-backdrop" style={{ zIndex: 1000 }} onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="modal-box ex-box" data-testid="export-dialog">
        <div className="modal-head">
          <span>
            <Icon name="upload" /> {source.kind === "query" ? t.exportResultsTitle : source.kind === "tableView" ? t.exViewTitle : t.exTitle}
            {source.kind !== "query" && <span className="ex-accent"> {table}</span>}
          </span>
        </div>
        <div className="modal-body">
          <div className="tool-muted ex-sub">
            {source.kind === "query" ? (
              `${source.sql.slice(0, 90)}${source.sql.length > 90 ? "…" : ""}`
            ) : (
              <>
                {t.exDatabase} <b>{database}</b>
              </>
            )}
          </div>
          <div className="ex-field">
            {t.exportFormat}
            <div className="ex-btns">
              <ToggleButtons value={s.format} choices={r.EXPORT_FORMATS.map((f) => [f, f.toUpperCase()] as const)} onPick={(f) => setS((x) => r.changeFormat(x, f))} testid="ex-format" />
            </div>
          </div>
          {view && (
            <div className="ex-section" data-testid="ex-scope">
              <div className="ex-section-head">{t.exScope}</div>
              <div>
                {t.exFilterLbl} {view.filterLabel || t.exNone}
              </div>
              <div>
                {t.exSortLbl} {view.sort ? `${view.sort.column}${view.sort.desc ? " ▼ DESC" : " ▲ ASC"}` : t.exNone}
              </div>
              <label className="ex-check">
                <input type="radio" data-testid="ex-scope-filtered" checked={s.scope === "filtered"} onChange={() => set({ scope: "filtered" })} />
                {fill(view.filterLabel ? t.exScopeFiltered : t.exScopeAll, { n: group(view.rowsTotal) })}
              </label>
              {(view.selectedRows?.length ?? 0) > 0 && (
                <label className="ex-check">
                  <input type="radio" data-testid="ex-scope-selected" checked={s.scope === "selected"} onChange={() => set({ scope: "selected" })} />
                  {fill(t.exScopeSelected, { n: group(view.selectedRows!.length) })}
                </label>
              )}
              {hiddenCols > 0 && (
                <label className="ex-check">
                  <input type="checkbox" data-testid="ex-only-visible" checked={s.onlyVisible} onChange={(e) => set({ onlyVisible: e.target.checked })} />
                  {fill(t.exOnlyVisibleCols, { shown: group(view.visibleColumns.length), total: group(view.allColumns.length) })}
                </label>
              )}
            </div>
          )}
          {textual && (
            <div className="ex-section">
              <div className="ex-section-head">{t.exTextOptions}</div>
              <div className="ex-field">
                {t.exFieldDelim}
                <div className="ex-row">
                  {btnGroup<r.FieldDelim>(
                    s.delim,
                    [
                      [",", t.exComma],
                      [";", t.exSemicolon],
                      ["tab", "⇥ Tab"],
                      ["|", t.exPipe],
                      ["custom", t.exCustom],
                    ],
                    (v) => set({ delim: v }),
                    "ex-delim",
                  )}
                  {s.delim === "custom" && <input className="input ex-small" placeholder={t.exCustomPh} value={s.customDelim} onChange={(e) => set({ customDelim: e.target.value })} />}
                </div>
              </div>
              <div className="ex-field">
                {t.exRowDelim}
                <div className="ex-row">
                  {btnGroup<r.RowDelim>(
                    s.rowDelim,
                    [
                      ["crlf", "CRLF (Windows)"],
                      ["lf", "LF (Unix/Mac)"],
                      ["cr", t.exOldMac],
                      ["custom", t.exCustom],
                    ],
                    (v) => set({ rowDelim: v }),
                    "ex-rowdelim",
                  )}
                  {s.rowDelim === "custom" && (
                    <input className="input ex-small" placeholder={t.exRowDelimCustomPh} value={s.customRowDelim} onChange={(e) => set({ customRowDelim: e.target.value })} />
                  )}
                </div>
              </div>
              <div className="ex-field">
                {t.exQuoteChar}
                {btnGroup<string>(
                  s.quoteChar,
                  [
                    ['"', t.exDoubleQuote],
                    ["'", t.exSingleQuote],
                    ["", t.exNoQuotes],
                  ],
                  (v) => set({ quoteChar: v }),
                  "ex-quote",
                )}
              </div>
              <label className="ex-check">
                <input type="checkbox" data-testid="ex-headers" checked={s.includeHeaders} onChange={(e) => set({ includeHeaders: e.target.checked })} />
                {t.exIncludeHeaders}
              </label>
              <label className="ex-field">
                {t.exNullValue}
                <input className="input ex-small" data-testid="ex-null" placeholder={t.exEmpty} value={s.nullValue} onChange={(e) => set({ nullValue: e.target.value })} />
              </label>
              {encodingSelect}
            </div>
          )}
          {(s.format === "json" || s.format === "xml") && encodingSelect}
          {s.format === "sql" && (
            <div className="ex-section">
              <div className="ex-section-head">{t.exSqlOptions}</div>
              {source.kind === "table" ? (
                <label className="ex-check">
                  <input type="checkbox" data-testid="ex-include-data" checked={s.includeData} onChange={(e) => set({ includeData: e.target.checked })} />
                  {t.exIncludeData} <span className="tool-muted">{s.includeData ? t.exWithData : t.exStructOnly}</span>
                </label>
              ) : (
                <>
                  <label className="ex-field">
                    {t.exTargetTable}
                    <input className="input" data-testid="ex-sql-table" value={s.sqlTable} onChange={(e) => set({ sqlTable: e.target.value })} />
                  </label>
                  {view && s.scope === "filtered" && (
                    <label className="ex-check">
                      <input type="checkbox" data-testid="ex-include-ddl" checked={s.includeDdl} onChange={(e) => set({ includeDdl: e.target.checked })} />
                      {t.exIncludeDdl} {s.includeDdl && <span className="tool-muted">{t.exViewSqlNote}</span>}
                    </label>
                  )}
                </>
              )}
            </div>
          )}
          <label className="ex-field">
            {t.exPath}
            <input className="input tool-mono" data-testid="ex-path" value={s.path} onChange={(e) => set({ path: e.target.value })} />
          </label>
          {source.kind === "query" && (
            <div className="tool-muted">
              {t.sqlRowsWord}: {group(source.result.rows_total)} · {t.sqlColsWord}: {source.result.columns.length}
              {sortCol !== null && sortCol !== undefined && ` · ${t.exSortLbl}: ${sortCol} ${source.sort!.desc ? "▼" : "▲"}`}
            </div>
          )}
          {(status === "done" || status === "error") && (
            <div className={`ex-status ${status}`} data-testid="ex-status">
              {status === "done" ? "✓ " : "✗ "}
              {message}
            </div>
          )}
          {status === "done" && warnings.length > 0 && (
            <div className="ex-warnings" data-testid="ex-warnings">
              <div>⚠ {t.exExportedWithWarning}</div>
              {warnings.map((w) => (
                <div key={w} data-testid="ex-warning">
                  {w}
                </div>
              ))}
            </div>
          )}
        </div>
        <div className="modal-foot ex-foot">
          <span className="tool-muted ex-foot-info">
            {textual
              ? `${r.delimLabel(s)} · ${s.rowDelim.toUpperCase()} · ${r.encodingLabel(t, r.EXPORT_ENCODINGS.find(([v]) => v === s.encoding)?.[1] ?? s.encoding)}`
              : s.format === "sql" && source.kind === "table"
                ? s.includeData
                  ? t.exDdlData
                  : t.structureOnlyLabel
                : rows !== null
                  ? `${t.sqlRowsWord}: ${group(rows)}`
                  : ""}
          </span>
          <button className="btn btn-default" onClick={p.onClose}>
            {t.cancel}
          </button>
          <button className="btn btn-primary" data-testid="ex-export" disabled={status === "loading" || !s.path} onClick={() => void run()}>
            {status === "loading" ? (
              <>
                <span className="spinner" /> {t.exExporting}
              </>
            ) : (
              t.exportBtn
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
