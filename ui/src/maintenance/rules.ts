// Screen rules of the table maintenance and sample dump dialogs: pure
// functions over the dialogs' data, tested without a page.
import type { MaintenanceOp, MaintenanceRow, SamplePlanEntry } from "../api/maintenance";

export const MAINTENANCE_OPS: readonly MaintenanceOp[] = ["check", "optimize", "repair", "analyze"];

export function isMaintenanceOp(op: string): op is MaintenanceOp {
  return (MAINTENANCE_OPS as readonly string[]).includes(op);
}

// What each operation does, by text key.
export const DESCRIPTION_KEYS = {
  check: "maintDesc_check",
  optimize: "maintDesc_optimize",
  repair: "maintDesc_repair",
  analyze: "maintDesc_analyze",
} as const satisfies Record<MaintenanceOp, string>;

export const statementWord = (op: MaintenanceOp) => `${op.toUpperCase()} TABLE`;

// OPTIMIZE and REPAIR rewrite the table under a lock.
export const locksTable = (op: MaintenanceOp) => op === "optimize" || op === "repair";

export function statusCounts(rows: MaintenanceRow[]): { errors: number; warnings: number } {
  let errors = 0;
  let warnings = 0;
  for (const r of rows) {
    if (r.status === "error") errors++;
    else if (r.status === "warning") warnings++;
  }
  return { errors, warnings };
}

export const percent = (done: number, total: number) => (total > 0 ? Math.round((done / total) * 100) : 0);

// Known codes carry a translated explanation in place of the back end's text.
export function rowMessage(row: MaintenanceRow, tx: (k: string) => string): string {
  if (row.code === "no_check_pg") return tx("maintNoCheckPg");
  if (row.code === "no_repair_mssql") return tx("maintNoRepairMssql");
  return row.message;
}

export function statusClass(status: string): string {
  return ["ok", "error", "warning", "skipped"].includes(status) ? `st-${status}` : "st-other";
}

// A row count: the leading base-10 digits of the text, at least 1.
export function parseRowCount(text: string): number | null {
  const m = /^\s*(\d+)/.exec(text);
  if (!m) return null;
  const n = Number.parseInt(m[1], 10);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

export const utcDate = (now: Date) => now.toISOString().slice(0, 10);

export function sampleFileName(database: string, tables: string[], fromEnd: boolean, n: number, now: Date): string {
  const base = tables.length === 1 ? tables[0] : `${database}_${tables.length}_tables`;
  return `${base}_sample_${fromEnd ? "last" : "first"}${n}_${utcDate(now)}.sql`;
}

export function splitPlan(plan: SamplePlanEntry[]): { selected: SamplePlanEntry[]; added: SamplePlanEntry[] } {
  return { selected: plan.filter((p) => p.selected), added: plan.filter((p) => !p.selected) };
}
