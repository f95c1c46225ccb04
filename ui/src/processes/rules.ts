// Screen rules of the process list: which sessions count as blocked, how a
// click changes the selection, how a row is coloured.
import type { ProcessInfo } from "../api/processes";

const BLOCKED_STATES = ["metadata lock", "waiting for table", "lock wait"];

// A session that waits on a table or metadata lock.
export function isBlocked(p: Pick<ProcessInfo, "state">): boolean {
  const s = (p.state ?? "").toLowerCase();
  return BLOCKED_STATES.some((w) => s.includes(w));
}

export const blockedIds = (list: ProcessInfo[]): number[] => list.filter(isBlocked).map((p) => p.id);

export function toggleId(selected: ReadonlySet<number>, id: number): Set<number> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

// The header box is ticked only when there is a row and every row is chosen.
export function allSelected(list: ProcessInfo[], selected: ReadonlySet<number>): boolean {
  return list.length > 0 && list.every((p) => selected.has(p.id));
}

// The header box chooses every row, or none when all were chosen.
export function toggleAll(list: ProcessInfo[], selected: ReadonlySet<number>): Set<number> {
  return allSelected(list, selected) ? new Set() : new Set(list.map((p) => p.id));
}

// A selection keeps only the sessions that still exist after a reload.
export function keepExisting(list: ProcessInfo[], selected: ReadonlySet<number>): Set<number> {
  const ids = new Set(list.map((p) => p.id));
  return new Set([...selected].filter((id) => ids.has(id)));
}

export type CommandTone = "muted" | "accent" | "success" | "normal";

export function commandTone(command: string): CommandTone {
  if (command === "Sleep") return "muted";
  if (command === "Query") return "accent";
  if (command === "Connect") return "success";
  return "normal";
}

export const timeIsLong = (seconds: number) => seconds > 30;

// Clicking the Info cell of the open session closes its panel; another
// session's cell with a statement opens that one.
export function toggleInfo(open: number | null, p: ProcessInfo): number | null {
  if (!p.info) return open;
  return open === p.id ? null : p.id;
}
