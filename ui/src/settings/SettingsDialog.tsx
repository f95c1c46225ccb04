import { useEffect, useState } from "react";
import { AiConnectionsSettings } from "../ai/AiConnectionsSettings";
import { purgeLocalData } from "../api/connections";
import { useAppStore } from "../store/appStore";
import { changedSettings } from "../store/rules";
import type { Settings } from "../store/types";
import { loadLanguage, textOrSelf, useTexts } from "../texts";
import { Icon } from "../shell/Icon";
import { GRID_FONTS, GRID_SIZES, LANGUAGE_BUTTONS, PREVIEW_COLUMNS, PREVIEW_ROWS, UI_FONTS, UI_SIZES } from "../shell/settingsOptions";
import { serverErrorText } from "../shell/errorText";
import { useEscapeClose } from "../shell/useEscapeClose";

export function SettingsDialog({ onClose, initialTab = "general" }: { onClose(): void; initialTab?: "general" | "ai" }) {
  const t = useTexts();
  const [tab, setTab] = useState(initialTab);
  // Edits stay on this copy until Save, which sends only what differs from
  // `base`, the settings the edit began from.
  const [base, setBase] = useState<Settings>(() => ({ ...useAppStore.getState().settings }));
  const [draft, setDraft] = useState<Settings>(base);
  const [savedFlash, setSavedFlash] = useState(false);
  const set = (p: Partial<Settings>) => setDraft((d) => ({ ...d, ...p }));

  useEscapeClose(true, onClose);

  useEffect(() => {
    if (!savedFlash) return;
    const timer = window.setTimeout(() => setSavedFlash(false), 2000);
    return () => clearTimeout(timer);
  }, [savedFlash]);

  return (
    <div className="modal-backdrop" style={{ zIndex: 1000 }} onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-box" style={{ width: 560, maxHeight: "90vh" }} data-testid="settings-dialog">
        <div className="modal-head"><Icon name="settings" /> {t.settingsTitle}</div>
        <div className="modal-tabs">
          <button type="button" className={`modal-tab ${tab === "general" ? "active" : ""}`} aria-pressed={tab === "general"} onClick={() => setTab("general")}>
            <Icon name="settings" /> {t.settingsTitle}
          </button>
          <button type="button" className={`modal-tab ${tab === "ai" ? "active" : ""}`} aria-pressed={tab === "ai"} onClick={() => setTab("ai")}>
            <Icon name="ai-generate-2" /> {t.aiSettingsTab}
          </button>
        </div>
        {tab === "general" ? (
          <>
            <div className="modal-body">
              <div>
                <span className="field-label">{t.language}</span>
                <div className="row">
                  {LANGUAGE_BUTTONS.map(([code, label]) => (
                    <button
                      key={code}
                      data-lang={code}
                      className={`btn btn-default lang-btn ${draft.language === code ? "active" : ""}`}
                      onClick={() => {
                        // Fetched now, so Save shows the new language at once.
                        void loadLanguage(code);
                        set({ language: code });
                      }}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              </div>
              <div>
                <span className="field-label">{t.theme}</span>
                <div className="row">
                  {(["dark", "light"] as const).map((v) => (
                    <button
                      key={v}
                      data-theme-choice={v}
                      className={`btn btn-default choice-btn ${draft.theme === v ? "active" : ""}`}
                      onClick={() => set({ theme: v })}
                    >
                      {v === "dark" ? t.themeDark : t.themeLight}
                    </button>
                  ))}
                </div>
              </div>
              <div>
                <span className="field-label">{t.uiFont}</span>
                <div className="row">
                  <select value={draft.uiFontFamily} onChange={(e) => set({ uiFontFamily: e.target.value })}>
                    {withCurrent(UI_FONTS, draft.uiFontFamily).map(([label, value]) => (
                      <option key={value} value={value}>
                        {textOrSelf(t, label)}
                      </option>
                    ))}
                  </select>
                  <select value={draft.uiFontSize} onChange={(e) => set({ uiFontSize: Number(e.target.value) })}>
                    {UI_SIZES.map((n) => (
                      <option key={n} value={n}>{`${n}px`}</option>
                    ))}
                  </select>
                </div>
                <div className="font-preview" style={{ fontFamily: draft.uiFontFamily, fontSize: draft.uiFontSize, marginTop: 6 }}>
                  <div>{t.fontPreviewTagline}</div>
                  <div>{t.fontPreviewWords}</div>
                </div>
              </div>
              <div>
                <span className="field-label">{t.gridFont}</span>
                <div className="row">
                  <select value={draft.gridFontFamily} onChange={(e) => set({ gridFontFamily: e.target.value })}>
                    {withCurrent(GRID_FONTS, draft.gridFontFamily).map(([label, value]) => (
                      <option key={value} value={value}>
                        {textOrSelf(t, label)}
                      </option>
                    ))}
                  </select>
                  <select value={draft.gridFontSize} onChange={(e) => set({ gridFontSize: Number(e.target.value) })}>
                    {GRID_SIZES.map((n) => (
                      <option key={n} value={n}>{`${n}px`}</option>
                    ))}
                  </select>
                </div>
                <table className="grid-preview" style={{ fontFamily: draft.gridFontFamily, fontSize: draft.gridFontSize, marginTop: 6 }}>
                  <thead>
                    <tr style={{ fontSize: Math.max(10, draft.gridFontSize - 1) }}>
                      {PREVIEW_COLUMNS.map((c) => (
                        <th key={c}>{c}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {PREVIEW_ROWS.map(([id, name, email], i) => (
                      <tr key={id} className={i % 2 === 1 ? "shade" : undefined}>
                        <td className="id">{id}</td>
                        {[name, email].map((v, c) => (v === null ? <td key={c} className="null">NULL</td> : <td key={c}>{v}</td>))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
              <PurgeData />
            </div>
            <div className="modal-foot settings-foot">
              <button
                className="btn btn-default"
                style={{ marginRight: "auto" }}
                onClick={() => {
                  useAppStore.getState().resetSettings();
                  setBase({ ...useAppStore.getState().settings });
                  setDraft({ ...useAppStore.getState().settings });
                }}
              >
                ↩ {t.resetSettings}
              </button>
              {savedFlash && <span className="text-success" data-testid="settings-saved">✓ {t.settingsSaved}</span>}
              <button className="btn btn-default" onClick={onClose}>
                {t.cancel}
              </button>
              <button
                className="btn btn-primary"
                data-testid="settings-save"
                onClick={() => {
                  // A refused write is reported by the store; no tick then.
                  const stored = useAppStore.getState().updateSettings(changedSettings(base, draft));
                  setBase({ ...useAppStore.getState().settings });
                  if (stored) setSavedFlash(true);
                }}
              >
                {t.saveSettings}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="modal-body" data-testid="settings-ai">
              <AiConnectionsSettings />
            </div>
            <div className="modal-foot">
              <button className="btn btn-default" onClick={onClose}>
                {t.close}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

// A hand-edited value not in the list still shows as the selection.
function withCurrent(list: Array<[string, string]>, value: string): Array<[string, string]> {
  return list.some(([, v]) => v === value) ? list : [...list, [value, value]];
}

function PurgeData() {
  const t = useTexts();
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const click = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setBusy(true);
    setError(null);
    purgeLocalData().then(
      () => {
        window.localStorage.clear();
        window.sessionStorage.clear();
        window.location.reload();
      },
      (e) => {
        setBusy(false);
        setArmed(false);
        setError(serverErrorText(e));
      },
    );
  };
  return (
    <div>
      <span className="field-label">{t.purgeDataTitle}</span>
      <div className="text-muted" style={{ marginBottom: 6 }}>
        {t.purgeDataHint}
      </div>
      <div className="row">
        <button className="btn btn-danger" data-testid="purge" disabled={busy} onClick={click}>
          {armed ? `⚠ ${t.purgeDataConfirm}` : t.purgeDataButton}
        </button>
        {error && <span className="text-danger error-msg">{error}</span>}
      </div>
    </div>
  );
}
