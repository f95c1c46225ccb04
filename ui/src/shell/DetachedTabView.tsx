import { useEffect, useState } from "react";
import { ExportDialog } from "../sharedDialogs";
import { applySettings, reloadConnections, useAppStore } from "../store/appStore";
import { KEYS, readText } from "../store/storage";
import type { Tab } from "../store/types";
import { useTexts } from "../texts";
import { Icon } from "./Icon";
import { tabKindIcon } from "./icons";
import { TAB_SCREENS } from "./tabScreens";

// Kinds a detached window can show; any other kind gets an empty body.
const DETACHABLE = new Set(["table-data", "table-structure", "query", "er-diagram", "user-management", "procedure-editor"]);

export function readHandover(key: string): { tab: Tab } | { error: string } {
  const text = readText(KEYS.handoverPrefix + key);
  if (text === null) return { error: "Tab data not found. Window may have been opened incorrectly." };
  try {
    const tab = JSON.parse(text) as Tab;
    if (!tab || typeof tab !== "object" || typeof tab.type !== "string") return { error: "Invalid tab data." };
    return { tab };
  } catch {
    return { error: "Invalid tab data." };
  }
}

export function DetachedTabView({ handoverKey }: { handoverKey: string }) {
  const t = useTexts();
  const [ready, setReady] = useState(false);
  const [tab, setTab] = useState<Tab | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const color = useAppStore((s) => s.connections.find((c) => c.id === tab?.connectionId)?.color);

  useEffect(() => {
    applySettings(useAppStore.getState().settings);
    // The tab's screen is this window's only screen: its keys stay live.
    useAppStore.getState().setScreen("main");
    const got = readHandover(handoverKey);
    if ("error" in got) {
      setError(got.error);
      return;
    }
    setTab(got.tab);
    reloadConnections()
      .catch((e) => console.error("load_connections", e))
      .finally(() => setReady(true));
  }, [handoverKey]);

  if (error)
    return (
      <div className="center-note" data-testid="detached-error">
        <div className="text-danger" style={{ fontSize: 24 }}>⚠</div>
        <div className="text-danger error-msg">{error}</div>
      </div>
    );
  if (!ready || !tab)
    return (
      <div className="center-note">
        <span className="spinner">⟳</span>
        <span>{t.loading}</span>
      </div>
    );
  const Screen = DETACHABLE.has(tab.type) ? TAB_SCREENS[tab.type] : undefined;
  return (
    <div className="detached" data-testid="detached-view" data-tab-type={tab.type}>
      <div className="detached-head" style={{ borderTopColor: color ? String(color) : "transparent" }}>
        <Icon name={tabKindIcon(tab.type)} />
        <span data-testid="detached-title">{tab.title}</span>
        {tab.database && <span>· <Icon name="folder" /> {tab.database}</span>}
        {tab.table && <span>· <Icon name="file" /> {tab.table}</span>}
        <span style={{ flex: 1 }} />
        {tab.type === "table-data" && tab.table && (
          <button className="btn btn-default" style={{ fontSize: 11, padding: "1px 8px" }} data-testid="detached-export" onClick={() => setExportOpen(true)}>
            <Icon name="upload" /> {t.export}
          </button>
        )}
        <span className="detached-caption">{t.daCaption}</span>
      </div>
      <div className="detached-body">{Screen && <Screen tab={tab} />}</div>
      {exportOpen && tab.table && (
        <ExportDialog connectionId={tab.connectionId ?? ""} database={tab.database ?? ""} table={tab.table} onClose={() => setExportOpen(false)} />
      )}
    </div>
  );
}
