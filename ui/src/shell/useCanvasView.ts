// Pan, zoom and box dragging for the ER diagram's and the query builder's
// canvases. The screen keeps its boxes; `moveBox` hears where a dragged one goes.
import { useCallback, useEffect, useRef, useState } from "react";
import { dragMove, HOME_PAN, steppedZoom, toCanvasPoint, wheelZoom, type CanvasDrag, type Point } from "./canvasView";

export interface CanvasViewOptions<Id> {
  clamp(z: number): number;
  moveBox(id: Id, x: number, y: number): void;
}

export function useCanvasView<Id, E extends Element = Element>(o: CanvasViewOptions<Id>) {
  const [pan, setPan] = useState<Point>(HOME_PAN);
  const [zoom, setZoom] = useState(1);
  const [panning, setPanning] = useState(false);
  const drag = useRef<CanvasDrag<Id> | null>(null);
  const surface = useRef<E>(null);
  const { clamp } = o;

  // The wheel zooms; the page must not scroll, so the listener is not passive.
  // Bound at every render: the surface may appear only once something is loaded.
  useEffect(() => {
    const el = surface.current;
    if (!el) return;
    const onWheel = (e: Event) => {
      e.preventDefault();
      setZoom((z) => wheelZoom(z, (e as WheelEvent).deltaY, clamp));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const startPan = (e: React.MouseEvent) => {
    drag.current = { kind: "pan", px: e.clientX, py: e.clientY, x: pan.x, y: pan.y };
    setPanning(true);
  };
  const startBox = (id: Id, e: React.MouseEvent, at: Point) => {
    drag.current = { kind: "box", id, px: e.clientX, py: e.clientY, x: at.x, y: at.y };
  };
  const move = (e: React.MouseEvent) => {
    const d = drag.current;
    if (!d) return;
    const m = dragMove(d, e.clientX, e.clientY, zoom);
    if (m.kind === "pan") setPan(m.pan);
    else o.moveBox(m.id, m.at.x, m.at.y);
  };
  const stop = () => {
    drag.current = null;
    setPanning(false);
  };
  const zoomStep = (step: number) => setZoom((z) => steppedZoom(z, step, clamp));
  const reset = useCallback(() => {
    setZoom(1);
    setPan(HOME_PAN);
  }, []);
  const origin = (): Point => {
    const r = surface.current!.getBoundingClientRect();
    return { x: r.left, y: r.top };
  };
  const toCanvas = (clientX: number, clientY: number) => toCanvasPoint(clientX, clientY, origin(), pan, zoom);

  return { surface, pan, zoom, panning, transform: `translate(${pan.x},${pan.y}) scale(${zoom})`, startPan, startBox, move, stop, zoomStep, reset, origin, toCanvas };
}

export type CanvasView<Id, E extends Element = Element> = ReturnType<typeof useCanvasView<Id, E>>;
