// The AI tab of the settings dialog: the list of AI connections and their
// editor. A saved key is never put back into the form.
import { useState } from "react";
import { useAppStore } from "../store/appStore";
import { confirmDialog } from "../shell/dialogs";
import { useTexts } from "../texts";
import {
  AI_API_TYPES,
  AI_DEFAULT_MODELS,
  AI_PROVIDER_LABELS,
  urlHintText,
  canSaveAiConnection,
  editFormOf,
  formOf,
  newAiConnection,
  recordToSave,
  withApiType,
  type AiConnectionForm,
} from "./rules";
import "./ai.css";
import { Icon } from "../shell/Icon";
import { serverErrorText } from "../shell/errorText";
import "./ai.css";

export function AiConnectionsSettings() {
  const t = useTexts();
  const list = useAppStore((s) => s.aiConnections);
  const loadError = useAppStore((s) => s.aiConnectionsError);
  const [form, setForm] = useState<AiConnectionForm | null>(null);
  const [showToken, setShowToken] = useState(false);

  if (form) {
    const saved = list.find((c) => c.id === form.id);
    const savedToken = saved && typeof saved.token === "string" ? saved.token : "";
    const set = (patch: Partial<AiConnectionForm>) => setForm({ ...form, ...patch });
    const save = () => {
      const record = recordToSave(form, savedToken, () => crypto.randomUUID());
      const st = useAppStore.getState();
      if (saved) st.updateAiConnection(record.id, { ...record });
      else st.addAiConnection({ ...record });
      setForm(null);
    };
    return (
      <div className="ai-conn-editor" data-testid="ai-conn-editor">
        <div className="ai-conn-title">{form.id ? t.aiEditConnection : t.aiNewConnection}</div>
        <label className="ai-label">{t.nameLabel}</label>
        <input className="input" value={form.name} placeholder={t.aiConnNamePh} onChange={(e) => set({ name: e.target.value })} data-testid="ai-conn-name" />
        <label className="ai-label">{t.aiConnApiType}</label>
        <div className="ai-radios">
          {AI_API_TYPES.map((type) => (
            <label key={type}>
              <input type="radio" name="ai-api-type" checked={form.apiType === type} onChange={() => setForm(withApiType(form, type))} data-testid={`ai-conn-type-${type}`} />{" "}
              {AI_PROVIDER_LABELS[type]}
            </label>
          ))}
        </div>
        <label className="ai-label">{t.aiConnUrl}</label>
        <input className="input" value={form.baseUrl} placeholder={urlHintText(t, form.apiType)} onChange={(e) => set({ baseUrl: e.target.value })} data-testid="ai-conn-url" />
        <div className="ai-hint">
          {t.aiConnApiType}: {urlHintText(t, form.apiType)}
        </div>
        <label className="ai-label">{t.aiConnModel}</label>
        <input className="input" value={form.model} placeholder={AI_DEFAULT_MODELS[form.apiType]} onChange={(e) => set({ model: e.target.value })} data-testid="ai-conn-model" />
        <label className="ai-label">{t.aiConnToken}</label>
        <div className="ai-token">
          <input
            className="input"
            type={showToken ? "text" : "password"}
            autoComplete="off"
            value={form.token}
            placeholder={savedToken ? t.aiConnTokenKeep : "sk-..."}
            onChange={(e) => set({ token: e.target.value })}
            data-testid="ai-conn-token"
          />
          <button className="btn btn-default" title={showToken ? t.tokenHide : t.tokenShow} aria-label={showToken ? t.tokenHide : t.tokenShow} onClick={() => setShowToken(!showToken)}>
            <Icon name={showToken ? "lock" : "eye"} />
          </button>
        </div>
        <label className="ai-label">{t.connMgrUsername}</label>
        <input className="input" value={form.username} placeholder={t.optionalPh} onChange={(e) => set({ username: e.target.value })} />
        <label className="ai-label">{t.aiConnSystemPrompt}</label>
        <textarea className="input ai-prompt" value={form.systemPrompt} onChange={(e) => set({ systemPrompt: e.target.value })} />
        <label className="ai-check">
          <input type="checkbox" checked={form.sendSchema} onChange={(e) => set({ sendSchema: e.target.checked })} data-testid="ai-conn-send-schema" /> {t.aiConnSendSchema}
        </label>
        <label className="ai-check">
          <input type="checkbox" checked={form.sendDataSample} onChange={(e) => set({ sendDataSample: e.target.checked })} data-testid="ai-conn-send-sample" /> {t.aiConnSendSample}
        </label>
        {form.sendDataSample && <div className="ai-warning">{t.aiConnSampleWarning}</div>}
        <div className="ai-buttons">
          <button className="btn btn-primary" disabled={!canSaveAiConnection(form, savedToken)} onClick={save} data-testid="ai-conn-save">
            {t.save}
          </button>
          <button
            className="btn btn-default"
            onClick={() => {
              setForm(null);
              setShowToken(false);
            }}
          >
            {t.cancel}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="ai-conn-list" data-testid="ai-conn-list">
      {loadError !== null && (
        <div className="text-danger error-msg" role="alert" data-testid="ai-conn-load-error">
          <b>{t.aiConnLoadFailed}</b> {serverErrorText(loadError)}
        </div>
      )}
      {list.length === 0 && <div className="text-muted">{t.aiConnNoConns}</div>}
      {list.map((c) => {
        const f = formOf(c);
        return (
          <div className="ai-conn-row" key={c.id} data-testid="ai-conn-row">
            <div className="ai-conn-main">
              <b>{f.name}</b>
              <div className="ai-hint">
                {AI_PROVIDER_LABELS[f.apiType]} · {f.model} · {f.baseUrl}
              </div>
            </div>
            <button
              className="btn btn-default"
              onClick={() => {
                setShowToken(false);
                setForm(editFormOf(c));
              }}
              data-testid="ai-conn-edit"
            >
              ✎
            </button>
            <button
              className="btn btn-default text-danger"
              onClick={async () => {
                const ok = await confirmDialog({ title: t.dlgDeleteAiConn, message: `${t.aiConnDelete}: "${f.name}"?`, danger: true });
                if (ok) useAppStore.getState().removeAiConnection(c.id);
              }}
              data-testid="ai-conn-delete"
            >
              ✕
            </button>
          </div>
        );
      })}
      <div>
        <button
          className="btn btn-default"
          onClick={() => {
            setShowToken(false);
            setForm(newAiConnection());
          }}
          data-testid="ai-conn-new"
        >
          + {t.aiNewConnection}
        </button>
      </div>
    </div>
  );
}
