// Lists, creates, edits, enables, runs and deletes the scheduled tasks the
// back end keeps and runs on its own timer.
import { useCallback, useEffect, useState } from "react";
import { useDatabases } from "../shell/hooks/useDatabases";
import { ConnectionSelect } from "../shell/hooks/ConnectionSelect";
import { DatabaseSelect } from "../shell/hooks/DatabaseSelect";
import { deleteScheduledTask, listScheduledTasks, runScheduledTask, saveScheduledTask, type ScheduledTask } from "../api/scheduler";
import { useTx } from "../texts";
import { useCounts } from "../texts";
import { listen } from "../ipc";
import { alertDialog, confirmDialog } from "../shell/dialogs";
import { useAppStore } from "../store/appStore";
import type { Connection } from "../store/types";
import { intervalHint, intervalText, lastRunText, newTask, nextRunText, parseInterval, statusIsError, statusShort, taskDetail } from "./rules";
import "./scheduler.css";
import { Icon } from "../shell/Icon";
import { formatDateTime } from "../texts/format";
import { taskStatusText } from "../shell/successText";
import { useLanguage, useTexts } from "../texts";
import { serverErrorText } from "../shell/errorText";
import { useEscapeClose } from "../shell/useEscapeClose";
import "./scheduler.css";

export function TaskSchedulerTab(p: { connectionId: string; database?: string }) {
  const texts = useTexts();
  const lang = useLanguage();
  const tx = useTx();
  const count = useCounts();
  const connections = useAppStore((s) => s.connections);
  const [tasks, setTasks] = useState<ScheduledTask[]>([]);
  const [editing, setEditing] = useState<ScheduledTask | null>(null);
  const [runningId, setRunningId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());

  const reload = useCallback(async () => {
    try {
      setTasks(await listScheduledTasks());
      setNow(Date.now());
    } catch (e) {
      setError(serverErrorText(e));
    }
  }, []);

  // The "next run" counts down between reloads.
  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), 5_000);
    return () => clearInterval(tick);
  }, []);

  useEffect(() => {
    void reload();
    const timer = setInterval(() => void reload(), 30_000);
    let stop: (() => void) | null = null;
    let gone = false;
    void listen("scheduled-tasks-changed", () => void reload()).then((u) => (gone ? u() : (stop = u)));
    return () => {
      gone = true;
      clearInterval(timer);
      stop?.();
    };
  }, [reload]);

  const save = async (task: ScheduledTask): Promise<boolean> => {
    try {
      await saveScheduledTask(task);
      await reload();
      return true;
    } catch (e) {
      setError(serverErrorText(e));
      return false;
    }
  };
  const remove = async (task: ScheduledTask) => {
    if (!(await confirmDialog({ title: tx("dlgDeleteTask"), message: tx("dlgDeleteTaskConfirm"), danger: true }))) return;
    try {
      await deleteScheduledTask(task.id);
      await reload();
    } catch (e) {
      setError(serverErrorText(e));
    }
  };
  const run = async (task: ScheduledTask) => {
    setRunningId(task.id);
    setError(null);
    try {
      const text = await runScheduledTask(task);
      await reload();
      void alertDialog({ title: tx("dlgTaskResult"), message: String(text) });
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setRunningId(null);
    }
  };

  const runTexts = { never: tx("schNever"), waitingFirst: tx("schWaitingFirst"), soon: tx("schSoon"), inWord: tx("schIn") };
  const connName = (id: string) => connections.find((c) => c.id === id)?.name ?? id;

  return (
    <div className="sch-tab" data-testid="task-scheduler">
      <div className="sch-toolbar">
        <button className="btn btn-primary" data-testid="sch-new" onClick={() => setEditing(newTask(crypto.randomUUID(), p.connectionId, p.database ?? ""))}>
          + {tx("schNewTask")}
        </button>
        <button className="btn btn-default" onClick={() => void reload()}>
          ⟳ {tx("refresh")}
        </button>
        <span className="grow" />
        <span className="tool-note" data-testid="sch-count">{count("schTaskCount", tasks.length)}</span>
      </div>
      {error && (
        <div className="sch-error" data-testid="sch-error">
          <span className="grow">{error}</span>
          <button className="tree-btn" onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
      {tasks.length === 0 ? (
        <div className="sch-empty">
          <div className="sch-empty-icon">
            <Icon name="task-scheduler" size={32} />
          </div>
          <div>{tx("schNoTasks")}</div>
          <div className="tool-note">{tx("schNoTasksHint")}</div>
        </div>
      ) : (
        <div className="sch-list">
          {tasks.map((task) => (
            <div key={task.id} className="sch-row" data-testid="sch-task" data-task-id={task.id}>
              <input
                type="checkbox"
                checked={task.enabled}
                title={task.enabled ? tx("schDisable") : tx("schEnable")}
                onChange={() => void save({ ...task, enabled: !task.enabled })}
              />
              <div className="sch-main">
                <div>
                  <b>{task.name || tx("schUnnamed")}</b>{" "}
                  <span className={`sch-badge ${task.action}`}>{task.action === "backup" ? <><Icon name="save" /> {tx("schActionBackup")}</> : <><Icon name="query" /> {tx("schBadgeQuery")}</>}</span>
                  {!task.enabled && <span className="sch-disabled"> {tx("schDisabled")}</span>}
                </div>
                <div className="tool-note">
                  {connName(task.conn_id)}
                  {task.database ? ` / ${task.database}` : ""} · {tx("schEvery")} {intervalText(task.interval_minutes)}
                </div>
                {taskDetail(task) && <div className="sch-sql mono" data-testid="sch-detail">{taskDetail(task)}</div>}
                <div className="tool-note">
                  {tx("schLast")} {lastRunText(task, runTexts, (ms) => formatDateTime(ms))} · {tx("schNext")} {nextRunText(task, now, runTexts)}
                  {task.last_status && " · "}
                  {task.last_status && (
                    <span className={statusIsError(task.last_status) ? "st-error" : "st-ok"} data-testid="sch-status">
                      {statusShort(taskStatusText(texts, lang, task.last_status))}
                    </span>
                  )}
                </div>
              </div>
              <button className="tree-btn" data-testid="sch-edit" title={tx("schEditTip")} aria-label={tx("schEditTip")} onClick={() => setEditing({ ...task })}>
                ✎
              </button>
              <button className="tree-btn" data-testid="sch-run" title={tx("schRunTip")} aria-label={tx("schRunTip")} disabled={runningId === task.id} onClick={() => void run(task)}>
                {runningId === task.id ? "⟳" : "▶"}
              </button>
              <button className="tree-btn st-error" data-testid="sch-delete" title={tx("schDeleteTip")} aria-label={tx("schDeleteTip")} onClick={() => void remove(task)}>
                <Icon name="delete" />
              </button>
            </div>
          ))}
        </div>
      )}
      {editing && (
        <ScheduledTaskEditor
          task={editing}
          connections={connections}
          onCancel={() => setEditing(null)}
          onSave={async (t) => {
            if (await save(t)) setEditing(null);
          }}
        />
      )}
    </div>
  );
}

function ScheduledTaskEditor(p: { task: ScheduledTask; connections: Connection[]; onCancel(): void; onSave(t: ScheduledTask): void }) {
  const tx = useTx();
  const [task, setTask] = useState<ScheduledTask>(p.task);
  const [intervalText, setIntervalText] = useState(String(p.task.interval_minutes));
  const set = (patch: Partial<ScheduledTask>) => setTask((t) => ({ ...t, ...patch }));
  const databases = useDatabases(p.connections.find((c) => c.id === task.conn_id));
  // Escape is Cancel, as in every other dialog.
  useEscapeClose(true, p.onCancel);

  return (
    <div className="modal-backdrop sch-backdrop">
      <div className="modal-box sch-editor" data-testid="sch-editor" style={{ width: "min(480px, 95%)" }}>
        <div className="modal-head">{p.task.name ? `${tx("schEditPrefix")} ${p.task.name}` : tx("schNewTaskTitle")}</div>
        <div className="modal-body">
          <div className="tool-field">
            <label>{tx("nameLabel")}</label>
            <input className="input" data-testid="sch-name" placeholder={tx("schNamePh")} value={task.name} onChange={(e) => set({ name: e.target.value })} />
          </div>
          <div className="tool-field">
            <label>{tx("connectionLabel")}</label>
            <ConnectionSelect
              className="input"
              testid="sch-conn"
              connections={p.connections}
              value={task.conn_id}
              onChange={(conn_id) => set({ conn_id })}
              empty={{ text: tx("selectDash"), always: true }}
            />
          </div>
          <div className="tool-field">
            <label>{tx("databaseField")}</label>
            <DatabaseSelect className="input" testid="sch-db" databases={databases} value={task.database} onChange={(database) => set({ database })} />
          </div>
          <div className="tool-field">
            <label>{tx("schAction")}</label>
            <select className="input" data-testid="sch-action" value={task.action} onChange={(e) => set({ action: e.target.value as ScheduledTask["action"] })}>
              <option value="query">{tx("schActionQuery")}</option>
              <option value="backup">{tx("schActionBackup")}</option>
            </select>
          </div>
          {task.action === "query" ? (
            <div className="tool-field">
              <label>SQL</label>
              <textarea className="input mono sch-sql-input" data-testid="sch-sql" rows={4} value={task.sql ?? ""} onChange={(e) => set({ sql: e.target.value })} />
            </div>
          ) : (
            <div className="tool-field">
              <label>{tx("schOutputPath")}</label>
              <input
                className="input"
                data-testid="sch-output"
                placeholder="/home/user/backups/db_backup.sql"
                value={task.output_path ?? ""}
                onChange={(e) => set({ output_path: e.target.value })}
              />
            </div>
          )}
          <div className="tool-field">
            <label>{tx("schInterval")}</label>
            <div className="tool-row">
              <input
                className="input"
                data-testid="sch-interval"
                type="number"
                min={1}
                value={intervalText}
                onChange={(e) => {
                  setIntervalText(e.target.value);
                  set({ interval_minutes: parseInterval(e.target.value) });
                }}
                onBlur={() => setIntervalText(String(task.interval_minutes))}
              />
              <span>{tx("schMinutes")}</span>
              <span className="tool-note" data-testid="sch-interval-hint">{`(= ${intervalHint(task.interval_minutes)})`}</span>
            </div>
          </div>
          <label>
            <input type="checkbox" checked={task.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> {tx("schEnabled")}
          </label>
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" onClick={p.onCancel}>
            {tx("cancel")}
          </button>
          <button className="btn btn-primary" data-testid="sch-save" onClick={() => p.onSave(task)}>
            {tx("save")}
          </button>
        </div>
      </div>
    </div>
  );
}
