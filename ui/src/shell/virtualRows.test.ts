import { describe, expect, it } from "vitest";
import { rowWindow } from "./virtualRows";

const drawnRows = (w: { padTop: number; padBottom: number; first: number; end: number }, h: number) => w.padTop / h + (w.end - w.first) + w.padBottom / h;

describe("row window", () => {
  it.each([
    // scrollTop, viewport, drawable, total, first, end
    [0, 400, 1000, 1000, 0, 37],
    [26 * 100, 400, 1000, 1000, 80, 137],
    [26 * 990, 400, 1000, 1000, 970, 1000],
    // Scrolled beyond the loaded rows: nothing drawn.
    [26 * 5000, 400, 1000, 10000, 4980, 4980],
    [26 * 50000, 400, 1000, 10000, 10000, 10000],
    [0, 400, 0, 0, 0, 0],
  ])("at %d over %d px with %d of %d rows draws %d..%d", (top, view, drawable, total, first, end) => {
    const w = rowWindow(top, view, 26, 20, drawable, total);
    expect([w.first, w.end]).toEqual([first, end]);
    // The spacers and the drawn rows always stand for the whole result.
    expect(drawnRows(w, 26)).toBe(total);
  });

  it("the overscan and row height come from the caller", () => {
    expect(rowWindow(27 * 40, 600, 27, 15, 500)).toEqual({ first: 25, end: 79, padTop: 25 * 27, padBottom: (500 - 79) * 27 });
  });
});
