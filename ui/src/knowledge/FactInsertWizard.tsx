// The fact-insertion wizard: SQL rows become (entity, relation, target)
// facts, written into a model as a new patch and then checked for recall.
import { formatNumber } from "../texts/format";
import { useEffect, useState } from "react";
import * as api from "../api/knowledge";
import type { Fact, VerifyRow } from "../api/knowledge";
import { closeQuery, executeQuery } from "../api/query";
import { listen } from "../ipc";
import { useAppStore } from "../store/appStore";
import { useTexts } from "../texts";
import { buildFacts, canRetry, defaultPatchName, initialMapping, mappingFor, mergeVerification, nextAlpha, type Mapping } from "./rules";
import "./knowledge.css";
import { Icon } from "../shell/Icon";
import { serverErrorText } from "../shell/errorText";
import { useDatabases } from "../shell/hooks/useDatabases";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import { ResultTable } from "../shell/ResultTable";
import "./knowledge.css";

interface WizardResult {
  columns: string[];
  rows: Array<Array<string | null>>;
  truncated?: boolean;
}

export function FactInsertWizard(props: { model?: string; initialResult?: { columns: string[]; rows: Array<Array<string | null>> }; onClose(done: boolean): void }) {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const activeId = useAppStore((s) => s.activeConnectionId);
  const first = props.initialResult ? 2 : 1;
  const [step, setStep] = useState(first);
  const [models, setModels] = useState<api.KnowledgeModel[]>([]);
  const [model, setModel] = useState(props.model ?? "");
  const [connId, setConnId] = useState(activeId && connections.some((c) => c.id === activeId) ? activeId : (connections[0]?.id ?? ""));
  const [database, setDatabase] = useState("");
  const [sql, setSql] = useState("SELECT ");
  const [result, setResult] = useState<WizardResult | null>(props.initialResult ?? null);
  const [map, setMap] = useState<Mapping>(initialMapping(props.initialResult?.columns.length ?? 0));
  const [mode, setMode] = useState<"knn" | "compose">("knn");
  const [alpha, setAlpha] = useState(0.1);
  const [patchName, setPatchName] = useState(defaultPatchName());
  const [phase, setPhase] = useState<"idle" | "insert" | "verify" | "done">("idle");
  const [progress, setProgress] = useState<{ done: number; total: number; current: string } | null>(null);
  const [inserted, setInserted] = useState<api.InsertResult | null>(null);
  const [verified, setVerified] = useState<VerifyRow[] | null>(null);
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);
  const conn = connections.find((c) => c.id === connId);

  useEffect(() => {
    api.knowledgeStatusFull().then(
      (s) => {
        const withInference = s.models.filter((m) => m.has_inference);
        setModels(withInference);
        setModel((m) => m || withInference[0]?.name || "");
      },
      () => setModels([]),
    );
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ done: number; total: number; current: string }>("knowledge-insert", (e) => setProgress(e.payload)).then((u) => (gone ? u() : (stop = u)));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  // A wizard opened on a result reads no database list.
  const databases = useDatabases(props.initialResult ? undefined : conn, { list: (list) => setDatabase((d) => (list.includes(d) ? d : (list[0] ?? ""))) });

  const facts: Fact[] = result ? buildFacts(result.rows, map) : [];
  const busy = phase === "insert" || phase === "verify";
  const done = phase === "done";

  const runSql = async () => {
    if (!conn || !database || sql.trim() === "" || running) return;
    setRunning(true);
    setError("");
    try {
      const r = await executeQuery(conn, database, sql);
      setResult({ columns: r.columns, rows: r.rows, truncated: r.truncated });
      setMap((m) => mappingFor(r.columns.length, m));
      if (r.query_id) closeQuery(r.query_id).catch(() => {});
    } catch (e) {
      setError(serverErrorText(e));
      setResult(null);
    }
    setRunning(false);
  };

  const insert = async (list: Fact[], alphaOverride?: number) => {
    setPhase("insert");
    setProgress({ done: 0, total: list.length, current: "" });
    setError("");
    try {
      const options: api.InsertOptions = { mode, alpha: mode === "compose" ? (alphaOverride ?? alpha) : null, at_layer: null, confidence: null };
      const answer = await api.insertBatch(model, patchName, list, options);
      setInserted(answer);
      setPhase("verify");
      const rows = await api.verifyFacts(model, list, [answer.patch_file]);
      setVerified((old) => mergeVerification(old, rows));
      setPhase("done");
    } catch (e) {
      setError(serverErrorText(e));
      setPhase("idle");
    }
  };

  const close = () => props.onClose(done);
  const grade = (s: VerifyRow["status"]) =>
    s === "ok" ? <span className="text-success">✓ {t.klVerifyOk}</span> : s === "weak" ? <span style={{ color: "var(--warning)" }}>⚠ {t.klVerifyWeak}</span> : <span className="text-danger">✗ {t.klVerifyFail}</span>;
  const factLine = (f: Fact) => (
    <>
      <b>{f.entity}</b> —[{f.relation}]→ <b>{f.target}</b>
    </>
  );
  const colSelect = (value: number, onChange: (n: number) => void, testid: string) => (
    <select value={value} onChange={(e) => onChange(Number(e.target.value))} data-testid={testid}>
      {result?.columns.map((c, i) => (
        <option key={i} value={i}>
          {c}
        </option>
      ))}
    </select>
  );

  return (
    <div className="modal-backdrop kl-wizard-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !running && !busy && close()}>
      <div className="modal-box kl-wizard" data-testid="fact-wizard">
        <div className="modal-head"><Icon name="knowledge" /> {t.klNewInsert}</div>
        <div className="kl-steps">
          {[t.klWizStep1, t.klWizStep2, t.klWizStep3, t.klWizStep4].map((label, i) => (
            <div key={i} className={`kl-step ${i + 1 === step ? "now" : i + 1 < step ? "past" : ""}`}>
              {i + 1}. {label}
            </div>
          ))}
        </div>
        {error && (
          <div className="kl-error" data-testid="kl-wiz-error">
            {error}
          </div>
        )}
        <div className="modal-body kl-wizard-body">
          {step === 1 && (
            <>
              <div className="kl-row">
                <label>{t.connectionLabel}</label>
                <ConnectionSelect testid="kl-wiz-conn" connections={connections} value={connId} onChange={setConnId} />
                <label>{t.databaseLabel}</label>
                <DatabaseSelect testid="kl-wiz-db" databases={databases} value={database} onChange={setDatabase} />
              </div>
              <label>SQL</label>
              <textarea
                className="input kl-mono kl-script"
                spellCheck={false}
                value={sql}
                onChange={(e) => setSql(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && e.ctrlKey) {
                    e.preventDefault();
                    void runSql();
                  }
                }}
                data-testid="kl-wiz-sql"
              />
              <div>
                <button className="btn btn-primary" disabled={running || !database} onClick={() => void runSql()} data-testid="kl-wiz-execute">
                  {running ? t.running : "▶ " + t.klWizExecute}
                </button>
              </div>
              {result && (
                <>
                  <div data-testid="kl-wiz-rows">
                    {result.rows.length} {t.rowsWord}
                    {result.truncated && <span style={{ color: "var(--warning)" }}> · {t.klWizTruncated}</span>}
                  </div>
                  <ResultTable className="kl-preview" columns={result.columns} rows={result.rows} maxRows={8} nullText="NULL" />
                </>
              )}
            </>
          )}
          {step === 2 && result && (
            <>
              <div className="kl-cols">
                <div>
                  <label>{t.klEntityCol}</label>
                  {colSelect(map.entity, (n) => setMap({ ...map, entity: n }), "kl-wiz-entity")}
                </div>
                <div>
                  <label>{t.klRelationCol}</label>
                  <label>
                    <input type="radio" checked={map.relationSource === "fixed"} onChange={() => setMap({ ...map, relationSource: "fixed" })} /> {t.klFixedRel}
                  </label>
                  <label>
                    <input type="radio" checked={map.relationSource === "column"} onChange={() => setMap({ ...map, relationSource: "column" })} /> {t.klUseColumn}
                  </label>
                  {map.relationSource === "fixed" ? (
                    <input className="input" value={map.fixedRelation} placeholder={t.klFixedRelPh} onChange={(e) => setMap({ ...map, fixedRelation: e.target.value })} data-testid="kl-wiz-fixed" />
                  ) : (
                    colSelect(map.relation, (n) => setMap({ ...map, relation: n }), "kl-wiz-relation")
                  )}
                </div>
                <div>
                  <label>{t.klTargetCol}</label>
                  {colSelect(map.target, (n) => setMap({ ...map, target: n }), "kl-wiz-target")}
                </div>
              </div>
              <div data-testid="kl-wiz-count">
                {t.klPreviewNote} ({formatNumber(facts.length)} / {formatNumber(result.rows.length)} {t.rowsWord})
              </div>
              {facts.slice(0, 6).map((f, i) => (
                <div key={i}>{factLine(f)}</div>
              ))}
            </>
          )}
          {step === 3 && (
            <>
              <div className="kl-cols">
                <button type="button" className={`kl-mode ${mode === "knn" ? "on" : ""}`} aria-pressed={mode === "knn"} onClick={() => setMode("knn")} data-testid="kl-wiz-knn">
                  <b>
                    <Icon name="lock" /> {t.klModeKnn}
                  </b>
                  <span className="text-muted kl-mode-desc">{t.klModeKnnDesc}</span>
                </button>
                <button type="button" className={`kl-mode ${mode === "compose" ? "on" : ""}`} aria-pressed={mode === "compose"} onClick={() => setMode("compose")} data-testid="kl-wiz-compose">
                  <b>
                    <Icon name="link" /> {t.klModeCompose}
                  </b>
                  <span className="text-muted kl-mode-desc">{t.klModeComposeDesc}</span>
                </button>
              </div>
              {mode === "compose" && (
                <>
                  <div>
                    {t.klAlphaLabel}: <b>{alpha.toFixed(2)}</b>
                  </div>
                  <input type="range" min={0.05} max={0.3} step={0.01} value={alpha} onChange={(e) => setAlpha(Number(e.target.value))} />
                  {facts.length > 3 && <div style={{ color: "var(--warning)" }}>⚠ {t.klComposeBatchWarn}</div>}
                </>
              )}
              <label>{t.klPatchNameLabel}</label>
              <input className="input" value={patchName} onChange={(e) => setPatchName(e.target.value)} data-testid="kl-wiz-patch" />
              <label>{t.aiConnModel}</label>
              <select value={model} onChange={(e) => setModel(e.target.value)}>
                {models.length === 0 ? (
                  <option value="">—</option>
                ) : (
                  models.map((m) => (
                    <option key={m.name} value={m.name}>
                      {m.name}
                    </option>
                  ))
                )}
              </select>
            </>
          )}
          {step === 4 && (
            <>
              {phase === "insert" && progress && (
                <div>
                  <Icon name="hourglass" /> {t.klInserting} {formatNumber(progress.done)} / {formatNumber(progress.total)}
                  <div className="kl-bar">
                    <span style={{ width: `${(100 * progress.done) / Math.max(1, progress.total)}%`, background: "var(--accent)" }} />
                  </div>
                  <div className="kl-mono text-muted">{progress.current}</div>
                </div>
              )}
              {phase === "verify" && <div>
                  <Icon name="search" /> {t.klVerifying}
                </div>}
              {verified && (
                <>
                  <div data-testid="kl-wiz-counts">
                    ✓ {verified.filter((r) => r.status === "ok").length} ⚠ {verified.filter((r) => r.status === "weak").length} ✗ {verified.filter((r) => r.status === "fail").length} · {mode.toUpperCase()} · {inserted?.patch_file}
                  </div>
                  <table className="kl-preview" data-testid="kl-wiz-verify">
                    <tbody>
                      {verified.map((r, i) => (
                        <tr key={i}>
                          <td>{factLine(r)}</td>
                          <td>{grade(r.status)}</td>
                          <td>{r.top_token ? `${r.top_token} (${r.top_percent.toFixed(1)}%)` : ""}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </>
              )}
              {canRetry(phase, mode, verified, alpha) && (
                <button
                  className="btn btn-default"
                  onClick={() => {
                    const again = (verified ?? []).filter((r) => r.status !== "ok").map(({ entity, relation, target }) => ({ entity, relation, target }));
                    const a = nextAlpha(alpha);
                    setAlpha(a);
                    void insert(again, a);
                  }}
                  data-testid="kl-wiz-retry"
                >
                  <Icon name="refresh" /> {t.klRetryHigherAlpha} ({nextAlpha(alpha).toFixed(2)})
                </button>
              )}
            </>
          )}
        </div>
        <div className="modal-foot">
          {step > first && step < 4 && (
            <button className="btn btn-default" onClick={() => setStep(step - 1)}>
              ‹ {t.back}
            </button>
          )}
          <span className="grow" />
          <button className="btn btn-default" disabled={busy} onClick={close} data-testid="kl-wiz-close">
            {done ? t.klFinish : t.cancel}
          </button>
          {step < 3 && (
            <button className="btn btn-primary" disabled={step === 1 ? !result || result.rows.length === 0 : facts.length === 0} onClick={() => setStep(step + 1)} data-testid="kl-wiz-next">
              {t.next} ›
            </button>
          )}
          {step === 3 && (
            <button
              className="btn btn-primary"
              disabled={patchName.trim() === "" || !model}
              onClick={() => {
                setStep(4);
                setInserted(null);
                setVerified(null);
                void insert(facts);
              }}
              data-testid="kl-wiz-start"
            >
              ▶ {t.klWizStep4}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
