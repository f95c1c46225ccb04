// Pure rules of the database tree: node ids, what a loaded database shows,
// the filter and the multi-selection. The tree component only draws these.
import type { Connection, QueryFile, SavedQuery, TreeNode } from "../store/types";
import { fill } from "../texts/fill";
import { nodeIds } from "./nodeIds";

export type { QueryFile };

export const MULTI_KINDS: Record<string, string> = {
  table: "tables-group",
  view: "views-group",
  "saved-query": "queries-group",
};
const LEAVES = new Set(["table", "view", "saved-query", "function", "sequence"]);

export interface GroupLabels {
  tables: string;
  views: string;
  savedQueries: string;
  functions: string;
  sequences: string;
}

export function connectionNodes(list: Connection[]): TreeNode[] {
  return list.map((c) => ({
    id: nodeIds.connection(c.id),
    type: "connection",
    label: c.name,
    connectionId: c.id,
    color: c.color ?? undefined,
    expanded: false,
  }));
}

export function databaseNodes(conn: TreeNode, names: string[]): TreeNode[] {
  return names.map((db) => ({
    id: nodeIds.database(String(conn.connectionId), db),
    type: "database",
    label: db,
    connectionId: conn.connectionId,
    database: db,
    expanded: false,
  }));
}


export interface DatabaseLists {
  tables: string[];
  views: string[];
  functions: { name: string; kind: string }[];
  sequences: string[];
  versioned: string[];
  storeQueries: SavedQuery[];
  queryFiles: QueryFile[];
}

// SQL Server names come as schema.name; the label drops the schema.
function objectLabel(name: string, dbType: string): string {
  if (dbType !== "mssql") return name;
  const dot = name.indexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

export function databaseChildren(
  db: TreeNode,
  dbType: string,
  lists: DatabaseLists,
  labels: GroupLabels,
  expandGroup?: string,
): TreeNode[] {
  const D = db.id;
  const was = new Map((db.children ?? []).map((c) => [c.id, c.expanded === true]));
  const base = { connectionId: db.connectionId, database: db.database };
  const open = (id: string, byDefault: boolean) => (was.has(id) ? was.get(id)! : byDefault);
  const versioned = new Set(lists.versioned);
  const mssql = dbType === "mssql";
  const ids = {
    tables: nodeIds.group(D, "tables"),
    views: nodeIds.group(D, "views"),
    queries: nodeIds.group(D, "queries"),
    functions: nodeIds.group(D, "functions"),
    sequences: nodeIds.group(D, "sequences"),
  };

  const tables: TreeNode[] = lists.tables.map((t) => ({
    id: nodeIds.table(D, t),
    type: "table",
    label: objectLabel(t, dbType),
    ...base,
    ...(mssql ? { table: t } : {}),
    ...(versioned.has(t) ? { versioned: true } : {}),
  }));
  const views: TreeNode[] = lists.views.map((v) => ({
    id: nodeIds.view(D, v),
    type: "view",
    label: objectLabel(v, dbType),
    ...base,
    ...(mssql ? { table: v } : {}),
  }));
  const fileNames = new Set(lists.queryFiles.map((f) => f.name));
  const queries: TreeNode[] = [
    ...lists.storeQueries
      .filter((q) => !fileNames.has(q.name))
      .map((q) => ({ id: nodeIds.query(D, q.id), type: "saved-query", label: q.name, ...base, sql: q.sql, queryId: q.id })),
    ...lists.queryFiles.map((f) => ({
      id: nodeIds.fileQuery(D, f.filename),
      type: "saved-query",
      label: f.name,
      ...base,
      sql: f.sql,
      queryId: `file::${f.filename}`,
    })),
  ];
  const out: TreeNode[] = [
    group(ids.tables, "tables-group", `${labels.tables} (${tables.length})`, base, open(ids.tables, true), tables),
    group(ids.views, "views-group", `${labels.views} (${views.length})`, base, open(ids.views, false), views),
    group(
      ids.queries,
      "queries-group",
      `${labels.savedQueries} (${queries.length})`,
      base,
      expandGroup === "queries" || open(ids.queries, false),
      queries,
    ),
  ];
  if (dbType !== "sqlite" || lists.functions.length > 0) {
    const funcs = lists.functions.map((f) => ({
      id: nodeIds.routine(D, f.name),
      type: "function",
      label: f.name,
      ...base,
      funcKind: f.kind,
    }));
    out.push(group(ids.functions, "functions-group", `${labels.functions} (${funcs.length})`, base, open(ids.functions, false), funcs));
  }
  if (lists.sequences.length > 0) {
    const seqs = lists.sequences.map((s) => ({ id: nodeIds.sequence(D, s), type: "sequence", label: s, ...base }));
    out.push(group(ids.sequences, "sequences-group", `${labels.sequences} (${seqs.length})`, base, open(ids.sequences, false), seqs));
  }
  return out;
}

function group(id: string, type: string, label: string, base: object, expanded: boolean, children: TreeNode[]): TreeNode {
  return { id, type, label, ...base, expanded, children, count: children.length };
}

// The text key naming each kind of group.
const GROUP_KEYS: Record<string, keyof GroupLabels> = {
  "tables-group": "tables",
  "views-group": "views",
  "queries-group": "savedQueries",
  "functions-group": "functions",
  "sequences-group": "sequences",
};

// The label a row draws. A group is named in the language in force when it
// is drawn, so a language switch renames the groups already loaded; its count
// stays that of the whole group while a filter hides some of its rows.
// PostgreSQL: the connection's schema (where unqualified names resolve, and
// where the tree reads) and the other schemas that hold tables, for a
// database whose tree would otherwise be empty without a word.
export const PG_SCHEMAS_SQL =
  "SELECT current_schema(), string_agg(DISTINCT table_schema, ', ' ORDER BY table_schema) FROM information_schema.tables " +
  "WHERE table_schema NOT IN ('pg_catalog', 'information_schema') AND table_schema NOT LIKE 'pg\\_%' AND table_schema IS DISTINCT FROM current_schema()";

// The row that says so, or null when no other schema holds a table.
export function schemaNoteNode(db: TreeNode, row: Array<string | null> | undefined): TreeNode | null {
  const others = row?.[1] ?? null;
  if (!others) return null;
  const current = row?.[0] ?? null;
  return {
    id: nodeIds.schemaNote(db.id),
    type: "schema-note",
    connectionId: db.connectionId,
    database: db.database,
    noteKey: current === null ? "treeNoSchema" : "treeSchemaEmpty",
    noteParams: { schema: current ?? "", others },
  };
}

export function treeLabel(node: TreeNode, tx: (key: string) => string): string {
  if (node.type === "schema-note") {
    const params = (node.noteParams ?? {}) as Record<string, string>;
    return fill(tx(String(node.noteKey)), params);
  }
  const key = GROUP_KEYS[node.type ?? ""];
  if (!key || typeof node.count !== "number") return String(node.label ?? "");
  return `${tx(key)} (${node.count})`;
}

export function findNode(nodes: TreeNode[], id: string): TreeNode | undefined {
  for (const n of nodes) {
    if (n.id === id) return n;
    const hit = n.children ? findNode(n.children, id) : undefined;
    if (hit) return hit;
  }
  return undefined;
}

// The group of `kind` that holds the node: its parent in the tree.
export function parentOf(nodes: TreeNode[], id: string): TreeNode | undefined {
  for (const n of nodes) {
    if (n.children?.some((c) => c.id === id)) return n;
    const hit = n.children ? parentOf(n.children, id) : undefined;
    if (hit) return hit;
  }
  return undefined;
}

export function filterTree(nodes: TreeNode[], text: string): TreeNode[] {
  const q = text.trim().toLowerCase();
  if (!q) return nodes;
  const out: TreeNode[] = [];
  for (const n of nodes) {
    if (LEAVES.has(n.type ?? "")) {
      if ((n.label ?? "").toLowerCase().includes(q)) out.push(n);
      continue;
    }
    if (n.children && n.children.length > 0) {
      const kept = filterTree(n.children, q);
      if (kept.length > 0) out.push({ ...n, expanded: true, children: kept });
      continue;
    }
    if ((n.type === "connection" || n.type === "database") && n.children === undefined) out.push(n);
  }
  return out;
}

export interface Selection {
  ids: string[];
  kind: string | null;
  anchor: string | null;
}
export const EMPTY_SELECTION: Selection = { ids: [], kind: null, anchor: null };

export interface ClickMods {
  ctrl: boolean;
  shift: boolean;
}

// Applies a click to the selection; `open` says whether the click also
// opens the node (modified clicks on selectable kinds only select).
export function clickSelection(tree: TreeNode[], sel: Selection, node: TreeNode, mods: ClickMods): { sel: Selection; open: boolean } {
  const kind = node.type ?? "";
  if (!(kind in MULTI_KINDS)) return { sel: EMPTY_SELECTION, open: true };
  if (mods.ctrl) {
    if (sel.kind === kind) {
      const ids = sel.ids.includes(node.id) ? sel.ids.filter((i) => i !== node.id) : [...sel.ids, node.id];
      return { sel: { ids, kind, anchor: node.id }, open: false };
    }
    return { sel: { ids: [node.id], kind, anchor: node.id }, open: false };
  }
  if (mods.shift && sel.anchor && sel.kind === kind) {
    const siblings = parentOf(tree, node.id)?.children ?? [];
    const a = siblings.findIndex((c) => c.id === sel.anchor);
    const b = siblings.findIndex((c) => c.id === node.id);
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      return { sel: { ids: siblings.slice(lo, hi + 1).map((c) => c.id), kind, anchor: sel.anchor }, open: false };
    }
  }
  return { sel: { ids: [node.id], kind, anchor: node.id }, open: true };
}

export function actedOn(tree: TreeNode[], sel: Selection, node: TreeNode): TreeNode[] {
  const kind = node.type ?? "";
  if (kind in MULTI_KINDS && sel.kind === kind && sel.ids.includes(node.id)) {
    const siblings = parentOf(tree, node.id)?.children ?? [node];
    return siblings.filter((c) => sel.ids.includes(c.id));
  }
  return [node];
}

// Runs `work` over `items` with at most `limit` running at once, so a
// database of thousands of tables never floods the back-end.
export async function forEachLimited<T>(items: T[], limit: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const item = items[next++];
      await work(item);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
}

// A group of more leaves than this draws only the rows near the view.
export const WINDOW_FROM = 300;
export const WINDOW_OVERSCAN = 40;

// The slice [first, last) of `count` equal rows of `rowHeight` to draw when
// the list starts `listTop` pixels below the top of a view `viewHeight` high
// (negative once scrolled past), with `overscan` rows beyond each edge.
export function windowRange(count: number, listTop: number, viewHeight: number, rowHeight: number, overscan = WINDOW_OVERSCAN): [number, number] {
  const h = rowHeight > 0 ? rowHeight : 22;
  const first = Math.min(count, Math.max(0, Math.floor(-listTop / h) - overscan));
  const last = Math.min(count, Math.max(first, Math.ceil((viewHeight - listTop) / h) + overscan));
  return [first, last];
}
