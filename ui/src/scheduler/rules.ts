// Screen rules of the task scheduler tab and its editor.
import type { ScheduledTask } from "../api/scheduler";
import { formatNumber } from "../texts/format";

export function newTask(id: string, connId: string, database: string): ScheduledTask {
  return { id, name: "", conn_id: connId, database, action: "query", sql: "SELECT 1", interval_minutes: 60, enabled: true };
}

// What the task's card says it does: a query task's statement, a backup
// task's file (a backup runs no statement, whatever its record holds).
export const taskDetail = (task: ScheduledTask): string => (task.action === "backup" ? (task.output_path ?? "") : (task.sql ?? ""));

// List form: "45min", "1.5h", "2h" (the shortest decimal form of the hours).
export function intervalText(minutes: number): string {
  return minutes < 60 ? `${minutes}min` : `${String(minutes / 60)}h`;
}

// Editor hint: hours always with one decimal, "2.0h".
export function intervalHint(minutes: number): string {
  return minutes < 60 ? `${minutes}min` : `${(minutes / 60).toFixed(1)}h`;
}

// An entry that is not an integer becomes 60; the field's minimum is 1.
export function parseInterval(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && /^\s*-?\d/.test(text) ? Math.max(1, n) : 60;
}

export interface RunTexts {
  never: string;
  waitingFirst: string;
  soon: string;
  inWord: string;
}

export function lastRunText(task: ScheduledTask, t: RunTexts, format: (ms: number) => string): string {
  return task.last_run_at === undefined || task.last_run_at === null ? t.never : format(task.last_run_at);
}

export function nextRunText(task: ScheduledTask, now: number, t: RunTexts): string {
  if (!task.enabled) return "—";
  if (task.last_run_at === undefined || task.last_run_at === null) return t.waitingFirst;
  const r = task.last_run_at + task.interval_minutes * 60_000 - now;
  if (r <= 0) return t.soon;
  // Under a minute the seconds count: "in 1m" nine seconds before the run misleads.
  if (r < 60_000) return `${t.inWord} ${formatNumber(Math.ceil(r / 1000))}s`;
  const m = Math.ceil(r / 60_000);
  if (m < 60) return `${t.inWord} ${formatNumber(m)}m`;
  const rest = m % 60;
  return `${t.inWord} ${formatNumber(Math.floor(m / 60))}h${rest ? ` ${rest}m` : ""}`;
}

export const statusShort = (status: string | undefined) => (status ?? "").slice(0, 60);

export const statusIsError = (status: string | undefined) => (status ?? "").startsWith("ERR");
