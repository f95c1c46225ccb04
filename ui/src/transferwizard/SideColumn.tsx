// Step 1 of the transfer wizard: one side's connection and database.
import { useAppStore } from "../store/appStore";
import type { Connection } from "../store/types";
import { type Texts } from "../texts";
import { ENGINES, willCreateDb, type WizardOptions } from "./rules";
import { type Side } from "./side";
import "./transferwizard.css";

export function SideColumn(p: { t: Texts; title: string; side: Side; onChange(change: Partial<Pick<Side, "connId" | "database">>): void; conn: Connection | undefined; target: boolean; options: WizardOptions; testid: string }) {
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
        <select className="input" data-testid={`${p.testid}-conn`} value={side.connId} onChange={(e) => p.onChange({ connId: e.target.value })}>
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
            <input className="input" data-testid={`${p.testid}-db`} list={listId} value={side.database} onChange={(e) => p.onChange({ database: e.target.value })} />
            <datalist id={listId}>
              {side.databases.map((d) => (
                <option key={d} value={d} />
              ))}
            </datalist>
            {willCreateDb(side.databases, side.database) && <div className="dt-warn">⚠ {t.dtDbWillBeCreated}</div>}
          </>
        ) : (
          <select className="input" data-testid={`${p.testid}-db`} value={side.database} disabled={side.databases.length === 0} onChange={(e) => p.onChange({ database: e.target.value })}>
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

