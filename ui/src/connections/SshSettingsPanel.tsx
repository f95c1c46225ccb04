// The SSH tab of the connection editor: the bastion host and how to sign in
// to it. Turning SSH on turns the HTTP tunnel off.
import { Icon } from "../shell/Icon";
import { rec, type Form } from "./editorRules";
import { cleanKeyPath, setSshEnabled } from "./engines";
import { PanelHead } from "./PanelHead";
import { useTx } from "../texts";

export function SshSettingsPanel(p: { form: Form; onChange(partial: Form): void }) {
  const tx = useTx();
  const ssh = rec(p.form.ssh);
  const set = (patch: Record<string, unknown>) => p.onChange({ ssh: { ...ssh, ...patch } });
  const method = String(ssh.auth_method ?? "password");
  const str = (k: string) => (ssh[k] == null ? "" : String(ssh[k]));
  return (
    <>
      <PanelHead
        title="SSH"
        desc={tx("connMgrSshDesc")}
        testId="ssh-enable"
        checked={ssh.enabled === true}
        label={tx("connMgrSshEnable")}
        onToggle={(on) => {
          const next = setSshEnabled(p.form, on);
          p.onChange({ ssh: next.ssh, http_tunnel: next.http_tunnel });
        }}
      />
      {ssh.enabled === true && (
        <>
          <div className="row nowrap">
            <div className="grow">
              <label className="field-label">{tx("connSshHost")}</label>
              <input className="input" data-testid="ssh-host" placeholder="bastion.example.com" value={str("host")} onChange={(e) => set({ host: e.target.value })} />
            </div>
            <div className="port-field">
              <label className="field-label">{tx("connSshPort")}</label>
              <input className="input" type="number" data-testid="ssh-port" value={String(ssh.port ?? 22)} onChange={(e) => set({ port: Number(e.target.value) || 0 })} />
            </div>
          </div>
          <div>
            <label className="field-label">{tx("connSshUser")}</label>
            <input className="input" data-testid="ssh-user" placeholder="ubuntu" value={str("username")} onChange={(e) => set({ username: e.target.value })} />
          </div>
          <div>
            <label className="field-label">{tx("connMgrAuth")}</label>
            <div className="row">
              <button
                className={method === "password" ? "btn btn-primary" : "btn btn-default"}
                data-testid="ssh-method-password"
                onClick={() => set({ auth_method: "password" })}
              >
                <Icon name="key" /> {tx("connMgrSshPwdBtn")}
              </button>
              <button className={method === "key" ? "btn btn-primary" : "btn btn-default"} data-testid="ssh-method-key" onClick={() => set({ auth_method: "key" })}>
                <Icon name="file" /> {tx("connSshKeyBtn")}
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
                  placeholder="/home/user/.ssh/id_rsa"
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
