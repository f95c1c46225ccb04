import { useRef, useState } from "react";
import { testConnection } from "../api/connections";
import { pickDbFile, selectFolder } from "../api/shell";
import { generateTunnelScript, tunnelPing } from "../api/tunnels";
import { alertDialog } from "../shell/dialogs";
import { Icon } from "../shell/Icon";
import type { Connection } from "../store/types";
import { useTexts } from "../texts";
import { parseConnectionString } from "./connectionString";
import {
  CARD_COLORS,
  DB_TYPES,
  ENGINE_COLORS,
  ENGINE_ICONS,
  ENGINE_LABELS,
  HTTP_DEFAULTS,
  SSL_DEFAULTS,
  changeDbType,
  cleanKeyPath,
  newProfile,
  pingSummary,
  readWholeNumber,
  refusedLimits,
  setHttpEnabled,
  setSshEnabled,
  timezoneLabel,
  type HttpTunnelConfig,
  type SslConfig,
} from "./engines";
import "./connections.css";

type Form = Partial<Connection>;
type Tx = (key: string) => string;

export function useTx(): Tx {
  const t = useTexts() as unknown as Record<string, string>;
  return (k) => t[k] ?? k;
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" ? (v as Record<string, unknown>) : {});
const orAbsent = (s: string) => (s === "" ? undefined : s);

export function ConnectionEditor(props: {
  initial?: Connection;
  existingGroups: string[];
  onSave(profile: Connection): Promise<void>;
  onClose(): void;
}) {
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
  const nameOk = String(form.name ?? "").trim() !== "";

  const loadConnStr = async () => {
    const parsed = parseConnectionString(connStr);
    if (!parsed) {
      await alertDialog({ title: tx("dlgImportConnStr"), message: tx("connMgrInvalidConnStr") });
      return;
    }
    if (parsed.db_type === "sqlite") patch({ db_type: "sqlite", host: parsed.host });
    else patch({ ...parsed, database: parsed.database });
    setStrOpen(false);
    setConnStr("");
  };

  const runTest = () => {
    setTest({ state: "testing", message: "" });
    testConnection({ id: "test", ...form })
      .then((m) => setTest({ state: "ok", message: String(m) }))
      .catch((e) => setTest({ state: "fail", message: String(e) }));
  };

  const save = () => {
    if (!nameOk || !form.db_type || saving) return;
    // One id for every attempt, so a retry after a failed save never makes
    // a second profile.
    const id = props.initial?.id ?? (newId.current ??= crypto.randomUUID());
    setSaving(true);
    setSaveError(null);
    props.onSave({ ...form, id } as Connection).then(
      () => setSaving(false),
      (e) => {
        setSaving(false);
        setSaveError(String(e));
      },
    );
  };

  const tabs = [
    ["basic", "connMgrTabBasic"],
    ["ssl", "connMgrTabSsl"],
    ["ssh", "connMgrTabSsh"],
    ...(dbType === "mariadb" ? [["http", "connMgrTabHttp"]] : []),
  ];

  return (
    <div className="modal-backdrop conn-editor-backdrop">
      <div className="modal-box conn-editor" data-testid="connection-editor">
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
              <div key={id} className={tab === id ? "modal-tab active" : "modal-tab"} data-tab={id} onClick={() => setTab(id)}>
                {tx(key)}
              </div>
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
                <Icon name="check" /> {test.message}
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
          <button className="btn btn-default" disabled={test.state === "testing"} onClick={runTest} data-testid="editor-test">
            <Icon name="plug" /> {tx("connMgrTestBtn")}
          </button>
          <span className="grow" />
          <button className="btn btn-default" onClick={props.onClose}>
            {tx("cancel")}
          </button>
          <button className="btn btn-primary" disabled={!nameOk || saving} onClick={save} data-testid="editor-save">
            <Icon name={props.initial ? "save" : "add"} /> {props.initial ? tx("connMgrSave") : tx("connMgrAdd")}
          </button>
        </div>
      </div>
    </div>
  );
}

function BasicTab(p: { form: Form; groups: string[]; tx: Tx; onChange(f: Form): void; onDbType(d: (typeof DB_TYPES)[number]): void }) {
  const { form, tx, onChange } = p;
  const dbType = String(form.db_type ?? "mysql");
  const tz = Number(form.timezone_offset_minutes ?? 0) || 0;
  const [tzText, setTzText] = useState(() => (form.timezone_offset_minutes == null ? "" : String(form.timezone_offset_minutes)));
  const pipe = typeof form.pipe_name === "string" ? form.pipe_name : undefined;
  const text = (k: keyof Form) => (form[k] == null ? "" : String(form[k]));
  return (
    <>
      <div>
        <label className="field-label">{tx("connMgrDbType")}</label>
        <div className="row engine-row">
          {DB_TYPES.map((d) => (
            <button
              key={d}
              className={d === dbType ? "btn engine-btn active" : "btn engine-btn"}
              data-engine={d}
              onClick={() => p.onDbType(d)}
            >
              <Icon name={ENGINE_ICONS[d]} style={{ color: ENGINE_COLORS[d] }} /> {ENGINE_LABELS[d]}
            </button>
          ))}
        </div>
      </div>
      <div>
        <label className="field-label">{tx("connMgrConnName")} *</label>
        <input
          className="input"
          data-testid="conn-name"
          placeholder={tx("connMgrConnNamePh")}
          value={text("name")}
          onChange={(e) => onChange({ name: e.target.value })}
        />
      </div>
      {dbType !== "sqlite" && (
        <>
          <div className="row nowrap">
            <div className="grow">
              <label className="field-label">Host</label>
              <input className="input" data-testid="conn-host" value={text("host")} onChange={(e) => onChange({ host: e.target.value })} />
            </div>
            <div className="port-field">
              <label className="field-label">Port</label>
              <input
                className="input"
                type="number"
                data-testid="conn-port"
                value={String(form.port ?? 0)}
                onChange={(e) => onChange({ port: Number(e.target.value) || 0 })}
              />
            </div>
          </div>
          <div className="row nowrap">
            <div className="grow">
              <label className="field-label">{tx("connMgrUsername")}</label>
              <input className="input" data-testid="conn-user" value={text("username")} onChange={(e) => onChange({ username: e.target.value })} />
            </div>
            <div className="grow">
              <label className="field-label">{tx("connMgrPassword")}</label>
              <input
                className="input"
                type="password"
                data-testid="conn-password"
                value={text("password")}
                onChange={(e) => onChange({ password: e.target.value })}
              />
            </div>
          </div>
          <div>
            <label className="field-label">{tx("connMgrDatabase")}</label>
            <input
              className="input"
              data-testid="conn-database"
              placeholder={tx("connMgrDatabasePh")}
              value={text("database")}
              onChange={(e) => onChange({ database: orAbsent(e.target.value) })}
            />
          </div>
        </>
      )}
      {dbType === "mssql" && (
        <>
          <div>
            <label className="field-label">{tx("connMgrAuth")}</label>
            <div className="row">
              {[
                ["sql", "SQL Server"],
                ["windows", "Windows"],
              ].map(([v, l]) => (
                <button key={v} className={(form.mssql_auth ?? "sql") === v ? "btn btn-primary" : "btn btn-default"} onClick={() => onChange({ mssql_auth: v })}>
                  {l}
                </button>
              ))}
            </div>
          </div>
          <div>
            <label className="field-label">Protokol</label>
            <div className="row">
              <button className={!pipe ? "btn btn-primary" : "btn btn-default"} onClick={() => onChange({ pipe_name: undefined })}>
                TCP/IP
              </button>
              <button className={pipe ? "btn btn-primary" : "btn btn-default"} onClick={() => onChange({ pipe_name: "\\\\.\\pipe\\sql\\query" })}>
                Named Pipes
              </button>
            </div>
          </div>
          {pipe !== undefined && (
            <div>
              <label className="field-label">Named Pipe</label>
              <input className="input mono" value={pipe} onChange={(e) => onChange({ pipe_name: orAbsent(e.target.value) })} />
            </div>
          )}
        </>
      )}
      {dbType === "sqlite" && (
        <div>
          <label className="field-label">{tx("connMgrSqlitePath")}</label>
          <div className="row nowrap">
            <input
              className="input mono grow"
              data-testid="conn-sqlite-path"
              placeholder="C:\path\to\database.sqlite"
              value={text("host")}
              onChange={(e) => onChange({ host: e.target.value })}
            />
            <button
              className="btn btn-default"
              onClick={() =>
                pickDbFile()
                  .then((path) => path && onChange({ host: path }))
                  .catch((e) => console.error("pick_db_file", e))
              }
            >
              {tx("connMgrBrowse")}
            </button>
          </div>
        </div>
      )}
      <div>
        <label className="field-label">{tx("connMgrGroup")}</label>
        <input className="input" data-testid="conn-group" list="conn-groups" placeholder={tx("connMgrGroupPh")} value={text("group")} onChange={(e) => onChange({ group: e.target.value })} />
        <datalist id="conn-groups">
          {p.groups.map((g) => (
            <option key={g} value={g} />
          ))}
        </datalist>
      </div>
      <div>
        <label className="field-label">{tx("connMgrCardColor")}</label>
        <div className="row">
          {CARD_COLORS.map((c) => (
            <span
              key={c || "accent"}
              className={(form.color ?? "") === c ? "swatch selected" : "swatch"}
              style={{ background: c || "var(--accent)" }}
              onClick={() => onChange({ color: c })}
            />
          ))}
        </div>
      </div>
      <div>
        <label className="field-label">{tx("connMgrQueriesFolder")}</label>
        <div className="row nowrap">
          <input
            className="input mono grow"
            placeholder={tx("connMgrQueriesFolderPh")}
            value={text("queries_path")}
            onChange={(e) => onChange({ queries_path: orAbsent(e.target.value) })}
          />
          <button
            className="btn btn-default"
            onClick={() =>
              selectFolder()
                .then((path) => path && onChange({ queries_path: path }))
                .catch((e) => console.error("select_folder", e))
            }
          >
            {tx("connMgrBrowse")}
          </button>
        </div>
        <div className="text-muted hint">{tx("connMgrQueriesFolderHint")}</div>
      </div>
      <div>
        <label className="field-label">{tx("connMgrTimezone")}</label>
        <div className="row nowrap">
          <input
            className="input tz-field"
            data-testid="conn-tz"
            placeholder="0"
            value={tzText}
            onChange={(e) => {
              // The text stays as typed (a lone "-" on the way to "-90");
              // the profile gets the whole number it reads as.
              setTzText(e.target.value);
              onChange({ timezone_offset_minutes: readWholeNumber(e.target.value) });
            }}
          />
          <span className="text-muted" data-testid="conn-tz-label">
            {timezoneLabel(tz)} — timestamp/datetime kolone prikazat će se u ovoj zoni
          </span>
        </div>
      </div>
    </>
  );
}

export function SslSettingsPanel(p: { ssl: SslConfig; dbType: string; onChange(ssl: SslConfig): void }) {
  const tx = useTx();
  const ssl: SslConfig = { ...SSL_DEFAULTS, ...p.ssl };
  const set = (patch: Partial<SslConfig>) => p.onChange({ ...ssl, ...patch });
  const modes = ["disable", "prefer", "require", "verify-ca", "verify-full"].filter((m) => p.dbType !== "mssql" || m !== "verify-ca");
  const keys: Record<string, string> = { disable: "sslDisable", prefer: "sslPrefer", require: "sslRequire", "verify-ca": "sslVerifyCa", "verify-full": "sslVerifyFull" };
  return (
    <>
      <div className="explain-box">
        <span className="accent">SSL / TLS</span> — {tx("connMgrSslDesc")}
      </div>
      <label className="check">
        <input type="checkbox" data-testid="ssl-enable" checked={ssl.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> {tx("connMgrSslEnable")}
      </label>
      {ssl.enabled && (
        <>
          <div className="field-label">{tx(p.dbType === "mssql" ? "connMgrSslLevelMssql" : "connMgrSslLevel")}</div>
          {modes.map((m) => (
            <label key={m} className={ssl.mode === m ? "radio-card selected" : "radio-card"}>
              <input type="radio" name="ssl-mode" data-testid={`ssl-mode-${m}`} checked={ssl.mode === m} onChange={() => set({ mode: m })} />
              <span>
                <b>{tx(keys[m])}</b>
                <span className="text-muted"> {tx(`${keys[m]}Desc`)}</span>
              </span>
            </label>
          ))}
          {ssl.mode !== "disable" && (
            <>
              <label className="check">
                <input
                  type="checkbox"
                  data-testid="ssl-accept-invalid"
                  checked={ssl.accept_invalid_certs}
                  onChange={(e) => set({ accept_invalid_certs: e.target.checked })}
                />{" "}
                {tx("connMgrSslAcceptInvalid")}
              </label>
              {p.dbType !== "mssql" &&
                (
                  [
                    ["ca_cert", "connMgrSslCa", "/path/to/ca.pem"],
                    ["client_cert", "connMgrSslClientCert", "/path/to/client-cert.pem"],
                    ["client_key", "connMgrSslClientKey", "/path/to/client-key.pem"],
                  ] as const
                ).map(([field, key, ph]) => (
                  <div key={field}>
                    <label className="field-label">{tx(key)}</label>
                    <input
                      className="input mono"
                      data-testid={`ssl-${field}`}
                      placeholder={ph}
                      value={ssl[field] ?? ""}
                      onChange={(e) => set({ [field]: orAbsent(e.target.value) })}
                    />
                  </div>
                ))}
            </>
          )}
        </>
      )}
    </>
  );
}

export function SshSettingsPanel(p: { form: Form; onChange(partial: Form): void }) {
  const tx = useTx();
  const ssh = rec(p.form.ssh);
  const set = (patch: Record<string, unknown>) => p.onChange({ ssh: { ...ssh, ...patch } });
  const method = String(ssh.auth_method ?? "password");
  const str = (k: string) => (ssh[k] == null ? "" : String(ssh[k]));
  return (
    <>
      <div className="explain-box">
        <span className="accent">SSH</span> — {tx("connMgrSshDesc")}
      </div>
      <label className="check">
        <input
          type="checkbox"
          data-testid="ssh-enable"
          checked={ssh.enabled === true}
          onChange={(e) => {
            const next = setSshEnabled(p.form, e.target.checked);
            p.onChange({ ssh: next.ssh, http_tunnel: next.http_tunnel });
          }}
        />{" "}
        {tx("connMgrSshEnable")}
      </label>
      {ssh.enabled === true && (
        <>
          <div className="row nowrap">
            <div className="grow">
              <label className="field-label">SSH Host</label>
              <input className="input" data-testid="ssh-host" placeholder="bastion.example.com" value={str("host")} onChange={(e) => set({ host: e.target.value })} />
            </div>
            <div className="port-field">
              <label className="field-label">SSH Port</label>
              <input className="input" type="number" data-testid="ssh-port" value={String(ssh.port ?? 22)} onChange={(e) => set({ port: Number(e.target.value) || 0 })} />
            </div>
          </div>
          <div>
            <label className="field-label">SSH User</label>
            <input className="input" data-testid="ssh-user" placeholder="ubuntu" value={str("username")} onChange={(e) => set({ username: e.target.value })} />
          </div>
          <div>
            <label className="field-label">{tx("connMgrSshAuth")}</label>
            <div className="row">
              <button
                className={method === "password" ? "btn btn-primary" : "btn btn-default"}
                data-testid="ssh-method-password"
                onClick={() => set({ auth_method: "password" })}
              >
                <Icon name="key" /> {tx("connMgrSshPwdBtn")}
              </button>
              <button className={method === "key" ? "btn btn-primary" : "btn btn-default"} data-testid="ssh-method-key" onClick={() => set({ auth_method: "key" })}>
                <Icon name="file" /> Private Key
              </button>
            </div>
          </div>
          {method === "password" ? (
            <div>
              <label className="field-label">{tx("connMgrSshPasswordLabel")}</label>
              <input className="input" type="password" data-testid="ssh-password" value={str("password")} onChange={(e) => set({ password: e.target.value })} />
            </div>
          ) : (
            <>
              <div>
                <label className="field-label">{tx("connMgrSshKeyPath")}</label>
                <input
                  className="input mono"
                  data-testid="ssh-key-path"
                  placeholder="C:\Users\user\.ssh\id_rsa"
                  value={str("private_key_path")}
                  onChange={(e) => set({ private_key_path: cleanKeyPath(e.target.value) })}
                />
              </div>
              <div>
                <label className="field-label">{tx("connMgrSshPassphrase")}</label>
                <input className="input" type="password" data-testid="ssh-passphrase" value={str("passphrase")} onChange={(e) => set({ passphrase: e.target.value })} />
              </div>
            </>
          )}
        </>
      )}
    </>
  );
}

export function HttpTunnelPanel(p: { form: Form; onChange(partial: Form): void }) {
  const tx = useTx();
  const http: HttpTunnelConfig = { ...HTTP_DEFAULTS, ...(rec(p.form.http_tunnel) as Partial<HttpTunnelConfig>) };
  const set = (patch: Partial<HttpTunnelConfig>) => p.onChange({ http_tunnel: { ...http, ...patch } });
  const [savedTo, setSavedTo] = useState<string | null>(null);
  const [box, setBox] = useState<{ ok: boolean; text: string; warn?: string } | null>(null);
  const [checking, setChecking] = useState(false);
  const url = http.url.trim();

  const download = () => {
    generateTunnelScript({
      existingKey: http.key || null,
      timeLimit: http.php_time_limit ?? null,
      memoryLimit: http.php_memory_limit ?? null,
    })
      .then((a) => {
        if (!a.saved_path) return;
        set({ key: a.key });
        setSavedTo(a.saved_path);
      })
      .catch((e) => setBox({ ok: false, text: String(e) }));
  };

  const check = () => {
    if (!url || !http.key) {
      setBox({ ok: false, text: tx("connMgrHttpNeedScript") });
      return;
    }
    setBox(null);
    setChecking(true);
    tunnelPing({ id: "test", ...p.form, http_tunnel: http })
      .then((a) => {
        const summary = pingSummary(a);
        if (a.protocol < a.app_protocol) {
          const msg = tx("connMgrHttpOutdated").replace("{a}", String(a.protocol)).replace("{b}", String(a.app_protocol));
          setBox({ ok: false, text: `${msg}\n${summary}` });
          return;
        }
        const refused = refusedLimits(a);
        setBox({ ok: true, text: summary, warn: refused.length ? `⚠ ${tx("connMgrHttpLimitRefused").replace("{}", refused.join(", "))}` : undefined });
      })
      .catch((e) => setBox({ ok: false, text: String(e) }))
      .finally(() => setChecking(false));
  };

  return (
    <>
      <div className="explain-box">
        <span className="accent">HTTP</span> — {tx("connMgrHttpDesc")}
      </div>
      <label className="check">
        <input
          type="checkbox"
          data-testid="http-enable"
          checked={http.enabled}
          onChange={(e) => {
            const next = setHttpEnabled(p.form, e.target.checked);
            p.onChange({ ssh: next.ssh, http_tunnel: next.http_tunnel });
          }}
        />{" "}
        {tx("connMgrHttpEnable")}
      </label>
      {http.enabled && (
        <>
          <div className="explain-box">
            <div className="field-label">{tx("connMgrHttpLimitsTitle")}</div>
            <div className="row nowrap">
              <div className="grow">
                <label className="field-label">{tx("connMgrHttpTimeLimit")}</label>
                <input
                  className="input mono"
                  placeholder="30"
                  value={http.php_time_limit ?? ""}
                  onChange={(e) => set({ php_time_limit: orAbsent(e.target.value.replace(/\D/g, "")) })}
                />
              </div>
              <div className="grow">
                <label className="field-label">{tx("connMgrHttpMemoryLimit")}</label>
                <input
                  className="input mono"
                  placeholder="128M"
                  value={http.php_memory_limit ?? ""}
                  onChange={(e) => set({ php_memory_limit: orAbsent(e.target.value.trim().toUpperCase()) })}
                />
              </div>
            </div>
            <div className="text-muted hint">{tx("connMgrHttpLimitsHint")}</div>
          </div>
          <div>
            <button className="btn btn-default" data-testid="http-download" onClick={download}>
              <Icon name="download" /> {tx("connMgrHttpDownloadBtn")}
            </button>
            {savedTo && (
              <div className="text-success hint">
                {tx("connMgrHttpSavedTo")} {savedTo}
              </div>
            )}
            <div className="text-muted hint">{tx("connMgrHttpUploadNote")}</div>
          </div>
          <div>
            <label className="field-label">{tx("connMgrHttpUrlLabel")}</label>
            <input
              className="input mono"
              data-testid="http-url"
              placeholder="https://example.com/quor_xxxxxxxx.php"
              value={http.url}
              onChange={(e) => set({ url: e.target.value })}
            />
            {url && !url.toLowerCase().startsWith("https://") && <div className="text-warning hint" data-testid="http-not-https">⚠ {tx("connMgrHttpNotHttps")}</div>}
          </div>
          <div>
            <button className="btn btn-default" data-testid="http-check" disabled={checking} onClick={check}>
              {checking ? (
                <>
                  <Icon name="loader" className="icon-spin" /> {tx("connMgrHttpChecking")}
                </>
              ) : (
                <>
                  <Icon name="plug" /> {tx("connMgrHttpCheckBtn")}
                </>
              )}
            </button>
            {box && (
              <div className={box.ok ? "check-box ok" : "check-box fail"} data-testid="http-box">
                {box.text}
                {box.warn && <div className="text-warning">{box.warn}</div>}
              </div>
            )}
          </div>
        </>
      )}
      <div className="text-muted hint">{tx("connMgrHttpHostNote")}</div>
    </>
  );
}
