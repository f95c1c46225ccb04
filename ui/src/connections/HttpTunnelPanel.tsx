// The HTTP tab of the connection editor (MariaDB): the PHP endpoint script to
// download and upload, its address, and a check of the deployed endpoint.
// Turning the tunnel on turns SSH off.
import { useState } from "react";
import { generateTunnelScript, tunnelPing } from "../api/tunnels";
import { serverErrorText } from "../shell/errorText";
import { Icon } from "../shell/Icon";
import { withTypedPath } from "../shell/typedPath";
import { phpMemoryLimit, phpTimeLimit, pingOutcome, plainHttp, rec, type CheckBox, type Form } from "./editorRules";
import { HTTP_DEFAULTS, setHttpEnabled, type HttpTunnelConfig } from "./engines";
import { PanelHead } from "./PanelHead";
import { useTx } from "../texts";

export function HttpTunnelPanel(p: { form: Form; onChange(partial: Form): void }) {
  const tx = useTx();
  const http: HttpTunnelConfig = { ...HTTP_DEFAULTS, ...(rec(p.form.http_tunnel) as Partial<HttpTunnelConfig>) };
  const set = (patch: Partial<HttpTunnelConfig>) => p.onChange({ http_tunnel: { ...http, ...patch } });
  const [savedTo, setSavedTo] = useState<string | null>(null);
  const [box, setBox] = useState<CheckBox | null>(null);
  const [checking, setChecking] = useState(false);
  const url = http.url.trim();

  const download = () => {
    // The name ends up in a public URL, so it tells nothing of the key.
    const name = `quor_${[...crypto.getRandomValues(new Uint8Array(4))].map((b) => b.toString(16).padStart(2, "0")).join("")}.php`;
    withTypedPath(
      (path) =>
        generateTunnelScript({
          existingKey: http.key || null,
          timeLimit: http.php_time_limit ?? null,
          memoryLimit: http.php_memory_limit ?? null,
          ...(path !== undefined && { path }),
        }),
      { title: tx("connMgrHttpDownloadBtn"), name },
    )
      .then((a) => {
        if (!a?.saved_path) return;
        set({ key: a.key });
        setSavedTo(a.saved_path);
      })
      .catch((e) => setBox({ ok: false, text: serverErrorText(e) }));
  };

  const check = () => {
    if (!url || !http.key) {
      setBox({ ok: false, text: tx("connMgrHttpNeedScript") });
      return;
    }
    setBox(null);
    setChecking(true);
    tunnelPing({ id: "test", ...p.form, http_tunnel: http })
      .then((a) => setBox(pingOutcome(a, tx)))
      .catch((e) => setBox({ ok: false, text: serverErrorText(e) }))
      .finally(() => setChecking(false));
  };

  return (
    <>
      <PanelHead
        title="HTTP"
        desc={tx("connMgrHttpDesc")}
        testId="http-enable"
        checked={http.enabled}
        label={tx("connMgrHttpEnable")}
        onToggle={(on) => {
          const next = setHttpEnabled(p.form, on);
          p.onChange({ ssh: next.ssh, http_tunnel: next.http_tunnel });
        }}
      />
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
                  onChange={(e) => set({ php_time_limit: phpTimeLimit(e.target.value) })}
                />
              </div>
              <div className="grow">
                <label className="field-label">{tx("connMgrHttpMemoryLimit")}</label>
                <input
                  className="input mono"
                  placeholder="128M"
                  value={http.php_memory_limit ?? ""}
                  onChange={(e) => set({ php_memory_limit: phpMemoryLimit(e.target.value) })}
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
            {plainHttp(url) && <div className="text-warning hint" data-testid="http-not-https">⚠ {tx("connMgrHttpNotHttps")}</div>}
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
