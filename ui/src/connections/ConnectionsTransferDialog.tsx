import { useState } from "react";
import { exportConnections, importConnections } from "../api/connections";
import { reloadConnections, useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import { currentLanguage } from "../texts/format";
import { plural } from "../texts/plural";
import { ENGINE_ICONS, isDbType } from "./engines";
import { ownErrorText } from "../shell/errorText";
import { Icon } from "../shell/Icon";
import { useEscapeClose } from "../shell/useEscapeClose";
import { withTypedPath } from "../shell/typedPath";

export function ConnectionsTransferDialog({ mode, onClose }: { mode: "export" | "import"; onClose(): void }) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(connections.map((c) => c.id)));
  const [pass, setPass] = useState("");
  const [confirm, setConfirm] = useState("");
  const [show, setShow] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  useEscapeClose(!busy, onClose);
  const exporting = mode === "export";
  const n = selected.size;
  const canSubmit = pass.trim() !== "" && (!exporting || n > 0) && !busy;

  const submit = async () => {
    if (!pass.trim() || (exporting && n === 0) || busy) return;
    if (exporting && pass !== confirm) {
      setResult({ ok: false, text: t.connExpPassMismatch });
      return;
    }
    setBusy(true);
    setResult(null);
    try {
      if (exporting) {
        const ids = connections.filter((c) => selected.has(c.id)).map((c) => c.id);
        const stamp = new Date().toISOString().slice(0, 19).replace(/[-:]/g, "").replace("T", "_");
        const path = await withTypedPath((p) => exportConnections(pass, ids, p), { title: t.connExpTitle, name: `quorsql_connections_${stamp}.enc` });
        if (path === null) return;
        setResult({ ok: true, text: `✓ ${plural(currentLanguage(), t.connExpDone, ids.length)}\n${path}` });
      } else {
        const added = await withTypedPath((p) => importConnections(pass, p), { title: t.connImpTitle });
        if (added === null) return;
        await reloadConnections();
        setResult({ ok: true, text: `✓ ${plural(currentLanguage(), t.connImpDone, added)}${added === 0 ? ` ${t.connImpAllExisted}` : ""}` });
      }
    } catch (e) {
      setResult({ ok: false, text: ownErrorText(t, e) });
    } finally {
      setBusy(false);
    }
  };

  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && void submit();
  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const done = result?.ok === true;

  return (
    <div className="modal-backdrop" style={{ zIndex: 10001 }} onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="modal-box" style={{ width: 460, maxHeight: "85vh" }} data-testid="conn-transfer-dialog">
        <div className="modal-head"><Icon name={exporting ? "upload" : "download"} /> {exporting ? t.connExpTitle : t.connImpTitle}</div>
        <div className="modal-body">
          <div className="text-muted">{exporting ? t.connExpDesc : t.connImpDesc}</div>
          {exporting && (
            <div>
              <div className="row" style={{ justifyContent: "space-between" }}>
                <span className="field-label">{fill(t.connExpListLabel, { selected: n, total: connections.length })}</span>
                <button
                  className="btn btn-default"
                  onClick={() => setSelected(n === connections.length ? new Set() : new Set(connections.map((c) => c.id)))}
                >
                  {n === connections.length ? t.connExpDeselectAll : t.connExpSelectAll}
                </button>
              </div>
              <div className="conn-list">
                {connections.length === 0 && <div className="conn-row text-muted">{t.connExpNone}</div>}
                {connections.map((c) => (
                  <label key={c.id} className="conn-row">
                    <input type="checkbox" checked={selected.has(c.id)} onChange={() => toggle(c.id)} />
                    {c.color ? (
                      <span className="color-square" style={{ background: String(c.color) }} />
                    ) : (
                      <Icon name={isDbType(c.db_type) ? ENGINE_ICONS[c.db_type] : "plug"} />
                    )}
                    <span>{c.name}</span>
                    <span className="text-muted">
                      {c.host}
                      {c.database ? `/${c.database}` : ""}
                    </span>
                  </label>
                ))}
              </div>
              {n === 0 && !result && <div className="text-danger">{t.connExpPickAtLeastOne}</div>}
            </div>
          )}
          <label>
            <span className="field-label">{t.connExpPassLabel}</span>
            <div className="row" style={{ flexWrap: "nowrap" }}>
              <input
                className="input"
                data-testid="conn-pass"
                type={show ? "text" : "password"}
                placeholder={t.connExpPassPh}
                value={pass}
                autoFocus={!exporting}
                onChange={(e) => setPass(e.target.value)}
                onKeyDown={onEnter}
              />
              <button className="btn btn-default" data-testid="conn-pass-eye" title={show ? t.passphraseHide : t.passphraseShow} aria-label={show ? t.passphraseHide : t.passphraseShow} onClick={() => setShow(!show)}>
                <Icon name="eye" style={show ? { opacity: 0.5 } : undefined} />
              </button>
            </div>
          </label>
          {exporting && (
            <label>
              <span className="field-label">{t.connExpPassConfirm}</span>
              <input
                className="input"
                data-testid="conn-pass-confirm"
                type={show ? "text" : "password"}
                placeholder={t.connExpPassConfirmPh}
                value={confirm}
                onChange={(e) => setConfirm(e.target.value)}
                onKeyDown={onEnter}
              />
            </label>
          )}
          {result && (
            <div className={`result-box ${result.ok ? "ok" : "fail"}`} data-testid="conn-transfer-result">
              {result.text}
            </div>
          )}
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" disabled={busy} onClick={onClose}>
            {t.close}
          </button>
          {!done && (
            <button className="btn btn-primary" data-testid="conn-transfer-submit" disabled={!canSubmit} onClick={() => void submit()}>
              {busy
                ? `⟳ ${t.workingNote}`
                : exporting
                  ? `${t.exportBtn}${n > 0 ? ` (${n})` : ""}`
                  : t.importBtn}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
