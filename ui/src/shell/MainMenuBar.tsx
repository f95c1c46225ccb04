import { openHelpLink } from "../opener";
import { useAppStore } from "../store/appStore";
import { useTexts, type Texts } from "../texts";
import { type Menu, MenuBar, type MenuEntry } from "./MenuBar";
import { closeTabsAsking } from "./unsavedWork";
import { quitProgram, refreshActiveTab, refreshKind, toggleCompactView, toggleFullscreen } from "./appControls";
import { DOCS_URL } from "./links";

export interface MenuHandlers {
  onNewQuery(): void;
  onShowConnections(): void;
  onExport(): void;
  onShowSettings(): void;
  onShowShortcuts(): void;
  onExportConnections(): void;
  onImportConnections(): void;
  onDataTransfer(): void;
  onRecreateFromXml(): void;
  onKnowledgeLab(): void;
  onReportBug(): void;
  onOpenTicket(): void;
  onShowAbout(): void;
}

const SEP: MenuEntry = { sep: true };
const EXPORT_KINDS = ["table-data", "table-structure"];

// The six menus for the present state; kept apart from drawing so the
// enabled/disabled rules can be read in one place.
export function buildMenus(
  t: Texts,
  h: MenuHandlers,
  s: {
    activeKind: string | undefined;
    hasActive: boolean;
    knowledgeAddon: boolean;
    compact: boolean;
    closeActive(): void;
    exit(): void;
    refresh(): void;
    toggleCompact(): void;
    toggleFullscreen(): void;
  },
): Menu[] {
  const exportable = EXPORT_KINDS.includes(s.activeKind ?? "");
  const reloadable = refreshKind(s.activeKind) !== null;
  const tools: MenuEntry[] = [
    { label: t.menuQueryConsole, icon: "file", shortcut: "Ctrl+T", action: h.onNewQuery },
    SEP,
    { label: t.dataTransferTitle, icon: "transfer", action: h.onDataTransfer },
    { label: t.menuRecreateXml, icon: "download", action: h.onRecreateFromXml },
  ];
  if (s.knowledgeAddon) tools.push({ label: t.klMenuItem, icon: "microscope", action: h.onKnowledgeLab });
  tools.push(SEP, { label: t.menuSettings, icon: "settings", action: h.onShowSettings });
  return [
    {
      title: t.menuFile,
      entries: [
        { label: t.menuNewQuery, icon: "file", shortcut: "Ctrl+T", action: h.onNewQuery },
        SEP,
        { label: t.menuCloseTab, shortcut: "Ctrl+W", action: s.closeActive, disabled: !s.hasActive, reason: s.hasActive ? undefined : t.menuNoTab },
        SEP,
        { label: t.connExpTitle, icon: "upload", action: h.onExportConnections },
        { label: t.connImpTitle, icon: "download", action: h.onImportConnections },
        SEP,
        { label: t.menuExit, shortcut: "Alt+F4", action: s.exit },
      ],
    },
    { title: t.menuConnection, entries: [{ label: t.menuConnMgr, action: h.onShowConnections }] },
    {
      title: t.menuTable,
      entries: [
        { label: t.menuExportTable, action: h.onExport, disabled: !exportable, reason: exportable ? undefined : t.menuExportNeedsTable },
        SEP,
        {
          label: t.menuRefresh,
          shortcut: "F5",
          action: s.refresh,
          disabled: !reloadable,
          reason: !s.hasActive ? t.menuNoTab : reloadable ? undefined : t.menuRefreshNothing,
        },
      ],
    },
    { title: t.menuTools, entries: tools },
    {
      title: t.menuView,
      entries: [
        { label: t.menuCompactView, action: s.toggleCompact, checked: s.compact },
        { label: t.menuFullscreen, shortcut: "F11", action: s.toggleFullscreen },
      ],
    },
    {
      title: t.menuHelp,
      entries: [
        {
          label: t.menuOnlineHelp,
          action: () => void openHelpLink(DOCS_URL).catch((e) => console.error("[opener]", e)),
        },
        { label: t.menuShortcuts, shortcut: "F1", action: h.onShowShortcuts },
        SEP,
        { label: t.menuReportBug, action: h.onReportBug },
        { label: t.menuOpenTicket, action: h.onOpenTicket },
        SEP,
        { label: t.menuAbout, action: h.onShowAbout },
      ],
    },
  ];
}

export function MainMenuBar(props: MenuHandlers) {
  const t = useTexts();
  // The active tab's kind alone: its record changes at every key typed into its editor.
  const activeKind = useAppStore((s) => s.tabs.find((x) => x.id === s.activeTabId)?.type);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const knowledgeAddon = useAppStore((s) => s.knowledgeAddon);
  const compact = useAppStore((s) => s.settings.compactView === true);
  // Kept mounted behind the connection manager, whose own bar has the keys there.
  const shown = useAppStore((s) => s.screen === "main");
  const menus = buildMenus(t, props, {
    activeKind,
    hasActive: activeKind !== undefined,
    knowledgeAddon,
    compact,
    closeActive: () => activeTabId && void closeTabsAsking([activeTabId]),
    exit: () => void quitProgram(),
    refresh: () => void refreshActiveTab(),
    toggleCompact: toggleCompactView,
    toggleFullscreen: () => toggleFullscreen(),
  });
  return <MenuBar menus={menus} active={shown} testid="menu-bar" />;
}
