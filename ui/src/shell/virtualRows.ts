// Row windowing for the long tables (table data grid, query result grid):
// which rows to draw for a scroll position, and the spacer heights above
// and below them, so a table of fixed-height rows scrolls as if every row
// were drawn. The pure part is rowWindow; useScrollViewport follows the
// scroll position and height of the scrolling element. Call both from
// components only.
import { type RefObject, useEffect, useState } from "react";

export interface RowWindow {
  // Positions first..end-1 are drawn.
  first: number;
  end: number;
  // Spacer heights in pixels above and below the drawn rows.
  padTop: number;
  padBottom: number;
}

// `drawable` rows can be drawn (the loaded ones); `total` is how many the
// scroll range stands for. Past the drawable rows nothing is drawn and the
// spacers still add up to `total` rows, so a jump ahead of the loaded rows
// does not grow the scroll range.
export function rowWindow(scrollTop: number, viewport: number, rowHeight: number, overscan: number, drawable: number, total: number = drawable): RowWindow {
  const all = Math.max(total, drawable);
  const first = Math.min(Math.max(0, Math.floor(scrollTop / rowHeight) - overscan), all);
  const end = Math.max(first, Math.min(drawable, Math.ceil((scrollTop + viewport) / rowHeight) + overscan + 1));
  return { first, end, padTop: first * rowHeight, padBottom: (all - end) * rowHeight };
}

// The same scroll range with no row drawn, for a table whose tab is behind
// another: its rows' elements are let go, and when the tab comes back the
// rows are drawn where the scroll position left them.
export const withoutRows = <W extends RowWindow>(w: W, rowHeight: number): W => ({ ...w, end: w.first, padBottom: w.padBottom + (w.end - w.first) * rowHeight });

// The position of the row at the top edge of the view.
export const rowAtTop = (scrollTop: number, rowHeight: number): number => Math.floor(scrollTop / rowHeight);

// Scroll position and height of the element behind `ref`. `mounted` says
// when the element exists, so its height is measured once it appears.
export function useScrollViewport(ref: RefObject<HTMLElement | null>, fallbackHeight: number, mounted: boolean) {
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(fallbackHeight);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setViewport(el.clientHeight || fallbackHeight);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setViewport(el.clientHeight || fallbackHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [mounted, ref, fallbackHeight]);
  const onScroll = () => setScrollTop(ref.current?.scrollTop ?? 0);
  return { scrollTop, viewport, setScrollTop, onScroll };
}
