// The process list tab: the server's sessions of one profile, refreshed on
// demand or every three seconds, with killing of chosen sessions and of
// every session that waits on a table lock.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ProcessInfo } from "../api/processes";
import { getProcessList, killProcess } from "../api/processes";
import { alertDialog, confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useAppStore } from "../store/appStore";
import { useCounts, useTexts } from "../texts";
import { allSelected, blockedIds, commandTone, isBlocked, keepExisting, timeIsLong, toggleAll, toggleId, toggleInfo } from "./rules";
import "./processes.css";
import { Icon } from "../shell/Icon";
import "./processes.css";

const AUTO_REFRESH_MS = 3000;

export function ProcessListTab({ connectionId }: { connectionId: string }) {
  const t = useTexts();
  const count = useCounts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const [list, setList] = useState<ProcessInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [auto, setAuto] = useState(false);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [killing, setKilling] = useState(false);
  const [infoOf, setInfoOf] = useState<number | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    if (!conn) return;
    setLoading(true);
    try {
      const next = await getProcessList(conn);
      if (!live.current) return;
      setList(next);
      setError(null);
      setSelected((s) => keepExisting(next, s));
    } catch (e) {
      if (live.current) setError(serverErrorText(e));
    } finally {
      if (live.current) setLoading(false);
    }
  }, [conn]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (!auto) return;
    const timer = window.setInterval(() => void load(), AUTO_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [auto, load]);

  // Kill failures are not reported: the reload shows which sessions are left.
  const killAll = async (ids: number[]) => {
    if (!conn) return;
    setKilling(true);
    try {
      for (const id of ids) await killProcess(conn, id).catch(() => undefined);
    } finally {
      if (live.current) setKilling(false);
    }
  };

  const killSelected = async () => {
    const ids = [...selected];
    const ok = await confirmDialog({ title: t.dlgKillProcess, message: count("dlgKillConfirm", ids.length), danger: true });
    if (!ok) return;
    await killAll(ids);
    setSelected(new Set());
    await load();
  };

  const killBlocked = async () => {
    const ids = blockedIds(list);
    if (ids.length === 0) {
      await alertDialog({ title: t.dlgKillProcess, message: t.plNoLocked });
      return;
    }
    const ok = await confirmDialog({ title: t.dlgKillProcess, message: count("dlgKillLockedConfirm", ids.length), danger: true });
    if (!ok) return;
    await killAll(ids);
    await load();
  };

  const blocked = blockedIds(list).length;
  const open = list.find((p) => p.id === infoOf && p.info);

  return (
    <div className="pl-tab" data-testid="process-list-tab">
      <div className="pl-toolbar">
        <span className="pl-title">{conn?.name ?? connectionId}</span>
        <button className="btn btn-default" data-testid="pl-refresh" disabled={loading} onClick={() => void load()}>
          {"⟳ " + (loading ? t.loading : t.refresh)}
        </button>
        <label className="pl-auto">
          <input type="checkbox" data-testid="pl-auto" checked={auto} onChange={(e) => setAuto(e.target.checked)} />
          {t.plAutoRefresh}
        </label>
        {selected.size > 0 && (
          <button className="btn btn-danger" data-testid="pl-kill-selected" disabled={killing} onClick={() => void killSelected()}>
            <Icon name="stop" /> {count("plKillSelected", selected.size)}
          </button>
        )}
        {blocked > 0 && (
          <button className="btn pl-kill-blocked" data-testid="pl-kill-blocked" title={t.plKillLockedTitle} disabled={killing} onClick={() => void killBlocked()}>
            <Icon name="lock" /> {t.plKillLocked + " (" + blocked + ")"}
          </button>
        )}
        <span className="pl-count" data-testid="pl-count">{count("plCount", list.length)}</span>
      </div>
      {error && (
        <div className="pl-error" data-testid="pl-error">
          {error}
        </div>
      )}
      <div className="pl-body">
        <table className="pl-table">
          <thead>
            <tr>
              <th className="pl-box">
                <input type="checkbox" data-testid="pl-select-all" checked={allSelected(list, selected)} onChange={() => setSelected(toggleAll(list, selected))} />
              </th>
              {[t.plColId, t.plColUser, t.plColHost, t.plColDb, t.plColCommand, t.plColTime, t.plColState, t.plColInfo].map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {list.map((p) => {
              const isSel = selected.has(p.id);
              const isBlk = isBlocked(p);
              return (
                <tr
                  key={p.id}
                  data-testid="pl-row"
                  data-process-id={p.id}
                  className={isSel ? "selected" : isBlk ? "blocked" : ""}
                  onClick={() => setSelected(toggleId(selected, p.id))}
                >
                  <td className="pl-box">
                    <input type="checkbox" checked={isSel} onClick={(e) => e.stopPropagation()} onChange={() => setSelected(toggleId(selected, p.id))} />
                  </td>
                  <td>{p.id}</td>
                  <td>{p.user}</td>
                  <td>{p.host}</td>
                  <td>{p.db === null ? <span className="text-muted">NULL</span> : p.db}</td>
                  <td className={`pl-cmd ${commandTone(p.command)}`} translate="no">{p.command}</td>
                  <td className={timeIsLong(p.time) ? "pl-long" : ""}>{p.time}</td>
                  <td className={isBlk ? "pl-blocked-state" : ""} data-testid="pl-state">
                    {isBlk ? "⚠ " : ""}
                    {p.state ?? ""}
                  </td>
                  <td
                    className={`pl-info ${p.info ? "has" : ""} ${open?.id === p.id ? "open" : ""}`}
                    data-testid="pl-info"
                    title={p.info ? t.plInfoHint : undefined}
                    onClick={(e) => {
                      e.stopPropagation();
                      setInfoOf(toggleInfo(infoOf, p));
                    }}
                  >
                    {p.info ?? ""}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {list.length === 0 && !loading && !error && <div className="pl-empty">{t.plEmpty}</div>}
      </div>
      {open && (
        <div className="pl-panel" data-testid="pl-panel">
          <div className="pl-panel-head">
            <span>{t.plProcess + " #" + open.id + " — Info"}</span>
            <button className="btn btn-default pl-panel-x" title={t.close} onClick={() => setInfoOf(null)}>
              ×
            </button>
          </div>
          <pre className="pl-panel-sql">{open.info}</pre>
        </div>
      )}
    </div>
  );
}
