// Which toolbar items leave the row for the overflow menu when the row is
// too narrow: the lowest priority first and, among equals, the last first.
export interface OverflowItem {
  width: number;
  priority: number;
  // Separators and spacers never go to the menu; they vanish with their row.
  fixed?: boolean;
}

export function hiddenItems(items: OverflowItem[], available: number, gap: number, moreWidth: number): Set<number> {
  const total = (shown: number[]) => shown.reduce((s, i) => s + items[i].width, 0) + gap * Math.max(0, shown.length - 1);
  let shown = items.map((_, i) => i);
  const hidden = new Set<number>();
  if (total(shown) <= available) return hidden;
  const order = items
    .map((it, i) => ({ it, i }))
    .filter(({ it }) => !it.fixed)
    .sort((a, b) => a.it.priority - b.it.priority || b.i - a.i)
    .map(({ i }) => i);
  for (const i of order) {
    hidden.add(i);
    shown = shown.filter((j) => j !== i);
    if (total(shown) + gap + moreWidth <= available) break;
  }
  return hidden;
}
