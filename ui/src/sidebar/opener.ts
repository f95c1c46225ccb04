// What a node opens, in one place: a branch folds or loads, a leaf opens
// (or finds) its tab. `openingOf` decides; `useOpenNode` does it.
import { useCallback } from "react";
import { getSequenceDdl } from "../api/schema";
import { serverErrorText } from "../shell/errorText";
import type { Tab, TreeNode } from "../store/types";
import type { TreeFailure } from "./useTreeLoader";
import { treeStore as ops } from "./useTreeStore";

export type Opening =
  | { kind: "nothing" }
  | { kind: "fold" }
  | { kind: "toggle" }
  | { kind: "load-connection" }
  | { kind: "load-database" }
  | { kind: "tab"; tab: Tab }
  | { kind: "focus"; tabId: string }
  // Its tab shows its DDL, which is read first.
  | { kind: "sequence"; connId: string; database: string; name: string };

export interface OpenContext {
  // The node's connection is closed in the tree.
  closed: boolean;
  tabs: Tab[];
  tx(key: string): string;
}

// The rows tab of a table or view node; a view's tab is read-only, since its
// rows have no key of their own to write back by (the grid reads it from the id).
export function dataTabOf(node: TreeNode, connectionId: string, database: string): Tab {
  const name = String(node.table ?? node.label ?? "");
  const kind = node.type === "view" ? "view" : "table";
  return { id: `${kind}::${connectionId}::${database}::${name}`, type: "table-data", title: String(node.label ?? name), connectionId, database, table: name };
}

export const routinesTabOf = (connectionId: string, database: string, tx: (key: string) => string): Tab => ({
  id: `proc-editor::${connectionId}::${database}`,
  type: "procedure-editor",
  title: `${database} ${tx("ctxRoutines")}`,
  connectionId,
  database,
});

export const sequenceTabOf = (connectionId: string, database: string, name: string, sql: string): Tab => ({
  id: `seq::${connectionId}::${database}::${name}`,
  type: "query",
  title: name,
  connectionId,
  database,
  sql,
  isDirty: false,
});

function savedQueryTabOf(node: TreeNode, connectionId: string, database: string): Tab {
  return {
    id: `query::saved::${node.queryId}`,
    type: "query",
    title: String(node.label),
    connectionId,
    database,
    sql: String(node.sql ?? ""),
    isDirty: false,
    savedQueryId: String(node.queryId),
    savedQueryName: String(node.label),
  };
}

export function openingOf(node: TreeNode, ctx: OpenContext): Opening {
  const C = String(node.connectionId);
  const D = String(node.database ?? "");
  switch (node.type) {
    case "connection":
      if (ctx.closed) return { kind: "nothing" };
      return node.expanded ? { kind: "fold" } : { kind: "load-connection" };
    case "database":
      return node.expanded ? { kind: "fold" } : { kind: "load-database" };
    case "table":
    case "view":
      return { kind: "tab", tab: dataTabOf(node, C, D) };
    case "saved-query": {
      const existing = ctx.tabs.find((t) => t.type === "query" && t.savedQueryId === node.queryId);
      if (existing) return { kind: "focus", tabId: existing.id };
      return { kind: "tab", tab: savedQueryTabOf(node, C, D) };
    }
    case "sequence":
      return { kind: "sequence", connId: C, database: D, name: String(node.label) };
    case "function":
    case "functions-group":
      return { kind: "tab", tab: routinesTabOf(C, D, ctx.tx) };
    default:
      return { kind: "toggle" };
  }
}

export interface Loaders {
  loadConnection(node: TreeNode): Promise<void>;
  loadDatabase(dbId: string): Promise<void>;
}

export function useOpenNode(loaders: Loaders, closed: string[], tx: (key: string) => string, fail: (f: TreeFailure) => void) {
  const { loadConnection, loadDatabase } = loaders;
  return useCallback(
    async (node: TreeNode) => {
      const opening = openingOf(node, { closed: closed.includes(String(node.connectionId)), tabs: ops.tabs(), tx });
      switch (opening.kind) {
        case "nothing":
          return;
        case "fold":
          return ops.patch(node.id, { expanded: false });
        case "toggle":
          return ops.patch(node.id, { expanded: !node.expanded });
        case "load-connection":
          return loadConnection(node);
        case "load-database":
          return loadDatabase(node.id);
        case "tab":
          return ops.openTab(opening.tab);
        case "focus":
          return ops.focusTab(opening.tabId);
        case "sequence": {
          const { connId, database, name } = opening;
          try {
            const sql = await getSequenceDdl(ops.connection(connId)!, database, name);
            ops.openTab(sequenceTabOf(connId, database, name, sql));
          } catch (e) {
            fail({ text: serverErrorText(e) });
          }
          return;
        }
      }
    },
    [loadConnection, loadDatabase, closed, tx, fail],
  );
}
