// The data transfer tab: four steps that choose source and target, pick the
// objects, show the back-end's plan with the collation choices, and run the
// copy with per-object progress and the reports. The back-end does the work;
// this screen only collects choices and shows what it answers.
import { useEffect, useMemo, useRef, useState } from "react";
import { listDatabases, listFunctions, listTables, listViews } from "../api/catalog";
import { transferPlan, transferTables, transferViewsFunctions } from "../api/transfer";
import { listen, type Unlisten } from "../ipc";
import { useAppStore } from "../store/appStore";
import type { Connection, Tab } from "../store/types";
import { fetchServerVersion } from "../structure/columnTypes";
import { useTexts, useTx } from "../texts";
import { collationUsedBy, DEFAULT_OPTIONS, defaultDatabase, initialProgress, mergeProgress, phaseText, planSummaryRows, routineKey, sameDatabase, showsBar, statusMark, transferOptions, unknownCollations, withSuggestions, type Mode, type Plan, type Progress, type Report, type Routine, type WizardOptions } from "./rules";
import "./transferwizard.css";
import { emptySide, num, type Side } from "./side";
import { SideColumn } from "./SideColumn";
import { ObjectGroup } from "./ObjectGroup";
import { PlanTable } from "./PlanTable";
import { ResultsBox } from "./ResultsBox";
import { OptionsDialog } from "./OptionsDialog";
import { serverErrorText } from "../shell/errorText";

export function TransferWizard({ tab }: { tab: Tab }) {
  const t = useTexts();
  const tx = useTx();
  const connections = useAppStore((s) => s.connections);
  const [step, setStep] = useState(1);
  const [src, setSrc] = useState<Side>(() => emptySide(tab.connectionId || connections[0]?.id || "", tab.database ?? ""));
  const [dst, setDst] = useState<Side>(() => emptySide(tab.targetConnectionId ?? "", tab.targetDatabase ?? ""));
  const srcConn = connections.find((c) => c.id === src.connId);
  const dstConn = connections.find((c) => c.id === dst.connId);
  const [tables, setTables] = useState<string[]>([]);
  const [views, setViews] = useState<string[]>([]);
  const [routines, setRoutines] = useState<Routine[]>([]);
  const [objectsLoading, setObjectsLoading] = useState(false);
  const tabTables = useMemo(() => [...(tab.tables ?? []), ...(tab.table ? [tab.table] : [])], [tab.tables, tab.table]);
  const [selTables, setSelTables] = useState<Set<string>>(() => new Set(tabTables));
  const [selViews, setSelViews] = useState<Set<string>>(new Set());
  const [selRoutines, setSelRoutines] = useState<Set<string>>(new Set());
  const [options, setOptions] = useState<WizardOptions>(DEFAULT_OPTIONS);
  const [mode, setMode] = useState<Mode>("full");
  const [plan, setPlan] = useState<Plan | null>(null);
  const [planLoading, setPlanLoading] = useState(false);
  const [planError, setPlanError] = useState("");
  const [collationMap, setCollationMap] = useState<Record<string, string>>({});
  const [extraCollations, setExtraCollations] = useState<string[]>([]);
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [results, setResults] = useState<Report[] | null>(null);
  const [transferring, setTransferring] = useState(false);
  const [overallError, setOverallError] = useState("");
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const planSeq = useRef(0);

  const loadSide = (conn: Connection | undefined, set: (f: (s: Side) => Side) => void) => {
    if (!conn) return;
    listDatabases(conn)
      .then((list) => set((s) => ({ ...s, databases: list, database: s.database || defaultDatabase(list, conn.database ?? undefined) })))
      .catch(() => undefined);
    set((s) => ({ ...s, version: "", loading: true }));
    fetchServerVersion(conn).then((v) => set((s) => ({ ...s, version: v || "—", loading: false })));
  };
  useEffect(() => loadSide(srcConn, setSrc), [src.connId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => loadSide(dstConn, setDst), [dst.connId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setTables([]), [src.connId, src.database]);

  async function loadObjects() {
    if (!srcConn) return;
    setObjectsLoading(true);
    setStep(2);
    try {
      const [tl, vl, fl] = await Promise.all([
        listTables(srcConn, src.database),
        listViews(srcConn, src.database).catch(() => [] as string[]),
        listFunctions(srcConn, src.database).catch(() => [] as Routine[]),
      ]);
      setTables(tl);
      setViews(vl);
      setRoutines(fl);
      setSelTables((s) => new Set([...s, ...tabTables]));
    } catch {
      // the lists stay as they were
    } finally {
      setObjectsLoading(false);
    }
  }

  // The plan, worked out again whenever what it depends on changes.
  const selTableList = tables.length > 0 ? tables.filter((x) => selTables.has(x)) : [...selTables];
  const planKey = JSON.stringify([src.connId, dst.connId, src.database, selTableList, options, mode, extraCollations, refresh]);
  useEffect(() => {
    if (step !== 3) return;
    if (!srcConn || !dstConn || !src.database || selTableList.length === 0) {
      setPlan(null);
      return;
    }
    const seq = ++planSeq.current;
    setPlanLoading(true);
    setPlanError("");
    transferPlan(srcConn, src.database, selTableList, dstConn, transferOptions(options, mode, {}), extraCollations)
      .then((p) => {
        if (seq !== planSeq.current) return;
        setPlan(p);
        setCollationMap((m) => withSuggestions(m, p.collation_issues));
      })
      .catch((e) => {
        if (seq !== planSeq.current) return;
        setPlan(null);
        setPlanError(`${t.dtPlanFailed}: ${serverErrorText(e)}`);
      })
      .finally(() => seq === planSeq.current && setPlanLoading(false));
  }, [step, planKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const selViewList = views.filter((v) => selViews.has(v));
  const selRoutineList = routines.filter((r) => selRoutines.has(r.name));
  const anySelected = selTableList.length + selViewList.length + selRoutineList.length > 0;

  const sameEnds = sameDatabase(srcConn, src.database, dstConn, dst.database);

  async function start() {
    if (!srcConn || !dstConn || !dst.database || !anySelected || sameEnds) return;
    setProgress(initialProgress(selTableList, selViewList, selRoutineList));
    setResults(null);
    setOverallError("");
    setTransferring(true);
    setStep(4);
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await listen<Progress & { table: string }>("transfer-progress", (ev) => {
        const p = ev.payload;
        setProgress((m) => ({ ...m, [p.table]: mergeProgress(m[p.table], p) }));
      });
      const reports: Report[] = [];
      if (selTableList.length > 0)
        reports.push(...(await transferTables(srcConn, src.database, selTableList, dstConn, dst.database, transferOptions(options, mode, collationMap))));
      const stop = !options.continueOnError && reports.some((r) => r.error);
      if (!stop && (mode === "full" || mode === "structure") && selViewList.length + selRoutineList.length > 0)
        reports.push(
          ...(await transferViewsFunctions(srcConn, src.database, selViewList, selRoutineList, dstConn, dst.database, {
            dropIfExists: options.dropTargetObjectsBeforeCreate,
            continueOnError: options.continueOnError,
            adjustDefiner: options.adjustDefiner,
            collationMap,
          })),
        );
      setResults(reports);
    } catch (e) {
      setOverallError(serverErrorText(e));
      setResults(null);
    } finally {
      unlisten?.();
      setTransferring(false);
    }
  }

  const ready1 = !!src.connId && !!src.database && !!dst.connId && !!dst.database;
  const swap = () => {
    const a = src;
    setSrc(dst);
    setDst(a);
  };
  const unknown = transferring ? [] : unknownCollations([overallError, ...(results ?? []).map((r) => r.error)]);

  return (
    <div className="dt-wizard" data-testid="transfer-wizard">
      <div className="dt-strip" data-testid="dt-strip">
        <span>{srcConn?.name || "—"}</span> <span>{src.database || "—"}</span> → <span>{dstConn?.name || "—"}</span> <span>{dst.database || "—"}</span>
      </div>
      <div className="dt-body">
        {step === 1 && (
          <div className="dt-sides">
            <SideColumn t={t} title={t.dtSource} side={src} set={setSrc} conn={srcConn} target={false} options={options} testid="dt-src" />
            <button className="btn btn-default dt-swap" data-testid="dt-swap" title={t.dtSwapTip} onClick={swap}>
              ⇄
            </button>
            <SideColumn t={t} title={t.dtTarget} side={dst} set={setDst} conn={dstConn} target options={options} testid="dt-dst" />
          </div>
        )}
        {step === 2 && (
          <div className="dt-objects">
            {objectsLoading ? (
              <div>⟳ {t.loading}</div>
            ) : (
              <div className="dt-object-list">
                <div className="dt-heading">{t.dtDatabaseObjects}</div>
                <ObjectGroup title={t.dtTablesGroup} mark="▦" items={tables} selected={selTables} set={setSelTables} testid="dt-group-tables" />
                <ObjectGroup title={t.dtViewsGroup} mark="◫" items={views} selected={selViews} set={setSelViews} testid="dt-group-views" />
                <ObjectGroup title={t.dtFunctionsGroup} mark="⚙" items={routines.map((r) => r.name)} selected={selRoutines} set={setSelRoutines} testid="dt-group-routines" />
              </div>
            )}
            <div className="dt-hint">
              <div>{t.dtSelectHint}</div>
              <div className="dt-muted">{t.dtSelectHintSub}</div>
            </div>
          </div>
        )}
        {step === 3 && (
          <div className="dt-plan" data-testid="dt-plan-step">
            <div className="dt-title">{t.dtPlanTitle}</div>
            <div>
              {selTableList.length + selViewList.length + selRoutineList.length} {t.dtObjects}
            </div>
            <div className="dt-row">
              <span>{t.dtModeLabel}</span>
              {(
                [
                  ["full", t.dtModeFull],
                  ["structure", t.dtModeStructure],
                  ["data", t.dtModeData],
                  ["indexes", t.dtModeIndexes],
                ] as const
              ).map(([m, label]) => (
                <label key={m}>
                  <input type="radio" name={`dt-mode-${tab.id}`} data-testid={`dt-mode-${m}`} checked={mode === m} onChange={() => setMode(m)} /> {label}
                </label>
              ))}
            </div>
            <div className="dt-box" data-testid="dt-plan-summary">
              <div className="dt-row">
                <b>{t.dtPlanWhat}</b>
                {plan && (
                  <span>
                    {plan.src_engine} → {plan.dst_engine}
                  </span>
                )}
                <span className="dt-grow" />
                <button className="btn btn-default" data-testid="dt-plan-refresh" disabled={planLoading} onClick={() => setRefresh((n) => n + 1)}>
                  {planLoading ? `⟳ ${t.dtPlanLoading}` : t.dtPlanRefresh}
                </button>
              </div>
              {planSummaryRows(plan, options, mode, tx, num).map((r) => (
                <div key={r.key} className="dt-summary-row">
                  <span className={r.warn ? "dt-warn" : r.on ? "dt-ok" : "dt-muted"}>{r.warn ? "⚠" : r.on ? "✓" : "✗"}</span> {tx(r.key)}:{" "}
                  <b className={r.warn ? "dt-warn" : ""}>{r.on ? t.dtYes : t.dtNo}</b>
                  {r.detail !== null && ` (${r.detail})`}
                </div>
              ))}
              {plan?.fk_read_error && (
                <div className="dt-warn">
                  ⚠ {t.dtNoteFkReadFailed} — {plan.fk_read_error}
                </div>
              )}
            </div>
            {plan && (plan.collation_issues.length > 0 || plan.collation_read_error) && (
              <div className="dt-box" data-testid="dt-collations">
                {plan.collation_read_error && (
                  <div className="dt-warn">
                    ⚠ {t.dtCollReadFailed} — {plan.collation_read_error}
                  </div>
                )}
                {plan.collation_issues.length > 0 && (
                  <>
                    <div className="dt-warn">⚠ {t.dtCollTitle}</div>
                    <div className="dt-muted">{t.dtCollHint}</div>
                    {plan.collation_issues.map((i) => (
                      <div key={i.collation} className="dt-row" data-testid="dt-collation-issue">
                        <code>{i.collation}</code>
                        <span>{i.tables.length > 0 ? t.dtCollUsedBy.replace("{v}", collationUsedBy(i.tables)) : t.dtCollFromError}</span>
                        {i.available.length === 0 ? (
                          <span className="dt-danger">{t.dtCollNoCharset.replace("{v}", i.charset)}</span>
                        ) : (
                          <>
                            → {t.dtCollReplace}:
                            <select
                              className="input"
                              data-testid="dt-collation-choice"
                              value={collationMap[i.collation] ?? i.suggested ?? i.available[0]}
                              onChange={(e) => setCollationMap((m) => ({ ...m, [i.collation]: e.target.value }))}
                            >
                              {i.available.map((c) => (
                                <option key={c} value={c}>
                                  {c === i.suggested ? `${c} (${t.dtCollSuggested})` : c}
                                </option>
                              ))}
                            </select>
                          </>
                        )}
                      </div>
                    ))}
                  </>
                )}
              </div>
            )}
            {planError && (
              <div className="dt-danger" data-testid="dt-plan-error">
                {planError}
              </div>
            )}
            {plan && <PlanTable t={t} tx={tx} plan={plan} />}
            <div className="dt-heading">{t.dtSummary}</div>
            <table className="dt-table" data-testid="dt-summary">
              <thead>
                <tr>
                  <th>{t.dtSourceObject}</th>
                  <th>{t.dtType}</th>
                  <th>{t.dtTargetObject}</th>
                  <th>{t.dtMode}</th>
                </tr>
              </thead>
              <tbody>
                {selTableList.map((n) => (
                  <tr key={`t:${n}`}>
                    <td>▦ {n}</td>
                    <td>{t.dtTableType}</td>
                    <td>{n}</td>
                    <td>{t.dtAutoMode}</td>
                  </tr>
                ))}
                {selViewList.map((n) => (
                  <tr key={`v:${n}`}>
                    <td>◫ {n}</td>
                    <td>{t.dtViewType}</td>
                    <td>{n}</td>
                    <td>{t.dtDdlOnly}</td>
                  </tr>
                ))}
                {selRoutineList.map((r) => (
                  <tr key={`r:${r.name}`}>
                    <td>⚙ {r.name}</td>
                    <td>{r.kind === "PROCEDURE" ? t.dtProcType : t.dtFuncType}</td>
                    <td>{r.name}</td>
                    <td>{t.dtDdlOnly}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {step === 4 && (
          <div className="dt-run" data-testid="dt-run-step">
            <div className="dt-title" data-testid="dt-run-title">
              {transferring ? t.dtTransferring : results ? t.dtTransferDone : t.dtTransferError}
            </div>
            {overallError && (
              <div className="dt-danger dt-select" data-testid="dt-overall-error">
                {overallError}
              </div>
            )}
            {unknown.length > 0 && (
              <div className="dt-box dt-warn" data-testid="dt-unknown-collations">
                ⚠ {t.dtCollUnknownOnTarget.replace("{v}", unknown.join(", "))}{" "}
                <button
                  className="btn btn-default"
                  data-testid="dt-coll-pick"
                  onClick={() => {
                    setExtraCollations((x) => [...x, ...unknown.filter((u) => !x.includes(u))]);
                    setStep(3);
                  }}
                >
                  {t.dtCollPick}
                </button>
              </div>
            )}
            {[
              ...selTableList.map((n) => ({ key: n, label: n })),
              ...selViewList.map((n) => ({ key: n, label: `◫ ${n}` })),
              ...selRoutineList.map((r) => ({ key: routineKey(r), label: `⚙ ${r.name} (${r.kind.toLowerCase()})` })),
            ].map(({ key, label }) => {
              const p = progress[key] ?? { status: "waiting", rows_done: 0, rows_total: 0, code: "", message: "" };
              const s = statusMark(p.status);
              return (
                <div key={key} className="dt-progress" data-testid="dt-progress-row" data-status={p.status in { waiting: 1, schema: 1, copying: 1, done: 1, error: 1 } ? p.status : "waiting"}>
                  <div className="dt-row">
                    <span className={`dt-tone-${s.tone}`}>{s.mark}</span>
                    <span>{label}</span>
                    <span className="dt-grow" />
                    <span className="dt-phase">{phaseText(p, tx, num)}</span>
                  </div>
                  {showsBar(p) && (
                    <div className="dt-bar">
                      <div className={p.status === "done" ? "done" : ""} style={{ width: `${Math.min(100, (p.rows_done / p.rows_total) * 100)}%` }} />
                    </div>
                  )}
                </div>
              );
            })}
            {results && <ResultsBox t={t} tx={tx} results={results} />}
          </div>
        )}
      </div>
      <div className="dt-foot">
        <button className="btn btn-default" disabled>
          {t.dtSaveProfile}
        </button>
        <button className="btn btn-default" disabled>
          {t.dtLoadProfile}
        </button>
        <button className="btn btn-default" data-testid="dt-options" disabled={step === 4} onClick={() => setOptionsOpen(true)}>
          {t.dtOptions}
        </button>
        {(step === 3 || step === 4) && (
          <>
            <label>
              <input type="checkbox" checked={options.continueOnError} disabled={step === 4} onChange={(e) => setOptions((o) => ({ ...o, continueOnError: e.target.checked }))} /> {t.dtContinueOnError}
            </label>
            <label>
              <input
                type="checkbox"
                checked={options.dropTargetObjectsBeforeCreate}
                disabled={step === 4}
                onChange={(e) => setOptions((o) => ({ ...o, dropTargetObjectsBeforeCreate: e.target.checked }))}
              />{" "}
              {t.dtDropTargets}
            </label>
          </>
        )}
        <span className="dt-grow" />
        {step >= 2 && (
          <button className="btn btn-default" data-testid="dt-back" disabled={step === 4 && transferring} onClick={() => setStep(step === 4 ? 3 : step - 1)}>
            {t.dtBack}
          </button>
        )}
        {step === 1 && (
          <button className="btn btn-primary" data-testid="dt-next" disabled={!ready1} onClick={() => void loadObjects()}>
            {t.dtNext}
          </button>
        )}
        {step === 2 && (
          <button className="btn btn-primary" data-testid="dt-next" disabled={!anySelected || objectsLoading} onClick={() => setStep(3)}>
            {t.dtNext}
          </button>
        )}
        {step === 3 && sameEnds && (
          <span className="dt-danger" data-testid="dt-same-database">
            {t.dtSameDatabase}
          </span>
        )}
        {step === 3 && (
          <button className="btn btn-primary" data-testid="dt-start" disabled={transferring || sameEnds} onClick={() => void start()}>
            {t.dtStart}
          </button>
        )}
      </div>
      {optionsOpen && <OptionsDialog t={t} options={options} tunnel={(dstConn?.http_tunnel as { enabled?: boolean } | undefined)?.enabled === true} onClose={() => setOptionsOpen(false)} onApply={setOptions} />}
    </div>
  );
}

