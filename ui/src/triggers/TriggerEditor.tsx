// The triggers of a database or of one table, each edited as its DDL text.
// Saving drops the trigger and creates it from the text; a failed create
// puts the loaded definition back and keeps the edited text.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TriggerInfo } from "../api/structure";
import { listTriggerInfo } from "../api/structure";
import { dropTrigger, getTriggerDdl } from "../api/schema";
import { CodeEditor } from "../editor/CodeEditor";
import { runSqlScript } from "../script/runner";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useBoxHeight } from "../shell/hooks/useBoxHeight";
import { useLatest } from "../shell/hooks/useLatest";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import { eventColor, groupByTable, isDirty, saveTrigger, triggerTemplate, triggerTitle } from "./rules";
import "./triggers.css";
import { Icon } from "../shell/Icon";
import "./triggers.css";

export function TriggerEditor({ connectionId, database, table }: { connectionId: string; database: string; table?: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const dark = useAppStore((s) => s.settings.theme) === "dark";
  const [list, setList] = useState<TriggerInfo[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [isNew, setIsNew] = useState(false);
  const [original, setOriginal] = useState("");
  const [text, setText] = useState("");
  const [listLoading, setListLoading] = useState(false);
  const [ddlLoading, setDdlLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [bodyRef, bodyHeight] = useBoxHeight<HTMLDivElement>();
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const dirty = isDirty(isNew, text, original);
  const shown = isNew || selected !== null;

  // A new profile object for the same id must not drop the work: the profile is read through a ref.
  const profile = useLatest(conn);
  const loadList = useCallback(async (): Promise<TriggerInfo[]> => {
    const conn = profile.current;
    if (!conn) return [];
    setListLoading(true);
    try {
      const next = await listTriggerInfo(conn, database, table ?? null);
      if (live.current) setList(next);
      return next;
    } catch (e) {
      if (live.current) setError(serverErrorText(e));
      return [];
    } finally {
      if (live.current) setListLoading(false);
    }
  }, [profile, database, table]);

  useEffect(() => {
    setSelected(null);
    setIsNew(false);
    setText("");
    setOriginal("");
    void loadList();
  }, [connectionId, loadList]);

  const guard = async () => !dirty || (await confirmDialog({ title: t.dlgDiscardChanges, message: `${t.unsavedChanges} — ${t.trgRevert}?`, danger: true }));

  const select = async (name: string) => {
    if (!conn || name === selected || !(await guard())) return;
    setSelected(name);
    setIsNew(false);
    setError(null);
    setSuccess(null);
    setText("");
    setOriginal("");
    setDdlLoading(true);
    try {
      const ddl = await getTriggerDdl(conn, database, name);
      if (!live.current) return;
      setOriginal(ddl);
      setText(ddl);
    } catch (e) {
      if (live.current) setError(serverErrorText(e));
    } finally {
      if (live.current) setDdlLoading(false);
    }
  };

  const startNew = async () => {
    if (!(await guard())) return;
    setSelected(null);
    setIsNew(true);
    setError(null);
    setSuccess(null);
    setOriginal("");
    setText(triggerTemplate(conn?.db_type, table));
  };

  const drop = async () => {
    if (!conn || selected === null) return;
    if (!(await confirmDialog({ title: t.dlgDropTrigger, message: fill(t.trgDropConfirm, { name: selected }), danger: true }))) return;
    setBusy(true);
    try {
      await dropTrigger(conn, database, selected);
      setSelected(null);
      setText("");
      setOriginal("");
      await loadList();
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const save = async () => {
    if (!conn || !dirty || busy) return;
    setBusy(true);
    setError(null);
    setSuccess(null);
    const oldName = isNew ? null : selected;
    const out = await saveTrigger(
      text,
      oldName,
      original,
      list.map((x) => x.name),
      {
        drop: (n) => dropTrigger(conn, database, n),
        run: (sql) => runSqlScript(conn, database, sql),
        list: async () => (await loadList()).map((x) => x.name),
      },
      { restored: t.trgRestored, restoreFailed: t.trgRestoreFailed },
    ).catch((e): { ok: false; error: string; reload: boolean } => ({ ok: false, error: serverErrorText(e), reload: true }));
    if (!live.current) return;
    if (!out.ok) {
      setError(serverErrorText(out.error));
      if (out.reload) await loadList();
      setBusy(false);
      return;
    }
    setIsNew(false);
    if (out.show !== null) {
      const ddl = await getTriggerDdl(conn, database, out.show).catch(() => text);
      if (!live.current) return;
      setSelected(out.show);
      setOriginal(ddl);
      setText(ddl);
    } else {
      setSelected(null);
      setText("");
      setOriginal("");
    }
    setSuccess(`✓ ${out.show ?? ""}`);
    setBusy(false);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && (e.key === "s" || e.key === "Enter")) {
      e.preventDefault();
      void save();
    }
  };

  const item = (x: TriggerInfo) => (
    <div
      key={x.name}
      className={`trg-item${x.name === selected ? " selected" : ""}`}
      title={triggerTitle(x)}
      data-testid="trg-item"
      onClick={() => void select(x.name)}
    >
      <div className="trg-name"><Icon name="trigger-editor" /> {x.name}</div>
      <div className="trg-meta">
        {x.timing}{" "}
        {x.events.map((ev) => (
          <span key={ev} style={{ color: eventColor(ev) }}>
            {ev}{" "}
          </span>
        ))}
      </div>
    </div>
  );

  return (
    <div className="trg-editor" data-testid="trigger-editor" onKeyDown={onKey}>
      <div className="trg-list">
        <div className="trg-list-head">
          <span className="trg-caps">
            {t.trgTriggers} ({list.length})
          </span>
          <button className="btn btn-default" title={t.refresh} onClick={() => void loadList()}>
            ⟳
          </button>
          <button className="btn btn-default" title={t.trgNew} data-testid="trg-new" onClick={() => void startNew()}>
            +
          </button>
        </div>
        {listLoading && list.length === 0 ? (
          <div className="trg-hint">⟳ {t.trgLoading}</div>
        ) : list.length === 0 ? (
          <div className="trg-hint"><Icon name="trigger-editor" /> {table ? t.trgTableNone : t.trgNone}</div>
        ) : table ? (
          list.map(item)
        ) : (
          groupByTable(list).map((g, i) => (
            <div key={`${g.table}-${i}`}>
              <div className="trg-group">{g.table}</div>
              {g.items.map(item)}
            </div>
          ))
        )}
      </div>
      <div className="trg-main">
        <div className="trg-head">
          <span className="trg-title">{isNew ? t.trgNewTitle : selected !== null ? <><Icon name="trigger-editor" /> {selected}</> : t.trgSelect}</span>
          {dirty && !isNew && (
            <span className="trg-unsaved" data-testid="trg-unsaved">
              ● {t.unsavedChanges}
            </span>
          )}
          <span className="trg-spacer" />
          {shown && (
            <>
              {isNew ? (
                <button
                  className="btn btn-default"
                  onClick={() => {
                    setIsNew(false);
                    setText("");
                    setError(null);
                  }}
                >
                  {t.cancel}
                </button>
              ) : (
                <button
                  className="btn btn-default"
                  disabled={busy || !dirty}
                  data-testid="trg-revert"
                  onClick={() => {
                    setText(original);
                    setError(null);
                  }}
                >
                  ↺ {t.trgRevert}
                </button>
              )}
              <button className="btn btn-primary" title="Ctrl+S" disabled={busy || !dirty} data-testid="trg-save" onClick={() => void save()}>
                {busy ? `⟳ ${isNew ? t.trgCreating : t.saving}` : isNew ? `+ ${t.create}` : `✓ ${t.save}`}
              </button>
              {!isNew && (
                <button className="btn btn-danger" disabled={busy} data-testid="trg-drop" onClick={() => void drop()}>
                  <Icon name="delete" /> {t.drop}
                </button>
              )}
            </>
          )}
        </div>
        {error !== null ? (
          <div className="trg-error" data-testid="trg-error">
            <pre>{error}</pre>
            <button className="btn btn-default" onClick={() => setError(null)}>
              ✕
            </button>
          </div>
        ) : (
          success !== null && (
            <div className="trg-success" data-testid="trg-success">
              {success}
              <button className="btn btn-default" onClick={() => setSuccess(null)}>
                ✕
              </button>
            </div>
          )
        )}
        <div className="trg-body" ref={bodyRef}>
          {!shown ? (
            <div className="trg-hint"><Icon name="trigger-editor" /> {t.trgEmptyHint}</div>
          ) : ddlLoading ? (
            <div className="trg-hint">⟳ {t.trgLoadingDdl}</div>
          ) : (
            <CodeEditor
              value={text}
              onChange={(v) => {
                setText(v);
                setSuccess(null);
              }}
              dbType={conn?.db_type}
              schema={{}}
              dark={dark}
              placeholder={t.trgNoDdl}
              height={bodyHeight}
            />
          )}
        </div>
      </div>
    </div>
  );
}
