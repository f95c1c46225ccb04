// The visual query builder tab: tables of one database on a canvas, links
// between their columns as joins, and the clauses in the panel below. The
// statement is written anew from the model at every change; it can be run,
// opened in a SQL editor tab or saved as a named query.
import { useEffect, useRef, useState } from "react";
import { useTexts } from "../texts";
import { JOIN_TYPES } from "./model";
import { BOX_WIDTH, clampZoom, portY } from "./load";
import "./querybuilder.css";
import { ClausePanel, ResultPane } from "./LowerPanels";
import { JoinLine, TableBox } from "./CanvasParts";
import { BuilderToolbar } from "./BuilderToolbar";
import { TableList } from "./TableList";
import { useQueryBuilder, type BuilderProps } from "./useQueryBuilder";

type Drag = { kind: "box"; id: string; px: number; py: number; x: number; y: number } | { kind: "pan"; px: number; py: number; x: number; y: number };

export function VisualQueryBuilder(props: BuilderProps) {
  const t = useTexts();
  const { s, dispatch, sql, databases, loadTables, addTable, switchSource, run, openInEditor, save } = useQueryBuilder(props, t);
  const { model, link, joinMenu, band } = s;
  const [pan, setPan] = useState({ x: 20, y: 20 });
  const [zoom, setZoom] = useState(1);
  const drag = useRef<Drag | null>(null);
  const canvasRef = useRef<HTMLDivElement>(null);

  // The wheel zooms the canvas; the page must not scroll under it.
  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoom((z) => clampZoom(z - e.deltaY * 0.001));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const byId = new Map(model.tables.map((tb) => [tb.id, tb]));

  const toCanvas = (clientX: number, clientY: number) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: (clientX - r.left - pan.x) / zoom, y: (clientY - r.top - pan.y) / zoom };
  };

  const onMove = (e: React.MouseEvent) => {
    if (link) {
      dispatch({ type: "linkMoved", ...toCanvas(e.clientX, e.clientY) });
      return;
    }
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.px;
    const dy = e.clientY - d.py;
    if (d.kind === "pan") setPan({ x: d.x + dx, y: d.y + dy });
    else dispatch({ type: "boxMoved", id: d.id, x: d.x + dx / zoom, y: d.y + dy / zoom });
  };
  const endPointer = () => {
    drag.current = null;
    dispatch({ type: "linkEnded" });
  };

  const startPanelResize = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = s.panelHeight;
    const move = (ev: MouseEvent) => dispatch({ type: "panelResized", height: h0 - (ev.clientY - y0) });
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const menuJoin = joinMenu ? model.joins.find((j) => j.id === joinMenu.joinId) : undefined;

  return (
    <div className="vqb" data-testid="vqb-tab">
      <BuilderToolbar
        s={s}
        dispatch={dispatch}
        databases={databases}
        zoom={zoom}
        onZoom={(step) => setZoom((z) => clampZoom(Math.round((z + step) * 10) / 10))}
        onResetView={() => {
          setZoom(1);
          setPan({ x: 20, y: 20 });
        }}
        onEditor={openInEditor}
        onSave={() => void save()}
        onRun={() => void run()}
        onSource={(next) => void switchSource(next)}
      />
      {band && (
        <div className={`vqb-band ${band.kind}`} data-testid="vqb-band" data-kind={band.kind}>
          <span>{band.text}</span>
          <button className="vqb-band-close" onClick={() => dispatch({ type: "band", band: null })}>
            ✕
          </button>
        </div>
      )}
      <div className="vqb-main">
        <TableList s={s} onRefresh={loadTables} onAdd={(name) => void addTable(name)} />
        <div className="vqb-work">
          <div
            className={`vqb-canvas ${drag.current?.kind === "pan" ? "panning" : ""}`}
            ref={canvasRef}
            data-testid="vqb-canvas"
            onMouseDown={(e) => {
              if (e.button !== 0 || link) return;
              dispatch({ type: "joinMenu", menu: null });
              drag.current = { kind: "pan", px: e.clientX, py: e.clientY, x: pan.x, y: pan.y };
            }}
            onMouseMove={onMove}
            onMouseUp={endPointer}
            onMouseLeave={endPointer}
          >
            {model.tables.length === 0 && <div className="vqb-canvas-hint">{t.vqbCanvasHint}</div>}
            <svg className="vqb-svg">
              <defs>
                <marker id="vqb-arrow" markerWidth="8" markerHeight="8" refX="6" refY="3" orient="auto">
                  <path d="M0,0 L0,6 L8,3 z" fill="var(--accent)" />
                </marker>
              </defs>
              <g transform={`translate(${pan.x},${pan.y}) scale(${zoom})`}>
                {model.joins.map((j) => (
                  <JoinLine
                    key={j.id}
                    join={j}
                    from={byId.get(j.fromTableId)}
                    to={byId.get(j.toTableId)}
                    onMenu={(e) => {
                      const r = canvasRef.current!.getBoundingClientRect();
                      dispatch({ type: "joinMenu", menu: { joinId: j.id, left: e.clientX - r.left, top: e.clientY - r.top } });
                    }}
                    onDelete={() => dispatch({ type: "joinRemoved", id: j.id })}
                  />
                ))}
                {model.tables.map((tb) => (
                  <TableBox
                    key={tb.id}
                    table={tb}
                    linking={link !== null}
                    removeTitle={t.vqbRemoveTable}
                    onPress={(e) => {
                      e.stopPropagation();
                      if (e.button !== 0) return;
                      drag.current = { kind: "box", id: tb.id, px: e.clientX, py: e.clientY, x: tb.x, y: tb.y };
                    }}
                    onRemove={() => dispatch({ type: "tableRemoved", id: tb.id })}
                    onLinkStart={(column, e) => {
                      e.stopPropagation();
                      drag.current = null;
                      dispatch({ type: "linkStarted", link: { tableId: tb.id, column, ...toCanvas(e.clientX, e.clientY) } });
                    }}
                    onLinkEnd={(column, e) => {
                      if (!link) return;
                      e.stopPropagation();
                      dispatch({ type: "linkDropped", to: { tableId: tb.id, column }, id: crypto.randomUUID() });
                    }}
                  />
                ))}
                {link && byId.get(link.tableId) && (() => {
                  const src = byId.get(link.tableId)!;
                  const x1 = src.x + BOX_WIDTH;
                  const y1 = portY(src, link.column);
                  const mx = (x1 + link.x) / 2;
                  return <path d={`M ${x1} ${y1} C ${mx} ${y1}, ${mx} ${link.y}, ${link.x} ${link.y}`} fill="none" stroke="var(--accent)" strokeWidth={2} strokeDasharray="6 3" pointerEvents="none" />;
                })()}
              </g>
            </svg>
            {joinMenu && menuJoin && (
              <div className="context-menu vqb-join-menu" style={{ left: joinMenu.left, top: joinMenu.top }} data-testid="vqb-join-menu" onMouseDown={(e) => e.stopPropagation()}>
                {JOIN_TYPES.map((jt) => (
                  <div key={jt} className={`menu-entry ${menuJoin.joinType === jt ? "active" : ""}`} onClick={() => dispatch({ type: "joinTyped", id: menuJoin.id, joinType: jt })}>
                    {jt} JOIN
                  </div>
                ))}
              </div>
            )}
          </div>
          <div className="vqb-resize" onMouseDown={startPanelResize} />
          <ClausePanel s={s} dispatch={dispatch} />
          <ResultPane s={s} sql={sql} onEditor={openInEditor} />
        </div>
      </div>
    </div>
  );
}
