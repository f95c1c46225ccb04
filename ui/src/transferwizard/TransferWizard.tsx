// The data transfer tab: four steps that choose source and target, pick the
// objects, show the back-end's plan with the collation choices, and run the
// copy with per-object progress and the reports. The back-end does the work;
// this screen only collects choices and shows what it answers.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { listDatabases, listFunctions, listTables, listViews } from "../api/catalog";
import { transferPlan, transferTables, transferViewsFunctions } from "../api/transfer";
import { listen, type Unlisten } from "../ipc";
import { useAppStore } from "../store/appStore";
import type { Connection, Tab } from "../store/types";
import { fetchServerVersion } from "../structure/columnTypes";
import { fill, useCounts, useTexts, type Texts } from "../texts";
import {
  batchSizeOf, collationUsedBy, countSummary, DEFAULT_OPTIONS, defaultDatabase, ENGINES, initialProgress, KNOWN_NOTES, mergeProgress, phaseText, planHasSql,
  planSummaryRows, resultsTint, routineKey, sameDatabase, showsBar, skipReason, statusMark, transferOptions, unknownCollations, willCreateDb, withSuggestions,
  zeroDateText, type Mode, type Plan, type Progress, type Report, type Routine, type WizardOptions,
} from "./rules";
import "./transferwizard.css";
import { formatNumber } from "../texts/format";

interface Side {
  connId: string;
  database: string;
  databases: string[];
  version: string;
  loading: boolean;
}

const emptySide = (connId = "", database = ""): Side => ({ connId, database, databases: [], version: "", loading: false });
const num = (n: number) => formatNumber(n);

export function TransferWizard({ tab }: { tab: Tab }) {
  const t = useTexts();
  const tx = (k: string) => t[k as keyof Texts] ?? k;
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
        setPlanError(`${t.dtPlanFailed}: ${String(e)}`);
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
      setOverallError(String(e));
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

function SideColumn(p: { t: Texts; title: string; side: Side; set(f: (s: Side) => Side): void; conn: Connection | undefined; target: boolean; options: WizardOptions; testid: string }) {
  const { t, side, conn } = p;
  const connections = useAppStore((s) => s.connections);
  const typed = p.target && p.options.createTargetDbIfNotExists;
  const engine = conn ? ENGINES[conn.db_type] : undefined;
  const listId = `${p.testid}-dbs`;
  return (
    <div className="dt-side" data-testid={p.testid}>
      <div className="dt-heading">{p.title}</div>
      <label>
        {t.dtConnection}
        <select className="input" data-testid={`${p.testid}-conn`} value={side.connId} onChange={(e) => p.set((s) => ({ ...s, connId: e.target.value }))}>
          {p.target && <option value="">— {t.dtSelectConn} —</option>}
          {connections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t.dtDatabase}
        {typed ? (
          <>
            <input className="input" data-testid={`${p.testid}-db`} list={listId} value={side.database} onChange={(e) => p.set((s) => ({ ...s, database: e.target.value }))} />
            <datalist id={listId}>
              {side.databases.map((d) => (
                <option key={d} value={d} />
              ))}
            </datalist>
            {willCreateDb(side.databases, side.database) && <div className="dt-warn">⚠ {t.dtDbWillBeCreated}</div>}
          </>
        ) : (
          <select className="input" data-testid={`${p.testid}-db`} value={side.database} disabled={side.databases.length === 0} onChange={(e) => p.set((s) => ({ ...s, database: e.target.value }))}>
            {side.databases.length === 0 ? (
              <option value="">—</option>
            ) : (
              side.databases.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))
            )}
          </select>
        )}
      </label>
      <div className="dt-box">
        {!conn ? (
          <div className="dt-muted">{t.dtSelectConnFirst}</div>
        ) : (
          <>
            <div className="dt-heading">{t.dtInformation}</div>
            <div>
              {t.dtConnType}: {engine?.name ?? conn.db_type}
            </div>
            <div>
              {t.dtConnName}: {conn.name}
            </div>
            <div>
              {t.dtHost}: {conn.host}
            </div>
            <div>
              {t.dtPort}: {conn.db_type === "sqlite" ? "—" : conn.port}
            </div>
            <div>
              {t.dtServerVersion}: {side.loading ? "…" : side.version || "—"}
            </div>
            {side.database && (
              <div>
                {t.dtDatabase}: {side.database}
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}

function ObjectGroup(p: { title: string; mark: string; items: string[]; selected: Set<string>; set(s: Set<string>): void; testid: string }) {
  const [open, setOpen] = useState(true);
  const box = useRef<HTMLInputElement>(null);
  const count = p.items.filter((i) => p.selected.has(i)).length;
  useEffect(() => {
    if (box.current) box.current.indeterminate = count > 0 && count < p.items.length;
  });
  if (p.items.length === 0) return null;
  const toggle = (name: string, on: boolean) => {
    const next = new Set(p.selected);
    if (on) next.add(name);
    else next.delete(name);
    p.set(next);
  };
  return (
    <div className="dt-group" data-testid={p.testid}>
      <div className="dt-group-head" onClick={() => setOpen(!open)}>
        <span>{open ? "▼" : "▶"}</span>
        <input
          ref={box}
          type="checkbox"
          data-testid={`${p.testid}-all`}
          checked={count === p.items.length}
          onClick={(e) => e.stopPropagation()}
          onChange={() => {
            const next = new Set(p.selected);
            for (const i of p.items) if (count === p.items.length) next.delete(i);
            else next.add(i);
            p.set(next);
          }}
        />
        <span>
          {p.title} ({count}/{p.items.length})
        </span>
      </div>
      {open && (
        <div className="dt-group-items">
          {p.items.map((i) => (
            <label key={i} className={`dt-item ${p.selected.has(i) ? "selected" : ""}`}>
              <input type="checkbox" data-testid="dt-item" data-name={i} checked={p.selected.has(i)} onChange={(e) => toggle(i, e.target.checked)} /> {p.mark} {i}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

function PlanTable({ t, tx, plan }: { t: Texts; tx(k: string): string; plan: Plan }) {
  const [shown, setShown] = useState<Set<string>>(new Set());
  return (
    <table className="dt-table" data-testid="dt-plan-table">
      <thead>
        <tr>
          <th>{t.dtTableType}</th>
          <th>{t.dtPlanColumns}</th>
          <th>{t.dtPlanRows}</th>
          <th>{t.dtPlanIndexes}</th>
          <th>{t.dtPlanFk}</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {plan.tables.map((tp) => {
          const open = shown.has(tp.table);
          return (
            <Fragment key={tp.table}>
              <tr data-testid="dt-plan-row">
                <td>▦ {tp.table}</td>
                <td>{tp.columns}</td>
                <td>{num(tp.rows)}</td>
                <td>
                  {tp.index_ddl.length > 0 ? tp.index_ddl.length : <span className="dt-muted">{t.dtNoIndexes}</span>}
                  {tp.skipped_indexes.length > 0 && <span className="dt-muted"> (+{tp.skipped_indexes.length})</span>}
                </td>
                <td>
                  {tp.fk_ddl.length > 0 ? tp.fk_ddl.length : <span className="dt-muted">—</span>}
                  {tp.fk_skipped.length > 0 && <span className="dt-warn"> (−{tp.fk_skipped.length})</span>}
                </td>
                <td>
                  {planHasSql(tp) && (
                    <button
                      className="btn btn-default"
                      onClick={() =>
                        setShown((s) => {
                          const n = new Set(s);
                          if (open) n.delete(tp.table);
                          else n.add(tp.table);
                          return n;
                        })
                      }
                    >
                      {open ? t.dtHideSql : t.dtShowSql}
                    </button>
                  )}
                </td>
              </tr>
              {tp.error && (
                <tr>
                  <td colSpan={6} className="dt-danger">
                    {tp.error}
                  </td>
                </tr>
              )}
              {tp.notes
                .filter((n) => n.startsWith("indexReadFailed"))
                .map((n) => (
                  <tr key={n}>
                    <td colSpan={6} className="dt-warn">
                      ⚠ {t.dtNoteIndexReadFailed} — {n.replace("indexReadFailed: ", "")}
                    </td>
                  </tr>
                ))}
              {tp.notes
                .filter((n) => KNOWN_NOTES[n])
                .map((n) => (
                  <tr key={n}>
                    <td colSpan={6} className="dt-warn">
                      ⚠ {tx(KNOWN_NOTES[n])}
                    </td>
                  </tr>
                ))}
              {open && (
                <tr>
                  <td colSpan={6}>
                    <pre className="dt-sql">
                      {[...tp.index_ddl, ...tp.default_ddl, ...tp.fk_ddl].map((s) => `${s}\n;\n`).join("")}
                      {tp.skipped_indexes.map((s) => `— ${s.name}: ${skipReason(s.reason, tx)}\n`).join("")}
                      {tp.fk_skipped.map((f) => (
                        <span key={f} className="dt-warn">{`— ${f}: ${t.dtFkOutsideSelection}\n`}</span>
                      ))}
                    </pre>
                  </td>
                </tr>
              )}
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}

function ResultsBox({ t, tx, results }: { t: Texts; tx(k: string): string; results: Report[] }) {
  const failed = results.filter((r) => r.error);
  const count = useCounts();
  const idx = countSummary(results, "indexes");
  const fks = countSummary(results, "fks");
  const zero = results.flatMap((r) => r.zero_dates.map((z) => ({ table: r.table, z })));
  const warnings = results.flatMap((r) => r.warnings.map((w) => ({ table: r.table, w })));
  const heading = (s: NonNullable<typeof idx>, keys: [string, string, string, string]) => {
    const tone = s.state === "complete" ? "dt-ok" : s.state === "none" ? "dt-danger" : "dt-warn";
    const text = s.state === "complete" ? `✓ ${tx(keys[0])}` : s.state === "none" ? `⚠ ${tx(keys[1])}` : `⚠ ${tx(keys[2])}`;
    return (
      <div className={tone}>
        {text} — {tx(keys[3]).replace("{v}", `${s.created}/${s.found}`)}
      </div>
    );
  };
  return (
    <div className="dt-box" style={{ background: resultsTint(results) }} data-testid="dt-results">
      {failed.length > 0 ? (
        <div className="dt-warn" data-testid="dt-results-line">
          ⚠ {t.dtWithErrors} — {fill(t.dtTablesOk, "{}", results.length - failed.length, results.length)}
        </div>
      ) : (
        <div className="dt-ok" data-testid="dt-results-line">
          ✓ {t.dtSuccess} — {count("dtDoneTables", results.length)}, {count("dtDoneRows", results.reduce((s, r) => s + r.rows_transferred, 0))}
        </div>
      )}
      {failed.map((r) => (
        <div key={r.table} className="dt-danger dt-small dt-select" data-testid="dt-failed">
          <b>{r.table}:</b> {r.error}
        </div>
      ))}
      {idx && (
        <div data-testid="dt-index-summary">
          {heading(idx, ["dtIdxAllTransferred", "dtIdxNoneTransferred", "dtIdxPartial", "dtIdxResult"])}
          {idx.short.map((s) => (
            <div key={s.table}>
              <b>{s.table}:</b> {s.created}/{s.found}
            </div>
          ))}
          {idx.readFailed.map((n) => (
            <div key={n}>
              <b>{n}:</b> <span className="dt-warn">{t.dtNoteIndexReadFailed}</span>
            </div>
          ))}
        </div>
      )}
      {fks && (
        <div data-testid="dt-fk-summary">
          {heading(fks, ["dtFkAllTransferred", "dtFkNoneTransferred", "dtFkPartial", "dtFkResult"])}
          {fks.short.map((s) => (
            <div key={s.table}>
              <b>{s.table}:</b> {s.created}/{s.found}
            </div>
          ))}
        </div>
      )}
      {zero.length > 0 && (
        <div>
          <div className="dt-warn">⚠ {t.dtZeroDatesTitle}</div>
          {zero.map(({ table, z }) => (
            <div key={`${table}.${z.column}`}>
              <b>
                {table}.{z.column}:
              </b>{" "}
              {zeroDateText(z, tx, num)}
            </div>
          ))}
        </div>
      )}
      {warnings.length > 0 && (
        <div data-testid="dt-warnings">
          <div className="dt-warn">⚠ {t.dtSkipped}</div>
          {warnings.map(({ table, w }, i) => (
            <div key={i}>
              <b>{table}:</b> {w}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function OptionsDialog(p: { t: Texts; options: WizardOptions; tunnel: boolean; onClose(): void; onApply(o: WizardOptions): void }) {
  const { t } = p;
  const [o, setO] = useState(p.options);
  const [batch, setBatch] = useState(String(p.options.batchSize));
  const box = (key: keyof WizardOptions, label: string, disabled = false, indent = false, shown?: boolean, title?: string) => (
    <label className={`dt-opt ${indent ? "indent" : ""} ${disabled ? "disabled" : ""}`} title={title}>
      <input type="checkbox" data-testid={`dt-opt-${key}`} checked={shown ?? (o[key] as boolean)} disabled={disabled} onChange={(e) => setO((x) => ({ ...x, [key]: e.target.checked }))} /> {label}
    </label>
  );
  return (
    <div className="modal-backdrop dt-veil" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="modal-box dt-options" data-testid="dt-options-dialog">
        <div className="modal-head">
          <span>{t.dtOptionsTitle}</span>
        </div>
        <div className="modal-body">
          <div className="dt-option-cols">
            <div>
              <div className="dt-heading" style={{ color: "#2563eb" }}>
                {t.dtTableOptions}
              </div>
              {box("createTable", t.dtCreateTables)}
              {box("includeIndexes", t.dtIncludeIndexes, !o.createTable, true)}
              {box("includeDefaults", t.dtIncludeDefaults, !o.createTable, true)}
              {box("includeForeignKeys", t.dtIncludeFk, !o.createTable, true)}
              {box("includeEngine", t.dtIncludeEngine, !o.createTable, true)}
              {box("includeCharset", t.dtIncludeCharset, !o.createTable, true)}
              {box("includeAutoIncrement", t.dtIncludeAutoInc, !o.createTable, true)}
              {box("includeTriggers", t.dtIncludeTriggers, !o.createTable, true)}
            </div>
            <div>
              <div className="dt-heading">{t.dtRecordOptions}</div>
              {box("createRecords", t.dtCreateRecords)}
              {box("useTransaction", t.dtUseTransaction, !o.createRecords || p.tunnel, true, p.tunnel ? false : undefined, p.tunnel ? t.tunnelNotAvailable : undefined)}
              {box("useExtendedInsert", t.dtExtendedInsert, !o.createRecords, true)}
              <div className="dt-heading">{t.dtOtherOptions}</div>
              {box("continueOnError", t.dtContinueOnError)}
              {box("createTargetDbIfNotExists", t.dtCreateTargetDb)}
              {box("dropTargetObjectsBeforeCreate", t.dtDropTargets)}
              {box("adjustDefiner", t.dtAdjustDefiner)}
              <label>
                {t.dtBatchSize} <input className="input" type="number" min={1} max={5000} data-testid="dt-opt-batch" value={batch} onChange={(e) => setBatch(e.target.value)} />
              </label>
            </div>
          </div>
        </div>
        <div className="modal-foot">
          <button
            className="btn btn-primary"
            data-testid="dt-options-ok"
            onClick={() => {
              p.onApply({ ...o, batchSize: batchSizeOf(batch) });
              p.onClose();
            }}
          >
            {t.ok}
          </button>
          <button className="btn btn-default" onClick={p.onClose}>
            {t.cancel}
          </button>
        </div>
      </div>
    </div>
  );
}
