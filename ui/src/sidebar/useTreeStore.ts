// The tree's one door to the app store: what it draws, each field selected
// alone, and what it does, as operations that read the state when they run
// (a load that resolves later patches the tree as it is then, not as drawn).
import { useAppStore } from "../store/appStore";
import type { Connection, SavedQuery, Tab, TreeNode } from "../store/types";
import { nodeIds } from "./nodeIds";
import { connectionNodes, findNode } from "./treeRules";

export interface TableClipboard {
  connId: string;
  database: string;
  tables: string[];
}

const state = () => useAppStore.getState();

export const treeStore = {
  connection: (id?: string): Connection | undefined => state().connections.find((c) => c.id === id),
  nodes: () => state().treeNodes,
  node: (id: string) => findNode(state().treeNodes, id),
  patch: (id: string, patch: Partial<TreeNode>) => state().updateTreeNode(id, patch),
  setRoots: (roots: TreeNode[]) => state().setTreeNodes(roots),
  // The roots again, every connection folded.
  resetRoots: () => state().setTreeNodes(connectionNodes(state().connections)),
  activeConnectionId: () => state().activeConnectionId,
  isClosed: (connId: string) => state().closedConnections.includes(connId),
  closeConnection: (connId: string) => {
    state().updateTreeNode(nodeIds.connection(connId), { expanded: false, children: undefined });
    state().closeConnection(connId);
  },
  openConnection: (connId: string) => state().openConnection(connId),
  savedQueriesOf: (connId: string, database: string) =>
    state().savedQueries.filter((q: SavedQuery) => q.connId === connId && q.database === database),
  setRowCounts: (counts: Map<string, number | null>) => state().setRowCounts(counts),
  tabs: () => state().tabs,
  openTab: (tab: Tab) => {
    state().addTab(tab);
    state().setActiveTab(tab.id);
  },
  focusTab: (id: string) => state().setActiveTab(id),
  select: (node: TreeNode) => state().setSidebarSelectedNode(node),
  showConnections: () => state().setScreen("connections"),
  clearClipboard: () => state().setTableClipboard(null),
};

export type TreeStore = typeof treeStore;

const activeTab = (s: ReturnType<typeof state>) => s.tabs.find((t: Tab) => t.id === s.activeTabId);

export function useTreeStore() {
  const connections = useAppStore((s) => s.connections);
  const treeNodes = useAppStore((s) => s.treeNodes);
  const closed = useAppStore((s) => s.closedConnections);
  const clipboard = useAppStore((s) => s.tableClipboard) as TableClipboard | null;
  const refresh = useAppStore((s) => s.dbRefreshRequest);
  // The active tab's table, each field selected alone: its record changes at
  // every key typed into an editor, and the whole tree was drawn again for each.
  const activeTable = useAppStore((s) => activeTab(s)?.table);
  const activeDatabase = useAppStore((s) => activeTab(s)?.database);
  const activeConnection = useAppStore((s) => activeTab(s)?.connectionId);
  return {
    connections,
    treeNodes,
    closed,
    clipboard,
    refresh,
    active: { table: activeTable, database: activeDatabase, connection: activeConnection },
    ops: treeStore,
  };
}
