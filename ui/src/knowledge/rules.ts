// Screen rules of the knowledge tab and the fact-insertion wizard: sizes,
// model names from picked paths, facts from result rows, the mapping a new
// result starts with, merged verification grades and the retry strength.
import type { Fact, VerifyRow } from "../api/knowledge";

export const MAX_WIZARD_FACTS = 1000;

export function formatByteSize(bytes: number): string {
  if (bytes > 1073741824) return (bytes / 1073741824).toFixed(1) + " GB";
  if (bytes > 1048576) return (bytes / 1048576).toFixed(1) + " MB";
  return (bytes / 1024).toFixed(1) + " KB";
}

// The last path component without ".gguf" or ".vindex"; "model" when empty.
export function modelDisplayName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? "";
  return last.replace(/\.(gguf|vindex)$/i, "") || "model";
}

export interface Mapping {
  entity: number;
  relationSource: "column" | "fixed";
  fixedRelation: string;
  relation: number;
  target: number;
}

// The mapping a result of `n` columns starts with; one column keeps `current`.
export function mappingFor(n: number, current: Mapping): Mapping {
  if (n >= 3) return { ...current, entity: 0, relationSource: "column", relation: 1, target: 2 };
  if (n === 2) return { ...current, entity: 0, relationSource: "fixed", target: 1 };
  return current;
}

export function initialMapping(n: number): Mapping {
  return {
    entity: 0,
    relationSource: n >= 3 ? "column" : "fixed",
    fixedRelation: "",
    relation: n >= 3 ? 1 : 0,
    target: n >= 3 ? 2 : n === 2 ? 1 : 0,
  };
}

const cellText = (v: string | null | undefined) => (v ?? "").trim();

// Facts row by row; rows with an empty part are skipped; at most MAX_WIZARD_FACTS.
export function buildFacts(rows: ReadonlyArray<ReadonlyArray<string | null>>, m: Mapping, limit = MAX_WIZARD_FACTS): Fact[] {
  const out: Fact[] = [];
  for (const row of rows) {
    if (out.length >= limit) break;
    const entity = cellText(row[m.entity]);
    const relation = m.relationSource === "fixed" ? m.fixedRelation.trim() : cellText(row[m.relation]);
    const target = cellText(row[m.target]);
    if (entity && relation && target) out.push({ entity, relation, target });
  }
  return out;
}

// New grades replace the first earlier row of the same entity and relation.
export function mergeVerification(old: readonly VerifyRow[] | null, fresh: readonly VerifyRow[]): VerifyRow[] {
  if (!old || old.length === 0) return [...fresh];
  const out = [...old];
  for (const row of fresh) {
    const at = out.findIndex((o) => o.entity === row.entity && o.relation === row.relation);
    if (at >= 0) out[at] = row;
    else out.push(row);
  }
  return out;
}

export const nextAlpha = (alpha: number) => Math.min(0.3, Math.round((alpha + 0.05) * 100) / 100);

export function canRetry(phase: string, mode: string, rows: readonly VerifyRow[] | null, alpha: number): boolean {
  return phase === "done" && mode === "compose" && !!rows && rows.some((r) => r.status !== "ok") && alpha < 0.3 - 1e-9;
}

export function defaultPatchName(now = new Date()): string {
  return "znanje-" + now.toISOString().slice(0, 10);
}
