import { describe, expect, it } from "vitest";
import { clampZoom as er } from "../er/layout";
import { clampZoom as builder } from "../querybuilder/load";
import { dragMove, steppedZoom, toCanvasPoint, wheelZoom } from "./canvasView";

describe("dragging on a zoomed canvas", () => {
  it.each([
    [1, { x: 130, y: 70 }],
    [2, { x: 80, y: 45 }],
    [0.5, { x: 230, y: 120 }],
  ])("a box pressed at its place moves by the pointer's way over the zoom %d", (zoom, at) => {
    expect(dragMove({ kind: "box", id: "b", px: 10, py: 10, x: 30, y: 20 }, 110, 60, zoom)).toEqual({ kind: "box", id: "b", at });
  });

  it("the view moves by the pointer's way whatever the zoom", () => {
    expect(dragMove({ kind: "pan", px: 10, py: 10, x: 20, y: 20 }, 5, 60, 3)).toEqual({ kind: "pan", pan: { x: 15, y: 70 } });
  });

  it("a point on the screen maps back through the view's pan and zoom", () => {
    const origin = { x: 100, y: 50 };
    const pan = { x: 20, y: 20 };
    expect(toCanvasPoint(220, 170, origin, pan, 2)).toEqual({ x: 50, y: 50 });
    expect(toCanvasPoint(120, 70, origin, pan, 0.5)).toEqual({ x: 0, y: 0 });
  });
});

describe("zooming", () => {
  it.each<[string, number, number, (z: number) => number, number]>([
    ["a step in", 1, 0.1, builder, 1.1],
    ["a step out", 1, -0.1, builder, 0.9],
    ["a step from a wheel's odd zoom lands on a tenth", 1.234, 0.1, builder, 1.3],
    ["a step out stops at the builder's least", 0.2, -0.1, builder, 0.2],
    ["a step out stops at the diagram's least", 0.3, -0.1, er, 0.3],
    ["a step in stops at the diagram's most", 2.5, 0.1, er, 2.5],
  ])("%s", (_, z, step, clamp, want) => {
    expect(steppedZoom(z, step, clamp)).toBeCloseTo(want, 10);
  });

  it("the wheel turned away zooms out, towards zooms in, within the limits", () => {
    expect(wheelZoom(1, 100, er)).toBeCloseTo(0.9, 10);
    expect(wheelZoom(1, -100, er)).toBeCloseTo(1.1, 10);
    expect(wheelZoom(0.35, 400, er)).toBe(0.3);
    expect(wheelZoom(2.9, -800, builder)).toBe(3);
  });
});
