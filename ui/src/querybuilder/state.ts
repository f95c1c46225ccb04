// The query builder's state and the one reducer that changes it: the source
// it reads, the model on the canvas and in the panels, a link being drawn,
// and what the last run, read or save answered.
import type { ColumnInfo, ForeignKeyInfo } from "../api/catalog";
import type { QueryResult } from "../api/query";
import { foreignKeyJoins } from "./fkJoins";
import { addJoin, boxPlace, removeTable, toggleColumn, toggleStar } from "./load";
import { emptyModel, type BuilderModel, type Condition, type JoinType } from "./model";

// The builder shows one page of a run's rows.
export const MAX_SHOWN_ROWS = 500;

export type Band = { kind: "ok" | "warn" | "err"; text: string } | null;
export type PanelTab = "select" | "where" | "order";
export interface Link {
  tableId: string;
  column: string;
  x: number;
  y: number;
}
export interface JoinMenu {
  joinId: string;
  left: number;
  top: number;
}
export interface ColumnAt {
  tableId: string;
  column: string;
}

export interface BuilderState {
  connId: string;
  database: string;
  tableList: string[];
  model: BuilderModel;
  link: Link | null;
  joinMenu: JoinMenu | null;
  panelTab: PanelTab;
  panelHeight: number;
  band: Band;
  result: QueryResult | null;
  runError: string | null;
  running: boolean;
  saved: { id?: string; name?: string };
}

export interface BuilderStart {
  connectionId: string;
  database?: string;
  savedQueryId?: string;
  savedQueryName?: string;
}

export const initialBuilderState = (p: BuilderStart): BuilderState => ({
  connId: p.connectionId,
  database: p.database ?? "",
  tableList: [],
  model: emptyModel(),
  link: null,
  joinMenu: null,
  panelTab: "select",
  panelHeight: 200,
  band: null,
  result: null,
  runError: null,
  running: false,
  saved: { id: p.savedQueryId, name: p.savedQueryName },
});

export type BuilderAction =
  | { type: "databasesListed"; list: string[] }
  | { type: "tablesListed"; list: string[] }
  | { type: "sourceSwitched"; connId?: string; database?: string }
  | { type: "sqlRead"; model: BuilderModel; band: Band }
  | { type: "band"; band: Band }
  | { type: "tableAdded"; name: string; columns: ColumnInfo[]; keys: readonly ForeignKeyInfo[]; newId: () => string }
  | { type: "tableRemoved"; id: string }
  | { type: "boxMoved"; id: string; x: number; y: number }
  | { type: "linkStarted"; link: Link }
  | { type: "linkMoved"; x: number; y: number }
  | { type: "linkDropped"; to: ColumnAt; id: string }
  | { type: "linkEnded" }
  | { type: "joinMenu"; menu: JoinMenu | null }
  | { type: "joinTyped"; id: string; joinType: JoinType }
  | { type: "joinRemoved"; id: string }
  | { type: "starToggled"; tableId: string }
  | { type: "columnToggled"; tableId: string; column: string }
  | { type: "distinct"; on: boolean }
  | { type: "conditionAdded"; condition: Condition }
  | { type: "conditionEdited"; id: string; change: Partial<Condition> }
  | { type: "conditionRemoved"; id: string }
  | { type: "orderAdded"; at: ColumnAt }
  | { type: "orderFlipped"; index: number }
  | { type: "orderRemoved"; index: number }
  | { type: "groupAdded"; at: ColumnAt }
  | { type: "groupRemoved"; index: number }
  | { type: "limitTyped"; text: string }
  | { type: "limitCleared" }
  | { type: "panelTab"; tab: PanelTab }
  | { type: "panelResized"; height: number }
  | { type: "runStarted" }
  | { type: "runDone"; result: QueryResult }
  | { type: "runFailed"; message: string }
  | { type: "saved"; id: string; name: string; band: Band };

const withModel = (s: BuilderState, change: (m: BuilderModel) => BuilderModel): BuilderState => ({ ...s, model: change(s.model) });

export function builderReducer(s: BuilderState, a: BuilderAction): BuilderState {
  switch (a.type) {
    case "databasesListed":
      // A database already named is kept even when the list lacks it.
      return { ...s, database: s.database || a.list[0] || "" };
    case "tablesListed":
      return { ...s, tableList: a.list };
    case "sourceSwitched": {
      const cleared = { ...s, model: emptyModel(), result: null, runError: null };
      if (a.connId !== undefined) return { ...cleared, tableList: [], database: "", connId: a.connId };
      if (a.database !== undefined) return { ...cleared, database: a.database };
      return cleared;
    }
    case "sqlRead":
      return { ...s, model: a.model, band: a.band };
    case "band":
      return { ...s, band: a.band };
    case "tableAdded":
      return withModel(s, (m) => {
        if (m.tables.some((tb) => tb.name === a.name)) return m;
        const added = { id: a.newId(), name: a.name, columns: a.columns, ...boxPlace(m.tables.length) };
        return { ...m, tables: [...m.tables, added], joins: [...m.joins, ...foreignKeyJoins(m, added, a.keys, a.newId)] };
      });
    case "tableRemoved":
      return withModel(s, (m) => removeTable(m, a.id));
    case "boxMoved":
      return withModel(s, (m) => ({ ...m, tables: m.tables.map((tb) => (tb.id === a.id ? { ...tb, x: a.x, y: a.y } : tb)) }));
    case "linkStarted":
      return { ...s, link: a.link };
    case "linkMoved":
      return s.link ? { ...s, link: { ...s.link, x: a.x, y: a.y } } : s;
    case "linkDropped":
      return s.link ? { ...withModel(s, (m) => addJoin(m, s.link!, a.to, a.id)), link: null } : s;
    case "linkEnded":
      return s.link ? { ...s, link: null } : s;
    case "joinMenu":
      return { ...s, joinMenu: a.menu };
    case "joinTyped":
      return { ...withModel(s, (m) => ({ ...m, joins: m.joins.map((x) => (x.id === a.id ? { ...x, joinType: a.joinType } : x)) })), joinMenu: null };
    case "joinRemoved":
      return withModel(s, (m) => ({ ...m, joins: m.joins.filter((x) => x.id !== a.id) }));
    case "starToggled":
      return withModel(s, (m) => toggleStar(m, a.tableId));
    case "columnToggled":
      return withModel(s, (m) => toggleColumn(m, a.tableId, a.column));
    case "distinct":
      return withModel(s, (m) => ({ ...m, distinct: a.on }));
    case "conditionAdded":
      return withModel(s, (m) => ({ ...m, conditions: [...m.conditions, a.condition] }));
    case "conditionEdited":
      return withModel(s, (m) => ({ ...m, conditions: m.conditions.map((c) => (c.id === a.id ? { ...c, ...a.change } : c)) }));
    case "conditionRemoved":
      return withModel(s, (m) => ({ ...m, conditions: m.conditions.filter((c) => c.id !== a.id) }));
    case "orderAdded":
      return withModel(s, (m) => ({ ...m, orderBy: [...m.orderBy, { ...a.at, dir: "ASC" }] }));
    case "orderFlipped":
      return withModel(s, (m) => ({ ...m, orderBy: m.orderBy.map((x, k) => (k === a.index ? { ...x, dir: x.dir === "ASC" ? "DESC" : "ASC" } : x)) }));
    case "orderRemoved":
      return withModel(s, (m) => ({ ...m, orderBy: m.orderBy.filter((_, k) => k !== a.index) }));
    case "groupAdded":
      return withModel(s, (m) => ({ ...m, groupBy: [...m.groupBy, a.at] }));
    case "groupRemoved":
      return withModel(s, (m) => ({ ...m, groupBy: m.groupBy.filter((_, k) => k !== a.index) }));
    case "limitTyped":
      return withModel(s, (m) => ({ ...m, limit: limitOf(a.text, m.limit) }));
    case "limitCleared":
      return withModel(s, (m) => ({ ...m, limit: null }));
    case "panelTab":
      return { ...s, panelTab: a.tab };
    case "panelResized":
      return { ...s, panelHeight: Math.min(500, Math.max(100, a.height)) };
    case "runStarted":
      return { ...s, running: true, runError: null, result: null };
    case "runDone":
      return { ...s, running: false, result: a.result };
    case "runFailed":
      return { ...s, running: false, runError: a.message };
    case "saved":
      return { ...s, saved: { id: a.id, name: a.name }, band: a.band };
  }
}

// An empty field means no limit; anything but a whole number from 1 up keeps the last one.
function limitOf(text: string, last: number | null): number | null {
  const v = text.trim();
  if (v === "") return null;
  const n = Number(v);
  return Number.isInteger(n) && n >= 1 ? n : last;
}
