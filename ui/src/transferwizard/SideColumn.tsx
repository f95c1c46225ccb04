// Step 1 of the transfer wizard: one side's connection and database.
import { useAppStore } from "../store/appStore";
import type { Connection } from "../store/types";
import { type Texts } from "../texts";
import { ENGINES, willCreateDb, type WizardOptions } from "./rules";
import { type Side } from "./side";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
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
        {t.connectionLabel}
        <ConnectionSelect
          className="input"
          testid={`${p.testid}-conn`}
          withEngine
          connections={connections}
          value={side.connId}
          onChange={(connId) => p.onChange({ connId })}
          empty={p.target ? { text: `— ${t.dtSelectConn} —`, always: true } : undefined}
        />
      </label>
      <label>
        {t.databaseLabel}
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
          <DatabaseSelect
            className="input"
            testid={`${p.testid}-db`}
            databases={side.databases}
            value={side.database}
            disabled={side.databases.length === 0}
            empty={side.databases.length === 0 ? "—" : undefined}
            onChange={(database) => p.onChange({ database })}
          />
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
              {t.nameLabel}: {conn.name}
            </div>
            <div>
              {t.connMgrHost}: {conn.host}
            </div>
            <div>
              {t.connMgrPort}: {conn.db_type === "sqlite" ? "—" : conn.port}
            </div>
            <div>
              {t.dtServerVersion}: {side.loading ? "…" : side.version || "—"}
            </div>
            {side.database && (
              <div>
                {t.databaseLabel}: {side.database}
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}

