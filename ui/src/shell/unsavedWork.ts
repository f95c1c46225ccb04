// Work that a reload or a closed window would lose: SQL typed into a tab and
// not saved, and grid edits not yet written. Screens with pending edits
// register a probe; the page asks before it unloads while any probe says yes.
import type { Tab } from "../store/types";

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
