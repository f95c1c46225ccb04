// The pane under the grid that shows the anchor cell whole: as text, as a
// foldable JSON tree, or as the bytes read from the server.
import { useEffect, useRef, useState } from "react";
import { exportCellBytes, fetchCellBytes, pickSaveBinaryFile } from "../api/grid";
import type { Connection } from "../store/types";
import type { Texts } from "../texts";
import { type Cell, hexDump, isBinaryColumnType, parseJsonCell } from "./rules";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";
import { pickOrType } from "../shell/typedPath";
import { serverErrorText } from "../shell/errorText";
import "./grid.css";

export interface CellBytes {
  data_b64: string;
  total_bytes: number;
  truncated: boolean;
  mime: string;
}

export interface CellViewerProps {
  t: Texts;
  conn: Connection;
  database: string;
  table: string;
  // Absent without an anchor cell.
  cell?: {
    row: number;
    column: string;
    colType: string;
    value: Cell;
    primaryKey: boolean;
    // `keyValuesHex` marks the values given as hex digits of bytes.
    key: { keyColumns: string[]; keyValues: string[]; keyValuesHex?: boolean[] } | null;
  };
  onRecord(value: Cell): void;
  // Set for tables without a primary key: answers an error text when the
  // row's values match more than one row, so no other row's bytes are read.
  checkUnique?: (key: { keyColumns: string[]; keyValues: string[] }) => Promise<string | null>;
}

const MIN_H = 60;
const MAX_H = 400;

export function CellViewer(p: CellViewerProps) {
  const { t, cell } = p;
  const [mode, setMode] = useState<"text" | "json" | "binary">("text");
  const [height, setHeight] = useState(120);
  const [bin, setBin] = useState<CellBytes | null>(null);
  const [binLoading, setBinLoading] = useState(false);
  const [binError, setBinError] = useState<string | null>(null);
  const paneRef = useRef<HTMLDivElement>(null);

  // A loaded value belongs to one cell only.
  useEffect(() => {
    setBin(null);
    setBinError(null);
    setBinLoading(false);
  }, [cell?.row, cell?.column]);

  useEffect(() => {
    if (paneRef.current) paneRef.current.style.height = `${height}px`;
  }, [height]);

  const json = cell ? parseJsonCell(cell.value) : undefined;
  const binary = cell ? isBinaryColumnType(cell.colType) : false;
  const shown = mode === "json" && json === undefined ? "text" : mode === "binary" && !binary ? "text" : mode;

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const y0 = e.clientY;
    const h0 = height;
    const move = (m: MouseEvent) => setHeight(Math.min(MAX_H, Math.max(MIN_H, h0 + (y0 - m.clientY))));
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const load = async () => {
    if (!cell?.key) return;
    const key = cell.key;
    setBinLoading(true);
    setBinError(null);
    try {
      const refused = p.checkUnique ? await p.checkUnique(key) : null;
      if (refused) setBinError(refused);
      else setBin(await fetchCellBytes({ conn: p.conn, database: p.database, table: p.table, column: cell.column, ...key }));
    } catch (e) {
      setBinError(serverErrorText(e));
    } finally {
      setBinLoading(false);
    }
  };

  const saveAs = async () => {
    if (!cell?.key || !bin) return;
    const sub = bin.mime.split("/")[1];
    const ext = sub ? (sub === "plain" ? "txt" : sub) : "bin";
    const suggested = `${p.table}_${cell.column}_${cell.key.keyValues.join("_")}.${ext}`.replace(/[\\/:*?"<>|]/g, "_");
    try {
      const refused = p.checkUnique ? await p.checkUnique(cell.key) : null;
      if (refused) {
        setBinError(refused);
        return;
      }
      const path = await pickOrType(() => pickSaveBinaryFile(suggested, t.cellBinSave), { title: t.cellBinSave, name: suggested });
      if (path === null) return;
      await exportCellBytes({ conn: p.conn, database: p.database, table: p.table, column: cell.column, ...cell.key, path });
    } catch (e) {
      setBinError(serverErrorText(e));
    }
  };

  return (
    <div className="grid-viewer" data-testid="grid-viewer" ref={paneRef}>
      <div className="grid-viewer-handle" onMouseDown={startResize} />
      <div className="grid-viewer-head">
        <Icon name="file" /> {t.cellViewer}
        {cell && (
          <>
            {" | "}
            <span className="grid-accent">{cell.column}</span> ({cell.colType})
            {cell.primaryKey ? <> <Icon name="key" size={11} /> PK</> : ""}
            {cell.value === null ? <i> NULL</i> : null}
            {!cell.primaryKey && (
              <button className="btn btn-default" data-testid="grid-viewer-set" onClick={() => p.onRecord(cell.value === null ? "" : null)}>
                {cell.value === null ? t.cellSetEmpty : t.ctxSetNull}
              </button>
            )}
          </>
        )}
        {(json !== undefined || binary) && (
          <span className="grid-viewer-tabs">
            <button className={`btn ${shown === "text" ? "btn-primary" : "btn-default"}`} onClick={() => setMode("text")}>{t.cellTabText}</button>
            {json !== undefined && (
              <button className={`btn ${shown === "json" ? "btn-primary" : "btn-default"}`} data-testid="grid-viewer-json" onClick={() => setMode("json")}>{t.cellTabJson}</button>
            )}
            {binary && (
              <button className={`btn ${shown === "binary" ? "btn-primary" : "btn-default"}`} data-testid="grid-viewer-binary" onClick={() => setMode("binary")}>{t.cellTabBinary}</button>
            )}
          </span>
        )}
      </div>
      {shown === "text" && (
        <textarea
          className={`grid-viewer-text${cell ? "" : " grid-null"}`}
          data-testid="grid-viewer-text"
          readOnly={!cell}
          placeholder={cell ? "NULL" : t.noSelection}
          value={cell?.value ?? ""}
          onChange={(e) => p.onRecord(e.target.value === "" ? null : e.target.value)}
        />
      )}
      {shown === "json" && (
        <div className="grid-viewer-json" data-testid="grid-json-tree">
          <JsonTreeView value={json} />
        </div>
      )}
      {shown === "binary" && cell && (
        <div className="grid-viewer-bin">
          {!bin && (
            <>
              <button className="btn btn-default" data-testid="grid-bin-load" disabled={binLoading || !cell.key} onClick={() => void load()}>
                {binLoading ? `⟳ ${t.loading}` : t.cellBinLoad}
              </button>{" "}
              <span className="grid-muted" data-testid="grid-bin-hint">{cell.key ? t.cellBinHint : t.cellBinNoKey}</span>
            </>
          )}
          {bin && (
            <>
              <div>
                {formatNumber(bin.total_bytes)} B <span className="grid-accent">{bin.mime}</span> {bin.truncated ? t.cellBinTruncated : ""}{" "}
                <button className="btn btn-default" data-testid="grid-bin-save" onClick={() => void saveAs()}>{t.cellBinSave}</button>
              </div>
              {/* The picture when the browser can draw it; the bytes always, so
                  an image the browser cannot decode still shows what it holds. */}
              {bin.mime.startsWith("image/") && !bin.truncated && (
                <img alt="" data-testid="grid-bin-image" src={`data:${bin.mime};base64,${bin.data_b64}`} onError={(e) => (e.currentTarget.style.display = "none")} />
              )}
              {bin.mime.startsWith("image/") && bin.truncated && <div>{t.cellBinTooLarge}</div>}
              <pre data-testid="grid-hex">{hexDump(bin.data_b64)}</pre>
            </>
          )}
          {binError && <div className="text-danger" data-testid="grid-bin-error">{binError}</div>}
        </div>
      )}
    </div>
  );
}

// Objects and arrays fold; the first two levels start open.
export function JsonTreeView({ value }: { value: unknown }) {
  return <JsonNode value={value} level={0} last />;
}

function JsonNode({ value, level, name, last }: { value: unknown; level: number; name?: string; last: boolean }) {
  const [open, setOpen] = useState(level < 2);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.style.paddingLeft = `${level === 0 ? 0 : 14}px`;
  }, [level]);
  const key = name !== undefined ? <><span className="grid-json-key">{JSON.stringify(name)}</span><span className="grid-json-punct">: </span></> : null;
  const comma = last ? null : <span className="grid-json-punct">,</span>;
  if (value !== null && typeof value === "object") {
    const isArray = Array.isArray(value);
    const entries: Array<[string | undefined, unknown]> = isArray ? (value as unknown[]).map((v) => [undefined, v]) : Object.entries(value as object);
    const [l, r] = isArray ? ["[", "]"] : ["{", "}"];
    return (
      <div className="grid-json-node" ref={ref} data-level={level}>
        <span className="grid-json-fold" data-testid="json-fold" onClick={() => setOpen(!open)}>{open ? "▾" : "▸"}</span>
        {key}
        <span className="grid-json-punct">{l}</span>
        {open ? (
          <>
            {entries.map(([k, v], i) => <JsonNode key={i} name={k} value={v} level={level + 1} last={i === entries.length - 1} />)}
            <span className="grid-json-punct">{r}</span>
          </>
        ) : (
          <span className="grid-json-punct" data-testid="json-folded"> {entries.length} {r}</span>
        )}
        {comma}
      </div>
    );
  }
  const cls = typeof value === "string" ? "grid-json-string" : typeof value === "number" ? "grid-json-number" : typeof value === "boolean" ? "grid-json-bool" : "grid-json-null";
  return (
    <div className="grid-json-node" ref={ref}>
      {key}
      <span className={cls}>{JSON.stringify(value)}</span>
      {comma}
    </div>
  );
}
