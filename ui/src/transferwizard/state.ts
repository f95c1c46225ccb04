// The transfer wizard's state and the one reducer that changes it: the two
// sides, the objects read from the source and the ones picked, the options,
// the plan and the run's progress and reports.
import type { Plan, Report, Routine } from "../api/transfer";
import { DEFAULT_OPTIONS, defaultDatabase, initialProgress, mergeProgress, withSuggestions, type Mode, type Progress, type WizardOptions } from "./rules";
import { emptySide, type Side } from "./side";

export type SideName = "src" | "dst";
export type ObjectKind = "tables" | "views" | "routines";

export interface TransferState {
  step: number;
  src: Side;
  dst: Side;
  tables: string[];
  views: string[];
  routines: Routine[];
  objectsLoading: boolean;
  picked: Record<ObjectKind, Set<string>>;
  options: WizardOptions;
  mode: Mode;
  plan: Plan | null;
  planLoading: boolean;
  planError: string;
  collationMap: Record<string, string>;
  extraCollations: string[];
  // Bumped by the plan's Refresh: the plan is asked for again.
  planRound: number;
  progress: Record<string, Progress>;
  results: Report[] | null;
  transferring: boolean;
  overallError: string;
  optionsOpen: boolean;
}

export interface TransferStart {
  srcConnId: string;
  srcDatabase: string;
  dstConnId: string;
  dstDatabase: string;
  tables: string[];
}

export function initialTransferState(p: TransferStart): TransferState {
  return {
    step: 1,
    src: emptySide(p.srcConnId, p.srcDatabase),
    dst: emptySide(p.dstConnId, p.dstDatabase),
    tables: [],
    views: [],
    routines: [],
    objectsLoading: false,
    picked: { tables: new Set(p.tables), views: new Set(), routines: new Set() },
    options: DEFAULT_OPTIONS,
    mode: "full",
    plan: null,
    planLoading: false,
    planError: "",
    collationMap: {},
    extraCollations: [],
    planRound: 0,
    progress: {},
    results: null,
    transferring: false,
    overallError: "",
    optionsOpen: false,
  };
}

export type TransferAction =
  | { type: "sideEdited"; side: SideName; change: Partial<Pick<Side, "connId" | "database">> }
  | { type: "sideLoading"; side: SideName }
  | { type: "sideDatabases"; side: SideName; list: string[]; profileDb?: string }
  | { type: "sideVersion"; side: SideName; version: string }
  | { type: "swap" }
  | { type: "objectsLoading" }
  | { type: "objectsListed"; tables: string[]; views: string[]; routines: Routine[]; keep: string[] }
  | { type: "objectsFailed" }
  | { type: "picked"; kind: ObjectKind; names: Set<string> }
  | { type: "next" }
  | { type: "back" }
  | { type: "mode"; mode: Mode }
  | { type: "option"; change: Partial<WizardOptions> }
  | { type: "optionsOpen"; open: boolean }
  | { type: "planRefresh" }
  | { type: "planCleared" }
  | { type: "planLoading" }
  | { type: "planRead"; plan: Plan }
  | { type: "planFailed"; message: string }
  | { type: "collationPicked"; from: string; to: string }
  | { type: "collationsAdded"; names: string[] }
  | { type: "transferStarted" }
  | { type: "transferProgress"; key: string; progress: Progress }
  | { type: "transferDone"; reports: Report[] }
  | { type: "transferFailed"; message: string };

// A move of the source drops the table list read from the old one.
export function transferReducer(s: TransferState, a: TransferAction): TransferState {
  const next = step(s, a);
  return next.src.connId !== s.src.connId || next.src.database !== s.src.database ? { ...next, tables: [] } : next;
}

const editSide = (s: TransferState, side: SideName, change: (x: Side) => Side): TransferState => ({ ...s, [side]: change(s[side]) });

function step(s: TransferState, a: TransferAction): TransferState {
  switch (a.type) {
    case "sideEdited":
      // Another connection's databases are not this one's: its list decides.
      if (a.change.connId !== undefined && a.change.connId !== s[a.side].connId)
        return editSide(s, a.side, (x) => ({ ...x, database: "", databases: [], ...a.change, wanted: x.database || x.wanted }));
      return editSide(s, a.side, (x) => ({ ...x, ...a.change }));
    case "sideLoading":
      return editSide(s, a.side, (x) => ({ ...x, version: "", loading: true }));
    case "sideDatabases":
      return editSide(s, a.side, (x) => ({
        ...x,
        databases: a.list,
        database: x.database || (x.wanted && a.list.includes(x.wanted) ? x.wanted : defaultDatabase(a.list, a.profileDb)),
        wanted: undefined,
      }));
    case "sideVersion":
      return editSide(s, a.side, (x) => ({ ...x, version: a.version || "—", loading: false }));
    case "swap":
      return { ...s, src: s.dst, dst: s.src };
    case "objectsLoading":
      return sidesReady(s) && s.step === 1 ? { ...s, objectsLoading: true, step: 2 } : s;
    case "objectsListed":
      return {
        ...s,
        tables: a.tables,
        views: a.views,
        routines: a.routines,
        picked: { ...s.picked, tables: new Set([...s.picked.tables, ...a.keep]) },
        objectsLoading: false,
      };
    case "objectsFailed":
      return { ...s, objectsLoading: false };
    case "picked":
      return { ...s, picked: { ...s.picked, [a.kind]: a.names } };
    case "next":
      return s.step === 2 && selection(s).any && !s.objectsLoading ? { ...s, step: 3 } : s;
    case "back":
      if (s.step < 2 || (s.step === 4 && s.transferring)) return s;
      return { ...s, step: s.step === 4 ? 3 : s.step - 1 };
    case "mode":
      return { ...s, mode: a.mode };
    case "option":
      return { ...s, options: { ...s.options, ...a.change } };
    case "optionsOpen":
      return { ...s, optionsOpen: a.open };
    case "planRefresh":
      return { ...s, planRound: s.planRound + 1 };
    case "planCleared":
      return { ...s, plan: null };
    case "planLoading":
      return { ...s, planLoading: true, planError: "" };
    case "planRead":
      return { ...s, plan: a.plan, collationMap: withSuggestions(s.collationMap, a.plan.collation_issues), planLoading: false };
    case "planFailed":
      return { ...s, plan: null, planError: a.message, planLoading: false };
    case "collationPicked":
      return { ...s, collationMap: { ...s.collationMap, [a.from]: a.to } };
    case "collationsAdded":
      return { ...s, extraCollations: [...s.extraCollations, ...a.names.filter((n) => !s.extraCollations.includes(n))], step: 3 };
    case "transferStarted": {
      const picked = selection(s);
      return { ...s, progress: initialProgress(picked.tables, picked.views, picked.routines), results: null, overallError: "", transferring: true, step: 4 };
    }
    case "transferProgress":
      return { ...s, progress: { ...s.progress, [a.key]: mergeProgress(s.progress[a.key], a.progress) } };
    case "transferDone":
      return { ...s, results: a.reports, transferring: false };
    case "transferFailed":
      return { ...s, overallError: a.message, results: null, transferring: false };
  }
}

export const sidesReady = (s: TransferState) => !!s.src.connId && !!s.src.database && !!s.dst.connId && !!s.dst.database;

// The picked objects in the source's order. Tables asked for before the
// source was read count as picked.
export function selection(s: TransferState) {
  const tables = s.tables.length > 0 ? s.tables.filter((x) => s.picked.tables.has(x)) : [...s.picked.tables];
  const views = s.views.filter((v) => s.picked.views.has(v));
  const routines = s.routines.filter((r) => s.picked.routines.has(r.name));
  return { tables, views, routines, count: tables.length + views.length + routines.length, any: tables.length + views.length + routines.length > 0 };
}

export type Picked = ReturnType<typeof selection>;
