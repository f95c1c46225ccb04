// The visual query builder tab: tables of one database on a canvas, links
// between their columns as joins, and the clauses in the panel below. The
// statement is written anew from the model at every change; it can be run,
// opened in a SQL editor tab or saved as a named query.
import { useTexts } from "../texts";
import { useCanvasView } from "../shell/useCanvasView";
import { clampZoom } from "./load";
import "./querybuilder.css";
import { ClausePanel, ResultPane } from "./LowerPanels";
import { BuilderCanvas } from "./CanvasParts";
import { BuilderToolbar } from "./BuilderToolbar";
import { TableList } from "./TableList";
import { useQueryBuilder, type BuilderProps } from "./useQueryBuilder";
import "./querybuilder.css";

export function VisualQueryBuilder(props: BuilderProps) {
  const t = useTexts();
  const { s, dispatch, sql, databases, loadTables, addTable, switchSource, run, openInEditor, save } = useQueryBuilder(props, t);
  const { band } = s;
  const view = useCanvasView<string, HTMLDivElement>({ clamp: clampZoom, moveBox: (id, x, y) => dispatch({ type: "boxMoved", id, x, y }) });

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

  return (
    <div className="vqb" data-testid="vqb-tab">
      <BuilderToolbar
        s={s}
        dispatch={dispatch}
        databases={databases}
        zoom={view.zoom}
        onZoom={view.zoomStep}
        onResetView={view.reset}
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
          <BuilderCanvas s={s} dispatch={dispatch} view={view} />
          <div className="vqb-resize" onMouseDown={startPanelResize} />
          <ClausePanel s={s} dispatch={dispatch} />
          <ResultPane s={s} sql={sql} onEditor={openInEditor} />
        </div>
      </div>
    </div>
  );
}
