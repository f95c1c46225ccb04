// The SSL tab of the connection editor: whether and how strictly the
// connection is encrypted, and the certificate files.
import { orAbsent, SSL_MODE_KEYS, sslModes } from "./editorRules";
import { SSL_DEFAULTS, type SslConfig } from "./engines";
import { PanelHead } from "./PanelHead";
import { useTx } from "../texts";

export function SslSettingsPanel(p: { ssl: SslConfig; dbType: string; onChange(ssl: SslConfig): void }) {
  const tx = useTx();
  const ssl: SslConfig = { ...SSL_DEFAULTS, ...p.ssl };
  const set = (patch: Partial<SslConfig>) => p.onChange({ ...ssl, ...patch });
  const modes = sslModes(p.dbType);
  return (
    <>
      <PanelHead
        title="SSL / TLS"
        desc={tx("connMgrSslDesc")}
        testId="ssl-enable"
        checked={ssl.enabled}
        label={tx("connMgrSslEnable")}
        onToggle={(enabled) => set({ enabled })}
      />
      {ssl.enabled && (
        <>
          <div className="field-label">{tx(p.dbType === "mssql" ? "connMgrSslLevelMssql" : "connMgrSslLevel")}</div>
          {modes.map((m) => (
            <label key={m} className={ssl.mode === m ? "radio-card selected" : "radio-card"}>
              <input type="radio" name="ssl-mode" data-testid={`ssl-mode-${m}`} checked={ssl.mode === m} onChange={() => set({ mode: m })} />
              <span>
                <b>{tx(SSL_MODE_KEYS[m].name)}</b>
                <span className="text-muted"> {tx(SSL_MODE_KEYS[m].desc)}</span>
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
