// Shows a database's name, character set and collation, and where the
// engine allows it changes them, converting the tables one at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { getServerCharsets, type ServerCharset } from "../api/catalog";
import { alterDatabaseCharset, convertTableCharset, getDatabaseProperties, type DatabaseProperties } from "../api/dbprops";
import { fill, useTx } from "../texts";
import { confirmDialog } from "../shell/dialogs";
import { ToolDialog } from "../sidebar/treeDialogs";
import type { Connection } from "../store/types";
import { applyDisabled, charsetLabel, charsetSummary, tablesToConvert } from "./rules";
import { serverErrorText } from "../shell/errorText";
import { TaskProgress } from "../shell/hooks/TaskProgress";

interface Progress {
  done: number;
  total: number;
  item?: string;
}

export function DatabasePropertiesDialog(p: { conn: Connection; database: string; onClose(): void }) {
  const tx = useTx();
  const dbType = String(p.conn.db_type);
  const [props, setProps] = useState<DatabaseProperties | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [mode, setMode] = useState<"view" | "edit" | "running" | "done">("view");
  const [copied, setCopied] = useState<string | null>(null);
  const [sets, setSets] = useState<ServerCharset[] | null>(null);
  const [charset, setCharset] = useState("");
  const [collation, setCollation] = useState("");
  const [propagate, setPropagate] = useState(true);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [errors, setErrors] = useState<{ table: string; message: string }[]>([]);
  const [okCount, setOkCount] = useState(0);
  const [stopped, setStopped] = useState(false);
  const stopRequested = useRef(false);
  const [stopPressed, setStopPressed] = useState(false);

  const load = useCallback(() => {
    getDatabaseProperties(p.conn, p.database).then(setProps, (e) => setLoadError(serverErrorText(e)));
  }, [p.conn, p.database]);
  useEffect(load, [load]);

  const copy = (key: string, text: string) => {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
    setCopied(key);
    setTimeout(() => setCopied((k) => (k === key ? null : k)), 1200);
  };

  const startEdit = () => {
    if (!props) return;
    setCharset(props.charset);
    setCollation(props.collation);
    setMode("edit");
    if (sets === null)
      getServerCharsets(p.conn).then(
        ([, list]) => setSets(list),
        (e) => {
          setSets([]);
          setLoadError(serverErrorText(e));
        },
      );
  };

  const convert = props ? tablesToConvert(props, collation, propagate) : [];

  const apply = async () => {
    if (!props) return;
    let message = fill(tx("dbPropConfirm"), { db: props.name, cs: charset, col: collation });
    if (convert.length > 0) message += `\n\n${fill(tx("dbPropConfirmTables"), { n: convert.length })}`;
    if (!(await confirmDialog({ title: tx("dlgChangeDbCharset"), message }))) return;
    const tables = convert;
    const total = tables.length + 1;
    const errs: { table: string; message: string }[] = [];
    let ok = 0;
    stopRequested.current = false;
    setStopPressed(false);
    setStopped(false);
    setErrors([]);
    setOkCount(0);
    setMode("running");
    setProgress({ done: 0, total, item: tx("dbPropStepDb") });
    try {
      await alterDatabaseCharset(p.conn, p.database, charset, collation);
      ok++;
    } catch (e) {
      errs.push({ table: tx("dbPropStepDb"), message: serverErrorText(e) });
    }
    setOkCount(ok);
    setErrors([...errs]);
    let wasStopped = false;
    for (let i = 0; i < tables.length; i++) {
      if (stopRequested.current) {
        wasStopped = true;
        break;
      }
      setProgress({ done: i + 1, total, item: tables[i] });
      try {
        await convertTableCharset(p.conn, p.database, tables[i], charset, collation);
        ok++;
      } catch (e) {
        errs.push({ table: tables[i], message: serverErrorText(e) });
      }
      setOkCount(ok);
      setErrors([...errs]);
    }
    setStopped(wasStopped);
    if (!wasStopped) setProgress({ done: total, total });
    else setProgress((pr) => (pr ? { done: pr.done, total: pr.total } : pr));
    setMode("done");
    load();
  };

  const running = mode === "running";
  const chosen = sets?.find((s) => s.charset === charset);
  const field = (key: string, label: string, value: string) => (
    <div className="tool-field" key={key}>
      <label>{label}</label>
      <div className="tool-row">
        <input className="input" readOnly value={value} data-testid={`dbprop-${key}`} onFocus={(e) => e.target.select()} />
        <button className="btn btn-default" onClick={() => copy(key, value)}>
          {copied === key ? `✓ ${tx("copied")}` : tx("copy")}
        </button>
      </div>
    </div>
  );

  const foot =
    mode === "edit" ? (
      <>
        <button className="btn btn-default" onClick={() => setMode("view")}>
          {tx("cancel")}
        </button>
        <button
          className="btn btn-primary"
          data-testid="dbprop-apply"
          disabled={!props || applyDisabled(props, charset, collation, convert.length)}
          onClick={() => void apply()}
        >
          {tx("dbPropApply")}
        </button>
      </>
    ) : running ? (
      <>
        <button
          className="btn btn-danger"
          data-testid="dbprop-stop"
          disabled={stopPressed}
          onClick={() => {
            stopRequested.current = true;
            setStopPressed(true);
          }}
        >
          ■ {tx("stop")}
        </button>
        <button className="btn btn-default" disabled>
          {tx("close")}
        </button>
      </>
    ) : (
      <>
        {props?.editable && (
          <button className="btn btn-default" data-testid="dbprop-change" onClick={startEdit}>
            {tx("dbPropChange")}
          </button>
        )}
        <button className="btn btn-default" data-testid="dbprop-close" onClick={p.onClose}>
          {tx("close")}
        </button>
      </>
    );

  return (
    <ToolDialog width={520} title={tx("dbPropTitle")} busy={running} onClose={p.onClose} testId="db-properties-dialog" foot={foot}>
      {loadError && <div className="tool-error">{loadError}</div>}
      {!props && !loadError && <div>…</div>}
      {props && (mode === "view" || mode === "done") && (
        <>
          {field("name", tx("nameLabel"), props.name)}
          {field("charset", tx(charsetLabel(dbType)), props.charset)}
          {field("collation", tx("dbPropCollation"), props.collation)}
          <div className="tool-row">
            <button
              className="btn btn-default"
              onClick={() =>
                copy("all", [`${tx("nameLabel")}: ${props.name}`, `${tx(charsetLabel(dbType))}: ${props.charset}`, `${tx("dbPropCollation")}: ${props.collation}`].join("\n"))
              }
            >
              {copied === "all" ? `✓ ${tx("copied")}` : tx("dbPropCopyAll")}
            </button>
          </div>
          {!props.editable && <div className="tool-note">{tx("dbPropReadOnly")}</div>}
        </>
      )}
      {props && mode === "edit" && (
        <>
          <div className="tool-field">
            <label>{tx("charsetField")}</label>
            <select
              className="input"
              data-testid="dbprop-charset-select"
              value={charset}
              onChange={(e) => {
                setCharset(e.target.value);
                setCollation(sets?.find((s) => s.charset === e.target.value)?.default_collation ?? "");
              }}
            >
              {!sets || sets.length === 0 ? (
                <option value={charset}>{charset}</option>
              ) : (
                sets.map((s) => (
                  <option key={s.charset} value={s.charset}>
                    {s.description ? `${s.charset} — ${s.description}` : s.charset}
                  </option>
                ))
              )}
            </select>
          </div>
          <div className="tool-field">
            <label>{tx("dbPropCollation")}</label>
            <select className="input" data-testid="dbprop-collation-select" value={collation} onChange={(e) => setCollation(e.target.value)}>
              {!chosen ? (
                <option value={collation}>{collation}</option>
              ) : (
                (chosen.collations ?? []).map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))
              )}
            </select>
          </div>
          <label>
            <input type="checkbox" data-testid="dbprop-propagate" checked={propagate} onChange={(e) => setPropagate(e.target.checked)} /> {tx("dbPropPropagate")}
          </label>
          {propagate && (
            <div className="tool-note" data-testid="dbprop-summary">
              {charsetSummary(props, convert.length, tx("dbPropSummary"))}
              {convert.length === 0 && props.tables.length > 0 ? ` — ${tx("dbPropNothing")}` : ""}
            </div>
          )}
          {convert.length > 0 && <div className="tool-warn">⚠ {tx("dbPropWarn")}</div>}
        </>
      )}
      {progress && (mode === "running" || mode === "done") && (
        <>
          <TaskProgress
            testid="dbprop-progress"
            countTestid="dbprop-count"
            status={running ? `⟳ ${tx("dbPropRunning")}` : stopped ? `■ ${tx("dbPropStopped")}` : `✓ ${tx("done")}`}
            done={progress.done}
            total={progress.total}
            item={running ? progress.item : undefined}
            failed={mode === "done" && errors.length > 0}
          >
            {mode === "done" && <span data-testid="dbprop-ok">{fill(tx("dbPropOkCount"), { n: okCount })}</span>}
            {errors.length > 0 && <span className="st-error">{`${errors.length} × ${tx("errorsLabel")}`}</span>}
          </TaskProgress>
          {errors.map((e, i) => (
            <div key={i} className="st-error">{`${e.table}: ${e.message}`}</div>
          ))}
        </>
      )}
    </ToolDialog>
  );
}
