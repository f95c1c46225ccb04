import { takeEditRequest } from "./editRequest";
import { useEffect, useRef, useState } from "react";
import { deleteConnection, saveConnection, testConnection } from "../api/connections";
import { openHelpLink } from "../opener";
import { alertDialog, confirmDialog } from "../shell/dialogs";
import { type Menu, MenuBar } from "../shell/MenuBar";
import { fill, useTexts } from "../texts";
import { Icon } from "../shell/Icon";
import { DOCS_URL } from "../shell/links";
import { openConnection, reloadConnections, useAppStore } from "../store/appStore";
import type { Connection } from "../store/types";
import { connectionFailureText } from "./editorRules";
import { useTx } from "../texts";
import { useCounts } from "../texts";
import { ENGINE_COLORS, ENGINE_ICONS, engineLabel, groupsOf, isDbType, sections } from "./engines";
import "./connections.css";
import { serverErrorText } from "../shell/errorText";
import { ConnectionsTransferDialog } from "./transferDialog";
import { onDemand } from "../shell/onDemand";

// The dialogs load their code when first opened: most starts only pick a
// connection.
const ConnectionEditor = onDemand("the connection editor", () => import("./ConnectionEditor").then((m) => m.ConnectionEditor));
const AboutDialog = onDemand("the about dialog", () => import("../shell/AboutDialog").then((m) => m.AboutDialog));
const ShortcutsDialog = onDemand("the shortcuts dialog", () => import("../shell/ShortcutsDialog").then((m) => m.ShortcutsDialog));
const SettingsDialog = onDemand("the settings dialog", () => import("../settings/SettingsDialog").then((m) => m.SettingsDialog));
const TicketDialog = onDemand("the ticket dialog", () => import("../shell/TicketDialog").then((m) => m.TicketDialog));

type Dialog = { kind: "transfer"; mode: "export" | "import" } | { kind: "shortcuts" } | { kind: "ticket"; type: "bug" | "feature" } | { kind: "about" };
type Editing = { kind: "new" } | { kind: "edit"; conn: Connection } | null;

export function ConnectionManager() {
  const tx = useTx();
  const count = useCounts();
  const connections = useAppStore((s) => s.connections);
  const settingsModal = useAppStore((s) => s.settingsModal);
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState<string | null>(null);
  // Opened from the tree's Edit Connection: straight into that profile's editor.
  const [editing, setEditing] = useState<Editing>(() => {
    const id = takeEditRequest();
    const conn = id === null ? undefined : useAppStore.getState().connections.find((c) => c.id === id);
    return conn ? { kind: "edit", conn } : null;
  });
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    reloadConnections()
      .then(() => setLoadError(null))
      .catch((e) => {
        console.error("load_connections", e);
        setLoadError(serverErrorText(e));
      });
  }, []);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "F1") {
        e.preventDefault();
        setDialog((d) => (d?.kind === "shortcuts" ? null : { kind: "shortcuts" }));
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  const groups = groupsOf(connections);
  const shown = sections(connections, search, group);
  const settings = () => useAppStore.getState().openSettingsModal("general");

  const menus: Menu[] = [
    {
      title: tx("menuFile"),
      entries: [
        { label: tx("connExpTitle"), action: () => setDialog({ kind: "transfer", mode: "export" }) },
        { label: tx("connImpTitle"), action: () => setDialog({ kind: "transfer", mode: "import" }) },
      ],
    },
    { title: tx("menuTools"), entries: [{ label: tx("settings"), action: settings }] },
    {
      title: tx("menuHelp"),
      entries: [
        { label: tx("menuOnlineHelp"), action: () => void openHelpLink(DOCS_URL).catch((e) => console.error("[opener]", e)) },
        { label: tx("menuShortcuts"), action: () => setDialog({ kind: "shortcuts" }) },
        { sep: true },
        { label: tx("menuReportBug"), action: () => setDialog({ kind: "ticket", type: "bug" }) },
        { label: tx("menuOpenTicket"), action: () => setDialog({ kind: "ticket", type: "feature" }) },
        { sep: true },
        { label: tx("menuAbout"), action: () => setDialog({ kind: "about" }) },
      ],
    },
  ];

  const remove = async (c: Connection) => {
    const ok = await confirmDialog({ title: tx("dlgDeleteConnection"), message: fill(tx("fbConfirmDeleteNamed"), { name: c.name }), danger: true });
    if (!ok) return;
    // A profile the back-end still holds keeps its card: it would be back
    // after the next start, so hiding it now would misreport the delete.
    try {
      await deleteConnection(c.id);
    } catch (e) {
      await alertDialog({ title: tx("dlgDeleteConnection"), message: serverErrorText(e) });
      return;
    }
    useAppStore.getState().removeConnection(c.id);
  };

  // Only a profile the back-end has stored joins the list: a failed save
  // rejects, and the editor stays open with the form and the error.
  const save = async (profile: Connection) => {
    await saveConnection(profile);
    const s = useAppStore.getState();
    if (s.connections.some((c) => c.id === profile.id)) s.setConnections(s.connections.map((c) => (c.id === profile.id ? profile : c)));
    else s.addConnection(profile);
    setEditing(null);
  };

  return (
    <div className="conn-manager" data-testid="connection-manager">
      <div className="titlebar">
        <div className="logo">
          Quor<span>SQL</span>
        </div>
        <MenuBar menus={menus} active testid="conn-menu-bar" />
        <span className="grow" />
        <button className="btn btn-default titlebar-btn" onClick={settings}>
          <Icon name="settings" /> {tx("settings")}
        </button>
      </div>
      <div className="toolbar">
        <button className="btn btn-primary" data-testid="new-connection" onClick={() => setEditing({ kind: "new" })}>
          <Icon name="add" /> {tx("connMgrNewConn")}
        </button>
        <button className="btn btn-default" onClick={() => setDialog({ kind: "transfer", mode: "export" })}>
          <Icon name="upload" /> {tx("exportBtn")}
        </button>
        <button className="btn btn-default" onClick={() => setDialog({ kind: "transfer", mode: "import" })}>
          <Icon name="download" /> {tx("importBtn")}
        </button>
        <span className="toolbar-sep" />
        <button type="button" className={group === null ? "chip selected" : "chip"} aria-pressed={group === null} onClick={() => setGroup(null)}>
          {tx("connMgrAll")}
        </button>
        {groups.map((g) => (
          <button type="button" key={g} className={group === g ? "chip selected" : "chip"} aria-pressed={group === g} onClick={() => setGroup((cur) => (cur === g ? null : g))}>
            <Icon name="folder" /> {g}
          </button>
        ))}
        <span className="grow" />
        <input className="input conn-search" data-testid="conn-search" placeholder={tx("search")} value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      <div className="conn-body">
        {loadError !== null && (
          <div className="text-danger error-msg conn-load-error" role="alert" data-testid="conn-load-error">
            <b>{tx("connMgrLoadFailed")}</b> {loadError}
          </div>
        )}
        {shown.map((s) => (
          <div key={s.group || "-"} className="conn-section">
            {s.group && (
              <div className="conn-section-head">
                <Icon name="folder" /> {s.group.toUpperCase()}
                <span className="rule" />
              </div>
            )}
            <div className="conn-grid">
              {s.profiles.map((c) => (
                <ConnectionCard key={c.id} conn={c} onOpen={() => openConnection(c.id)} onEdit={() => setEditing({ kind: "edit", conn: c })} onDelete={() => void remove(c)} />
              ))}
              {group === null && search === "" && s === shown[shown.length - 1] && <NewTile label={tx("connMgrNewConn")} onClick={() => setEditing({ kind: "new" })} />}
            </div>
          </div>
        ))}
        {shown.length === 0 && (
          <>
            <div className="text-muted conn-empty">{tx("connMgrNoConns")}</div>
            {group === null && search === "" && (
              <div className="conn-grid">
                <NewTile label={tx("connMgrNewConn")} onClick={() => setEditing({ kind: "new" })} />
              </div>
            )}
          </>
        )}
      </div>
      <div className="statusbar">
        <span className="statusbar-item" data-testid="conn-status">
          {count("countConnections", connections.length)} · {count("countGroups", groups.length)}
        </span>
      </div>
      {editing && (
        <ConnectionEditor
          initial={editing.kind === "edit" ? editing.conn : undefined}
          existingGroups={groups}
          onSave={save}
          onClose={() => setEditing(null)}
        />
      )}
      {dialog?.kind === "transfer" && <ConnectionsTransferDialog mode={dialog.mode} onClose={() => setDialog(null)} />}
      {dialog?.kind === "shortcuts" && <ShortcutsDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === "ticket" && <TicketDialog initialType={dialog.type} onClose={() => setDialog(null)} />}
      {dialog?.kind === "about" && <AboutDialog onClose={() => setDialog(null)} />}
      {settingsModal.open && <SettingsDialog initialTab={settingsModal.tab} onClose={() => useAppStore.getState().closeSettingsModal()} />}
    </div>
  );
}

function NewTile(p: { label: string; onClick(): void }) {
  return (
    <button type="button" className="conn-card new-tile" onClick={p.onClick}>
      <Icon name="add" size={20} /> {p.label}
    </button>
  );
}

export function ConnectionCard(p: { conn: Connection; onOpen(): void; onEdit(): void; onDelete(): void }) {
  const tx = useTx();
  const t = useTexts();
  const [test, setTest] = useState<"idle" | "ok" | "fail">("idle");
  // Why the last test failed; kept on the card until the next test.
  const [reason, setReason] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const c = p.conn;
  const dbType = isDbType(c.db_type) ? c.db_type : "mysql";
  const color = c.color ? String(c.color) : "var(--accent)";
  const ssh = (c.ssh as { enabled?: boolean } | undefined)?.enabled === true;
  const ssl = (c.ssl as { enabled?: boolean } | undefined)?.enabled === true;

  const runTest = (e: React.MouseEvent) => {
    e.stopPropagation();
    const done = (s: "ok" | "fail") => {
      setTest(s);
      timer.current = setTimeout(() => setTest("idle"), 3000);
    };
    setReason(null);
    testConnection(c).then(
      () => done("ok"),
      (err) => {
        setReason(connectionFailureText(err, c, t.fbConnRefused));
        done("fail");
      },
    );
  };
  const stop = (f: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    f();
  };

  return (
    <div
      className="conn-card"
      data-testid="conn-card"
      role="group"
      aria-label={c.name}
      tabIndex={0}
      style={{ borderTopColor: color, ["--card-color" as string]: color }}
      onClick={p.onOpen}
      onKeyDown={(e) => {
        // Enter or Space on the card itself opens it; its buttons keep their keys.
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        p.onOpen();
      }}
    >
      <div className="conn-card-top">
        <Icon name={ENGINE_ICONS[dbType]} size={24} style={{ color: ENGINE_COLORS[dbType] }} />
        <span className="engine-pill">{engineLabel(c.db_type)}</span>
      </div>
      <div className="conn-card-name">{c.name}</div>
      <div className="conn-card-addr text-muted">
        {dbType === "sqlite" ? c.host : `${c.host}:${c.port}`}
        {ssh && (
          <span className="text-warning">
            {" "}
            <Icon name="key" /> SSH
          </span>
        )}
        {ssl && (
          <span className="text-success">
            {" "}
            <Icon name="lock" /> SSL
          </span>
        )}
      </div>
      {reason && (
        <div className="conn-card-reason error-msg" data-testid="card-test-reason" title={reason}>
          {reason}
        </div>
      )}
      <div className="conn-card-actions">
        <button className="btn btn-default" data-testid="card-test" title={t.connMgrTestBtn} aria-label={t.connMgrTestBtn} onClick={runTest}>
          {test === "idle" && <Icon name="plug" />}
          {test === "ok" && (
            <>
              <Icon name="check" /> OK
            </>
          )}
          {test === "fail" && (
            <>
              <Icon name="close" /> {t.connMgrTestFailed}
            </>
          )}
        </button>
        <button className="btn btn-default" title={tx("cardEdit")} data-testid="card-edit" onClick={stop(p.onEdit)}>
          <Icon name="file" />
        </button>
        <button className="btn btn-danger" title={tx("delete")} data-testid="card-delete" onClick={stop(p.onDelete)}>
          <Icon name="delete" />
        </button>
      </div>
    </div>
  );
}

