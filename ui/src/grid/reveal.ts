// Scrolls the grid's body so the cell the keys moved to (or a column's
// header) is in view: rows by their place among the drawn ones (rows out of
// view are not drawn, so the row's element may not exist yet), columns by
// their header, clear of the sticky header row.
export function revealInGrid(body: HTMLElement | null, at: { liveIndex: number; col: number } | { head: number }, rowHeight: number): void {
  if (!body) return;
  const col = "head" in at ? at.head : at.col;
  const head = body.querySelector<HTMLElement>("thead");
  const th = head?.querySelector<HTMLElement>(`tr:first-child th[data-col="${col}"]`);
  if (th) {
    if (th.offsetLeft < body.scrollLeft) body.scrollLeft = th.offsetLeft;
    else if (th.offsetLeft + th.offsetWidth > body.scrollLeft + body.clientWidth) body.scrollLeft = th.offsetLeft + th.offsetWidth - body.clientWidth;
  }
  if ("head" in at) return;
  const headHeight = head?.offsetHeight ?? 0;
  const top = headHeight + at.liveIndex * rowHeight;
  if (top < body.scrollTop + headHeight) body.scrollTop = top - headHeight;
  else if (top + rowHeight > body.scrollTop + body.clientHeight) body.scrollTop = top + rowHeight - body.clientHeight;
}
