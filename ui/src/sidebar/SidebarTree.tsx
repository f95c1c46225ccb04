import { useCallback, useEffect, useRef, useState } from "react";
import { createDatabase } from "../api/schema";
import { Icon } from "../shell/Icon";
import { useStableCallback } from "../shell/hooks/useStableCallback";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import type { Connection, TreeNode } from "../store/types";
import { fill, useTx } from "../texts";
import { useCounts } from "../texts";
import { runAction, type ActionHost } from "./actions";
import { CreateDatabaseDialog } from "./CreateDatabaseDialog";
import { TreeRow } from "./TreeRow";
import { WindowedRows } from "./WindowedRows";
import { TreeDialogSlot } from "./treeDialogs";
import { TreeBanners, useTreeBanners } from "./TreeBanners";
import { menuEntries, type MenuEntry } from "./menuRules";
import { databaseIdOf, nodeIds } from "./nodeIds";
import { useOpenNode } from "./opener";
import { EMPTY_SELECTION, MULTI_KINDS, actedOn, clickSelection, connectionNodes, filterTree, type Selection, WINDOW_FROM } from "./treeRules";
import { useTreeLoader, type TreeFailure } from "./useTreeLoader";
import { useTreeStore } from "./useTreeStore";
import "./sidebar.css";
import { serverErrorText } from "../shell/errorText";

export function SidebarTree(props: {
  onCreateTable?(connId: string, database: string): void;
  onImport?(connId: string, database: string, table: string): void;
}) {
  const tx = useTx();
  const count = useCounts();
  const { connections, treeNodes, closed, clipboard, refresh, active, ops } = useTreeStore();
  const [search, setSearch] = useState("");
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const banners = useTreeBanners();
  const { setError, setSuccess, setWarnings, setBusy } = banners;
  const [menu, setMenu] = useState<{ x: number; y: number; node: TreeNode } | null>(null);
  const [createDbFor, setCreateDbFor] = useState<Connection | null>(null);

  const fail = useCallback((f: TreeFailure) => setError(f), [setError]);
  const { loadConnection, reloadConnection, loadDatabase } = useTreeLoader(tx, fail);
  const openNode = useOpenNode({ loadConnection, loadDatabase }, closed, tx, fail);

  // Build the roots once connections are known; expand the active one.
  useEffect(() => {
    if (treeNodes.length > 0 || connections.length === 0) return;
    const roots = connectionNodes(connections);
    ops.setRoots(roots);
    const activeId = ops.activeConnectionId();
    const root = roots.find((r) => r.connectionId === activeId);
    if (root && !ops.isClosed(String(activeId))) void loadConnection(root);
  }, [treeNodes.length, connections, loadConnection, ops]);

  const lastRefresh = useRef<number>(0);
  useEffect(() => {
    if (!refresh || refresh.ts === lastRefresh.current) return;
    lastRefresh.current = refresh.ts;
    const id = nodeIds.database(refresh.connId, refresh.database);
    if (ops.node(id)) void loadDatabase(id, refresh.expandGroup);
  }, [refresh, loadDatabase, ops]);

  useEffect(() => {
    if (!menu) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setMenu(null);
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [menu]);

  // The store marks it open at once; its databases load from there.
  const openConn = (connId: string) => {
    ops.openConnection(connId);
    void reloadConnection(connId);
  };

  const click = (node: TreeNode, e: React.MouseEvent) => {
    ops.select(node);
    const r = clickSelection(ops.nodes(), sel, node, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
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
    const conn = ops.connection(node.connectionId);
    setMenu(null);
    // The last action's success says nothing about this one.
    setSuccess(null);
    setWarnings([]);
    if (!conn) return;
    const nodes = actedOn(ops.nodes(), sel.kind === node.type ? sel : { ids: [node.id], kind: node.type ?? null, anchor: node.id }, node);
    const dbId = databaseIdOf(conn.id, node);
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
      reloadConn: () => reloadConnection(conn.id),
      closeConn: () => ops.closeConnection(conn.id),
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
  const menuConn = menu ? ops.connection(menu.node.connectionId) : undefined;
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
        active.table === String(node.table ?? node.label) &&
        active.database === node.database &&
        active.connection === node.connectionId) ||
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
        <button className="tree-btn" title={tx("refresh")} onClick={ops.resetRoots}>
          <Icon name="refresh" />
        </button>
        <button className="tree-btn" title={tx("connMgrNewConn")} onClick={ops.showConnections}>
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
          <button className="tree-btn" title={tx("ctxClearClipboard")} onClick={ops.clearClipboard}>
            <Icon name="close" />
          </button>
        </div>
      )}
      <TreeBanners banners={banners} tx={tx} onCloseConn={ops.closeConnection} />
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
              await reloadConnection(conn.id);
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
