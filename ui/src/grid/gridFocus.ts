// The grid's body as one Tab stop: focus that arrives by key (not by a
// press on a cell) starts on the first cell when nothing is picked yet, and
// a menu opened by key opens at the cell or header that has the keys.
import type React from "react";

export function gridFocusEntry(nothingPicked: () => boolean, pickFirst: () => void): Pick<React.HTMLAttributes<HTMLDivElement>, "onFocus"> {
  return {
    onFocus: (e) => {
      if (e.target === e.currentTarget && e.currentTarget.matches(":focus-visible") && nothingPicked()) pickFirst();
    },
  };
}

export function menuAtKey(body: HTMLElement | null, at: { row: number; col: number } | { head: number }) {
  const cell =
    "head" in at
      ? body?.querySelector(`thead tr:first-child th[data-col="${at.head}"]`)
      : body?.querySelector(`tr[data-row="${at.row}"] td[data-col="${at.col}"]`);
  const r = (cell ?? body)?.getBoundingClientRect();
  const place = { x: r?.left ?? 0, y: r?.bottom ?? 0, byKey: true };
  return "head" in at ? { ...place, col: at.head } : { ...place, row: at.row };
}
