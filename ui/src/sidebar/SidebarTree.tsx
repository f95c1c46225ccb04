import { useCallback, useEffect, useRef, useState } from "react";
import { getServerCharsets, listDatabases, listFunctions, listSequences, listTables, listViews } from "../api/catalog";
import { executeQuery } from "../api/query";
import { loadSavedQueries } from "../api/files";
import { listVersionedTables } from "../api/grid";
import { createDatabase, getSequenceDdl } from "../api/schema";
import { Icon } from "../shell/Icon";
import { useStableCallback } from "../shell/hooks/useStableCallback";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import { useAppStore } from "../store/appStore";
import type { Connection, SavedQuery, Tab, TreeNode } from "../store/types";
import { fill, useTx } from "../texts";
import { useCounts } from "../texts";
import { runAction, type ActionHost } from "./actions";
import { loadRowCounts, rowCounterOf } from "./rowCounts";
import { TreeRow } from "./TreeRow";
import { WindowedRows } from "./WindowedRows";
import { TreeDialogSlot, useEscapeClose } from "./treeDialogs";
import { menuEntries, type MenuEntry } from "./menuRules";
import {
  EMPTY_SELECTION,
  MULTI_KINDS,
  actedOn,
  clickSelection,
  connectionNodes,
  databaseChildren,
  databaseNodes,
  dataTabOf,
  filterTree,
  findNode,
  PG_SCHEMAS_SQL,
  schemaNoteNode,
  type Selection,
  WINDOW_FROM,
} from "./treeRules";
import "./sidebar.css";
import { serverErrorText } from "../shell/errorText";

const store = () => useAppStore.getState();
const soft = <T,>(p: Promise<T>, empty: T) => p.catch(() => empty);

const SUCCESS_BANNER_MS = 10000;

export function SidebarTree(props: {
  onCreateTable?(connId: string, database: string): void;
  onImport?(connId: string, database: string, table: string): void;
}) {
  const tx = useTx();
  const count = useCounts();
  const connections = useAppStore((s) => s.connections);
  const treeNodes = useAppStore((s) => s.treeNodes);
  const closed = useAppStore((s) => s.closedConnections);
  const clipboard = useAppStore((s) => s.tableClipboard) as { connId: string; database: string; tables: string[] } | null;
  const refresh = useAppStore((s) => s.dbRefreshRequest);
  // The active tab's table, each field selected alone: its record changes at
  // every key typed into an editor, and the whole tree was drawn again for each.
  const activeTable = useAppStore((s) => s.tabs.find((t: Tab) => t.id === s.activeTabId)?.table);
  const activeDatabase = useAppStore((s) => s.tabs.find((t: Tab) => t.id === s.activeTabId)?.database);
  const activeConnection = useAppStore((s) => s.tabs.find((t: Tab) => t.id === s.activeTabId)?.connectionId);
  const [search, setSearch] = useState("");
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const [error, setError] = useState<{ text: string; conn?: { id: string; name: string } } | null>(null);
  const [success, setSuccess] = useState<{ say: (tx: (key: string) => string) => string } | null>(null);
  // A success is news for a while, not for the rest of the session.
  useEffect(() => {
    if (!success) return;
    const timer = setTimeout(() => setSuccess(null), SUCCESS_BANNER_MS);
    return () => clearTimeout(timer);
  }, [success]);
  // Kept until closed: a warning is not news that may pass unread.
  const [warnings, setWarnings] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; node: TreeNode } | null>(null);
  const [createDbFor, setCreateDbFor] = useState<Connection | null>(null);

  const connOf = useCallback((id?: string) => store().connections.find((c) => c.id === id), []);

  const loadConnection = useCallback(
    async (node: TreeNode) => {
      const conn = connOf(node.connectionId);
      if (!conn) return;
      store().updateTreeNode(node.id, { loading: true });
      try {
        const names = await listDatabases(conn);
        const cur = findNode(store().treeNodes, node.id) ?? node;
        store().updateTreeNode(node.id, { children: databaseNodes(cur, names), expanded: true, loading: false });
      } catch (e) {
        store().updateTreeNode(node.id, { loading: false });
        setError({ text: serverErrorText(e), conn: { id: conn.id, name: conn.name } });
      }
    },
    [connOf],
  );

  const loadDatabase = useCallback(
    async (dbId: string, expandGroup?: string) => {
      const node = findNode(store().treeNodes, dbId);
      const conn = connOf(node?.connectionId);
      if (!node || !conn) return;
      const database = String(node.database ?? node.label);
      store().updateTreeNode(dbId, { loading: true });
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
        const storeQueries = store().savedQueries.filter((q: SavedQuery) => q.connId === conn.id && q.database === database);
        const cur = findNode(store().treeNodes, dbId) ?? node;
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
        void loadRowCounts(dbId, tables, rowCounterOf(conn, database), (counts) => store().setRowCounts(counts));
        store().updateTreeNode(dbId, { children, expanded: true, loading: false });
      } catch (e) {
        store().updateTreeNode(dbId, { loading: false });
        setError({ text: serverErrorText(e), conn: { id: conn.id, name: conn.name } });
      }
    },
    [connOf, tx],
  );

  // Build the roots once connections are known; expand the active one.
  useEffect(() => {
    if (treeNodes.length > 0 || connections.length === 0) return;
    const roots = connectionNodes(connections);
    store().setTreeNodes(roots);
    const active = store().activeConnectionId;
    const root = roots.find((r) => r.connectionId === active);
    if (root && !store().closedConnections.includes(String(active))) setTimeout(() => void loadConnection(root), 60);
  }, [treeNodes.length, connections, loadConnection]);

  const lastRefresh = useRef<number>(0);
  useEffect(() => {
    if (!refresh || refresh.ts === lastRefresh.current) return;
    lastRefresh.current = refresh.ts;
    const id = `conn::${refresh.connId}::${refresh.database}`;
    if (findNode(store().treeNodes, id)) void loadDatabase(id, refresh.expandGroup);
  }, [refresh, loadDatabase]);

  useEffect(() => {
    if (!menu) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setMenu(null);
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [menu]);

  const closeConn = (connId: string) => {
    store().updateTreeNode(`conn::${connId}`, { expanded: false, children: undefined });
    store().closeConnection(connId);
  };
  const openConn = (connId: string) => {
    store().openConnection(connId);
    setTimeout(() => {
      const n = findNode(store().treeNodes, `conn::${connId}`);
      if (n) void loadConnection(n);
    }, 30);
  };

  const openNode = async (node: TreeNode) => {
    const C = String(node.connectionId);
    const D = String(node.database ?? "");
    const s = store();
    const tab = (t: Tab) => {
      s.addTab(t);
      s.setActiveTab(t.id);
    };
    switch (node.type) {
      case "connection":
        if (closed.includes(C)) return;
        if (node.expanded) s.updateTreeNode(node.id, { expanded: false });
        else await loadConnection(node);
        return;
      case "database":
        if (node.expanded) s.updateTreeNode(node.id, { expanded: false });
        else await loadDatabase(node.id);
        return;
      case "table":
      case "view":
        return tab(dataTabOf(node, C, D));
      case "saved-query": {
        const existing = s.tabs.find((t) => t.type === "query" && t.savedQueryId === node.queryId);
        if (existing) return s.setActiveTab(existing.id);
        return tab({
          id: `query::saved::${node.queryId}`,
          type: "query",
          title: String(node.label),
          connectionId: C,
          database: D,
          sql: String(node.sql ?? ""),
          isDirty: false,
          savedQueryId: String(node.queryId),
          savedQueryName: String(node.label),
        });
      }
      case "sequence":
        try {
          const sql = await getSequenceDdl(connOf(C)!, D, String(node.label));
          tab({ id: `seq::${C}::${D}::${node.label}`, type: "query", title: String(node.label), connectionId: C, database: D, sql, isDirty: false });
        } catch (e) {
          setError({ text: serverErrorText(e) });
        }
        return;
      case "function":
      case "functions-group":
        return tab({ id: `proc-editor::${C}::${D}`, type: "procedure-editor", title: `${D} ${tx("ctxRoutines")}`, connectionId: C, database: D });
      default:
        s.updateTreeNode(node.id, { expanded: !node.expanded });
    }
  };

  const click = (node: TreeNode, e: React.MouseEvent) => {
    store().setSidebarSelectedNode(node);
    const r = clickSelection(store().treeNodes, sel, node, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
    setSel(r.sel);
    if (r.open) void openNode(node);
  };

  const contextMenu = (node: TreeNode, e: React.MouseEvent) => {
    e.preventDefault();
    if (node.type === "sequences-group") return;
    if (node.type && node.type in MULTI_KINDS && !(sel.kind === node.type && sel.ids.includes(node.id)))
      setSel({ ids: [node.id], kind: node.type, anchor: node.id });
    setMenu({ x: e.clientX, y: e.clientY, node });
  };

  const act = (entry: MenuEntry) => {
    if (!menu || entry.disabled || !entry.action) return;
    const node = menu.node;
    const conn = connOf(node.connectionId);
    setMenu(null);
    // The last action's success says nothing about this one.
    setSuccess(null);
    setWarnings([]);
    if (!conn) return;
    const nodes = actedOn(store().treeNodes, sel.kind === node.type ? sel : { ids: [node.id], kind: node.type ?? null, anchor: node.id }, node);
    const dbId = node.type === "connection" ? null : `conn::${conn.id}::${node.database ?? node.label}`;
    const host: ActionHost = {
      conn,
      node,
      nodes,
      tx,
      busy: setBusy,
      fail: (text) => setError({ text, conn: { id: conn.id, name: conn.name } }),
      ok: (say) => setSuccess({ say }),
      warn: (texts) => setWarnings(texts),
      reloadDb: async (g) => {
        if (dbId) await loadDatabase(dbId, g);
      },
      reloadConn: async () => {
        const root = findNode(store().treeNodes, `conn::${conn.id}`);
        if (root) await loadConnection(root);
      },
      closeConn: () => closeConn(conn.id),
      openConn: () => openConn(conn.id),
      clearSelection: () => setSel(EMPTY_SELECTION),
      openNode: (n) => void openNode(n),
      createDb: () => setCreateDbFor(conn),
    };
    setError(null);
    if (entry.action === "importToTable") return props.onImport?.(conn.id, String(node.database ?? ""), String(node.table ?? node.label));
    if (entry.action === "newTable") return props.onCreateTable?.(conn.id, String(node.label));
    void runAction(entry.action, host);
  };

  const visible = filterTree(treeNodes, search);
  const countOf = menu ? actedOn(treeNodes, sel, menu.node).length : 0;
  const menuConn = menu ? connOf(menu.node.connectionId) : undefined;
  const entries = menu
    ? menuEntries(menu.node, {
        closed: closed.includes(String(menu.node.connectionId)),
        dbType: String(menuConn?.db_type ?? ""),
        tunnel: (menuConn?.http_tunnel as { enabled?: boolean } | undefined)?.enabled === true,
        count: countOf,
        clipboard,
        canCreateTable: !!props.onCreateTable,
        canImport: !!props.onImport,
      })
    : [];

  // Stable handlers for the memoised rows; they call the latest closures.
  const rowClick = useStableCallback(click);
  const rowMenu = useStableCallback(contextMenu);
  const closedTitle = tx("treeConnClosed");

  const renderNode = (node: TreeNode, depth: number): React.ReactNode => {
    const isClosed = node.type === "connection" && closed.includes(String(node.connectionId));
    const branch = ["connection", "database"].includes(String(node.type)) || String(node.type).endsWith("-group");
    const highlighted =
      (node.type === "table" &&
        activeTable === String(node.table ?? node.label) &&
        activeDatabase === node.database &&
        activeConnection === node.connectionId) ||
      (sel.ids.length > 1 && sel.ids.includes(node.id));
    return (
      <div key={node.id}>
        <TreeRow
          node={node}
          depth={depth}
          branch={branch}
          highlighted={highlighted}
          closed={isClosed}
          closedTitle={closedTitle}
          onClick={rowClick}
          onContextMenu={rowMenu}
        />
        {node.expanded === true &&
          node.children &&
          (node.children.length > WINDOW_FROM ? (
            <WindowedRows nodes={node.children} depth={depth + 1} render={renderNode} />
          ) : (
            node.children.map((c) => renderNode(c, depth + 1))
          ))}
      </div>
    );
  };

  return (
    <div className="tree-panel" data-testid="database-tree">
      <div className="tree-head">
        <span className="tree-title">{tx("connectionsMgr")}</span>
        <button className="tree-btn" title={tx("refresh")} onClick={() => store().setTreeNodes(connectionNodes(store().connections))}>
          <Icon name="refresh" />
        </button>
        <button className="tree-btn" title={tx("connMgrNewConn")} onClick={() => store().setScreen("connections")}>
          <Icon name="add" />
        </button>
      </div>
      <div className={search ? "tree-search has-text" : "tree-search"}>
        <input className="input" data-testid="tree-search" placeholder={tx("sidebarSearchPh")} value={search} onChange={(e) => setSearch(e.target.value)} />
        {search && (
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setSearch("")}>
            <Icon name="close" />
          </button>
        )}
      </div>
      {clipboard && (
        <div className="tree-banner clip">
          <Icon name="file" /> {clipboard.tables.length === 1 ? clipboard.tables[0] : count("countTables", clipboard.tables.length)}
          <button className="tree-btn" title={tx("ctxClearClipboard")} onClick={() => store().setTableClipboard(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {error && (
        <div className="tree-banner error" data-testid="tree-error">
          {error.conn && (
            <div className="row">
              <b>{error.conn.name}</b>
              <button
                className="btn btn-default small"
                title={tx("ctxCloseConn")}
                onClick={() => {
                  closeConn(error.conn!.id);
                  setError(null);
                }}
              >
                {tx("close")}
              </button>
            </div>
          )}
          <span className="tree-banner-text">{error.text}</span>
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setError(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {success && (
        <div className="tree-banner ok" data-testid="tree-ok">
          <span className="tree-banner-text">{success.say(tx)}</span>
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setSuccess(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {warnings.length > 0 && (
        <div className="tree-banner warn" data-testid="tree-warnings">
          <span className="tree-banner-text">{warnings.map((w) => `⚠ ${w}`).join("\n")}</span>
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setWarnings([])}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {busy && (
        <div className="tree-banner busy">
          <Icon name="loader" className="icon-spin" /> {tx("workingNote")}
        </div>
      )}
      <div className="tree-scroll">{visible.map((n) => renderNode(n, 0))}</div>
      <TreeDialogSlot />
      {menu && <TreeContextMenu x={menu.x} y={menu.y} entries={entries} count={countOf} tx={tx} onPick={act} onOutside={() => setMenu(null)} />}
      {createDbFor && (
        <CreateDatabaseDialog
          conn={createDbFor}
          onClose={() => setCreateDbFor(null)}
          onCreate={async (args) => {
            const conn = createDbFor;
            setCreateDbFor(null);
            setBusy(true);
            try {
              await createDatabase(conn, args);
              const root = findNode(store().treeNodes, `conn::${conn.id}`);
              if (root) await loadConnection(root);
            } catch (e) {
              setError({ text: serverErrorText(e), conn: { id: conn.id, name: conn.name } });
            } finally {
              setBusy(false);
            }
          }}
        />
      )}
    </div>
  );
}

export function TreeContextMenu(p: { x: number; y: number; entries: MenuEntry[]; count: number; tx(k: string): string; onPick(e: MenuEntry): void; onOutside(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useOutsideClick([ref], p.onOutside);
  const [pos, setPos] = useState({ left: Math.min(p.x, window.innerWidth - 230 - 8), top: p.y, maxHeight: undefined as number | undefined });
  useEffect(() => {
    const h = ref.current?.offsetHeight ?? 0;
    const A = window.innerHeight - 16;
    const eff = Math.min(h, A);
    let top = p.y;
    if (p.y + eff > window.innerHeight - 8) top = p.y - eff >= 8 ? p.y - eff : Math.max(8, window.innerHeight - eff - 8);
    setPos((o) => ({ ...o, top, maxHeight: h > A ? A : undefined }));
  }, [p.x, p.y]);
  const label = (e: MenuEntry) => {
    const text = e.label ?? p.tx(e.key ?? "");
    const filled = fill(text, { n: p.count });
    return `${e.prefix ?? ""}${filled}${e.suffix ?? ""}${e.suffixKey ? `${p.tx(e.suffixKey)})` : ""}`;
  };
  const render = (list: MenuEntry[]) =>
    list.map((e, i) => {
      if (e.kind === "separator") return <div key={i} className="menu-sep" />;
      if (e.kind === "header")
        return (
          <div key={i} className="tree-menu-header">
            {label(e)}
          </div>
        );
      if (e.kind === "submenu")
        return (
          <div key={i} className="menu-entry tree-submenu">
            <span className="menu-entry-label">{label(e)}</span> ▶<div className="tree-menu tree-submenu-list">{render(e.entries ?? [])}</div>
          </div>
        );
      return (
        <div
          key={i}
          className={["menu-entry", e.disabled ? "disabled" : "", e.danger ? "danger" : ""].join(" ")}
          title={e.tooltip ? p.tx(e.tooltip) : undefined}
          data-action={e.action}
          onMouseDown={(ev) => {
            // The press must not move the focus: a confirmation the entry
            // opens has just taken it, so Escape and Enter reach it.
            ev.preventDefault();
            ev.stopPropagation();
            p.onPick(e);
          }}
        >
          <span className="menu-entry-label">{label(e)}</span>
        </div>
      );
    });
  return (
    <div ref={ref} className="tree-menu context-menu" data-testid="tree-menu" style={{ left: pos.left, top: pos.top, maxHeight: pos.maxHeight }}>
      {render(p.entries)}
    </div>
  );
}

function CreateDatabaseDialog(p: { conn: Connection; onClose(): void; onCreate(args: { name: string; charset?: string; collation?: string }): void }) {
  const tx = useTx();
  const dbType = String(p.conn.db_type);
  const mysql = dbType === "mysql" || dbType === "mariadb";
  const withSets = mysql || dbType === "postgres";
  const [name, setName] = useState("");
  const [sets, setSets] = useState<{ charset: string; description?: string; default_collation?: string; collations?: string[] }[]>([]);
  const [charset, setCharset] = useState("");
  const [collation, setCollation] = useState("");
  const [loading, setLoading] = useState(withSets);
  useEffect(() => {
    if (!withSets) return;
    getServerCharsets(p.conn)
      .then(([, list]) => {
        setSets(list);
        const pick = list.find((s) => s.charset === (mysql ? "utf8mb4" : "UTF8")) ?? list[0];
        if (pick) {
          setCharset(pick.charset);
          setCollation(pick.default_collation ?? "");
        }
      })
      .catch(() => undefined)
      .finally(() => setLoading(false));
  }, [p.conn, withSets, mysql]);
  const create = () => {
    if (!name.trim()) return;
    p.onCreate({
      name: name.trim(),
      ...(withSets && charset ? { charset } : {}),
      ...(mysql && collation ? { collation } : {}),
    });
  };
  const chosen = sets.find((s) => s.charset === charset);
  useEscapeClose(true, p.onClose);
  return (
    <div className="modal-backdrop create-db-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="modal-box create-db" role="dialog" aria-label={tx("ctxCreateDb")} data-testid="create-db-dialog">
        <div className="modal-head">{tx("ctxCreateDb")}</div>
        <div className="modal-body">
          <label className="field-label" htmlFor="create-db-name">{tx("ctxDbName").replace(/:\s*$/, "")}</label>
          <input
            id="create-db-name"
            className="input"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && create()}
          />
          {withSets && (
            <>
              <label className="field-label" htmlFor="create-db-charset">{loading ? "…" : tx(dbType === "postgres" ? "dbPropEncoding" : "charsetField")}</label>
              <select
                id="create-db-charset"
                className="input"
                disabled={loading || sets.length === 0}
                value={charset}
                onChange={(e) => {
                  setCharset(e.target.value);
                  setCollation(sets.find((s) => s.charset === e.target.value)?.default_collation ?? "");
                }}
              >
                {sets.map((s) => (
                  <option key={s.charset} value={s.charset}>
                    {s.description ? `${s.charset} — ${s.description}` : s.charset}
                  </option>
                ))}
              </select>
            </>
          )}
          {mysql && (
            <select className="input" aria-label={tx("dbPropCollation")} value={collation} disabled={!chosen} onChange={(e) => setCollation(e.target.value)}>
              {(chosen?.collations ?? []).map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
          )}
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" onClick={p.onClose}>
            {tx("cancel")}
          </button>
          <button className="btn btn-primary" disabled={!name.trim()} onClick={create}>
            {tx("create")}
          </button>
        </div>
      </div>
    </div>
  );
}
