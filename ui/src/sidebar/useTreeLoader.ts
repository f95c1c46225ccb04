// Loads what a branch of the tree holds: a connection's databases, or a
// database's groups (and then its row counts).
import { useCallback } from "react";
import { listDatabases, listFunctions, listSequences, listTables, listViews } from "../api/catalog";
import { loadSavedQueries } from "../api/files";
import { listVersionedTables } from "../api/grid";
import { executeQuery } from "../api/query";
import { serverErrorText } from "../shell/errorText";
import type { Connection, TreeNode } from "../store/types";
import { nodeIds } from "./nodeIds";
import { loadRowCounts, rowCounterOf } from "./rowCounts";
import { databaseChildren, databaseNodes, PG_SCHEMAS_SQL, schemaNoteNode } from "./treeRules";
import { treeStore as ops } from "./useTreeStore";

export interface TreeFailure {
  text: string;
  conn?: { id: string; name: string };
}

const soft = <T,>(p: Promise<T>, empty: T) => p.catch(() => empty);
const failureOf = (e: unknown, conn: Connection): TreeFailure => ({ text: serverErrorText(e), conn: { id: conn.id, name: conn.name } });

// `fail` must keep its identity, as the loaders do while `tx` does.
export function useTreeLoader(tx: (key: string) => string, fail: (f: TreeFailure) => void) {
  const loadConnection = useCallback(
    async (node: TreeNode) => {
      const conn = ops.connection(node.connectionId);
      if (!conn) return;
      ops.patch(node.id, { loading: true });
      try {
        const names = await listDatabases(conn);
        const cur = ops.node(node.id) ?? node;
        ops.patch(node.id, { children: databaseNodes(cur, names), expanded: true, loading: false });
      } catch (e) {
        ops.patch(node.id, { loading: false });
        fail(failureOf(e, conn));
      }
    },
    [fail],
  );

  const reloadConnection = useCallback(
    async (connId: string) => {
      const root = ops.node(nodeIds.connection(connId));
      if (root) await loadConnection(root);
    },
    [loadConnection],
  );

  const loadDatabase = useCallback(
    async (dbId: string, expandGroup?: string) => {
      const node = ops.node(dbId);
      const conn = ops.connection(node?.connectionId);
      if (!node || !conn) return;
      const database = String(node.database ?? node.label);
      ops.patch(dbId, { loading: true });
      try {
        const queriesPath = typeof conn.queries_path === "string" && conn.queries_path ? conn.queries_path : null;
        const [tables, views, functions, sequences, versioned, queryFiles] = await Promise.all([
          listTables(conn, database),
          soft(listViews(conn, database), []),
          soft(listFunctions(conn, database), []),
          soft(listSequences(conn, database), []),
          soft(listVersionedTables(conn, database), []),
          queriesPath ? soft(loadSavedQueries(queriesPath, database), []) : Promise.resolve([]),
        ]);
        const storeQueries = ops.savedQueriesOf(conn.id, database);
        const cur = ops.node(dbId) ?? node;
        const children = databaseChildren(
          cur,
          String(conn.db_type),
          { tables, views, functions, sequences, versioned, storeQueries, queryFiles },
          { tables: tx("tables"), views: tx("views"), savedQueries: tx("savedQueries"), functions: tx("functions"), sequences: tx("sequences") },
          expandGroup,
        );
        if (conn.db_type === "postgres" && tables.length === 0 && views.length === 0) {
          const found = await soft(executeQuery(conn, database, PG_SCHEMAS_SQL), null);
          const note = schemaNoteNode(cur, found?.rows[0]);
          if (note) children.unshift(note);
        }
        // The count requests leave before the new rows are drawn.
        void loadRowCounts(dbId, tables, rowCounterOf(conn, database), ops.setRowCounts);
        ops.patch(dbId, { children, expanded: true, loading: false });
      } catch (e) {
        ops.patch(dbId, { loading: false });
        fail(failureOf(e, conn));
      }
    },
    [fail, tx],
  );

  return { loadConnection, reloadConnection, loadDatabase };
}
