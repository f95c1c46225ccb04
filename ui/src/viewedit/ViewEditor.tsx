// The view editor: name, SELECT body and the attributes CREATE VIEW takes
// on the profile's engine; the statement it will send is shown in its own
// sub-tab and sent whole on save.
import { useMemo, useState } from "react";
import { createView, getViewDdl } from "../api/schema";
import { CodeEditor } from "../editor/CodeEditor";
import { serverErrorText } from "../shell/errorText";
import { useBoxHeight } from "../shell/hooks/useBoxHeight";
import { useLatest } from "../shell/hooks/useLatest";
import { useLiveEffect } from "../shell/hooks/useLiveEffect";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import { checkStyle, fieldsFromDdl, isViewMysql, newViewFields, viewStatement, type ViewFields } from "./rules";
import "./viewedit.css";
import "./viewedit.css";

type Status = { kind: "idle" | "saving" | "ok" | "error"; message: string };

function Radios({ label, value, options, onPick }: { label: string; value: string; options: Array<[string, string]>; onPick(v: string): void }) {
  return (
    <div className="ve-row">
      <span className="ve-label">{label}:</span>
      {options.map(([v, text]) => (
        <label key={v} className="ve-radio">
          <input type="radio" checked={value === v} onChange={() => onPick(v)} /> {text}
        </label>
      ))}
    </div>
  );
}

export function ViewEditor({ connectionId, database, viewName, tabId }: { connectionId: string; database: string; viewName?: string; tabId?: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const dark = useAppStore((s) => s.settings.theme) === "dark";
  const requestDbRefresh = useAppStore((s) => s.requestDbRefresh);
  const dbType = conn?.db_type;
  const [fields, setFields] = useState<ViewFields>(() => newViewFields(dbType, viewName ?? ""));
  const [status, setStatus] = useState<Status>({ kind: "idle", message: "" });
  const [sub, setSub] = useState<"definition" | "advanced" | "sql-preview">("definition");
  const [bodyRef, bodyHeight] = useBoxHeight<HTMLDivElement>();

  // Read again for another view, not on a reload of the profiles.
  const profile = useLatest(conn);
  useLiveEffect(
    (live) => {
      const conn = profile.current;
      if (!conn || !viewName) return;
      getViewDdl(conn, database, viewName).then(
        live((ddl: string) => setFields(fieldsFromDdl(ddl, conn.db_type, newViewFields(conn.db_type, viewName)))),
        () => undefined,
      );
    },
    [connectionId, database, viewName, profile],
  );

  const statement = useMemo(() => viewStatement(fields, dbType), [fields, dbType]);
  const edit = (patch: Partial<ViewFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    if ("name" in patch || "body" in patch) setStatus({ kind: "idle", message: "" });
  };

  const save = async () => {
    if (!conn) return;
    const name = fields.name.trim();
    if (!name) return setStatus({ kind: "error", message: t.veNameRequired });
    setStatus({ kind: "saving", message: "" });
    try {
      await createView(conn, database, viewStatement({ ...fields, name }, dbType));
      setStatus({ kind: "ok", message: name });
      // From now on the tab designs the view it saved, under that view's name.
      if (tabId) useAppStore.getState().updateTab(tabId, { title: `${name} (Design)`, titleKey: undefined, table: name });
      requestDbRefresh(conn.id, database);
    } catch (e) {
      setStatus({ kind: "error", message: serverErrorText(e) });
    }
  };

  const mysql = isViewMysql(dbType);
  const style = checkStyle(dbType);
  return (
    <div className="ve-editor" data-testid="view-editor">
      <div className="ve-toolbar">
        <span>{t.databaseLabel}: {database}</span>
        <span className="ve-spacer" />
        <button className="btn btn-primary" data-testid="ve-save" disabled={status.kind === "saving"} onClick={() => void save()}>
          {status.kind === "saving" ? `⟳ ${t.saving}` : `▶ ${t.veSave}`}
        </button>
      </div>
      {status.message !== "" && (
        <div className={`ve-band ${status.kind === "ok" ? "ok" : "bad"}`} data-testid="ve-status">
          {status.kind === "ok" ? `✓ ${fill(t.veSaved, { name: status.message })}` : `✗ ${status.message}`}
        </div>
      )}
      <div className="ve-tabs">
        {(
          [
            ["definition", t.veDefinition],
            ["advanced", t.veAdvanced],
            ["sql-preview", t.privMgrSqlPreview],
          ] as const
        ).map(([k, label]) => (
          <button key={k} className={`ve-tab${sub === k ? " active" : ""}`} data-testid={`ve-tab-${k}`} onClick={() => setSub(k)}>
            {label}
          </button>
        ))}
      </div>
      <div className="ve-content">
        {sub === "definition" && (
          <div className="ve-definition">
            <div className="ve-row">
              <span>{t.veNameLabel}</span>
              <input className="input ve-name" data-testid="ve-name" placeholder="view_name" value={fields.name} onChange={(e) => edit({ name: e.target.value })} />
            </div>
            <div className="ve-code" ref={bodyRef}>
              <CodeEditor value={fields.body} onChange={(body) => edit({ body })} dbType={dbType} schema={{}} dark={dark} placeholder="SELECT …" height={bodyHeight} />
            </div>
          </div>
        )}
        {sub === "advanced" && (
          <div className="ve-advanced">
            {mysql && (
              <>
                <Radios label="Algorithm" value={fields.algorithm} options={[["UNDEFINED", "undefined"], ["MERGE", "merge"], ["TEMPTABLE", "temptable"]]} onPick={(algorithm) => edit({ algorithm })} />
                <div className="ve-row">
                  {/* eslint-disable-next-line quorsql/no-literal-text -- the SQL clause's name, as the Algorithm and Security labels beside it */}
                  <span className="ve-label">Definer:</span>
                  <input className="input ve-definer" placeholder="user@localhost" value={fields.definer} onChange={(e) => edit({ definer: e.target.value })} />
                </div>
                <Radios label="Security" value={fields.security} options={[["DEFINER", "definer"], ["INVOKER", "invoker"]]} onPick={(security) => edit({ security })} />
              </>
            )}
            {style === "scoped" && (
              <Radios label="Check Option" value={fields.checkOption} options={[["NONE", "none"], ["CASCADED", "cascaded"], ["LOCAL", "local"]]} onPick={(v) => edit({ checkOption: v as ViewFields["checkOption"] })} />
            )}
            {style === "plain" && (
              <Radios
                label="Check Option"
                value={fields.checkOption === "NONE" ? "NONE" : "CASCADED"}
                options={[["NONE", "none"], ["CASCADED", "with check option"]]}
                onPick={(v) => edit({ checkOption: v as ViewFields["checkOption"] })}
              />
            )}
            {!mysql && (
              <div className="ve-note">
                {t.veMysqlAttrsNote}
                {dbType === "sqlite" && ` ${t.veSqliteNote}`}
              </div>
            )}
          </div>
        )}
        {sub === "sql-preview" && (
          <pre className="ve-preview" data-testid="ve-preview">
            {statement}
          </pre>
        )}
      </div>
    </div>
  );
}
