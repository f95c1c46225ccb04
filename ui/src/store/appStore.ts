// The one state store of a window's page. Each window has its own; windows
// share only web storage, where the last write of a key wins.
import { deleteAiConnection, loadAiConnections as fetchAiConnections, saveAiConnection } from "../api/assistant";
import { loadConnections } from "../api/connections";
import { saveQueryFile } from "../api/files";
import { create } from "zustand";
import { keepAside, KEYS, readText, removeKey, writeJson } from "./storage";
import * as rules from "./rules";
import type { AiConnection, Connection, HistoryEntry, SavedQuery, Settings, Tab, Target, TreeNode } from "./types";

// A stored list found unreadable at start: kept under `asideKey`, or, when
// that failed (null), left in place and never written.
export interface UnreadableStore {
  key: string;
  asideKey: string | null;
}

export interface AppState {
  settings: Settings;
  // Told to the user once the page has drawn.
  unreadableStores: UnreadableStore[];
  tableClipboard: unknown | null;
  columnClipboard: unknown[] | null;
  savedQueries: SavedQuery[];
  queryHistory: HistoryEntry[];
  connections: Connection[];
  closedConnections: string[];
  screen: "connections" | "main";
  activeConnectionId: string | null;
  lastTarget: Target | null;
  treeNodes: TreeNode[];
  // Row counts of table nodes by node id, apart from the nodes so that a
  // batch of counts redraws only the rows it counts.
  rowCounts: Record<string, number>;
  sidebarSelectedNode: TreeNode | null;
  tabs: Tab[];
  activeTabId: string | null;
  recentTabs: Tab[];
  aiConnections: AiConnection[];
  // Why the AI connections could not be loaded, said where the list is shown.
  aiConnectionsError: string | null;
  settingsModal: { open: boolean; tab: "general" | "ai" };
  dbRefreshRequest: { connId: string; database: string; ts: number; expandGroup?: string } | null;
  knowledgeAddon: boolean;

  // Applies the fields of `partial` and writes them over the settings stored
  // now (never this window's whole copy). Returns whether they reached web
  // storage.
  updateSettings(partial: Partial<Settings>): boolean;
  resetSettings(): void;
  setTableClipboard(v: unknown | null): void;
  setColumnClipboard(v: unknown[] | null): void;
  addSavedQuery(q: Omit<SavedQuery, "id" | "createdAt">): SavedQuery;
  removeSavedQuery(id: string): void;
  updateSavedQuery(id: string, patch: Partial<SavedQuery>): void;
  // Writes the query's file when the connection has a queries folder (and
  // throws if that fails), keeps the query under its name and asks the tree
  // to show the database's queries anew.
  saveNamedQuery(q: { conn: Connection; database: string; name: string; sql: string }): Promise<SavedQuery>;
  addToHistory(entry: Omit<HistoryEntry, "id">): void;
  clearHistory(): void;
  setConnections(list: Connection[]): void;
  addConnection(c: Connection): void;
  removeConnection(id: string): void;
  closeConnection(id: string): void;
  openConnection(id: string): void;
  setScreen(s: "connections" | "main"): void;
  setActiveConnectionId(id: string | null): void;
  noteTarget(connectionId?: string, database?: string): void;
  setTreeNodes(nodes: TreeNode[]): void;
  updateTreeNode(id: string, patch: Partial<TreeNode>): void;
  // One store update for a whole batch of counts; null forgets one.
  setRowCounts(counts: Map<string, number | null>): void;
  setSidebarSelectedNode(node: TreeNode | null): void;
  addTab(tab: Tab): void;
  closeTab(id: string): void;
  setActiveTab(id: string): void;
  updateTab(id: string, patch: Partial<Tab>): void;
  clearRecentTabs(): void;
  renameDatabaseRefs(connId: string, oldDb: string, newDb: string): void;
  addAiConnection(c: AiConnection): void;
  updateAiConnection(id: string, patch: Partial<AiConnection>): void;
  removeAiConnection(id: string): void;
  openSettingsModal(tab?: "general" | "ai"): void;
  closeSettingsModal(): void;
  requestDbRefresh(connId: string, database: string, expandGroup?: string): void;
  setKnowledgeAddon(v: boolean): void;
}

// Writes the settings into the document: fonts as style variables, the
// light theme as an attribute (dark is the stylesheet's base).
export function applySettings(s: Settings, root: HTMLElement = document.documentElement) {
  root.style.setProperty("--font-ui", String(s.uiFontFamily));
  root.style.setProperty("--font-size-ui", `${s.uiFontSize}px`);
  root.style.setProperty("--font-mono", String(s.gridFontFamily));
  root.style.setProperty("--font-size-grid", `${s.gridFontSize}px`);
  if (s.theme === "light") root.setAttribute("data-theme", "light");
  else root.removeAttribute("data-theme");
}

function saveAi(change: Promise<void>) {
  change.catch((e) => {
    console.error("save_ai_connection", e);
    aiSaveFailed(e);
  });
}
let aiSaveFailed: (e: unknown) => void = () => {};
export function setAiSaveFailureHandler(h: (e: unknown) => void) {
  aiSaveFailed = h;
}

export function createAppStore() {
  return create<AppState>()((set, get) => {
    const setTarget = (connectionId?: string, database?: string) => {
      const next = rules.noteTarget(get().lastTarget, connectionId, database);
      if (!next) return;
      set({ lastTarget: next });
      writeJson(KEYS.lastTarget, next);
    };
    const setSaved = (savedQueries: SavedQuery[]) => {
      set({ savedQueries });
      writeJson(KEYS.savedQueries, savedQueries);
    };
    // Only the record that changed goes to the back-end.
    const saveOneAi = (aiConnections: AiConnection[], id: string) => {
      set({ aiConnections });
      const saved = aiConnections.find((c) => c.id === id);
      saveAi(saved ? saveAiConnection(saved) : deleteAiConnection(id));
    };
    const unreadableStores: UnreadableStore[] = [];
    const storedList = <T>(key: string): T[] => {
      const text = readText(key);
      const read = rules.readList<T>(text);
      if (read.unreadable) unreadableStores.push({ key, asideKey: keepAside(key, text!) });
      return read.list;
    };
    const savedQueries = storedList<SavedQuery>(KEYS.savedQueries);
    const queryHistory = storedList<HistoryEntry>(KEYS.history);
    return {
      settings: rules.loadSettings(readText(KEYS.settings)),
      unreadableStores,
      tableClipboard: null,
      columnClipboard: null,
      savedQueries,
      queryHistory,
      connections: [],
      closedConnections: rules.loadList<string>(readText(KEYS.closedConnections)),
      screen: "connections",
      activeConnectionId: null,
      lastTarget: rules.loadTarget(readText(KEYS.lastTarget)),
      treeNodes: [],
      rowCounts: {},
      sidebarSelectedNode: null,
      tabs: [],
      activeTabId: null,
      recentTabs: [],
      aiConnections: [],
      aiConnectionsError: null,
      settingsModal: { open: false, tab: "general" },
      dbRefreshRequest: null,
      knowledgeAddon: false,

      updateSettings(partial) {
        const change = rules.settingsChange(partial);
        const settings = { ...get().settings, ...change };
        set({ settings });
        // Other windows of the page write the same key: the stored copy is
        // re-read now, so their changes since this window loaded stay.
        const stored = writeJson(KEYS.settings, rules.storedSettingsAfter(readText(KEYS.settings), change));
        applySettings(settings);
        return stored;
      },
      resetSettings() {
        removeKey(KEYS.settings);
        const settings = { ...rules.DEFAULT_SETTINGS };
        applySettings(settings);
        set({ settings });
      },
      setTableClipboard: (tableClipboard) => set({ tableClipboard }),
      setColumnClipboard: (columnClipboard) => set({ columnClipboard }),
      addSavedQuery(q) {
        const rec: SavedQuery = { ...q, id: crypto.randomUUID(), createdAt: Date.now() };
        setSaved([...get().savedQueries, rec]);
        return rec;
      },
      removeSavedQuery: (id) => setSaved(get().savedQueries.filter((q) => q.id !== id)),
      updateSavedQuery: (id, patch) =>
        setSaved(get().savedQueries.map((q) => (q.id === id ? { ...q, ...patch } : q))),
      async saveNamedQuery({ conn, database, name, sql }) {
        if (typeof conn.queries_path === "string" && conn.queries_path) await saveQueryFile(conn.queries_path, database, name, sql);
        const put = rules.putNamedQuery(get().savedQueries, { name, sql, connId: conn.id, database }, () => ({ id: crypto.randomUUID(), createdAt: Date.now() }));
        setSaved(put.list);
        if (database) get().requestDbRefresh(conn.id, database, "queries");
        return put.saved;
      },
      addToHistory(entry) {
        const queryHistory = rules.pushHistory(get().queryHistory, { ...entry, id: crypto.randomUUID() });
        set({ queryHistory });
        writeJson(KEYS.history, queryHistory);
      },
      clearHistory() {
        set({ queryHistory: [] });
        removeKey(KEYS.history);
      },
      setConnections: (connections) => set({ connections }),
      addConnection: (c) => set({ connections: [...get().connections, c] }),
      removeConnection: (id) =>
        set({
          connections: get().connections.filter((c) => c.id !== id),
          closedConnections: get().closedConnections.filter((c) => c !== id),
        }),
      closeConnection(id) {
        if (get().closedConnections.includes(id)) return;
        const closedConnections = [...get().closedConnections, id];
        set({ closedConnections });
        writeJson(KEYS.closedConnections, closedConnections);
      },
      openConnection(id) {
        const closedConnections = get().closedConnections.filter((c) => c !== id);
        set({ closedConnections });
        writeJson(KEYS.closedConnections, closedConnections);
      },
      setScreen: (screen) => set({ screen }),
      setActiveConnectionId: (activeConnectionId) => set({ activeConnectionId }),
      noteTarget: setTarget,
      setTreeNodes: (treeNodes) => set({ treeNodes }),
      updateTreeNode: (id, patch) => set({ treeNodes: rules.updateTreeNode(get().treeNodes, id, patch) }),
      setRowCounts: (counts) => set({ rowCounts: rules.mergeRowCounts(get().rowCounts, counts) }),
      setSidebarSelectedNode(node) {
        set({ sidebarSelectedNode: node });
        if (node) setTarget(node.connectionId, node.database);
      },
      addTab(tab) {
        const { active, ...next } = rules.addTab(get(), tab);
        set(next);
        setTarget(active.connectionId, active.database);
      },
      closeTab: (id) => set(rules.closeTab(get(), id)),
      setActiveTab(id) {
        set({ activeTabId: id });
        const tab = get().tabs.find((t) => t.id === id);
        if (tab) setTarget(tab.connectionId, tab.database);
      },
      updateTab: (id, patch) => set({ tabs: get().tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) }),
      clearRecentTabs: () => set({ recentTabs: [] }),
      renameDatabaseRefs(connId, oldDb, newDb) {
        const s = get();
        setSaved(rules.renameInSavedQueries(s.savedQueries, connId, oldDb, newDb));
        set({
          tabs: s.tabs.map((t) => rules.renameInTab(t, connId, oldDb, newDb)),
          recentTabs: s.recentTabs.map((t) => rules.renameInTab(t, connId, oldDb, newDb)),
        });
        if (s.lastTarget?.connectionId === connId && s.lastTarget.database === oldDb) {
          const lastTarget = { connectionId: connId, database: newDb };
          set({ lastTarget });
          writeJson(KEYS.lastTarget, lastTarget);
        }
      },
      addAiConnection: (c) => saveOneAi([...get().aiConnections, c], c.id),
      updateAiConnection: (id, patch) =>
        saveOneAi(get().aiConnections.map((c) => (c.id === id ? { ...c, ...patch } : c)), id),
      removeAiConnection: (id) => saveOneAi(get().aiConnections.filter((c) => c.id !== id), id),
      openSettingsModal: (tab = "general") => set({ settingsModal: { open: true, tab } }),
      closeSettingsModal: () => set({ settingsModal: { open: false, tab: "general" } }),
      requestDbRefresh: (connId, database, expandGroup) =>
        set({ dbRefreshRequest: { connId, database, ts: Date.now(), expandGroup } }),
      setKnowledgeAddon: (knowledgeAddon) => set({ knowledgeAddon }),
    };
  });
}

export const useAppStore = createAppStore();

// Replaces the profile list with the one the back-end stores.
export async function reloadConnections(store = useAppStore): Promise<void> {
  store.getState().setConnections(await loadConnections());
}

// Leaves the connection manager for the workspace of one profile, with a
// fresh tree.
export function openConnection(connId: string, store = useAppStore) {
  const s = store.getState();
  // A card opens its connection, also one the tree closed before.
  s.openConnection(connId);
  s.setActiveConnectionId(connId);
  s.setTreeNodes([]);
  s.setSidebarSelectedNode(null);
  // Opening a card is the user's latest pick: new screens open on it.
  s.noteTarget(connId);
  s.setScreen("main");
}

export function currentTarget(): Target {
  return rules.currentTarget(useAppStore.getState());
}

// Moves AI connections that older versions kept in web storage into the
// back-end, once per page load. Failures leave the legacy key for next time.
export async function loadAiConnections(store = useAppStore) {
  try {
    let list = await fetchAiConnections();
    const legacyText = readText(KEYS.aiConnections);
    if (legacyText !== null) {
      const legacy = JSON.parse(legacyText) as AiConnection[] | null;
      const merged = rules.mergeAiConnections(list, Array.isArray(legacy) ? legacy : []);
      // Each record the back-end lacks, saved by itself: what another
      // instance holds stays.
      for (const c of merged.slice(list.length)) await saveAiConnection(c);
      list = merged;
      removeKey(KEYS.aiConnections);
    }
    store.setState({ aiConnections: list, aiConnectionsError: null });
  } catch (e) {
    console.error("load_ai_connections", e);
    store.setState({ aiConnectionsError: e instanceof Error ? e.message : String(e) });
  }
}
