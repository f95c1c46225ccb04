// Screen rules of the backup and restore tab: the proposed dump path, the
// progress of a dump and of a restore, the kept error list and the texts the
// copy buttons write.
import type { RestoreAnswer, StmtResult } from "../api/restore";
import { fill, type Texts } from "../texts";
import { formatNumber as num } from "../texts/format";

export const MAX_ERRORS = 100;

export const utcDate = (now: Date) => now.toISOString().slice(0, 10);

// The downloads folder joined with this platform's separator.
export function defaultBackupPath(dir: string, database: string, now: Date): string {
  const base = dir.endsWith("/") ? dir.slice(0, -1) : dir;
  return `${base}/${database}_backup_${utcDate(now)}.sql`;
}

export function pickDefaultName(path: string, database: string): string {
  const last = path.split(/[\\/]/).pop() ?? "";
  return last || `${database}_backup.sql`;
}

export const ratio = (current: number, total: number) => (total > 0 ? Math.round((current / total) * 100) : 0);

export function dumpProgress(p: { current: number; total: number }, t: Texts) {
  return { percent: ratio(p.current, p.total), label: `${num(p.current)} / ${num(p.total)} ${t.tablesWord}` };
}

export interface StmtError {
  index: number;
  stmt: string;
  error: string;
}

export interface RestoreProgress {
  percent: number;
  label: string;
  failed: number;
  errors: StmtError[];
}

export const NO_PROGRESS: RestoreProgress = { percent: 0, label: "", failed: 0, errors: [] };

export function restoreEvent(s: RestoreProgress, e: StmtResult, t: Texts): RestoreProgress {
  const next = { ...s, percent: ratio(e.index, e.total), label: `${num(e.index)} / ${num(e.total)} ${t.brStatements}` };
  if (e.ok) return next;
  return {
    ...next,
    failed: s.failed + 1,
    errors: s.errors.length < MAX_ERRORS ? [...s.errors, { index: e.index, stmt: e.stmt, error: e.error ?? t.brUnknownError }] : s.errors,
  };
}

export function restoreFinished(s: RestoreProgress, a: RestoreAnswer, t: Texts): { progress: RestoreProgress; message: string } {
  const failed = a.total - a.success;
  const message =
    failed > 0
      ? fill(t.brRestoreErrors, { ok: num(a.success), total: num(a.total), failed: num(failed) })
      : fill(t.brRestoreOk, { ok: num(a.success), total: num(a.total) });
  return { progress: { ...s, percent: 100, label: `${num(a.total)} / ${num(a.total)} ${t.brStatements}`, failed }, message };
}

export const restoreFailed = (text: string, t: Texts) => (text === "cancelled" ? t.brRestoreCancelled : text);

export const backupMessage = (n: number, path: string, t: Texts) => `${fill(t.brBackupOk, { n: num(n) })}\n${path}`;

export type ErrorStmt = { kind: "whole"; text: string } | { kind: "collapsed"; summary: string; full: string };

export function errorStmt(stmt: string, t: Texts, group: (n: number) => string): ErrorStmt {
  if (stmt.length <= 300) return { kind: "whole", text: stmt };
  return { kind: "collapsed", summary: `${stmt.slice(0, 200)}… — ${t.brShowFullStmt} (${group(stmt.length)} ${t.brChars})`, full: stmt };
}

export const copyError = (e: StmtError) => `-- Naredba #${e.index + 1}: ${e.error}\n${e.stmt}`;

export const copyAllErrors = (list: StmtError[]) => list.map(copyError).join("\n\n");

export const shownFirst = (failed: number, t: Texts) => (failed > MAX_ERRORS ? fill(t.brShownFirst, { n: num(MAX_ERRORS), total: num(failed) }) : null);
