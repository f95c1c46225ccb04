// Screen rules of the run-SQL-file dialog: the options a connection offers,
// the arguments they become, the live statement list with its cap, the
// counter, the outcome and the texts the copy buttons put on the clipboard.
import type { RestoreAnswer, StmtResult } from "../api/restore";
import type { Connection } from "../store/types";
import { fill, type TextKey, type Texts } from "../texts";
import { formatNumber } from "../texts/format";

export const MAX_LISTED = 2000;

export type OptionKey = "dropIfExists" | "disableFkChecks" | "autocommit" | "continueOnError" | "setMaxPacket" | "stripDefiner";

// Labels are SQL where the option names a statement, else text keys.
export const OPTION_ROWS: Array<{ key: OptionKey; label: string; labelKey?: TextKey; hintKey: TextKey; mysqlOnly?: boolean }> = [
  { key: "dropIfExists", label: "DROP TABLE IF EXISTS", hintKey: "rsDropHint" },
  { key: "disableFkChecks", label: "SET FOREIGN_KEY_CHECKS=0", hintKey: "rsFkHint" },
  { key: "autocommit", label: "", labelKey: "rsTransaction", hintKey: "rsTransactionHint" },
  { key: "continueOnError", label: "", labelKey: "rsContinue", hintKey: "rsContinueHint" },
  { key: "setMaxPacket", label: "SET GLOBAL max_allowed_packet = 256M", hintKey: "rsPacketHint", mysqlOnly: true },
  { key: "stripDefiner", label: "", labelKey: "rsDefiner", hintKey: "rsDefinerHint", mysqlOnly: true },
];

export type RunOptions = Record<OptionKey, boolean>;

export const DEFAULT_OPTIONS: RunOptions = {
  dropIfExists: true,
  disableFkChecks: true,
  autocommit: false,
  continueOnError: false,
  setMaxPacket: false,
  stripDefiner: true,
};

// SQLite restores run in one transaction unless the script holds its own,
// so the box starts ticked there.
export const defaultOptions = (dbType: string): RunOptions => ({ ...DEFAULT_OPTIONS, autocommit: dbType === "sqlite" });

export const isMysqlFamily = (dbType: string) => dbType === "mysql" || dbType === "mariadb";

export const overTunnel = (conn: Connection) => (conn.http_tunnel as { enabled?: boolean } | undefined)?.enabled === true;

// Hidden options keep their defaults and are still sent.
export function shownOptions(dbType: string) {
  return OPTION_ROWS.filter((o) => !o.mysqlOnly || isMysqlFamily(dbType));
}

export function restoreArgs(conn: Connection, database: string, source: { filePath?: string; sql?: string }, o: RunOptions) {
  return {
    conn,
    database,
    ...(source.filePath ? { filePath: source.filePath } : { sql: source.sql ?? "" }),
    dropIfExists: o.dropIfExists,
    // The tunnel cannot hold a transaction open between requests. Left
    // unset unless the user changed the box, so the back end's own default
    // for the engine holds.
    ...(overTunnel(conn) ? { autocommit: false } : o.autocommit !== defaultOptions(conn.db_type).autocommit ? { autocommit: o.autocommit } : {}),
    continueOnError: o.continueOnError,
    disableFkChecks: o.disableFkChecks,
    setMaxPacket: o.setMaxPacket,
    stripDefiner: o.stripDefiner,
  };
}

export function compatNote(dbType: string): TextKey | null {
  if (dbType === "mariadb") return "rsCompatMariadb";
  if (dbType === "mysql") return "rsCompatMysql";
  return null;
}

// "~N naredbi" of a script given as text.
export function countStatements(sql: string): number {
  return sql.split(";").filter((p) => {
    const t = p.trim();
    return t !== "" && !t.startsWith("--");
  }).length;
}

export interface RunState {
  list: StmtResult[];
  reported: number;
  total: number;
}

export const EMPTY_RUN: RunState = { list: [], reported: 0, total: 0 };

export function addResult(s: RunState, r: StmtResult): RunState {
  return {
    total: r.total,
    reported: r.index + 1,
    list: s.list.length >= MAX_LISTED ? s.list : [...s.list, r],
  };
}

export function percent(reported: number, total: number, done: boolean): number {
  if (total > 0) return Math.round((reported / total) * 100);
  return done ? 100 : 0;
}

export const failedCount = (list: StmtResult[]) => list.filter((r) => !r.ok).length;

export interface Outcome {
  ok: boolean;
  message: string;
}

export const successOutcome = (t: Texts, a: RestoreAnswer): Outcome => ({ ok: true, message: fill(t.rsOutcomeDone, { ok: formatNumber(a.success), total: formatNumber(a.total) }) });

export function failureOutcome(t: Texts, text: string): Outcome & { cancelled: boolean } {
  if (text === "cancelled") return { ok: false, cancelled: true, message: t.rsOutcomeStopped };
  return { ok: false, cancelled: false, message: `✗ ${text}` };
}

export function statusText(t: Texts, running: boolean, cancelled: boolean): string {
  if (running) return t.rsStatusRunning;
  return cancelled ? t.rsStatusStopped : t.rsStatusDone;
}

export function barColor(done: boolean, cancelled: boolean, failed: number): string {
  if (cancelled) return "#f59e0b";
  if (done && failed > 0) return "var(--danger)";
  return "var(--accent)";
}

export const counterText = (t: Texts, reported: number, total: number, p: number) =>
  fill(t.rsCounter, { done: formatNumber(reported), total: formatNumber(total), percent: p });

export const outcomeText = (t: Texts, o: Outcome, failed: number) =>
  o.ok && failed > 0 ? `${o.message} ${fill(t.rsSkipped, { n: formatNumber(failed) })}` : o.message;

export type StmtView = { kind: "collapsed"; summary: string; full: string } | { kind: "plain"; text: string };

export function stmtView(t: Texts, r: StmtResult, group: (n: number) => string): StmtView {
  const s = r.stmt ?? "";
  if (!r.ok && s.length > 400)
    return { kind: "collapsed", summary: `${s.slice(0, 200)}… ${fill(t.rsShowWhole, { n: group(s.length) })}`, full: s };
  return { kind: "plain", text: s.length > 400 ? `${s.slice(0, 400)}…` : s };
}

export const copyEntry = (r: StmtResult) => (r.ok ? r.stmt : `-- ${r.error ?? ""}\n${r.stmt}`);

export const copyLog = (list: StmtResult[]) =>
  list.map((r) => (r.ok ? `-- [OK] ${r.stmt}` : `-- [ERR] ${r.error ?? ""}\n${r.stmt}`)).join("\n\n");

export const capLine = (t: Texts) => fill(t.rsCapLine, { n: formatNumber(MAX_LISTED) });
