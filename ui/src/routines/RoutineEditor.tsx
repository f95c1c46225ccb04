// The routine editor: CREATE PROCEDURE and CREATE FUNCTION text beside the
// list of the database's routines. The text in the editor is the statement
// that runs; a failed run keeps it and shows the server's words.
import { useCallback, useEffect, useState } from "react";
import { listFunctions, type RoutineName } from "../api/catalog";
import { executeQuery } from "../api/query";
import { getFunctionDdl } from "../api/schema";
import { CodeEditor } from "../editor/CodeEditor";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useBoxHeight } from "../shell/hooks/useBoxHeight";
import { useLatest } from "../shell/hooks/useLatest";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import { dropRoutineSql, ROUTINE_TEMPLATES, routineKind } from "./rules";
import "./routines.css";
import "./routines.css";

type Status = { kind: "idle" | "ok" | "error"; text: string };

export function RoutineEditor({ connectionId, database, name, kind = "PROCEDURE" }: { connectionId: string; database: string; name?: string; kind?: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const dark = useAppStore((s) => s.settings.theme) === "dark";
  const [currentKind, setKind] = useState(routineKind(kind));
  const [text, setText] = useState(ROUTINE_TEMPLATES[routineKind(kind)]);
  const [routines, setRoutines] = useState<RoutineName[]>([]);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<Status>({ kind: "idle", text: "" });
  const [bodyRef, bodyHeight] = useBoxHeight<HTMLDivElement>();

  // Read again for another routine, not on a reload of the profiles.
  const profile = useLatest(conn);
  const loadList = useCallback(async () => {
    const conn = profile.current;
    if (!conn) return;
    setRoutines(await listFunctions(conn, database).catch(() => []));
  }, [profile, database]);

  useEffect(() => {
    const conn = profile.current;
    if (!conn) return;
    if (name) getFunctionDdl(conn, database, name, routineKind(kind)).then(setText, () => undefined);
    void loadList();
  }, [connectionId, database, name, kind, profile, loadList]);

  const run = async () => {
    if (!conn || running) return;
    setRunning(true);
    try {
      const r = await executeQuery(conn, database, text.trim());
      setStatus({ kind: "ok", text: `Uspješno izvršeno za ${r.execution_ms}ms` });
      await loadList();
    } catch (e) {
      setStatus({ kind: "error", text: serverErrorText(e) });
    } finally {
      setRunning(false);
    }
  };

  const open = async (r: RoutineName) => {
    if (!conn) return;
    try {
      const ddl = await getFunctionDdl(conn, database, r.name, routineKind(r.kind));
      setText(ddl);
      setKind(routineKind(r.kind));
      setStatus({ kind: "idle", text: "" });
    } catch (e) {
      setStatus({ kind: "error", text: serverErrorText(e) });
    }
  };

  const drop = async (r: RoutineName) => {
    if (!conn) return;
    const sql = dropRoutineSql(r.kind, r.name);
    const message = fill(t.dlgDropRoutineConfirm, { kind: routineKind(r.kind), name: r.name });
    if (!(await confirmDialog({ title: t.dlgDropRoutine, message: `${message}\n\n${sql}`, danger: true }))) return;
    try {
      await executeQuery(conn, database, sql);
      setRoutines((list) => list.filter((x) => x !== r));
    } catch (e) {
      setStatus({ kind: "error", text: serverErrorText(e) });
    }
  };

  const pickKind = (k: "PROCEDURE" | "FUNCTION") => {
    setKind(k);
    setText(ROUTINE_TEMPLATES[k]);
    setStatus({ kind: "idle", text: "" });
  };

  const item = (r: RoutineName) => (
    <div key={`${r.kind}-${r.name}`} className="pe-item" data-testid="pe-item" onClick={() => void open(r)}>
      <span>
        {routineKind(r.kind) === "PROCEDURE" ? "⚙" : "λ"} {r.name}
      </span>
      <button
        className="pe-drop"
        title={t.drop}
        onClick={(e) => {
          e.stopPropagation();
          void drop(r);
        }}
      >
        ✕
      </button>
    </div>
  );
  const procs = routines.filter((r) => routineKind(r.kind) === "PROCEDURE");
  const funcs = routines.filter((r) => routineKind(r.kind) === "FUNCTION");

  return (
    <div
      className="pe"
      data-testid="procedure-editor"
      onKeyDown={(e) => {
        if ((e.ctrlKey && e.key === "Enter") || e.key === "F5") {
          e.preventDefault();
          void run();
        }
      }}
    >
      <div className="pe-toolbar">
        <span>{t.databaseLabel}: {database}</span>
        <button className={`btn ${currentKind === "PROCEDURE" ? "btn-primary" : "btn-default"}`} onClick={() => pickKind("PROCEDURE")}>
          {t.peProcedure}
        </button>
        <button className={`btn ${currentKind === "FUNCTION" ? "btn-primary" : "btn-default"}`} onClick={() => pickKind("FUNCTION")}>
          {t.peFunction}
        </button>
        <span className="pe-spacer" />
        <button className="btn btn-primary" data-testid="pe-run" disabled={running} onClick={() => void run()}>
          {running ? `⟳ ${t.peRunning}` : `▶ ${t.sqlRun}`}
        </button>
      </div>
      {status.kind !== "idle" && (
        <div className={`pe-status ${status.kind}`} data-testid="pe-status">
          {status.text}
        </div>
      )}
      <div className="pe-body">
        <div className="pe-list">
          <div className="pe-head">{t.ctxRoutines}</div>
          {routines.length === 0 ? (
            <div className="pe-muted">{t.peNoRoutines}</div>
          ) : (
            <>
              <div className="pe-group">{t.peProcedures}</div>
              {procs.map(item)}
              <div className="pe-group">{t.functions}</div>
              {funcs.map(item)}
            </>
          )}
        </div>
        <div className="pe-code" ref={bodyRef}>
          <CodeEditor value={text} onChange={setText} dbType="mysql" schema={{}} dark={dark} placeholder="CREATE PROCEDURE …" height={bodyHeight} />
        </div>
      </div>
    </div>
  );
}
