// The leaves of a very large group (a database of thousands of tables): only
// the rows in and near the tree's view are drawn, spacers keep the scroll
// height, so opening the group and every batch of row counts draw a screenful.
import { useLayoutEffect, useRef, useState } from "react";
import type { TreeNode } from "../store/types";
import { WINDOW_OVERSCAN, windowRange } from "./treeRules";

interface Props {
  nodes: TreeNode[];
  depth: number;
  render(node: TreeNode, depth: number): React.ReactNode;
  // A row the keys moved to: scrolled into the drawn part when outside it.
  focusId: string | null;
}

export function WindowedRows({ nodes, depth, render, focusId }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(22);
  const [range, setRange] = useState<[number, number]>(() => [0, Math.min(nodes.length, 2 * WINDOW_OVERSCAN)]);

  useLayoutEffect(() => {
    const list = box.current;
    const view = list?.closest(".tree-scroll");
    if (!list || !view) return;
    const update = () => {
      const top = list.getBoundingClientRect().top - view.getBoundingClientRect().top;
      const next = windowRange(nodes.length, top, view.clientHeight, rowHeight);
      setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
    };
    update();
    view.addEventListener("scroll", update, { passive: true });
    const resized = new ResizeObserver(update);
    resized.observe(view);
    return () => {
      view.removeEventListener("scroll", update);
      resized.disconnect();
    };
  }, [nodes.length, rowHeight]);

  useLayoutEffect(() => {
    const at = focusId === null ? -1 : nodes.findIndex((n) => n.id === focusId);
    const list = box.current;
    const view = list?.closest(".tree-scroll");
    if (at < 0 || !list || !view || (at >= range[0] && at < range[1])) return;
    const top = list.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
    view.scrollTop = Math.max(0, top + at * rowHeight - view.clientHeight / 2);
    const next = windowRange(nodes.length, top - view.scrollTop, view.clientHeight, rowHeight);
    setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
  }, [focusId, nodes, range, rowHeight]);

  // Rows take the height the theme and density give them.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- measures after every render; it sets state only when the height differs
  useLayoutEffect(() => {
    const row = box.current?.querySelector<HTMLElement>(".tree-row");
    const h = row?.offsetHeight ?? 0;
    if (h > 0 && h !== rowHeight) setRowHeight(h);
  });

  const [first, last] = range;
  return (
    <div ref={box} data-testid="tree-window" style={{ paddingTop: first * rowHeight, paddingBottom: (nodes.length - last) * rowHeight }}>
      {nodes.slice(first, last).map((c) => render(c, depth))}
    </div>
  );
}
