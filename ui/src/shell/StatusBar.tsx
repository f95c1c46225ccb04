import { useCallback, useEffect, useRef, useState } from "react";
import { testConnection } from "../api/connections";
import { type AppState, useAppStore } from "../store/appStore";
import { fill, useTexts, type Texts } from "../texts";
import { serverErrorText } from "./errorText";
import { serverAddress } from "./tabServer";
import { Icon } from "./Icon";

type Check = "unknown" | "checking" | "ok" | "error";

export function statusTooltip(t: Texts, state: Check, latency: number | null, error: string | null): string {
  if (state === "ok") return fill(t.statusConnected, { ms: latency ?? 0 });
  if (state === "error") return fill(t.statusError, { error: error ?? "" });
  if (state === "checking") return t.statusChecking;
  return t.statusUnknown;
}

// The profile the status bar reports on: the active tab's, when it has one
// that still exists, else the one opened from the connection manager.
export function statusConnectionId(s: Pick<AppState, "tabs" | "activeTabId" | "connections" | "activeConnectionId">): string | null {
  const tabConn = s.tabs.find((t) => t.id === s.activeTabId)?.connectionId;
  if (tabConn && s.connections.some((c) => c.id === tabConn)) return tabConn;
  return s.activeConnectionId;
}

export function StatusBar() {
  const t = useTexts();
  const activeId = useAppStore(statusConnectionId);
  const profile = useAppStore((s) => s.connections.find((c) => c.id === statusConnectionId(s)));
  // Selected alone: the tab's record changes at every key typed into its editor.
  const database = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.database);
  const table = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.table);
  const [state, setState] = useState<Check>("unknown");
  const [latency, setLatency] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A check that finishes after the profile changed is dropped.
  const run = useRef(0);

  const check = useCallback(() => {
    const st = useAppStore.getState();
    const conn = st.connections.find((c) => c.id === statusConnectionId(st));
    if (!conn) return;
    const mine = ++run.current;
    setState("checking");
    const began = performance.now();
    testConnection(conn).then(
      () => {
        if (mine !== run.current) return;
        setState("ok");
        setLatency(Math.round(performance.now() - began));
        setError(null);
      },
      (e) => {
        if (mine !== run.current) return;
        setState("error");
        setError(serverErrorText(e));
      },
    );
  }, []);

  useEffect(() => {
    run.current++;
    setState("unknown");
    setLatency(null);
    setError(null);
    check();
  }, [activeId, check]);

  const colour =
    state === "ok" ? "var(--success)" : state === "error" ? "var(--danger)" : state === "checking" ? "var(--accent)" : "#666";
  return (
    <div className="statusbar" data-testid="statusbar">
      <div className="statusbar-item" title={statusTooltip(t, state, latency, error)} data-testid="status-conn" data-state={state}>
        <span className={`status-dot-state ${state === "checking" ? "checking" : ""}`} style={{ background: colour }} />
        <span data-testid="status-conn-name">{profile ? profile.name : t.statusNotConnected}</span>
        {profile && <span className="status-latency" data-testid="status-conn-address">{serverAddress(profile)}</span>}
        {state === "ok" && <span className="status-latency">{latency}ms</span>}
        {profile && (
          <button className="status-refresh" title={t.statusRecheck} onClick={check}>
            <Icon name="refresh" size={11} />
          </button>
        )}
      </div>
      {database && (
        <div className="statusbar-item">
          <Icon name="folder" size={11} />
          {database}
          {table && (
            <>
              {" · "}
              <Icon name="file" size={11} />
              {table}
            </>
          )}
        </div>
      )}
    </div>
  );
}
