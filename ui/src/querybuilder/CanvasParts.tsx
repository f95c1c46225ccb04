// The builder's canvas: tables' boxes, joins' lines, the link being drawn and
// a join's type menu, on a view that pans and zooms.
import type { CanvasView } from "../shell/useCanvasView";
import { useTexts } from "../texts";
import { JOIN_TYPES, type CanvasTable, type Join } from "./model";
import { boxHeight, BOX_WIDTH, cut, HEADER_HEIGHT, joinPath, portY, ROW_HEIGHT } from "./load";
import type { BuilderAction, BuilderState } from "./state";
import "./querybuilder.css";

export interface CanvasProps {
  s: BuilderState;
  dispatch(a: BuilderAction): void;
  view: CanvasView<string, HTMLDivElement>;
}

export function BuilderCanvas({ s, dispatch, view }: CanvasProps) {
  const t = useTexts();
  const { model, link, joinMenu } = s;
  const byId = new Map(model.tables.map((tb) => [tb.id, tb]));
  const menuJoin = joinMenu ? model.joins.find((j) => j.id === joinMenu.joinId) : undefined;
  // A link being drawn follows the pointer; otherwise the view or a box does.
  const onMove = (e: React.MouseEvent) => {
    if (link) dispatch({ type: "linkMoved", ...view.toCanvas(e.clientX, e.clientY) });
    else view.move(e);
  };
  const endPointer = () => {
    view.stop();
    dispatch({ type: "linkEnded" });
  };
  return (
    <div
      className={`vqb-canvas ${view.panning ? "panning" : ""}`}
      ref={view.surface}
      data-testid="vqb-canvas"
      onMouseDown={(e) => {
        if (e.button !== 0 || link) return;
        dispatch({ type: "joinMenu", menu: null });
        view.startPan(e);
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
        <g transform={view.transform}>
          {model.joins.map((j) => (
            <JoinLine
              key={j.id}
              join={j}
              from={byId.get(j.fromTableId)}
              to={byId.get(j.toTableId)}
              onMenu={(e) => {
                const o = view.origin();
                dispatch({ type: "joinMenu", menu: { joinId: j.id, left: e.clientX - o.x, top: e.clientY - o.y } });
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
                view.startBox(tb.id, e, tb);
              }}
              onRemove={() => dispatch({ type: "tableRemoved", id: tb.id })}
              onLinkStart={(column, e) => {
                e.stopPropagation();
                view.stop();
                dispatch({ type: "linkStarted", link: { tableId: tb.id, column, ...view.toCanvas(e.clientX, e.clientY) } });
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
  );
}

export function JoinLine({ join, from, to, onMenu, onDelete }: { join: Join; from?: CanvasTable; to?: CanvasTable; onMenu(e: React.MouseEvent): void; onDelete(): void }) {
  const t = useTexts();
  if (!from || !to) return null;
  const { d, mid } = joinPath(from, join.fromColumn, to, join.toColumn);
  return (
    <g data-testid="vqb-join" data-join={`${from.name}.${join.fromColumn}->${to.name}.${join.toColumn}`}>
      <path d={d} fill="none" stroke="var(--accent)" strokeWidth={2} markerEnd="url(#vqb-arrow)" />
      <g
        className="vqb-join-label"
        data-testid="vqb-join-label"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onMenu(e);
        }}
      >
        <rect x={mid.x - 26} y={mid.y - 11} width={52} height={22} rx={4} fill="var(--bg-elevated)" stroke="var(--accent)" />
        <text x={mid.x} y={mid.y + 4} textAnchor="middle" fontSize={10} fill="var(--text-primary)">
          {join.joinType}
        </text>
      </g>
      <g
        className="vqb-join-delete"
        data-testid="vqb-join-delete"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }}
      >
        <title>{t.vqbRemoveJoin}</title>
        <circle cx={mid.x + 36} cy={mid.y} r={8} fill="var(--bg-elevated)" stroke="var(--danger)" />
        <text x={mid.x + 36} y={mid.y + 4} textAnchor="middle" fontSize={9} fill="var(--danger)">
          ✕
        </text>
      </g>
    </g>
  );
}

export interface BoxProps {
  table: CanvasTable;
  linking: boolean;
  removeTitle: string;
  onPress(e: React.MouseEvent): void;
  onRemove(): void;
  onLinkStart(column: string, e: React.MouseEvent): void;
  onLinkEnd(column: string, e: React.MouseEvent): void;
}

export function TableBox({ table, linking, removeTitle, onPress, onRemove, onLinkStart, onLinkEnd }: BoxProps) {
  const { x, y } = table;
  const h = boxHeight(table.columns.length);
  return (
    <g className="vqb-box" data-testid="vqb-box" data-table={table.name} onMouseDown={onPress}>
      <rect x={x} y={y} width={BOX_WIDTH} height={h} rx={6} fill="var(--bg-elevated)" stroke="var(--border)" />
      <rect x={x} y={y} width={BOX_WIDTH} height={HEADER_HEIGHT} rx={6} fill="var(--accent)" />
      <text x={x + 10} y={y + 21} fontSize={12} fontWeight="bold" fill="#fff" pointerEvents="none">
        {cut(table.name, 15, 17)}
      </text>
      <g
        className="vqb-box-close"
        data-testid="vqb-box-remove"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onRemove();
        }}
      >
        <title>{removeTitle}</title>
        <rect x={x + BOX_WIDTH - 26} y={y + 6} width={20} height={20} rx={3} fill="transparent" />
        <text x={x + BOX_WIDTH - 16} y={y + 21} textAnchor="middle" fontSize={12} fill="#fff">
          ✕
        </text>
      </g>
      {table.columns.map((c, i) => {
        const ry = y + HEADER_HEIGHT + ROW_HEIGHT * i;
        const py = ry + 12;
        return (
          <g key={c.name} data-testid="vqb-column" data-column={c.name}>
            {i % 2 === 1 && <rect x={x + 1} y={ry} width={BOX_WIDTH - 2} height={ROW_HEIGHT} fill="white" fillOpacity={0.03} pointerEvents="none" />}
            <text x={x + 12} y={ry + 16} fontSize={11} fill={c.primary_key ? "var(--pk-color)" : "var(--text-secondary)"} pointerEvents="none">
              {c.primary_key ? "PK " : ""}
              {cut(c.name, 16, 18)}
            </text>
            <text x={x + BOX_WIDTH - 12} y={ry + 16} fontSize={9} textAnchor="end" fill="var(--text-muted)" pointerEvents="none">
              {c.col_type.split("(")[0].toLowerCase()}
            </text>
            <circle
              className={`vqb-port ${linking ? "lit" : ""}`}
              data-testid="vqb-port-in"
              cx={x}
              cy={py}
              r={linking ? 6 : 4}
              onMouseDown={(e) => e.stopPropagation()}
              onMouseUp={(e) => onLinkEnd(c.name, e)}
            />
            <circle className="vqb-port" data-testid="vqb-port-out" cx={x + BOX_WIDTH} cy={py} r={4} onMouseDown={(e) => onLinkStart(c.name, e)} />
          </g>
        );
      })}
    </g>
  );
}

