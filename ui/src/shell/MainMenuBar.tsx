import { useEffect, useRef, useState } from "react";
import { openHelpLink } from "../opener";
import { useAppStore } from "../store/appStore";
import { useTexts, type Texts } from "../texts";
import { Icon } from "./Icon";
import { useOutsideClick } from "./hooks/useOutsideClick";
import type { IconName } from "./icons";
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

export type MenuEntry =
  | { sep: true }
  | { sep?: false; label: string; icon?: IconName; shortcut?: string; action?: () => void; disabled?: boolean; reason?: string; checked?: boolean };

export interface Menu {
  title: string;
  entries: MenuEntry[];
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
  const [open, setOpen] = useState<number | null>(null);
  const bar = useRef<HTMLDivElement>(null);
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

  useOutsideClick([bar], () => setOpen(null), open !== null);
  useEffect(() => {
    if (open === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  return (
    <div className="menu-bar" ref={bar} data-testid="menu-bar">
      {menus.map((m, i) => (
        <div
          key={i}
          className={`menu-item ${open === i ? "open" : ""}`}
          onMouseDown={(e) => {
            if (e.target !== e.currentTarget) return;
            setOpen(open === i ? null : i);
          }}
          onMouseEnter={() => open !== null && open !== i && setOpen(i)}
        >
          {m.title}
          {open === i && (
            <div className="menu-drop" role="menu">
              {m.entries.map((en, j) =>
                en.sep ? (
                  <div key={j} className="menu-sep" />
                ) : (
                  <div
                    key={j}
                    role={en.checked === undefined ? "menuitem" : "menuitemcheckbox"}
                    aria-disabled={en.disabled || undefined}
                    aria-checked={en.checked === undefined ? undefined : en.checked}
                    title={en.reason}
                    className={`menu-entry ${en.disabled ? "disabled" : ""}`}
                    onMouseDown={(e) => {
                      e.stopPropagation();
                      if (en.disabled || !en.action) return;
                      setOpen(null);
                      en.action();
                    }}
                  >
                    {en.icon ? <Icon name={en.icon} size={13} /> : <span className="menu-entry-mark">{en.checked ? "✓" : ""}</span>}
                    <span className="menu-entry-label">{en.label}</span>
                    {en.shortcut && <span className="menu-shortcut">{en.shortcut}</span>}
                  </div>
                ),
              )}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
