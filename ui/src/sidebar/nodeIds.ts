// The ids of the tree's nodes, made and read here only. An id is the path
// from its connection down, joined by "::": a database's children extend
// its id, and the rows carry it as data-node-id.
declare const nodeIdBrand: unique symbol;
export type NodeId = string & { readonly [nodeIdBrand]: true };

export type GroupName = "tables" | "views" | "queries" | "functions" | "sequences";

const join = (...parts: string[]) => parts.join("::") as NodeId;

export const nodeIds = {
  connection: (connId: string) => join("conn", connId),
  database: (connId: string, database: string) => join("conn", connId, database),
  group: (db: string, group: GroupName) => join(db, group),
  table: (db: string, table: string) => join(db, table),
  view: (db: string, view: string) => join(db, "view", view),
  query: (db: string, queryId: string) => join(db, "query", queryId),
  fileQuery: (db: string, filename: string) => join(db, "file-query", filename),
  routine: (db: string, name: string) => join(db, "func", name),
  sequence: (db: string, name: string) => join(db, "seq", name),
  schemaNote: (db: string) => join(db, "schema-note"),
};

// The database node a node of the given connection belongs to (a database
// node names itself); null for a connection node, which has none.
export function databaseIdOf(connId: string, node: { type?: string; database?: string; label?: string }): NodeId | null {
  if (node.type === "connection") return null;
  return nodeIds.database(connId, String(node.database ?? node.label));
}
