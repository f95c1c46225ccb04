// The ER diagram tab: the tables of one database as boxes on a canvas that
// pans and zooms, with the foreign keys as curves between their columns.
import { useCallback, useEffect, useRef, useState } from "react";
import { useCanvasView } from "../shell/useCanvasView";
import { getForeignKeys, listColumns, listTables } from "../api/catalog";
import { serverErrorText } from "../shell/errorText";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import type { ErForeignKey, ErTable } from "./layout";
import { BOX_WIDTH, boxHeight, clampZoom, cut, fkPath, gridLayout, HEADER_HEIGHT, moreNote, ROW_HEIGHT, SHOWN_ROWS, shortType } from "./layout";
import "./er.css";
import { Icon } from "../shell/Icon";
import "./er.css";

interface Props {
  connectionId: string;
  database: string;
}

export function ErDiagramView({ connectionId, database }: Props) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const [tables, setTables] = useState<ErTable[]>([]);
  const [fks, setFks] = useState<ErForeignKey[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const view = useCanvasView<number, SVGSVGElement>({
    clamp: clampZoom,
    moveBox: (index, x, y) => setTables((ts) => ts.map((tb, i) => (i === index ? { ...tb, x, y } : tb))),
  });
  const { reset } = view;
  const loadSeq = useRef(0);

  const load = useCallback(async () => {
    if (!conn) return;
    const seq = ++loadSeq.current;
    setLoading(true);
    setError(null);
    try {
      const [names, keys] = await Promise.all([listTables(conn, database), getForeignKeys(conn, database).catch(() => [] as ErForeignKey[])]);
      const withColumns = await Promise.all(names.map(async (name) => ({ name, columns: await listColumns(conn, database, name).catch(() => []) })));
      if (seq !== loadSeq.current) return;
      setTables(gridLayout(withColumns));
      setFks(keys);
      reset();
    } catch (e) {
      if (seq === loadSeq.current) setError(serverErrorText(e));
    } finally {
      if (seq === loadSeq.current) setLoading(false);
    }
  }, [conn, database, reset]);

  useEffect(() => {
    void load();
  }, [load]);

  if (loading)
    return (
      <div className="er-state" data-testid="er-loading">
        <span className="spinner">⟳</span> {t.erLoading}
      </div>
    );
  if (error !== null)
    return (
      <div className="er-state" data-testid="er-error">
        <div className="text-danger">✗ {error}</div>
        <button className="btn btn-default" onClick={() => void load()}>
          ↻ {t.erRetry}
        </button>
      </div>
    );

  const byName = new Map(tables.map((tb) => [tb.name, tb]));
  const drawnKeys = fks.filter((fk) => byName.has(fk.table_name) && byName.has(fk.referenced_table));
  return (
    <div className="er-view" data-testid="er-diagram">
      <div className="toolbar">
        <button className="btn btn-default" onClick={() => void load()}>
          ⟳ {t.refresh}
        </button>
        <button className="btn btn-default" data-testid="er-zoom-in" title={t.zoomIn} aria-label={t.zoomIn} onClick={() => view.zoomStep(0.1)}>
          +
        </button>
        <span className="er-zoom" data-testid="er-zoom">
          {Math.round(view.zoom * 100)}%
        </span>
        <button className="btn btn-default" data-testid="er-zoom-out" title={t.zoomOut} aria-label={t.zoomOut} onClick={() => view.zoomStep(-0.1)}>
          <Icon name="minus" />
        </button>
        <button className="btn btn-default" data-testid="er-reset" onClick={reset}>
          ↺ {t.erReset}
        </button>
        <span className="er-counts" data-testid="er-counts">
          {fill(t.erCounts, { tables: tables.length, keys: fks.length })}
        </span>
      </div>
      {tables.length === 0 ? (
        <div className="er-state" data-testid="er-empty">
          <div>
            <Icon name="er-diagram" size={28} />
          </div>
          <div>
            {t.erNoTables} <b>{database}</b>
          </div>
        </div>
      ) : (
        <div className="er-canvas">
          <svg
            ref={view.surface}
            data-testid="er-svg"
            className={view.panning ? "er-grabbing" : "er-grab"}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              view.startPan(e);
            }}
            onMouseMove={view.move}
            onMouseUp={view.stop}
            onMouseLeave={view.stop}
          >
            <defs>
              <marker id="er-arrow" markerWidth="8" markerHeight="8" refX="6" refY="3" orient="auto">
                <path d="M0,0 L0,6 L8,3 z" fill="var(--accent)" fillOpacity={0.7} />
              </marker>
            </defs>
            <g transform={view.transform}>
              {drawnKeys.map((fk, i) => (
                <path
                  key={`${fk.constraint_name}-${i}`}
                  data-testid="er-fk"
                  data-fk={`${fk.table_name}.${fk.column_name}->${fk.referenced_table}.${fk.referenced_column}`}
                  d={fkPath(fk, byName) ?? ""}
                  fill="none"
                  stroke="var(--accent)"
                  strokeWidth={1.5}
                  strokeOpacity={0.5}
                  markerEnd="url(#er-arrow)"
                />
              ))}
              {tables.map((tb, i) => (
                <TableBox
                  key={tb.name}
                  table={tb}
                  more={moreNote(tb.columns.length) ? fill(t.erMore, { n: tb.columns.length - SHOWN_ROWS }) : null}
                  onPress={(e) => {
                    if (e.button !== 0) return;
                    e.stopPropagation();
                    view.startBox(i, e, tb);
                  }}
                />
              ))}
            </g>
          </svg>
          {fks.length === 0 && (
            <div className="er-hint" data-testid="er-no-fk">
              {t.erNoFk}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function TableBox({ table, more, onPress }: { table: ErTable; more: string | null; onPress(e: React.MouseEvent): void }) {
  const { x, y } = table;
  const h = boxHeight(table.columns.length);
  return (
    <g className="er-box" data-testid="er-table" data-table={table.name} onMouseDown={onPress}>
      <rect x={x + 3} y={y + 3} width={BOX_WIDTH} height={h} rx={6} fill="black" fillOpacity={0.3} />
      <rect x={x} y={y} width={BOX_WIDTH} height={h} rx={6} fill="var(--bg-elevated)" stroke="var(--border)" />
      <rect x={x} y={y} width={BOX_WIDTH} height={HEADER_HEIGHT} rx={6} fill="var(--accent)" />
      <rect x={x} y={y + HEADER_HEIGHT - 6} width={BOX_WIDTH} height={6} fill="var(--accent)" />
      <g pointerEvents="none">
        <text x={x + BOX_WIDTH / 2} y={y + 19} textAnchor="middle" fill="#fff" fontWeight="bold" fontSize={13}>
          {cut(table.name, 16, 18)}
        </text>
        {table.columns.slice(0, SHOWN_ROWS).map((c, i) => {
          const ry = y + HEADER_HEIGHT + i * ROW_HEIGHT;
          return (
            <g key={c.name}>
              {i % 2 === 1 && <rect x={x + 1} y={ry} width={BOX_WIDTH - 2} height={ROW_HEIGHT} fill="white" fillOpacity={0.03} />}
              {c.primary_key && (
                <g transform={`translate(${x + 7}, ${ry + 5})`} color="var(--pk-color)">
                  <Icon name="key" size={12} />
                </g>
              )}
              <text x={x + (c.primary_key ? 22 : 8)} y={ry + 15} fontSize={11} fill={c.primary_key ? "var(--pk-color)" : "var(--text-secondary)"}>
                {cut(c.name, 14, 16)}
              </text>
              <text x={x + 174} y={ry + 15} fontSize={9} textAnchor="end" fill="var(--text-muted)">
                {shortType(c.col_type)}
              </text>
            </g>
          );
        })}
        {more && (
          <text x={x + BOX_WIDTH / 2} y={y + h - 4} textAnchor="middle" fontSize={10} fill="var(--text-muted)">
            {more}
          </text>
        )}
      </g>
    </g>
  );
}
