// Program-wide controls of the menu bar and the workspace keys: leaving the
// program, full screen, the compact layout and reloading the active tab.
import { quitWindows } from "../api/shell";
import { shellMode } from "../opener";
import { useAppStore } from "../store/appStore";
import type { Tab } from "../store/types";
import { currentTexts } from "../texts";
import { alertDialog, confirmDialog } from "./dialogs";
import { KEPT_KINDS } from "./tabRules";
import { serverErrorText } from "./errorText";

// How a tab of a kind is reloaded: "screen" when its screen reloads itself
// (the grid, which asks first about pending edits), "remount" when drawing
// the screen anew reads everything again, "ask" when that could drop edits
// made in the screen, null when reloading would only throw work away (a
// running query, a wizard's progress, a builder's design).
export type RefreshKind = "screen" | "remount" | "ask" | null;

const EDITOR_KINDS = new Set(["table-structure", "trigger-editor", "view-editor", "procedure-editor", "privilege-manager", "user-management"]);

export function refreshKind(kind: string | undefined): RefreshKind {
  if (!kind) return null;
  if (kind === "table-data") return "screen";
  if (KEPT_KINDS.has(kind)) return null;
  return EDITOR_KINDS.has(kind) ? "ask" : "remount";
}

type Listener = (tabId: string) => void;
const screenListeners = new Set<Listener>();
const remountListeners = new Set<Listener>();

// A screen that reloads itself listens here for its own tab id.
export function onScreenRefresh(l: Listener): () => void {
  screenListeners.add(l);
  return () => void screenListeners.delete(l);
}

// The tab host listens here and draws the tab's screen anew.
export function onRemount(l: Listener): () => void {
  remountListeners.add(l);
  return () => void remountListeners.delete(l);
}

export async function refreshTab(tab: Tab | undefined): Promise<void> {
  if (!tab) return;
  const kind = refreshKind(tab.type);
  if (kind === null) return;
  if (kind === "screen") {
    for (const l of screenListeners) l(tab.id);
    return;
  }
  if (kind === "ask") {
    const t = currentTexts();
    if (!(await confirmDialog({ title: t.refreshTabTitle, message: t.refreshTabConfirm, danger: true }))) return;
  }
  for (const l of remountListeners) l(tab.id);
}

export function refreshActiveTab(): Promise<void> {
  const s = useAppStore.getState();
  return refreshTab(s.tabs.find((x) => x.id === s.activeTabId));
}

export function toggleFullscreen(doc: Document = document): void {
  const done = doc.fullscreenElement ? doc.exitFullscreen() : doc.documentElement.requestFullscreen();
  done.catch((e) => {
    console.error("[fullscreen]", e);
    void alertDialog({ title: currentTexts().fullscreenFailed, message: serverErrorText(e) });
  });
}

export function toggleCompactView(): void {
  const s = useAppStore.getState();
  s.updateSettings({ compactView: s.settings.compactView !== true });
}

// Waits this long for the browser to let the page go before saying why the
// tab stays.
const CLOSE_GRACE_MS = 400;

// The desktop shell closes its windows the way their close buttons do: the
// page's unload check asks about unsaved work. In browser mode the page can
// only ask its browser to close the tab, which browsers allow for tabs a
// page opened itself; otherwise it says so.
export async function quitProgram(): Promise<void> {
  if ((await shellMode()) === "window") {
    try {
      if (await quitWindows()) return;
    } catch (e) {
      console.error("[quit]", e);
    }
  }
  window.close();
  await new Promise((r) => setTimeout(r, CLOSE_GRACE_MS));
  const t = currentTexts();
  await alertDialog({ title: t.exitBrowserTitle, message: t.exitBrowserHint });
}
