import { memo, useEffect, useRef, useState } from "react";
import { currentTarget, useAppStore } from "../store/appStore";
import type { Tab } from "../store/types";
import { useTexts } from "../texts";
import { onRemount } from "./appControls";
import { detachTab } from "./detach";
import { Icon } from "./Icon";
import { useOutsideClick } from "./hooks/useOutsideClick";
import { tabKindIcon } from "./icons";
import { newQueryTab, contextMenuAt, dragStarts, dropDetaches, mountedScreens, tabLabel } from "./tabRules";
import { TAB_SCREENS } from "./tabScreens";
import { tabServer } from "./tabServer";
import { useEscapeClose } from "./useEscapeClose";
import { closeTabsAsking } from "./unsavedWork";

// A kept screen is drawn again only when its own tab record changes: the bar
// draws at each key typed into an editor (that tab's text is in its record),
// and every kept screen used to be drawn along with it, a table's grid among
// them.
const TabScreenOf = memo(function TabScreenOf({ tab }: { tab: Tab }) {
  const Screen = TAB_SCREENS[tab.type];
  return Screen ? <Screen tab={tab} /> : null;
});

interface Drag {
  tab: Tab;
  x: number;
  y: number;
  dragging: boolean;
}

export function TabHost() {
  const t = useTexts();
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const recentTabs = useAppStore((s) => s.recentTabs);
  const connections = useAppStore((s) => s.connections);
  const [menu, setMenu] = useState<{ tab: Tab; left: number; top: number } | null>(null);
  const [recentOpen, setRecentOpen] = useState(false);
  const [ghost, setGhost] = useState<{ tab: Tab; x: number; y: number } | null>(null);
  // Bumped by Refresh: a new key draws the tab's screen anew.
  const [epochs, setEpochs] = useState<Record<string, number>>({});
  useEffect(() => onRemount((id) => setEpochs((e) => ({ ...e, [id]: (e[id] ?? 0) + 1 }))), []);
  const drag = useRef<Drag | null>(null);
  const pressed = useRef<string | null>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const recentRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const store = useAppStore.getState;
  const label = (tab: Tab) => tabLabel(tab, t);

  // A tab that becomes active (a new one at the end of a long row, too) is
  // scrolled into sight.
  useEffect(() => {
    const el = scrollRef.current?.querySelector<HTMLElement>(".tab.active");
    el?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [activeTabId, tabs.length]);

  useOutsideClick([menuRef], () => setMenu(null), !!menu);
  useOutsideClick([recentRef], () => setRecentOpen(false), recentOpen);

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.dragging && dragStarts(e.clientX - d.x, e.clientY - d.y)) d.dragging = true;
      if (d.dragging) setGhost({ tab: d.tab, x: e.clientX + 14, y: e.clientY + 10 });
    };
    const onUp = (e: MouseEvent) => {
      const d = drag.current;
      drag.current = null;
      setGhost(null);
      if (!d?.dragging) return;
      const bottom = barRef.current ? barRef.current.getBoundingClientRect().bottom : null;
      if (dropDetaches(e.clientY, bottom)) {
        store().closeTab(d.tab.id);
        void detachTab(d.tab);
      }
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [store]);

  const colorOf = (tab: Tab) => connections.find((c) => c.id === tab.connectionId)?.color;
  const newFromBar = (kind: "query" | "query-split") =>
    store().addTab(
      newQueryTab(currentTarget(), kind === "query" ? t.queryTabTitle : t.splitEditorTitle, crypto.randomUUID(), kind === "query" ? "queryTabTitle" : "splitEditorTitle", kind),
    );

  return (
    <div className="tab-area">
      {tabs.length > 0 && (
        <div className="tab-bar" ref={barRef} data-testid="tab-bar">
          <div className="tab-scroll" ref={scrollRef}>
            {tabs.map((tab) => {
              const color = colorOf(tab);
              const server = tabServer(tab, tabs, connections, { server: t.fbTabServer, database: t.databaseLabel });
              return (
                <div
                  key={tab.id}
                  className={`tab ${tab.id === activeTabId ? "active" : ""}`}
                  data-testid="tab"
                  data-tab-id={tab.id}
                  title={server.tooltip}
                  style={color ? { borderTopColor: String(color) } : undefined}
                  onMouseDown={(e) => {
                    if (e.button !== 0) return;
                    pressed.current = tab.id;
                    drag.current = { tab, x: e.clientX, y: e.clientY, dragging: false };
                  }}
                  onMouseUp={() => {
                    if (pressed.current === tab.id) store().setActiveTab(tab.id);
                    pressed.current = null;
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    // The menu acts on the tab it was opened on, which is then the one shown.
                    store().setActiveTab(tab.id);
                    setMenu({ tab, ...contextMenuAt(e.clientX, e.clientY, window.innerWidth, window.innerHeight) });
                  }}
                >
                  <Icon name={tabKindIcon(tab.type)} size={12} style={{ opacity: 0.7 }} />
                  {server.prefix && (
                    <span className="tab-server" data-testid="tab-server">
                      {server.prefix}
                    </span>
                  )}
                  <span className="tab-title" title={label(tab)}>{label(tab)}</span>
                  {tab.isDirty && <span className="dirty-dot">●</span>}
                  <span
                    className="tab-close"
                    data-testid="tab-close"
                    onMouseDown={(e) => e.stopPropagation()}
                    onMouseUp={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      void closeTabsAsking([tab.id]);
                    }}
                  >
                    <Icon name="close" size={11} />
                  </span>
                </div>
              );
            })}
          </div>
          <div className="tab-actions" ref={recentRef}>
            <button className="tab-action-btn" title={t.tabNewQueryTip} data-testid="tab-new-query" onClick={() => newFromBar("query")}>
              <Icon name="add" size={14} />
            </button>
            <button className="tab-action-btn" title={t.tabSplitTip} data-testid="tab-new-split" onClick={() => newFromBar("query-split")}>
              <Icon name="col-settings" size={14} />
            </button>
            <button
              className="tab-action-btn"
              title={t.tabListTip}
              data-testid="recent-open"
              onClick={() => setRecentOpen(!recentOpen)}
            >
              ▾
            </button>
            {recentOpen && <RecentList tabs={recentTabs} open={tabs} activeId={activeTabId} onClose={() => setRecentOpen(false)} />}
          </div>
        </div>
      )}
      <div className="tab-body">
        {tabs.length === 0 ? (
          <div className="tabs-empty" data-testid="tabs-empty">
            <Icon name="database" size={32} />
            <div>{t.emptyTabsHint}</div>
            <div className="tabs-empty-sub">{t.emptyTabsHint2}</div>
          </div>
        ) : (
          mountedScreens(tabs, activeTabId).map(({ tab, visible }) => (
            <div key={`${tab.id}#${epochs[tab.id] ?? 0}`} className={`tab-screen ${visible ? "" : "hidden"}`} data-screen-of={tab.id}>
              <TabScreenOf tab={tab} />
            </div>
          ))
        )}
      </div>
      {menu && (
        <div className="context-menu" ref={menuRef} style={{ left: menu.left, top: menu.top }} data-testid="tab-menu">
          <div
            className="menu-entry"
            data-testid="tab-menu-detach"
            onMouseDown={() => {
              setMenu(null);
              void detachTab(menu.tab);
            }}
          >
            {t.tabOpenWindow}
          </div>
          <div className="menu-sep" />
          <div
            className="menu-entry"
            data-testid="tab-menu-close"
            onMouseDown={() => {
              setMenu(null);
              void closeTabsAsking([menu.tab.id]);
            }}
          >
            {t.menuCloseTab}
          </div>
          <div
            className="menu-entry"
            data-testid="tab-menu-close-others"
            onMouseDown={() => {
              setMenu(null);
              void closeTabsAsking(store().tabs.filter((x) => x.id !== menu.tab.id).map((x) => x.id));
            }}
          >
            {t.tabCloseOthers}
          </div>
        </div>
      )}
      {ghost && (
        <div className="drag-ghost" style={{ left: ghost.x, top: ghost.y }} data-testid="drag-ghost">
          <Icon name={tabKindIcon(ghost.tab.type)} size={12} />
          {label(ghost.tab)}
          <span className="drag-ghost-hint">{t.tabGhostHint}</span>
        </div>
      )}
    </div>
  );
}

function RecentList({ tabs, open, activeId, onClose }: { tabs: Tab[]; open: Tab[]; activeId: string | null; onClose(): void }) {
  const t = useTexts();
  const store = useAppStore.getState;
  useEscapeClose(true, onClose);
  return (
    <div className="recent-list" data-testid="recent-list">
      <div className="recent-head">
        <span>{t.openTabs}</span>
      </div>
      {open.map((tab) => (
        <div
          key={tab.id}
          className={`recent-row ${tab.id === activeId ? "current" : ""}`}
          data-testid="open-tab-row"
          onClick={() => {
            store().setActiveTab(tab.id);
            onClose();
          }}
        >
          <Icon name={tabKindIcon(tab.type)} size={12} />
          <div style={{ minWidth: 0 }}>
            <div className="recent-title">{tabLabel(tab, t)}</div>
            {tab.database && <div className="recent-db">{tab.database}</div>}
          </div>
        </div>
      ))}
      <div className="recent-head">
        <span>{t.recentTabs}</span>
        {tabs.length > 0 && (
          <button
            className="tab-close"
            title={t.clearList}
            aria-label={t.clearList}
            onClick={() => {
              store().clearRecentTabs();
              onClose();
            }}
          >
            <Icon name="close" size={11} />
          </button>
        )}
      </div>
      {tabs.length === 0 ? (
        <div className="recent-row text-muted">{t.noRecentTabs}</div>
      ) : (
        tabs.map((tab) => (
          <div
            key={tab.id}
            className="recent-row"
            data-testid="recent-row"
            onClick={() => {
              store().addTab(tab);
              onClose();
            }}
          >
            <Icon name={tabKindIcon(tab.type)} size={12} />
            <div style={{ minWidth: 0 }}>
              <div className="recent-title">{tabLabel(tab, t)}</div>
              {tab.database && <div className="recent-db">{tab.database}</div>}
            </div>
          </div>
        ))
      )}
    </div>
  );
}
