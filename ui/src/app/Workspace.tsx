import { useEffect, useRef, useState } from "react";
import { SidebarTree } from "../sidebar/SidebarTree";
import { RunSqlFileHost } from "../runsql";
import { knowledgeStatus } from "../api/assistant";
import { type AppState, currentTarget, useAppStore } from "../store/appStore";
import * as rules from "../store/rules";
import { currentTexts, useTexts } from "../texts";
import { refreshActiveTab, toggleFullscreen } from "../shell/appControls";
import { Icon } from "../shell/Icon";
import { OverflowBar } from "../shell/OverflowBar";
import { MainMenuBar, type MenuHandlers } from "../shell/MainMenuBar";
import { StatusBar } from "../shell/StatusBar";
import { TabHost } from "../shell/TabHost";
import { newQueryTab, tabHasExport, toolbarTab, workspaceShortcut } from "../shell/tabRules";
import { closeTabsAsking } from "../shell/unsavedWork";
import { onDemand } from "../shell/onDemand";
import { ExportDialog } from "../sharedDialogs";
import { ConnectionsTransferDialog } from "../connections/transferDialog";

// Dialogs load with their first opening.
const ImportWizard = onDemand("the import wizard", () => import("../importwizard/ImportWizard").then((m) => m.ImportWizard));
const CreateTableDialog = onDemand("the create-table dialog", () => import("../createtable").then((m) => m.CreateTableDialog));
const XmlToDatabaseDialog = onDemand("the XML import dialog", () => import("../xmlimport").then((m) => m.XmlToDatabaseDialog));
const AboutDialog = onDemand("the about dialog", () => import("../shell/AboutDialog").then((m) => m.AboutDialog));
const ShortcutsDialog = onDemand("the shortcuts dialog", () => import("../shell/ShortcutsDialog").then((m) => m.ShortcutsDialog));
const SettingsDialog = onDemand("the settings dialog", () => import("../settings/SettingsDialog").then((m) => m.SettingsDialog));
const TicketDialog = onDemand("the ticket dialog", () => import("../shell/TicketDialog").then((m) => m.TicketDialog));

const activeTabOf = (s: AppState) => s.tabs.find((x) => x.id === s.activeTabId);

export function Workspace() {
  const t = useTexts();
  const settings = useAppStore((s) => s.settings);
  const settingsModal = useAppStore((s) => s.settingsModal);
  const shown = useAppStore((s) => s.screen === "main");
  // The active tab's fields drawn here, each selected alone: the tab's record
  // changes at every key typed into its editor, and the whole workspace, the
  // tree among it, was drawn again for each key.
  const activeType = useAppStore((s) => activeTabOf(s)?.type);
  const exportable = useAppStore((s) => tabHasExport(activeTabOf(s)));
  const exportConnection = useAppStore((s) => activeTabOf(s)?.connectionId);
  const exportDatabase = useAppStore((s) => activeTabOf(s)?.database);
  const exportTable = useAppStore((s) => activeTabOf(s)?.table);
  // Re-read on every store change that the target depends on.
  const hasTarget = useAppStore((s) => rules.currentTarget(s).connectionId !== "");
  const [width, setWidth] = useState(() => rules.clampSidebar(Number(settings.sidebarWidth) || 240));
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [transferMode, setTransferMode] = useState<"export" | "import" | null>(null);
  const [ticket, setTicket] = useState<{ type: "bug" | "feature" } | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  // Open states of the export, import, create-table and XML dialogs, whose
  // screens plug in here as they are built.
  const [exportOpen, setExportOpen] = useState(false);
  const [importTarget, setImportTarget] = useState<{ connectionId: string; database: string; table?: string } | null>(null);
  const [createTableTarget, setCreateTableTarget] = useState<{ connectionId: string; database: string } | null>(null);
  const [xmlOpen, setXmlOpen] = useState(false);
  const dragRef = useRef<{ x: number; w: number } | null>(null);
  const store = useAppStore.getState;

  const newQuery = () => store().addTab(newQueryTab(currentTarget(), t.queryTabTitle, crypto.randomUUID(), "queryTabTitle"));

  useEffect(() => {
    knowledgeStatus()
      .then((a) => store().setKnowledgeAddon(a?.addon_present === true))
      .catch(() => {});
  }, [store]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Kept mounted behind the connection manager, it must not act there.
      if (store().screen !== "main") return;
      switch (workspaceShortcut(e)) {
        case "shortcuts":
          e.preventDefault();
          setShortcutsOpen((o) => !o);
          break;
        case "refresh": {
          const taken = e.defaultPrevented;
          e.preventDefault();
          if (!taken) void refreshActiveTab();
          break;
        }
        case "fullscreen":
          e.preventDefault();
          toggleFullscreen();
          break;
        case "close-tab": {
          e.preventDefault();
          const id = store().activeTabId;
          if (id) void closeTabsAsking([id]);
          break;
        }
        case "new-query":
          e.preventDefault();
          store().addTab(newQueryTab(currentTarget(), currentTexts().queryTabTitle, crypto.randomUUID(), "queryTabTitle"));
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    dragRef.current = { x: e.clientX, w: width };
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    let last = width;
    const move = (ev: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      last = rules.clampSidebar(d.w + ev.clientX - d.x);
      setWidth(last);
    };
    const up = () => {
      dragRef.current = null;
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      store().updateSettings({ sidebarWidth: last });
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const addToolbarTab = (which: "search" | "compare" | "profiler" | "vqb", key: "dataSearchTitle" | "dataCompareTitle" | "profilerTitle" | "vqbTitle") =>
    store().addTab(toolbarTab(which, currentTarget(), activeTabOf(store()), t[key], Date.now(), key));

  const handlers: MenuHandlers = {
    onNewQuery: newQuery,
    onShowConnections: () => store().setScreen("connections"),
    onExport: () => tabHasExport(activeTabOf(store())) && setExportOpen(true),
    onShowSettings: () => store().openSettingsModal("general"),
    onShowShortcuts: () => setShortcutsOpen(true),
    onExportConnections: () => setTransferMode("export"),
    onImportConnections: () => setTransferMode("import"),
    onDataTransfer: () =>
      store().addTab({
        id: `data-transfer::new::${Date.now()}`,
        type: "data-transfer",
        title: t.dataTransferTitle,
        titleKey: "dataTransferTitle",
        connectionId: "",
        database: "",
      }),
    onRecreateFromXml: () => setXmlOpen(true),
    onKnowledgeLab: () => {
      const open = store().tabs.find((x) => x.type === "knowledge");
      if (open) store().setActiveTab(open.id);
      else store().addTab({ id: `knowledge::${Date.now()}`, type: "knowledge", title: "Lorebench", connectionId: "" });
    },
    onReportBug: () => setTicket({ type: "bug" }),
    onOpenTicket: () => setTicket({ type: "feature" }),
    onShowAbout: () => setAboutOpen(true),
  };

  return (
    <div className="workspace" data-testid="workspace">
      <div className="titlebar">
        <div className="logo">
          Quor<span>SQL</span>
        </div>
        <MainMenuBar {...handlers} />
      </div>
      <OverflowBar
        className="toolbar"
        testid="toolbar"
        items={[
          {
            key: "new-query",
            priority: 3,
            node: (
              <button className="btn btn-primary" data-testid="tb-new-query" onClick={newQuery}>
                <Icon name="file" /> {t.newQuery}
              </button>
            ),
          },
          { key: "sep1", kind: "sep", node: <div className="toolbar-sep" /> },
          {
            key: "new-table",
            node: (
              <button className="btn btn-default" data-testid="tb-new-table" disabled={!hasTarget} title={hasTarget ? undefined : t.menuNeedsTarget} onClick={() => setCreateTableTarget(currentTarget())}>
                <Icon name="add" /> {t.newTable}
              </button>
            ),
          },
          {
            key: "export",
            node: (
              <button
                className="btn btn-default"
                data-testid="tb-export"
                aria-disabled={exportable ? undefined : true}
                title={exportable ? undefined : t.menuExportNeedsTable}
                style={exportable ? undefined : { opacity: 0.4 }}
                onClick={() => exportable && setExportOpen(true)}
              >
                <Icon name="upload" /> {t.export}
              </button>
            ),
          },
          {
            key: "import",
            node: (
              <button className="btn btn-default" data-testid="tb-import" onClick={() => setImportTarget(currentTarget())}>
                <Icon name="download" /> {t.import}
              </button>
            ),
          },
          { key: "sep2", kind: "sep", node: <div className="toolbar-sep" /> },
          {
            key: "search",
            node: (
              <button className="btn btn-default" data-testid="tb-search" disabled={!hasTarget} title={hasTarget ? undefined : t.menuNeedsTarget} onClick={() => addToolbarTab("search", "dataSearchTitle")}>
                <Icon name="search" /> {t.dataSearchBtn}
              </button>
            ),
          },
          {
            key: "compare",
            node: (
              <button className="btn btn-default" data-testid="tb-compare" disabled={!hasTarget} title={hasTarget ? undefined : t.menuNeedsTarget} onClick={() => addToolbarTab("compare", "dataCompareTitle")}>
                <Icon name="transfer" /> {t.dataCompareBtn}
              </button>
            ),
          },
          {
            key: "profiler",
            node: (
              <button className="btn btn-default" data-testid="tb-profiler" disabled={!hasTarget} title={hasTarget ? undefined : t.menuNeedsTarget} onClick={() => addToolbarTab("profiler", "profilerTitle")}>
                <Icon name="microscope" /> {t.profilerBtn}
              </button>
            ),
          },
          {
            key: "vqb",
            node: (
              <button className="btn btn-default" data-testid="tb-vqb" disabled={!hasTarget} title={hasTarget ? undefined : t.menuNeedsTarget} onClick={() => addToolbarTab("vqb", "vqbTitle")}>
                <Icon name="link" /> {t.vqbBtn}
              </button>
            ),
          },
          { key: "sep3", kind: "sep", node: <div className="toolbar-sep" /> },
          {
            key: "connections",
            node: (
              <button className="btn btn-default" data-testid="tb-connections" onClick={() => store().setScreen("connections")}>
                <Icon name="back" /> {t.connections}
              </button>
            ),
          },
          {
            key: "settings",
            node: (
              <button className="btn btn-default" data-testid="tb-settings" onClick={() => store().openSettingsModal("general")}>
                <Icon name="settings" /> {t.settings}
              </button>
            ),
          },
          {
            key: "shortcuts",
            node: (
              <button className="btn btn-default" data-testid="tb-shortcuts" title={t.shortcuts} onClick={() => setShortcutsOpen(true)}>
                <Icon name="keyboard" /> F1
              </button>
            ),
          },
        ]}
      />
      <div className="main-row">
        <div className="sidebar" data-testid="sidebar" style={{ width }}>
          <SidebarTree
            onCreateTable={(connectionId, database) => setCreateTableTarget({ connectionId, database })}
            onImport={(connectionId, database, table) => setImportTarget({ connectionId, database, table })}
          />
        </div>
        <div className="splitter" data-testid="splitter" onMouseDown={startDrag} />
        <TabHost />
      </div>
      <StatusBar />
      {shown && settingsModal.open && <SettingsDialog initialTab={settingsModal.tab} onClose={() => store().closeSettingsModal()} />}
      {shortcutsOpen && <ShortcutsDialog onClose={() => setShortcutsOpen(false)} />}
      {transferMode && <ConnectionsTransferDialog mode={transferMode} onClose={() => setTransferMode(null)} />}
      {ticket && <TicketDialog initialType={ticket.type} viewUsed={activeType} onClose={() => setTicket(null)} />}
      {aboutOpen && <AboutDialog onClose={() => setAboutOpen(false)} />}
      {importTarget && (
        <ImportWizard
          connectionId={importTarget.connectionId}
          database={importTarget.database}
          initialTable={importTarget.table}
          initialMode={importTarget.table ? "existing" : "new"}
          onClose={() => setImportTarget(null)}
        />
      )}
      <RunSqlFileHost />
      {exportOpen && exportConnection !== undefined && (
        <ExportDialog connectionId={exportConnection} database={exportDatabase} table={exportTable} onClose={() => setExportOpen(false)} />
      )}
      {createTableTarget && (
        <CreateTableDialog
          {...createTableTarget}
          onClose={() => setCreateTableTarget(null)}
          onCreated={(table, database, connectionId) => {
            store().requestDbRefresh(connectionId, database);
            store().addTab({ id: `table::${connectionId}::${database}::${table}`, type: "table-data", title: table, connectionId, database, table });
            store().setActiveTab(`table::${connectionId}::${database}::${table}`);
          }}
        />
      )}
      {xmlOpen && <XmlToDatabaseDialog onClose={() => setXmlOpen(false)} />}
    </div>
  );
}

