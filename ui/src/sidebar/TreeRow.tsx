// One row of the database tree, without its children. Memoised, and it reads
// its own row count from the store's count map, so a batch of counts redraws
// the rows it counts and nothing else. The handlers must keep their identity
// across renders of the tree, or every row draws again.
import { memo } from "react";
import { useTx } from "../texts";
import { Icon } from "../shell/Icon";
import { useAppStore } from "../store/appStore";
import type { TreeNode } from "../store/types";
import { countIsEstimate, formatRowCount } from "./rowCounts";
import { treeLabel } from "./treeRules";

export interface TreeRowProps {
  node: TreeNode;
  depth: number;
  branch: boolean;
  highlighted: boolean;
  closed: boolean;
  closedTitle: string;
  // It holds the tree's one Tab stop.
  focusable: boolean;
  onClick(node: TreeNode, e: React.MouseEvent): void;
  onContextMenu(node: TreeNode, e: React.MouseEvent): void;
  onFocus(id: string): void;
}

export const TreeRow = memo(function TreeRow(p: TreeRowProps) {
  const { node, closed } = p;
  const tx = useTx();
  const count = useAppStore((s) => (node.type === "table" ? s.rowCounts[node.id] : undefined));
  const estimated = useAppStore((s) => node.type === "table" && countIsEstimate(s.connections.find((c) => c.id === node.connectionId)?.db_type));
  const classes = ["tree-row", `tree-${node.type}`, p.highlighted ? "highlighted" : "", closed ? "closed" : ""].join(" ");
  return (
    <div
      className={classes}
      data-node-id={node.id}
      data-testid="tree-row"
      role="treeitem"
      aria-level={p.depth + 1}
      aria-expanded={p.branch && !closed ? node.expanded === true : undefined}
      aria-selected={p.highlighted}
      tabIndex={p.focusable ? 0 : -1}
      style={{ paddingLeft: p.depth * 14 + 8 }}
      onClick={(e) => !closed && p.onClick(node, e)}
      onContextMenu={(e) => p.onContextMenu(node, e)}
      onFocus={(e) => e.target === e.currentTarget && p.onFocus(node.id)}
    >
      {p.branch && <span className="tree-arrow">{closed ? "—" : node.expanded ? "▼" : "▶"}</span>}
      <NodeIcon node={node} closed={closed} />
      <span className="tree-label">{treeLabel(node, tx)}</span>
      {typeof count === "number" && (
        <span className="tree-count" data-testid="tree-count" title={estimated ? tx("treeCountEstimated") : undefined}>
          {estimated ? "~" : ""}
          {formatRowCount(count)}
        </span>
      )}
      {closed && (
        <span className="tree-closed-mark" title={p.closedTitle}>
          ⊘
        </span>
      )}
    </div>
  );
});

function NodeIcon({ node, closed }: { node: TreeNode; closed: boolean }) {
  if (node.loading) return <Icon name="loader" className="icon-spin" />;
  switch (node.type) {
    case "connection":
      return node.color ? <span className={closed ? "color-square grey" : "color-square"} style={closed ? undefined : { background: String(node.color) }} /> : <Icon name="plug" />;
    case "database":
      return <Icon name="database" />;
    case "table":
    case "saved-query":
      return <Icon name="file" />;
    case "view":
      return <Icon name="eye" />;
    case "function":
      return <Icon name={node.funcKind === "PROCEDURE" ? "settings" : "file"} />;
    case "sequence":
      return <Icon name="hashtag" />;
    default:
      return null;
  }
}
