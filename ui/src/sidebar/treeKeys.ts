// The tree's keys as plain data: the rows as they are shown (one line per
// row, in order), and what an arrow, Home, End or Enter does from the row
// that has focus, as the tree pattern users' keys expect: Down and Up move,
// Right opens a closed branch or steps into an open one, Left closes an open
// branch or steps out to its parent, Enter does what a click does.
import type { TreeNode } from "../store/types";

export const isBranch = (node: TreeNode) => node.type === "connection" || node.type === "database" || String(node.type).endsWith("-group");

export interface TreeLine {
  id: string;
  parent: string | null;
  branch: boolean;
  expanded: boolean;
  // It has rows shown under it.
  open: boolean;
}

// `closed`: connections the user closed, whose rows take no clicks.
export function treeLines(nodes: TreeNode[], closed: ReadonlySet<string>): TreeLine[] {
  const out: TreeLine[] = [];
  const walk = (list: TreeNode[], parent: string | null) => {
    for (const n of list) {
      const shut = n.type === "connection" && closed.has(String(n.connectionId));
      const expanded = n.expanded === true && !shut;
      const open = expanded && (n.children?.length ?? 0) > 0;
      out.push({ id: n.id, parent, branch: isBranch(n) && !shut, expanded, open });
      if (open) walk(n.children!, n.id);
    }
  };
  walk(nodes, null);
  return out;
}

export type TreeMove = { kind: "focus"; id: string } | { kind: "toggle"; id: string } | { kind: "open"; id: string };

export function treeKey(lines: TreeLine[], at: string, key: string): TreeMove | null {
  const i = lines.findIndex((l) => l.id === at);
  if (i < 0) return null;
  const line = lines[i];
  const focus = (j: number): TreeMove | null => (j >= 0 && j < lines.length && j !== i ? { kind: "focus", id: lines[j].id } : null);
  switch (key) {
    case "ArrowDown":
      return focus(i + 1);
    case "ArrowUp":
      return focus(i - 1);
    case "Home":
      return focus(0);
    case "End":
      return focus(lines.length - 1);
    case "ArrowRight":
      if (!line.branch) return null;
      if (!line.expanded) return { kind: "toggle", id: line.id };
      return line.open ? focus(i + 1) : null;
    case "ArrowLeft":
      if (line.branch && line.expanded) return { kind: "toggle", id: line.id };
      return line.parent ? { kind: "focus", id: line.parent } : null;
    case "Enter":
      return { kind: "open", id: line.id };
    default:
      return null;
  }
}
