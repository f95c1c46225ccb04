// Screen rules of the workspace and the tab bar, as pure functions.
import type { Tab, Target } from "../store/types";

// Kinds whose screen stays mounted while hidden, so running work survives
// (and a comparison, with the pair it compared, while its script runs elsewhere).
export const KEPT_KINDS = new Set(["query", "query-split", "table-data", "data-transfer", "visual-query", "knowledge", "structure-compare"]);

// Which tabs have a mounted screen, and which of them is visible.
export function mountedScreens(tabs: Tab[], activeTabId: string | null): Array<{ tab: Tab; visible: boolean }> {
  return tabs
    .filter((t) => t.id === activeTabId || KEPT_KINDS.has(t.type))
    .map((tab) => ({ tab, visible: tab.id === activeTabId }));
}

export const DRAG_START_DOWN = 28;
export const DETACH_BELOW_BAR = 40;

// A drag out starts only for a mostly downward move past the threshold.
export function dragStarts(dx: number, dy: number): boolean {
  return dy > DRAG_START_DOWN && dy > Math.abs(dx) / 2;
}

export function dropDetaches(pointerY: number, barBottom: number | null): boolean {
  return pointerY > (barBottom ?? 40) + DETACH_BELOW_BAR;
}

export function contextMenuAt(x: number, y: number, winW: number, winH: number) {
  return { left: Math.min(x, winW - 220), top: Math.min(y, winH - 120) };
}

// The label of a tab: the text of its key in the current language when it
// has one, else the title it was opened with.
export function tabLabel(tab: Tab, texts: Record<string, string>): string {
  return (tab.titleKey && texts[tab.titleKey]) || tab.title;
}

// Every new query tab, the tab bar's split editor included, opens on the
// current target.
export function newQueryTab(target: Target, title: string, id: string, titleKey?: string, kind: "query" | "query-split" = "query"): Tab {
  return { id, type: kind, title, titleKey, connectionId: target.connectionId, database: target.database, sql: "", isDirty: false };
}

// Toolbar openers. "now" makes Search, Compare and Profiler open a new tab
// every time; the query builder's id has no time part, so it is reused.
export function toolbarTab(
  which: "search" | "compare" | "profiler" | "vqb",
  target: Target,
  active: Tab | undefined,
  title: string,
  now: number,
  titleKey?: string,
): Tab {
  const c = target.connectionId;
  const d = target.database;
  const base = { title, titleKey, connectionId: c, database: d };
  switch (which) {
    case "search":
      return { ...base, id: `data-search::${c}::${d}::${now}`, type: "data-search" };
    case "compare": {
      const same = active && active.connectionId === c && (active.database ?? "") === d;
      return { ...base, id: `compare::${c}::${d}::${now}`, type: "data-compare", table: same ? active.table : undefined };
    }
    case "profiler":
      return {
        ...base,
        id: `profiler::${c}::${d}::${now}`,
        type: "query-profiler",
        sql: active?.type === "query" ? (active.sql ?? "") : "",
      };
    case "vqb":
      return { ...base, id: `visual-query::${c}::${d}`, type: "visual-query" };
  }
}

export type ShortcutAction = "shortcuts" | "refresh" | "fullscreen" | "close-tab" | "new-query" | null;

// Only lower-case "w" and "t" count, so Shift or Caps Lock leave them alone.
export function workspaceShortcut(e: { key: string; ctrlKey: boolean; metaKey?: boolean }): ShortcutAction {
  if (e.key === "F1") return "shortcuts";
  // F5 never reloads the page: a screen that gives it a meaning of its own
  // (running SQL) takes it first, otherwise it reloads the active tab.
  if (e.key === "F5") return "refresh";
  if (e.key === "F11") return "fullscreen";
  if (e.ctrlKey && e.key === "w") return "close-tab";
  if (e.ctrlKey && e.key === "t") return "new-query";
  return null;
}

export function tabHasExport(tab: Tab | undefined): boolean {
  return !!tab && (tab.type === "table-data" || tab.type === "table-structure");
}
