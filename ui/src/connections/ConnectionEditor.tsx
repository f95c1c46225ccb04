// The connection editor: a modal over one profile with the Basic, SSL, SSH
// and (MariaDB) HTTP tabs, a connection URL reader, the connection test and
// save. The tabs are parts of their own; the form rules are in editorRules.ts.
import { useRef, useState } from "react";
import { testConnection } from "../api/connections";
import { alertDialog } from "../shell/dialogs";
import { useEscapeClose } from "../shell/useEscapeClose";
import { Icon } from "../shell/Icon";
import type { Connection } from "../store/types";
import { BasicTab } from "./BasicTab";
import { parseConnectionString } from "./connectionString";
import { canSave, connectionFailureText, connectionStringPatch, editorTabs, nameGiven, rec, type Form } from "./editorRules";
import { changeDbType, newProfile, type SslConfig } from "./engines";
import { HttpTunnelPanel } from "./HttpTunnelPanel";
import { SshSettingsPanel } from "./SshSettingsPanel";
import { SslSettingsPanel } from "./SslSettingsPanel";
import { useTx } from "../texts";
import "./connections.css";
import { connectionTestText } from "../shell/successText";
import { useTexts } from "../texts";
import { serverErrorText } from "../shell/errorText";

export function ConnectionEditor(props: {
  initial?: Connection;
  existingGroups: string[];
  onSave(profile: Connection): Promise<void>;
  onClose(): void;
}) {
  const texts = useTexts();
  const tx = useTx();
  const [form, setForm] = useState<Form>(() => (props.initial ? { ...props.initial } : newProfile()));
  const [tab, setTab] = useState("basic");
  const [test, setTest] = useState<{ state: "idle" | "testing" | "ok" | "fail"; message: string }>({ state: "idle", message: "" });
  const [strOpen, setStrOpen] = useState(false);
  const [connStr, setConnStr] = useState("");
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const newId = useRef<string | null>(null);
  const patch = (p: Form) => setForm((f) => ({ ...f, ...p }));
  const dbType = String(form.db_type ?? "mysql");
  const nameOk = nameGiven(form);

  const loadConnStr = async () => {
    const parsed = parseConnectionString(connStr);
    if (!parsed) {
      await alertDialog({ title: tx("dlgImportConnStr"), message: tx("connMgrInvalidConnStr") });
      return;
    }
    patch(connectionStringPatch(parsed));
    setStrOpen(false);
    setConnStr("");
  };

  const runTest = () => {
    setTest({ state: "testing", message: "" });
    testConnection({ id: "test", ...form })
      .then((m) => setTest({ state: "ok", message: String(m) }))
      .catch((e) => setTest({ state: "fail", message: connectionFailureText(e, { id: "test", ...form } as Connection, tx("fbConnRefused")) }));
  };

  const save = () => {
    if (!canSave(form, saving)) return;
    // One id for every attempt, so a retry after a failed save never makes
    // a second profile.
    const id = props.initial?.id ?? (newId.current ??= crypto.randomUUID());
    setSaving(true);
    setSaveError(null);
    props.onSave({ ...form, id } as Connection).then(
      () => setSaving(false),
      (e) => {
        setSaving(false);
        setSaveError(serverErrorText(e));
      },
    );
  };

  const tabs = editorTabs(dbType);
  useEscapeClose(!saving, props.onClose);

  return (
    <div className="modal-backdrop conn-editor-backdrop">
      <div className="modal-box conn-editor" role="dialog" aria-modal="true" data-testid="connection-editor">
        <div className="modal-head">
          <span>{props.initial ? tx("connMgrEditConn") : `+ ${tx("connMgrAddConn")}`}</span>
          <span className="row">
            <button className="btn btn-default" onClick={() => setStrOpen((o) => !o)}>
              <Icon name="link" /> {tx("connMgrConnStr")}
            </button>
            <button className="modal-x" aria-label={tx("close")} onClick={props.onClose}>
              <Icon name="close" />
            </button>
          </span>
        </div>
        {strOpen && (
          <div className="conn-str-panel">
            <div className="text-muted">{tx("connMgrConnStrHint")}</div>
            <div className="row">
              <input
                className="input mono grow"
                data-testid="conn-string"
                placeholder="mysql://user:password@host:3306/database"
                value={connStr}
                onChange={(e) => setConnStr(e.target.value)}
                onKeyDown={(e) => {
                  // Without this the same Enter press also answers the alert
                  // that a bad URL opens, and it vanishes at once.
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  void loadConnStr();
                }}
              />
              <button className="btn btn-primary" onClick={() => void loadConnStr()}>
                {tx("connMgrLoad")}
              </button>
            </div>
          </div>
        )}
        {dbType !== "sqlite" && (
          <div className="modal-tabs">
            {tabs.map(([id, key]) => (
              <button type="button" key={id} className={tab === id ? "modal-tab active" : "modal-tab"} data-tab={id} aria-pressed={tab === id} onClick={() => setTab(id)}>
                {tx(key)}
              </button>
            ))}
          </div>
        )}
        <div className="modal-body">
          {(tab === "basic" || dbType === "sqlite") && (
            <BasicTab
              form={form}
              groups={props.existingGroups}
              tx={tx}
              onChange={patch}
              onDbType={(d) => {
                const r = changeDbType(form, d, tab);
                setForm(r.form);
                setTab(r.tab);
              }}
            />
          )}
          {tab === "ssl" && dbType !== "sqlite" && (
            <SslSettingsPanel ssl={rec(form.ssl) as unknown as SslConfig} dbType={dbType} onChange={(ssl) => patch({ ssl })} />
          )}
          {tab === "ssh" && dbType !== "sqlite" && <SshSettingsPanel form={form} onChange={(p) => setForm((f) => ({ ...f, ...p }))} />}
          {tab === "http" && dbType === "mariadb" && <HttpTunnelPanel form={form} onChange={(p) => setForm((f) => ({ ...f, ...p }))} />}
        </div>
        {test.state !== "idle" && (
          <div
            className={test.state === "fail" ? "conn-test-line error-msg" : test.state === "ok" ? "conn-test-line ok" : "conn-test-line"}
            data-testid="editor-test-result"
          >
            {test.state === "testing" && (
              <>
                <Icon name="loader" className="icon-spin" /> {tx("connMgrTesting")}
              </>
            )}
            {test.state === "ok" && (
              <>
                <Icon name="check" /> {connectionTestText(texts, test.message)}
              </>
            )}
            {test.state === "fail" && (
              <>
                <Icon name="close" /> {test.message}
              </>
            )}
          </div>
        )}
        {saveError !== null && (
          <div className="conn-test-line error-msg" data-testid="editor-save-error">
            <Icon name="close" /> {saveError}
          </div>
        )}
        <div className="modal-foot conn-editor-foot">
          {/* Kept focusable while the test runs, so Enter's focus stays on it. */}
          <button
            className={test.state === "testing" ? "btn btn-default disabled" : "btn btn-default"}
            aria-disabled={test.state === "testing" || undefined}
            onClick={() => test.state !== "testing" && runTest()}
            data-testid="editor-test"
          >
            <Icon name="plug" /> {tx("connMgrTestBtn")}
          </button>
          <span className="grow" />
          <button className="btn btn-default" onClick={props.onClose}>
            {tx("cancel")}
          </button>
          <button className="btn btn-primary" disabled={!nameOk || saving} onClick={save} data-testid="editor-save">
            <Icon name={props.initial ? "save" : "add"} /> {props.initial ? tx("save") : tx("connMgrAdd")}
          </button>
        </div>
      </div>
    </div>
  );
}
