// The data transfer wizard's decisions: default databases, the options the
// back-end gets for a mode, progress keys and phase texts, the plan panel's
// rows, collation names from errors, and the results' summaries.
import type { CollationIssue, Plan, Report, Routine, TablePlan, TransferOptions } from "../api/transfer";
import { fill } from "../texts/fill";

export type Mode = "full" | "structure" | "data" | "indexes";

export interface WizardOptions {
  createTable: boolean;
  includeIndexes: boolean;
  includeDefaults: boolean;
  includeForeignKeys: boolean;
  includeEngine: boolean;
  includeCharset: boolean;
  includeAutoIncrement: boolean;
  includeTriggers: boolean;
  dropTargetObjectsBeforeCreate: boolean;
  createRecords: boolean;
  useTransaction: boolean;
  useExtendedInsert: boolean;
  continueOnError: boolean;
  createTargetDbIfNotExists: boolean;
  adjustDefiner: boolean;
  batchSize: number;
}

export const DEFAULT_OPTIONS: WizardOptions = {
  createTable: true,
  includeIndexes: true,
  includeDefaults: true,
  includeForeignKeys: true,
  includeEngine: true,
  includeCharset: true,
  includeAutoIncrement: true,
  includeTriggers: true,
  // Dropping the target's objects loses their rows: the user opts in.
  dropTargetObjectsBeforeCreate: false,
  createRecords: true,
  useTransaction: true,
  useExtendedInsert: true,
  continueOnError: false,
  createTargetDbIfNotExists: true,
  adjustDefiner: true,
  batchSize: 500,
};

export const ENGINES: Record<string, { name: string }> = {
  mysql: { name: "MySQL" },
  mariadb: { name: "MariaDB" },
  postgres: { name: "PostgreSQL" },
  sqlite: { name: "SQLite" },
  mssql: { name: "SQL Server" },
};

const SYSTEM_DBS = new Set(["information_schema", "performance_schema", "mysql", "sys"]);

export function defaultDatabase(list: string[], profileDb: string | undefined): string {
  if (profileDb && list.includes(profileDb)) return profileDb;
  return list.find((d) => !SYSTEM_DBS.has(d.toLowerCase())) ?? list[0] ?? "";
}

export interface Switches {
  create_table: boolean;
  create_records: boolean;
  include_indexes: boolean;
}

export function effectiveSwitches(mode: Mode, o: WizardOptions): Switches {
  switch (mode) {
    case "structure":
      return { create_table: true, create_records: false, include_indexes: o.includeIndexes };
    case "data":
      return { create_table: false, create_records: true, include_indexes: false };
    case "indexes":
      return { create_table: false, create_records: false, include_indexes: true };
    default:
      return { create_table: o.createTable, create_records: o.createRecords, include_indexes: o.includeIndexes };
  }
}

// The `TransferOptions` record the back-end reads (snake_case keys).
export function transferOptions(o: WizardOptions, mode: Mode, collationMap: Record<string, string>): TransferOptions {
  const e = effectiveSwitches(mode, o);
  return {
    create_table: e.create_table,
    create_records: e.create_records,
    include_indexes: e.include_indexes,
    drop_if_exists: o.dropTargetObjectsBeforeCreate,
    truncate_before: false,
    continue_on_error: o.continueOnError,
    batch_size: o.batchSize,
    include_auto_increment: o.includeAutoIncrement,
    restore_auto_increment: false,
    include_defaults: o.includeDefaults,
    include_triggers: o.includeTriggers,
    adjust_definer: o.adjustDefiner,
    include_foreign_keys: o.includeForeignKeys && e.create_table,
    include_engine: o.includeEngine && e.create_table,
    include_charset: o.includeCharset && e.create_table,
    use_transaction: o.useTransaction && e.create_records,
    use_extended_insert: o.useExtendedInsert,
    create_target_db_if_not_exists: o.createTargetDbIfNotExists,
    collation_map: collationMap,
  };
}

export function batchSizeOf(text: string): number {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || String(n) !== text.trim()) return 500;
  return Math.min(5000, Math.max(1, n));
}

export const routineKey = (r: Routine) => `${r.name} (${r.kind.toLowerCase()})`;

export interface Progress {
  status: string;
  rows_done: number;
  rows_total: number;
  code: string;
  message: string;
}

export const WAITING: Progress = { status: "waiting", rows_done: 0, rows_total: 0, code: "", message: "" };

export function initialProgress(tables: string[], views: string[], routines: Routine[]): Record<string, Progress> {
  const out: Record<string, Progress> = {};
  for (const k of [...tables, ...views, ...routines.map(routineKey)]) out[k] = { ...WAITING };
  return out;
}

export const STATUS_MARKS: Record<string, { mark: string; tone: string }> = {
  waiting: { mark: "○", tone: "muted" },
  schema: { mark: "◎", tone: "accent" },
  copying: { mark: "●", tone: "copying" },
  done: { mark: "✓", tone: "success" },
  error: { mark: "✗", tone: "danger" },
};

export const statusMark = (status: string) => STATUS_MARKS[status] ?? STATUS_MARKS.waiting;

const PHASE_KEYS: Record<string, string> = {
  creatingTable: "dtPhCreatingTable",
  creatingIndexes: "dtPhCreatingIndexes",
  addingDefaults: "dtPhAddingDefaults",
  structureOnly: "dtPhStructureOnly",
  loadingData: "dtPhLoadingData",
  restoringAutoInc: "dtPhRestoringAutoInc",
  fetchingViewDdl: "dtPhFetchingViewDdl",
  creatingView: "dtPhCreatingView",
  viewCreated: "dtPhViewCreated",
  creatingTrigger: "dtPhCreatingTrigger",
  fetchingRoutineDdl: "dtPhFetchingRoutineDdl",
  creatingRoutine: "dtPhCreatingRoutine",
  routineCreated: "dtPhRoutineCreated",
  indexesOnly: "dtPhIndexesOnly",
  creatingForeignKey: "dtPhCreatingForeignKey",
};

export function phaseText(p: Progress, tx: (key: string) => string, num: (n: number) => string): string {
  if (p.code === "error") return p.message;
  if (p.code === "") return tx("waiting");
  if (p.code === "copying") return `${num(p.rows_done)}/${num(p.rows_total)} ${tx("rowsWord")}`;
  if (p.code === "rowsTransferred") return fill(tx("dtPhRowsTransferred"), { n: num(p.rows_done) });
  const key = PHASE_KEYS[p.code];
  return key ? fill(tx(key), { detail: p.message }) : "";
}

export const showsBar = (p: Progress) => (p.status === "copying" || p.status === "done") && p.rows_total > 0;

export interface SummaryRow {
  key: string;
  on: boolean;
  warn: boolean;
  detail: string | null;
}

const sum = (plan: Plan, f: (t: TablePlan) => number) => plan.tables.reduce((s, t) => s + f(t), 0);

// The rows of "what is transferred"; `detail` is the text in parentheses.
export function planSummaryRows(plan: Plan | null, o: WizardOptions, mode: Mode, tx: (k: string) => string, num: (n: number) => string): SummaryRow[] {
  const e = effectiveSwitches(mode, o);
  const I = plan ? sum(plan, (t) => t.index_ddl.length) : 0;
  const D = plan ? sum(plan, (t) => t.default_ddl.length) : 0;
  const T = plan ? sum(plan, (t) => t.triggers.length) : 0;
  const F = plan ? sum(plan, (t) => t.fk_ddl.length) : 0;
  const S = plan ? sum(plan, (t) => t.fk_skipped.length) : 0;
  const R = plan ? sum(plan, (t) => t.rows) : 0;
  const X = plan !== null && !plan.same_engine;
  const fkShown = o.includeForeignKeys && e.create_table;
  return [
    { key: "dtPlanStructure", on: e.create_table, warn: false, detail: null },
    { key: "dtPlanData", on: e.create_records, warn: false, detail: plan && e.create_records ? fill(tx("dtRowsApprox"), { n: num(R) }) : null },
    {
      key: "dtPlanIndexes",
      on: e.include_indexes && I > 0,
      warn: e.include_indexes && plan !== null && I === 0,
      detail: plan && e.include_indexes ? (I > 0 ? String(I) : tx("dtNoIndexes")) : null,
    },
    { key: "dtPlanFk", on: fkShown && F > 0, warn: fkShown && S > 0, detail: plan && fkShown ? (F > 0 ? String(F) : tx("dtNoFk")) : null },
    { key: "dtPlanDefaults", on: o.includeDefaults && e.create_table, warn: false, detail: X ? String(D) : null },
    { key: "dtPlanTriggers", on: o.includeTriggers && !X && T > 0, warn: false, detail: plan && T > 0 ? String(T) : null },
  ];
}

export function collationUsedBy(tables: string[]): string {
  const head = tables.slice(0, 5).join(", ");
  return tables.length > 5 ? `${head} +${tables.length - 5}` : head;
}

// Map entries for the issues that have a suggestion and no choice yet.
export function withSuggestions(map: Record<string, string>, issues: CollationIssue[]): Record<string, string> {
  const out = { ...map };
  for (const i of issues) if (i.suggested && !(i.collation in out)) out[i.collation] = i.suggested;
  return out;
}

export function unknownCollations(texts: (string | null | undefined)[]): string[] {
  const out: string[] = [];
  const re = /Unknown collation:?\s*'([^']+)'/gi;
  for (const t of texts) {
    if (!t) continue;
    for (const m of t.matchAll(re)) if (!out.includes(m[1])) out.push(m[1]);
  }
  return out;
}

export function resultsTint(reports: Report[]): string {
  if (reports.some((r) => r.error)) return "rgba(239,68,68,0.06)";
  if (reports.some((r) => r.warnings.length > 0)) return "rgba(234,179,8,0.06)";
  return "rgba(34,197,94,0.06)";
}

export interface CountSummary {
  state: "complete" | "none" | "partial";
  created: number;
  found: number;
  short: { table: string; created: number; found: number }[];
  readFailed: string[];
}

// Index or foreign-key totals; null when there is nothing to report.
export function countSummary(reports: Report[], kind: "indexes" | "fks"): CountSummary | null {
  const found = (r: Report) => (kind === "indexes" ? r.indexes_found : r.foreign_keys_found);
  const created = (r: Report) => (kind === "indexes" ? r.indexes_created : r.foreign_keys_created);
  const failed = (r: Report) => kind === "indexes" && r.index_read_failed;
  if (!reports.some((r) => found(r) > 0 || failed(r))) return null;
  const counted = reports.filter((r) => found(r) > 0);
  const f = counted.reduce((s, r) => s + found(r), 0);
  const c = counted.reduce((s, r) => s + created(r), 0);
  const readFailed = reports.filter(failed).map((r) => r.table);
  const complete = c === f && readFailed.length === 0;
  return {
    state: complete ? "complete" : c === 0 ? "none" : "partial",
    created: c,
    found: f,
    short: complete ? [] : counted.filter((r) => created(r) < found(r)).map((r) => ({ table: r.table, created: created(r), found: found(r) })),
    readFailed: complete ? [] : readFailed,
  };
}

export function zeroDateText(z: Report["zero_dates"][number], tx: (k: string) => string, num: (n: number) => string): string {
  const parts: string[] = [];
  if (z.to_floor > 0) parts.push(`${num(z.to_floor)} → ${z.floor}`);
  if (z.to_null > 0) parts.push(`${num(z.to_null)} → NULL`);
  if (z.clamped > 0) parts.push(fill(tx("dtZeroDatesClamped"), { n: num(z.clamped) }));
  return parts.join("; ");
}

export const KNOWN_NOTES: Record<string, string> = {
  triggersCrossEngine: "dtNoteTriggersCross",
  prefixIndexDropped: "dtNotePrefixDropped",
  fulltextIndexDropped: "dtNoteFulltextDropped",
  sqliteNoFk: "dtNoteSqliteNoFk",
  engineNotMysql: "dtNoteEngineNotMysql",
  collationCrossFamily: "dtNoteCollationCross",
  typesDowngraded: "dtNoteTypesDowngraded",
  hierarchyFlattened: "dtNoteHierarchyFlattened",
  childRowsIncluded: "dtNoteChildRowsIncluded",
  indexReadFailed: "dtNoteIndexReadFailed",
  checkDropped: "dtNoteCheckDropped",
  checkReadFailed: "dtNoteCheckReadFailed",
  typeWidened: "dtNoteTypeWidened",
  historyNotCopied: "dtNoteHistoryNotCopied",
  typeChanged: "dtNoteTypeChanged",
  counterDropped: "dtNoteCounterDropped",
  counterIndexAdded: "dtNoteCounterIndexAdded",
  counterChanged: "dtNoteCounterChanged",
  hierarchyReadFailed: "dtNoteHierarchyReadFailed",
  historyReadFailed: "dtNoteHistoryReadFailed",
  keyTooLong: "dtNoteKeyTooLong",
  keyPrefixed: "dtNoteKeyPrefixed",
  indexMayBeRefused: "dtNoteIndexMayBeRefused",
  counterRangeReadFailed: "dtNoteCounterRangeReadFailed",
  counterFromLargestKey: "dtNoteCounterFromLargestKey",
  flagValuesReadFailed: "dtNoteFlagValuesReadFailed",
  indexWidthReadFailed: "dtNoteIndexWidthReadFailed",
  defaultDropped: "dtNoteDefaultDropped",
};

// A note or warning of the back end in the user's words: "code" or "code:
// detail" with a known code reads as its text and the detail after a dash;
// anything else (the back end's own sentences) stays as it came.
export function noteText(note: string, tx: (k: string) => string): string {
  const cut = note.indexOf(": ");
  const code = cut < 0 ? note : note.slice(0, cut);
  const key = KNOWN_NOTES[code];
  if (!key) return note;
  return cut < 0 ? tx(key) : `${tx(key)} — ${note.slice(cut + 2)}`;
}

// Views and routines reach another engine as their source text, which that
// engine may refuse: step 3 says so before anything runs.
// MySQL and MariaDB read each other's definitions as they are.
const definitionFamily = (engine: string) => (engine === "mariadb" ? "mysql" : engine);
export const objectsCopiedAsText = (srcEngine: string | undefined, dstEngine: string | undefined, picked: { views: string[]; routines: unknown[] }) =>
  !!srcEngine && !!dstEngine && definitionFamily(srcEngine) !== definitionFamily(dstEngine) && picked.views.length + picked.routines.length > 0;

export const skipReason = (reason: string, tx: (k: string) => string) =>
  reason === "primaryKey" ? tx("dtSkipPrimary") : reason === "expression" ? tx("dtSkipExpression") : reason;

export const planHasSql = (t: TablePlan) =>
  t.index_ddl.length + t.default_ddl.length + t.fk_ddl.length + t.skipped_indexes.length + t.fk_skipped.length > 0;

export const willCreateDb = (list: string[], name: string) => list.length > 0 && name.trim() !== "" && !list.includes(name);

// An event replaces its object's entry. An "info" event (a side step such as
// a trigger or a foreign key after the rows) updates the phase text only, so
// a finished table does not fall back to looking as if it were waiting.
export function mergeProgress(current: Progress | undefined, ev: Progress): Progress {
  const next = { status: ev.status, rows_done: ev.rows_done, rows_total: ev.rows_total, code: ev.code ?? "", message: ev.message ?? "" };
  if (ev.status !== "info" || !current) return next;
  return { ...current, code: next.code, message: next.message };
}

// Whether source and target are one database, so that Start stays off: a
// copy onto its own source drops each table before reading it. The back
// end refuses it too (and also resolves SQLite links). Compared by where a
// profile reaches, never by its name or account.
export interface Endpoint {
  db_type: string;
  host: string;
  port: number;
  [field: string]: unknown;
}

const family = (t: string) => (t === "mysql" || t === "mariadb" ? "mysql" : t);
const DEFAULT_PORTS: Record<string, number> = { mysql: 3306, postgres: 5432, mssql: 1433 };
const LOOPBACK = new Set(["", "localhost", "127.0.0.1", "::1", "[::1]"]);

function hostKey(host: unknown): string {
  const h = String(host ?? "").trim().toLowerCase();
  return LOOPBACK.has(h) ? "loopback" : h;
}

// The file path with "sqlite:" forms, repeated slashes and "." and ".."
// parts taken out.
export function sqliteFileKey(target: string): string {
  let t = target.trim();
  const prefix = ["sqlite://", "sqlite:"].find((p) => t.startsWith(p));
  if (prefix) t = t.slice(prefix.length).split("?")[0];
  const absolute = t.startsWith("/");
  const parts: string[] = [];
  for (const part of t.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === ".." && parts.length > 0 && parts[parts.length - 1] !== "..") parts.pop();
    else parts.push(part);
  }
  return (absolute ? "/" : "") + parts.join("/");
}

function routeKey(c: Endpoint): string {
  const tunnel = c.http_tunnel as { enabled?: boolean; url?: string } | undefined;
  if (family(c.db_type) === "mysql" && tunnel?.enabled) return `http ${String(tunnel.url ?? "").trim()}`;
  const port = c.port || DEFAULT_PORTS[family(c.db_type)] || 0;
  const key = `${hostKey(c.host)}:${port}`;
  const ssh = c.ssh as { enabled?: boolean; host?: string; port?: number } | undefined;
  return ssh?.enabled ? `ssh ${hostKey(ssh.host)}:${ssh.port ?? 22} -> ${key}` : key;
}

export function sameDatabase(a: Endpoint | undefined, aDb: string, b: Endpoint | undefined, bDb: string): boolean {
  if (!a || !b || family(a.db_type) !== family(b.db_type)) return false;
  if (a.db_type === "sqlite") return sqliteFileKey(a.host) === sqliteFileKey(b.host);
  return aDb === bDb && routeKey(a) === routeKey(b);
}
