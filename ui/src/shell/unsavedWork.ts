// Work that a reload or a closed window would lose: SQL typed into a tab and
// not saved, and grid edits not yet written. Screens with pending edits
// register a probe; the page asks before it unloads while any probe says yes.
import { useAppStore } from "../store/appStore";
import type { Tab } from "../store/types";
import { currentTexts, fill } from "../texts";
import { confirmDialog } from "./dialogs";
import { tabLabel } from "./tabRules";

const probes = new Map<symbol, () => boolean>();

// Adds a probe; the returned function removes it again.
export function registerUnsaved(probe: () => boolean): () => void {
  const key = Symbol("unsaved");
  probes.set(key, probe);
  return () => void probes.delete(key);
}

// A query tab counts once it has unsaved text that is not blank.
export function tabLosesWork(tab: Tab): boolean {
  return (tab.type === "query" || tab.type === "query-split") && tab.isDirty === true && String(tab.sql ?? "").trim() !== "";
}

export function hasUnsavedWork(tabs: Tab[]): boolean {
  if (tabs.some(tabLosesWork)) return true;
  for (const probe of probes.values()) if (probe()) return true;
  return false;
}

// Closes the tabs of `ids`, first asking once when any of them holds typed
// SQL that is not saved; a No closes none. Answers whether they closed.
export async function closeTabsAsking(ids: readonly string[]): Promise<boolean> {
  const s = useAppStore.getState();
  const losing = s.tabs.filter((tab) => ids.includes(tab.id) && tabLosesWork(tab));
  if (losing.length > 0) {
    const t = currentTexts();
    const one = ids.length === 1;
    const message = one ? t.refreshTabConfirm : fill(t.closeTabsConfirm, { tabs: losing.map((tab) => tabLabel(tab, t)).join(", ") });
    if (!(await confirmDialog({ title: one ? t.closeTabTitle : t.closeTabsTitle, message, danger: true }))) return false;
  }
  for (const id of ids) useAppStore.getState().closeTab(id);
  return true;
}
