// The knowledge add-on tab: prepared models, the KVQ console, a top-5
// completion test and the patch files of a model; opens the fact wizard.
import { useEffect, useState } from "react";
import * as api from "../api/knowledge";
import { listen } from "../ipc";
import { Icon } from "../shell/Icon";
import { confirmDialog } from "../shell/dialogs";
import { useTexts } from "../texts";
import { FactInsertWizard } from "./FactInsertWizard";
import { formatByteSize, modelDisplayName } from "./rules";
import "./knowledge.css";
import { formatDateTime } from "../texts/format";
import { serverErrorText } from "../shell/errorText";
import { pickOrType } from "../shell/typedPath";
import "./knowledge.css";

type SubTab = "models" | "console" | "test" | "patches";

export function KnowledgeTab() {
  const t = useTexts();
  const [status, setStatus] = useState<api.KnowledgeStatusFull | null>(null);
  const [sub, setSub] = useState<SubTab>("models");
  const [model, setModel] = useState("");
  const [preparing, setPreparing] = useState<string | null>(null);
  const [progress, setProgress] = useState("");
  const [error, setError] = useState("");
  const [wizard, setWizard] = useState(false);
  const [script, setScript] = useState('DESCRIBE "France";');
  const [output, setOutput] = useState("");
  const [busy, setBusy] = useState(false);
  const [prompt, setPrompt] = useState("");
  const [result, setResult] = useState<api.InferRow[] | null>(null);
  const [patches, setPatches] = useState<api.PatchInfo[]>([]);
  const [active, setActive] = useState<string[]>([]);
  const [card, setCard] = useState("");

  const loadStatus = () =>
    api.knowledgeStatusFull().then(
      (s) => {
        setStatus(s);
        setModel((m) => (s.models.length > 0 && !s.models.some((x) => x.name === m) ? s.models[0].name : m));
      },
      (e) => setError(serverErrorText(e)),
    );
  const loadPatches = (name: string) => {
    if (!name) {
      setPatches([]);
      setActive([]);
      return;
    }
    api.listPatches(name).then(
      (list) => {
        setPatches(list);
        setActive((a) => a.filter((n) => list.some((p) => p.name === n)));
      },
      () => setPatches([]),
    );
  };

  useEffect(() => {
    void loadStatus();
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ stage: string; message: string }>("knowledge-prepare", (e) => {
      if (e.payload.stage === "convert" || e.payload.stage === "start") setProgress(e.payload.message);
    }).then((u) => (gone ? u() : (stop = u)));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  useEffect(() => loadPatches(model), [model, sub]);

  if (!status) return <div className="text-muted kl-tab">...</div>;
  if (!status.addon_present)
    return (
      <div className="kl-tab kl-missing" data-testid="kl-missing">
        <Icon name="settings" size={48} style={{ opacity: 0.2 }} />
        <div>{t.klAddonMissing}</div>
        <div className="text-muted">{t.klAddonHint}</div>
      </div>
    );

  const selected = status.models.find((m) => m.name === model);
  const add = async (pick: () => Promise<string | null>) => {
    try {
      const path = await pickOrType(pick, { title: t.klPrepareGguf });
      if (!path) return;
      setPreparing(modelDisplayName(path));
      setProgress("");
      await api.prepareModel(path);
      await loadStatus();
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setPreparing(null);
      setProgress("");
    }
  };
  const runConsole = async () => {
    if (!model || script.trim() === "" || busy) return;
    setBusy(true);
    setError("");
    setOutput(await api.runKvq(model, script, active).catch((e) => serverErrorText(e)));
    setBusy(false);
  };
  const runTest = async () => {
    if (!model || prompt.trim() === "" || busy) return;
    setBusy(true);
    setError("");
    setResult(null);
    await api.infer(model, prompt, active).then(setResult, (e) => setError(serverErrorText(e)));
    setBusy(false);
  };

  return (
    <div className="kl-tab" data-testid="knowledge-tab">
      <div className="kl-top">
        {(["models", "console", "test", "patches"] as SubTab[]).map((k) => (
          <button key={k} className={`btn ${sub === k ? "btn-primary" : "btn-default"}`} onClick={() => setSub(k)} data-testid={`kl-sub-${k}`}>
            {t[({ models: "klTabModels", console: "klTabConsole", test: "klTabTest", patches: "klTabPatches" } as const)[k]]}
          </button>
        ))}
        <span className="grow" />
        <label>{t.aiConnModel}:</label>
        <select value={model} onChange={(e) => setModel(e.target.value)} data-testid="kl-model">
          {status.models.length === 0 ? <option value="">—</option> : status.models.map((m) => <option key={m.name} value={m.name}>{m.name}</option>)}
        </select>
        <button className="btn btn-default" disabled={!selected?.has_inference} onClick={() => setWizard(true)} data-testid="kl-new-insert">
          <Icon name="add" /> {t.klNewInsert}
        </button>
      </div>
      {error && (
        <div className="kl-error" data-testid="kl-error">
          {error}
          <button className="btn btn-default" onClick={() => setError("")}>
            ×
          </button>
        </div>
      )}
      {sub === "models" && (
        <div className="kl-body">
          <div className="kl-row">
            <button className="btn btn-primary" disabled={!!preparing} onClick={() => void add(api.pickModel)}>
              <Icon name="file" /> {t.klPrepareGguf}
            </button>
            <button className="btn btn-default" disabled={!!preparing} onClick={() => void add(api.pickModelDir)}>
              <Icon name="folder-open" /> {t.klPrepareFolder}
            </button>
          </div>
          <div className="text-muted kl-narrow">{t.klModelsHint}</div>
          {preparing && (
            <div className="kl-box">
              <Icon name="hourglass" /> {t.klPreparing} <b>{preparing}</b>
              <pre className="kl-mono">{progress}</pre>
            </div>
          )}
          {status.models.length === 0 && !preparing && <div className="text-muted">{t.klNoModels}</div>}
          {status.models.map((m) => (
            <div className="kl-model" key={m.name} data-testid="kl-model-row">
              <Icon name="database" style={{ opacity: 0.5 }} />
              <div className="grow">
                <b>{m.name}</b>
                <div className="text-muted">
                  {formatByteSize(m.size_bytes)} · {m.has_inference ? t.klModelInference : t.klModelBrowseOnly}
                </div>
              </div>
              <button
                className="btn btn-danger"
                onClick={async () => {
                  if (!(await confirmDialog({ title: t.dlgDeleteModel, message: `${t.klConfirmDeleteModel} (${m.name})`, danger: true }))) return;
                  await api.deleteModel(m.name).then(loadStatus, (e) => setError(serverErrorText(e)));
                }}
              >
                {t.delete}
              </button>
            </div>
          ))}
        </div>
      )}
      {sub === "console" && (
        <div className="kl-body">
          <div className="text-muted">{t.klConsoleHint}</div>
          <textarea
            className="input kl-mono kl-script"
            spellCheck={false}
            value={script}
            onChange={(e) => setScript(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && e.ctrlKey) {
                e.preventDefault();
                void runConsole();
              }
            }}
            data-testid="kl-script"
          />
          <div className="kl-row">
            <button className="btn btn-primary" disabled={busy || !model} onClick={() => void runConsole()} data-testid="kl-run">
              {busy ? t.running : "▶ " + t.runBtn}
            </button>
            <small className="text-muted">Ctrl+Enter</small>
          </div>
          <pre className="kl-mono kl-output" data-testid="kl-output">
            {output}
          </pre>
        </div>
      )}
      {sub === "test" && (
        <div className="kl-body kl-narrow">
          <label>{t.klPrompt}</label>
          <div className="kl-row">
            <input className="input grow" value={prompt} placeholder={t.klInferHint} onChange={(e) => setPrompt(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void runTest()} data-testid="kl-prompt" />
            <button className="btn btn-primary" disabled={busy || !model} onClick={() => void runTest()} data-testid="kl-infer">
              {busy ? t.running : t.runBtn}
            </button>
          </div>
          {result?.map((r, i) => (
            <div className="kl-infer-row" key={i} data-testid="kl-infer-row">
              <span>{i + 1}.</span>
              <span className="kl-mono" style={{ fontWeight: i === 0 ? 700 : 400 }}>
                {r.token}
              </span>
              <span className="kl-bar">
                <span style={{ width: `${Math.min(100, r.percent)}%`, background: i === 0 ? "var(--accent)" : "var(--bg-overlay)" }} />
              </span>
              <span>{r.percent.toFixed(2)}%</span>
            </div>
          ))}
        </div>
      )}
      {sub === "patches" && (
        <div className="kl-body kl-wide">
          <div className="kl-row">
            <b className="grow">{t.klActivePatches}</b>
            <button
              className="btn btn-default"
              title={t.klCardHint}
              disabled={!model || active.length === 0}
              onClick={async () => {
                setError("");
                setCard("");
                await api.exportCard(model, active).then(
                  (c) => c && setCard(`${t.klCardDone}: ${c.facts} ${t.klCardFacts} · ~${c.est_tokens} tokena → ${c.path}`),
                  (e) => setError(serverErrorText(e)),
                );
              }}
            >
              <Icon name="upload" /> {t.klCardExport}
            </button>
            <button
              className="btn btn-default"
              disabled={!model}
              onClick={() => api.importPatch(model).then((v) => v != null && loadPatches(model), (e) => setError(serverErrorText(e)))}
            >
              <Icon name="download" /> {t.klPatchImport}
            </button>
          </div>
          {card && (
            <div className="kl-box kl-card">
              <Icon name="check" /> {card}
              <button className="btn btn-default" onClick={() => setCard("")}>
                ×
              </button>
            </div>
          )}
          {patches.map((p) => (
            <div className="kl-model" key={p.name} data-testid="kl-patch-row">
              <input
                type="checkbox"
                checked={active.includes(p.name)}
                onChange={(e) => setActive((a) => (e.target.checked ? [...a, p.name] : a.filter((n) => n !== p.name)))}
              />
              <div className="grow">
                <span className="kl-mono">{p.name}</span>
                <div className="text-muted">
                  {formatByteSize(p.size_bytes)} · {formatDateTime(p.modified_ms)}
                </div>
              </div>
              <button className="btn btn-default" onClick={() => api.exportPatch(model, p.name).catch((e) => setError(serverErrorText(e)))}>
                {t.exportBtn}
              </button>
              <button
                className="btn btn-danger"
                onClick={async () => {
                  if (!(await confirmDialog({ title: t.dlgDeletePatch, message: `${t.klConfirmDeletePatch} (${p.name})`, danger: true }))) return;
                  await api.deletePatch(model, p.name).then(
                    () => {
                      setPatches((l) => l.filter((x) => x.name !== p.name));
                      setActive((a) => a.filter((n) => n !== p.name));
                    },
                    (e) => setError(serverErrorText(e)),
                  );
                }}
              >
                {t.delete}
              </button>
            </div>
          ))}
        </div>
      )}
      {wizard && selected && (
        <FactInsertWizard
          model={selected.name}
          onClose={(done) => {
            setWizard(false);
            if (done) loadPatches(model);
          }}
        />
      )}
    </div>
  );
}
