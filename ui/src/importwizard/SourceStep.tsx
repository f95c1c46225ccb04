// Step 1 of the import wizard: the target database, the file and how to read it.
import { type ReactNode, useRef } from "react";
import { useAppStore } from "../store/appStore";
import { type Texts } from "../texts";
import { ENCODINGS, type DateOrder, type TextImportOptions } from "./parse";
import { dateExample, type FileType } from "./rules";
import { DATE_ORDERS, ENCODING_LABELS, ACCEPT, hasContent, toInt, type ImportAction, type ImportState, type SpreadsheetOptions } from "./state";
import { ToggleButtons } from "../shell/ToggleButtons";
import { Icon } from "../shell/Icon";
import type { IconName } from "../shell/icons";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import "./importwizard.css";

export interface SourceProps {
  t: Texts;
  s: ImportState;
  dispatch(a: ImportAction): void;
  databases: string[];
  pickFile(files: FileList | null): Promise<void>;
}

export function SourceStep(p: SourceProps) {
  const { t } = p;
  const connections = useAppStore((s) => s.connections);
  const fileInput = useRef<HTMLInputElement>(null);
  const { s, dispatch } = p;
  const loaded = hasContent(s);
  const setT = <K extends keyof TextImportOptions>(k: K, v: TextImportOptions[K]) => dispatch({ type: "textOptions", change: { [k]: v } });
  const setS = <K extends keyof SpreadsheetOptions>(k: K, v: SpreadsheetOptions[K]) => dispatch({ type: "sheetOptions", change: { [k]: v } });
  // Format names read the same in every language.
  const marked = (icon: IconName, name: string) => (
    <>
      <Icon name={icon} /> {name}
    </>
  );
  const types: [FileType, ReactNode][] = [
    ["txt", marked("file", "TXT / CSV")],
    ["json", "{ } JSON"],
    ["xml", marked("hashtag", "XML")],
    ["xlsx", marked("table-structure", "Excel")],
  ];
  const dateBlock = (o: { decimal_sep: string; date_order: DateOrder; date_delim: string; time_delim: string }, set: (k: "decimal_sep" | "date_order" | "date_delim" | "time_delim", v: string) => void) => (
    <>
      <div className="imp-row">
        <span className="imp-label">{t.impDecimalSep}</span>
        <ToggleButtons
          value={o.decimal_sep}
          choices={[
            [".", `. ${t.impDecDot}`],
            [",", `, ${t.impDecComma}`],
          ]}
          onPick={(v) => set("decimal_sep", v)}
          testid={(v) => (v === "," ? "imp-dec-comma" : undefined)}
        />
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
            {t.connectionLabel}{" "}
            <ConnectionSelect
              className="input"
              testid="imp-conn"
              connections={connections}
              value={s.connId}
              onChange={(id) => dispatch({ type: "connPicked", id })}
              empty={{ text: t.impSelectConn }}
              withEngine
            />
          </label>
          <label>
            {t.databaseField}{" "}
            <DatabaseSelect
              className="input"
              testid="imp-db"
              databases={p.databases}
              value={s.database}
              disabled={p.databases.length === 0}
              empty={p.databases.length > 0 ? t.impSelectDb : s.dbError ? t.impDbError : t.impDbLoading}
              onChange={(database) => dispatch({ type: "databasePicked", database })}
            />
          </label>
        </div>
        {s.dbError && <div className="imp-error">{s.dbError}</div>}
      </div>
      <div className="imp-section">
        <div className="imp-label">{t.impFileType}</div>
        <div className="imp-buttons">
          <ToggleButtons value={s.fileType} choices={types} onPick={(fileType) => dispatch({ type: "fileTypePicked", fileType })} testid="imp-type" />
        </div>
      </div>
      <div className="imp-section">
        <div className="imp-label">{t.impFile}</div>
        {/* A button, so Tab reaches it and Enter or Space opens the file chooser. */}
        <button type="button" className={`imp-drop ${loaded ? "loaded" : ""}`} data-testid="imp-drop" onClick={() => fileInput.current?.click()}>
          {s.fileName ? `✓ ${s.fileName}` : t.impDropHint}
          <span className="imp-hint">{ACCEPT[s.fileType]}</span>
        </button>
        <input
          ref={fileInput}
          type="file"
          hidden
          data-testid="imp-file"
          accept={ACCEPT[s.fileType]}
          onChange={(e) => {
            void p.pickFile(e.target.files);
            e.target.value = "";
          }}
        />
      </div>
      {s.fileType === "txt" && (
        <div className="imp-section" data-testid="imp-text-options">
          <div className="imp-row">
            <label>
              {t.exFieldDelim}{" "}
              <select className="input" data-testid="imp-delimiter" value={s.text.delimiter} onChange={(e) => setT("delimiter", e.target.value)}>
                <option value=",">{t.impDelimComma}</option>
                <option value=";">{t.impDelimSemicolon}</option>
                <option value="\t">{"Tab ( \\t )"}</option>
                <option value="|">{t.impDelimPipe}</option>
                <option value=" ">{t.impDelimSpace}</option>
                <option value="custom">{t.exCustom}</option>
              </select>
            </label>
            {s.text.delimiter === "custom" && (
              <input className="input imp-narrow" value={s.text.custom_delimiter} placeholder={t.impDelimCustomPh} onChange={(e) => setT("custom_delimiter", e.target.value)} />
            )}
            <label>
              {t.impQualifier}{" "}
              <select className="input" data-testid="imp-qualifier" value={s.text.qualifier} onChange={(e) => setT("qualifier", e.target.value)}>
                <option value={'"'}>{t.impQualDouble} ( " )</option>
                <option value="'">{t.impQualSingle} ( ' )</option>
                <option value="">{t.impQualNone}</option>
              </select>
            </label>
            <label>
              {t.expEncoding}{" "}
              <select className="input" data-testid="imp-encoding" value={s.text.encoding} onChange={(e) => setT("encoding", e.target.value)}>
                {ENCODINGS.map((e) => (
                  <option key={e} value={e}>
                    {ENCODING_LABELS[e] ?? e}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <div className="imp-row">
            <span className="imp-label">{t.exRowDelim}</span>
            {(
              [
                ["auto", t.impRowDelimAuto],
                ["crlf", "CRLF (\\r\\n)"],
                ["lf", "LF (\\n)"],
                ["cr", "CR (\\r)"],
                ["custom", t.exCustom],
              ] as const
            ).map(([v, label]) => (
              <button key={v} className={`btn ${s.text.row_delimiter === v ? "btn-primary" : "btn-default"}`} onClick={() => setT("row_delimiter", v)}>
                {label}
              </button>
            ))}
            {s.text.row_delimiter === "custom" && (
              <input className="input imp-narrow" value={s.text.custom_row_delimiter} placeholder={t.impRowDelimCustomPh} onChange={(e) => setT("custom_row_delimiter", e.target.value)} />
            )}
          </div>
          <div className="imp-row">
            <label>
              {t.impHeaderRow}{" "}
              <input className="input imp-narrow" data-testid="imp-header-row" value={s.text.header_row} onChange={(e) => setT("header_row", toInt(e.target.value, 0))} />
            </label>
            <label>
              {t.impFirstDataRow}{" "}
              <input className="input imp-narrow" data-testid="imp-first-row" value={s.text.first_data_row} onChange={(e) => setT("first_data_row", toInt(e.target.value, 1))} />
            </label>
            <label>
              {t.impNullValue}{" "}
              <input className="input" data-testid="imp-null" value={s.text.null_value} placeholder={t.impNullValuePh} onChange={(e) => setT("null_value", e.target.value)} />
            </label>
          </div>
          {dateBlock(s.text, (k, v) => setT(k, v as never))}
        </div>
      )}
      {s.fileType === "json" && (
        <div className="imp-section imp-note">
          <div>{t.impJsonFormats}</div>
          <div>• {t.impJsonArrayOfObjects}</div>
          <pre>{'[{"id": 1, "name": "A"}, {"id": 2, "name": "B"}]'}</pre>
          <div>• {t.impJsonObjectWithArray}</div>
          <pre>{'{"data": [{"id": 1, "name": "A"}, {"id": 2, "name": "B"}]}'}</pre>
          <div className="imp-hint">{t.impJsonHint}</div>
        </div>
      )}
      {s.fileType === "xml" && (
        <div className="imp-section">
          <label>
            {t.impXmlRecordElement}{" "}
            {/* eslint-disable-next-line quorsql/no-literal-text -- an example element name */}
            <input className="input" data-testid="imp-record-element" value={s.recordElement} placeholder="row" onChange={(e) => dispatch({ type: "recordElement", name: e.target.value })} />
          </label>
          <div className="imp-hint">{t.impXmlRecordHint}</div>
          <div className="imp-note">
            {t.impXmlExample1}
            <code>{"<row><id>1</id></row>"}</code>
            {t.impXmlExample2}
            <code>{t.impXmlAttrExample}</code>.
          </div>
        </div>
      )}
      {s.fileType === "xlsx" && (
        <div className="imp-section">
          <div className="imp-row">
            <label>
              {t.impSheet}{" "}
              <select className="input" data-testid="imp-sheet" value={s.sheetOpts.sheet} onChange={(e) => setS("sheet", e.target.value)}>
                {s.sheets.length === 0 ? (
                  <option value="">{t.impSelectFile}</option>
                ) : (
                  s.sheets.map((s) => (
                    <option key={s} value={s}>
                      {s}
                    </option>
                  ))
                )}
              </select>
            </label>
            <label>
              {t.impHeaderRow} <input className="input imp-narrow" value={s.sheetOpts.header_row} onChange={(e) => setS("header_row", toInt(e.target.value, 0))} />
            </label>
            <label>
              {t.impFirstDataRow} <input className="input imp-narrow" value={s.sheetOpts.first_data_row} onChange={(e) => setS("first_data_row", toInt(e.target.value, 1))} />
            </label>
          </div>
          {dateBlock(s.sheetOpts, (k, v) => setS(k, v as never))}
        </div>
      )}
    </div>
  );
}

