// The SQL editor's toolbar: run and stop, the statement tools, and the
// connection and database the editor works on. It draws what the tab holds
// and hands each press back to it.
import type { Connection } from "../store/types";
import { OverflowBar } from "../shell/OverflowBar";
import type { Texts } from "../texts";
import "./editor.css";

export interface SqlToolbarActions {
  stop(): void;
  run(): void;
  runSelection(): void;
  explain(): void;
  profile(): void;
  clear(): void;
  format(): void;
  save(): void;
  builder(): void;
  toggleAi(): void;
}

export function SqlToolbar(p: {
  t: Texts;
  running: boolean;
  stopping: boolean;
  // The running time as shown, e.g. "1.4s".
  seconds: string;
  aiOpen: boolean;
  connections: Connection[];
  connId: string;
  setConnId(id: string): void;
  database: string;
  databases: string[];
  setDatabase(db: string): void;
  actions: SqlToolbarActions;
}) {
  const { t, running, stopping, seconds, aiOpen, connections, connId, setConnId, database, databases, setDatabase, actions: a } = p;
  return (
    <OverflowBar
      className="sql-toolbar"
      testid="sql-toolbar"
      items={[
        {
          key: "run",
          priority: 4,
          node:
            running && !stopping ? (
              <button className="btn btn-stop" onClick={a.stop} data-testid="sql-stop">
                ■ {t.stop} ({seconds})
              </button>
            ) : running ? (
              <button className="btn btn-stop" disabled data-testid="sql-stopping">
                <span className="spinner" /> {t.sqlStopping} {seconds}
              </button>
            ) : (
              <button className="btn btn-primary" onClick={a.run} data-testid="sql-run">
                ▶ {t.sqlRun}
              </button>
            ),
        },
        {
          key: "run-selection",
          node: (
            <button
              className="btn btn-default"
              disabled={running}
              onClick={a.runSelection}
            >
              {t.sqlRunSelection}
            </button>
          ),
        },
        { key: "sep1", kind: "sep", node: <span className="sep" /> },
        {
          key: "explain",
          node: (
            <button className="btn btn-default" disabled={running} title={`${t.explainBtn} (F6)`} onClick={a.explain}>
              {t.explainBtn}
            </button>
          ),
        },
        {
          key: "profiler",
          node: (
            <button
              className="btn btn-default"
              disabled={running}
              title={t.qpOpenFromSql}
              onClick={a.profile}
            >
              {t.qpTitle}
            </button>
          ),
        },
        {
          key: "clear",
          priority: 2,
          node: (
            <button className="btn btn-default" onClick={a.clear} data-testid="sql-clear">
              {t.sqlClearResults}
            </button>
          ),
        },
        { key: "sep2", kind: "sep", node: <span className="sep" /> },
        {
          key: "format",
          priority: 2,
          node: (
            <button className="btn btn-default" title={t.formatSql} onClick={a.format} data-testid="sql-format">
              {t.formatSql.split(" ")[0]}
            </button>
          ),
        },
        { key: "sep3", kind: "sep", node: <span className="sep" /> },
        {
          key: "save",
          priority: 2,
          node: (
            <button className="btn btn-default" onClick={a.save} data-testid="sql-save-query">
              {t.saveQuery}
            </button>
          ),
        },
        {
          key: "vqb",
          node: (
            <button className="btn btn-default" title={t.vqbOpenFromSql} onClick={a.builder}>
              {t.vqbBtn}
            </button>
          ),
        },
        {
          key: "ai",
          node: (
            <button className={`btn ${aiOpen ? "btn-primary" : "btn-default"}`} onClick={a.toggleAi} data-testid="sql-ai-toggle">
              {t.aiBtn}
            </button>
          ),
        },
        { key: "grow", kind: "grow", node: null },
        {
          key: "connection",
          priority: 3,
          node: (
            <>
              <label>{t.sqlConnLabel}</label>
              <select value={connId} onChange={(e) => setConnId(e.target.value)} data-testid="sql-conn-select">
                {connections.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </>
          ),
        },
        {
          key: "database",
          priority: 3,
          node: (
            <>
              <label>{t.sqlDbLabel}</label>
              <select value={database} onChange={(e) => setDatabase(e.target.value)} data-testid="sql-db-select">
                {databases.map((d) => (
                  <option key={d} value={d}>
                    {d}
                  </option>
                ))}
              </select>
            </>
          ),
        },
      ]}
    />
  );
}
