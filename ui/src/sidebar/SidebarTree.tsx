import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createDatabase } from "../api/schema";
import { Icon } from "../shell/Icon";
import { useStableCallback } from "../shell/hooks/useStableCallback";
import { isMenuKey, keyName } from "../shell/keys";
import type { Connection, TreeNode } from "../store/types";
import { useTx } from "../texts";
import { useCounts } from "../texts";
import { runAction, type ActionHost } from "./actions";
import { CreateDatabaseDialog } from "./CreateDatabaseDialog";
import { TreeContextMenu } from "./TreeContextMenu";
import { isBranch, treeKey, treeLines } from "./treeKeys";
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
  // `byKey`: opened by the menu key, focus in it and back on the row after.
  const [menu, setMenu] = useState<{ x: number; y: number; node: TreeNode; byKey?: boolean } | null>(null);
  // The row that holds the tree's one Tab stop, and one the keys moved to
  // that must take the focus once it is drawn.
  const [focusId, setFocusId] = useState<string | null>(null);
  const [wantFocus, setWantFocus] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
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

  // The store marks it open at once; its databases load from there.
  const openConn = (connId: string) => {
    ops.openConnection(connId);
    void reloadConnection(connId);
  };

  const click = (node: TreeNode, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => {
    ops.select(node);
    const r = clickSelection(ops.nodes(), sel, node, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
    setSel(r.sel);
    if (r.open) void openNode(node);
  };

  const showMenu = (node: TreeNode, x: number, y: number, byKey: boolean) => {
    if (node.type === "sequences-group") return;
    if (node.type && node.type in MULTI_KINDS && !(sel.kind === node.type && sel.ids.includes(node.id)))
      setSel({ ids: [node.id], kind: node.type, anchor: node.id });
    setMenu({ x, y, node, byKey });
  };
  const contextMenu = (node: TreeNode, e: React.MouseEvent) => {
    e.preventDefault();
    showMenu(node, e.clientX, e.clientY, false);
  };
  const rowOf = (id: string) => scrollRef.current?.querySelector<HTMLElement>(`[data-testid=tree-row][data-node-id=${JSON.stringify(id)}]`) ?? null;
  const closeMenu = (back: boolean) => {
    const at = menu;
    setMenu(null);
    if (back && at?.byKey) rowOf(at.node.id)?.focus();
  };

  const act = (entry: MenuEntry) => {
    if (!menu || entry.disabled || !entry.action) return;
    const node = menu.node;
    const conn = ops.connection(node.connectionId);
    // Chosen by key: focus back on the row first, so a dialog the entry
    // opens gives it back there.
    closeMenu(menu.byKey === true);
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

  const visible = useMemo(() => filterTree(treeNodes, search), [treeNodes, search]);
  const lines = useMemo(() => treeLines(visible, new Set(closed)), [visible, closed]);
  const stopId = lines.some((l) => l.id === focusId) ? focusId : (lines[0]?.id ?? null);

  // A row the keys moved to takes focus once drawn (a long group draws it
  // only when scrolled to).
  useEffect(() => {
    if (!wantFocus) return;
    let frames = 0;
    let handle = 0;
    const tryFocus = () => {
      const row = rowOf(wantFocus);
      if (row) {
        row.focus();
        setWantFocus(null);
      } else if (frames++ < 20) handle = requestAnimationFrame(tryFocus);
    };
    tryFocus();
    return () => cancelAnimationFrame(handle);
  }, [wantFocus]);

  const onTreeKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const row = e.target as HTMLElement;
    const id = row.getAttribute("data-node-id");
    if (row.getAttribute("data-testid") !== "tree-row" || !id) return;
    const node = ops.node(id);
    if (!node) return;
    if (isMenuKey(e)) {
      e.preventDefault();
      const r = row.getBoundingClientRect();
      showMenu(node, r.left + Math.min(24, r.width / 2), r.bottom, true);
      return;
    }
    const move = treeKey(lines, id, keyName(e));
    if (!move) return;
    e.preventDefault();
    if (move.kind === "focus") {
      setFocusId(move.id);
      setWantFocus(move.id);
    } else if (move.kind === "toggle") void openNode(node);
    else click(node, { ctrlKey: false, metaKey: false, shiftKey: false });
  };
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
  const rowFocus = useCallback((id: string) => setFocusId(id), []);
  const closedTitle = tx("treeConnClosed");

  const renderNode = (node: TreeNode, depth: number): React.ReactNode => {
    const isClosed = node.type === "connection" && closed.includes(String(node.connectionId));
    const branch = isBranch(node);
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
          focusable={node.id === stopId}
          onClick={rowClick}
          onContextMenu={rowMenu}
          onFocus={rowFocus}
        />
        {node.expanded === true &&
          node.children &&
          (node.children.length > WINDOW_FROM ? (
            <WindowedRows nodes={node.children} depth={depth + 1} render={renderNode} focusId={wantFocus} />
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
      <div className="tree-scroll" role="tree" aria-label={tx("connectionsMgr")} ref={scrollRef} onKeyDown={onTreeKey}>
        {visible.map((n) => renderNode(n, 0))}
      </div>
      <TreeDialogSlot />
      {menu && <TreeContextMenu x={menu.x} y={menu.y} byKey={menu.byKey === true} entries={entries} count={countOf} tx={tx} onPick={act} onClose={closeMenu} />}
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
