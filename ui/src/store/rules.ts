// The store's rules as pure functions over plain data; the store applies
// them and persists what they return.
import type { AiConnection, Connection, HistoryEntry, SavedQuery, Settings, Tab, Target, TreeNode } from "./types";

export const DEFAULT_SETTINGS: Settings = {
  language: "en",
  uiFontFamily: "system-ui, -apple-system, sans-serif",
  uiFontSize: 13,
  gridFontFamily: "ui-monospace, Consolas, monospace",
  gridFontSize: 12,
  theme: "dark",
  sidebarWidth: 240,
};

export const HISTORY_LIMIT = 500;
export const RECENT_LIMIT = 15;
export const SIDEBAR_MIN = 160;
export const SIDEBAR_MAX = 500;

function parse(text: string | null): unknown {
  if (text == null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// Stored keys lie over the defaults; keys we do not know are kept.
export function loadSettings(text: string | null): Settings {
  const stored = parse(text);
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
  return { ...DEFAULT_SETTINGS, ...(stored as Partial<Settings>) };
}

// A change of settings as a window writes it: only the fields it names with
// a value (a field given as undefined is no change).
export function settingsChange(partial: Partial<Settings>): Partial<Settings> {
  return Object.fromEntries(Object.entries(partial).filter(([, v]) => v !== undefined)) as Partial<Settings>;
}

// What goes to web storage: the change laid over the settings stored now,
// never over this window's copy, which another window may have outdated.
export function storedSettingsAfter(storedText: string | null, change: Partial<Settings>): Settings {
  return { ...loadSettings(storedText), ...settingsChange(change) };
}

// The fields of `draft` that differ from `base`, the settings an edit began
// from: what a dialog saves, so the fields it did not touch stay as stored.
export function changedSettings(base: Settings, draft: Settings): Partial<Settings> {
  return Object.fromEntries(Object.entries(draft).filter(([k, v]) => base[k] !== v)) as Partial<Settings>;
}

export function loadList<T>(text: string | null): T[] {
  const v = parse(text);
  return Array.isArray(v) ? (v as T[]) : [];
}

// A stored list that must never be written over unread: `unreadable` when
// the key holds text that is not a JSON list.
export interface StoredList<T> {
  list: T[];
  unreadable: boolean;
}

export function readList<T>(text: string | null): StoredList<T> {
  if (text == null) return { list: [], unreadable: false };
  const v = parse(text);
  return Array.isArray(v) ? { list: v as T[], unreadable: false } : { list: [], unreadable: true };
}

// Where an unreadable value of `key` is kept: "<key>.unreadable-<unix time>",
// with "-2", "-3", ... when that key is taken.
export function asideKey(key: string, nowMs: number, taken: (k: string) => boolean): string {
  const base = `${key}.unreadable-${Math.floor(nowMs / 1000)}`;
  let k = base;
  for (let n = 2; taken(k); n++) k = `${base}-${n}`;
  return k;
}

export function loadTarget(text: string | null): Target | null {
  const v = parse(text) as Target | undefined;
  if (!v || typeof v !== "object" || typeof v.connectionId !== "string") return null;
  return { connectionId: v.connectionId, database: typeof v.database === "string" ? v.database : "" };
}

export function clampSidebar(width: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

// The last-target rule: null means "nothing changes".
export function noteTarget(last: Target | null, connectionId?: string, database?: string): Target | null {
  if (!connectionId) return null;
  const same = last?.connectionId === connectionId;
  const db = database ? database : same ? last!.database : "";
  if (same && db === last!.database) return null;
  return { connectionId, database: db };
}

export interface TabState {
  tabs: Tab[];
  activeTabId: string | null;
  recentTabs: Tab[];
}

// An open tab with the same id wins over the new record.
export function addTab(state: TabState, tab: Tab): TabState & { active: Tab } {
  const open = state.tabs.find((t) => t.id === tab.id);
  if (open) return { ...state, activeTabId: open.id, active: open };
  return { ...state, tabs: [...state.tabs, tab], activeTabId: tab.id, active: tab };
}

export function closeTab(state: TabState, id: string): TabState {
  const closing = state.tabs.find((t) => t.id === id);
  const tabs = state.tabs.filter((t) => t.id !== id);
  const activeTabId =
    state.activeTabId === id ? (tabs.length ? tabs[tabs.length - 1].id : null) : state.activeTabId;
  const recentTabs = closing
    ? [closing, ...state.recentTabs.filter((t) => t.id !== id)].slice(0, RECENT_LIMIT)
    : state.recentTabs;
  return { tabs, activeTabId, recentTabs };
}

export function pushHistory(list: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...list].slice(0, HISTORY_LIMIT);
}

// The target a new screen opens on: what the user has open and selected now.
// The last target is the latest tab or tree node picked; one written by an
// earlier page (or another window) counts only while its connection is the
// workspace's, the active tab's or the selected tree node's.
export function currentTarget(s: {
  tabs: Tab[];
  activeTabId: string | null;
  connections: Connection[];
  lastTarget: Target | null;
  activeConnectionId: string | null;
  sidebarSelectedNode?: TreeNode | null;
}): Target {
  const known = (id: string | null | undefined) => !!id && s.connections.some((c) => c.id === id);
  const active = s.tabs.find((t) => t.id === s.activeTabId);
  const openNow = (id: string) => id === s.activeConnectionId || id === active?.connectionId || id === s.sidebarSelectedNode?.connectionId;
  const last = s.lastTarget;
  if (last && known(last.connectionId) && openNow(last.connectionId)) return last;
  if (active && known(active.connectionId)) return { connectionId: active.connectionId, database: active.database ?? "" };
  if (known(s.activeConnectionId)) return { connectionId: s.activeConnectionId!, database: "" };
  return { connectionId: "", database: "" };
}

function wholeWord(name: string): RegExp {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`(^|[^A-Za-z0-9_])${escaped}(?=$|[^A-Za-z0-9_])`, "g");
}

export function renameInTab(tab: Tab, connId: string, oldDb: string, newDb: string): Tab {
  let out = tab;
  if (tab.connectionId === connId && tab.database === oldDb) {
    out = { ...out, database: newDb, title: tab.title.replace(wholeWord(oldDb), (_m, pre) => pre + newDb) };
  }
  if (tab.targetConnectionId === connId && tab.targetDatabase === oldDb) out = { ...out, targetDatabase: newDb };
  return out;
}

// A named query is known by its name on its connection and database, as its
// file in the queries folder is: saving under a name already there replaces
// that query's text instead of adding a second query of the same name.
export function putNamedQuery(
  list: SavedQuery[],
  q: Omit<SavedQuery, "id" | "createdAt">,
  fresh: () => Pick<SavedQuery, "id" | "createdAt">,
): { list: SavedQuery[]; saved: SavedQuery } {
  const same = list.find((x) => x.name === q.name && x.connId === q.connId && x.database === q.database);
  if (!same) {
    const saved = { ...q, ...fresh() };
    return { list: [...list, saved], saved };
  }
  const saved = { ...same, sql: q.sql };
  return { list: list.map((x) => (x === same ? saved : x)), saved };
}

export function renameInSavedQueries(list: SavedQuery[], connId: string, oldDb: string, newDb: string) {
  return list.map((q) => (q.connId === connId && q.database === oldDb ? { ...q, database: newDb } : q));
}

export function updateTreeNode(nodes: TreeNode[], id: string, patch: Partial<TreeNode>): TreeNode[] {
  let changed = false;
  const walk = (list: TreeNode[]): TreeNode[] =>
    list.map((n) => {
      if (n.id === id) {
        changed = true;
        return { ...n, ...patch };
      }
      if (n.children) {
        const children = walk(n.children);
        if (children !== n.children && children.some((c, i) => c !== n.children![i])) return { ...n, children };
      }
      return n;
    });
  const out = walk(nodes);
  return changed ? out : nodes;
}

// Back-end records win; legacy records with new ids are appended in order.
export function mergeAiConnections(loaded: AiConnection[], legacy: AiConnection[]): AiConnection[] {
  const ids = new Set(loaded.map((c) => c.id));
  return [...loaded, ...legacy.filter((c) => c && !ids.has(c.id))];
}

// Only the tab's own fields travel to a detached window: whatever else a
// screen may have put on the record (a profile, a password) stays here.
const TAB_FIELDS: Array<keyof Tab> = [
  "id", "type", "title", "titleKey", "connectionId", "database", "table", "sql", "isDirty",
  "savedQueryId", "savedQueryName", "tables", "targetConnectionId", "targetDatabase",
];
export function handoverRecord(tab: Tab): Tab {
  const out: Record<string, unknown> = {};
  for (const f of TAB_FIELDS) if (tab[f] !== undefined) out[f] = tab[f];
  return out as unknown as Tab;
}

// Row counts by tree node id, merged in one copy per batch; null forgets a
// count (a table listed again shows none until it is counted again).
export function mergeRowCounts(current: Record<string, number>, counts: Map<string, number | null>): Record<string, number> {
  if (counts.size === 0) return current;
  const out = { ...current };
  counts.forEach((n, id) => {
    if (n === null) delete out[id];
    else out[id] = n;
  });
  return out;
}
