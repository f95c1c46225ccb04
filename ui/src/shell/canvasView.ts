// The rules of a canvas that pans, zooms and has boxes dragged on it: where a
// drag puts the view or the box, and the zoom a button or the wheel sets.
export interface Point {
  x: number;
  y: number;
}

export const HOME_PAN: Point = { x: 20, y: 20 };

// Where the pointer was pressed, and where the view or the box was then.
export type CanvasDrag<Id> = ({ kind: "box"; id: Id } | { kind: "pan" }) & { px: number; py: number; x: number; y: number };

export type DragMove<Id> = { kind: "pan"; pan: Point } | { kind: "box"; id: Id; at: Point };

// A box moves in canvas units, so the pointer's way is divided by the zoom;
// the view moves in screen pixels.
export function dragMove<Id>(d: CanvasDrag<Id>, clientX: number, clientY: number, zoom: number): DragMove<Id> {
  const dx = clientX - d.px;
  const dy = clientY - d.py;
  if (d.kind === "pan") return { kind: "pan", pan: { x: d.x + dx, y: d.y + dy } };
  return { kind: "box", id: d.id, at: { x: d.x + dx / zoom, y: d.y + dy / zoom } };
}

// Buttons step by a tenth and land on whole tenths.
export const steppedZoom = (z: number, step: number, clamp: (z: number) => number) => clamp(Math.round((z + step) * 10) / 10);

export const wheelZoom = (z: number, deltaY: number, clamp: (z: number) => number) => clamp(z - deltaY * 0.001);

export const toCanvasPoint = (clientX: number, clientY: number, origin: Point, pan: Point, zoom: number): Point => ({
  x: (clientX - origin.x - pan.x) / zoom,
  y: (clientY - origin.y - pan.y) / zoom,
});
