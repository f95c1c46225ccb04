import { describe, expect, it } from "vitest";
import type { ColumnInfo } from "../api/catalog";
import type { QueryResult } from "../api/query";
import { emptyModel, type BuilderModel } from "./model";
import { builderReducer, initialBuilderState, type BuilderAction, type BuilderState } from "./state";

const cols = (...names: string[]): ColumnInfo[] => names.map((name) => ({ name, col_type: "int", primary_key: name === "id" }));
const ids = () => {
  let n = 0;
  return () => `id${++n}`;
};
const start = (o: Partial<BuilderState> = {}): BuilderState => ({ ...initialBuilderState({ connectionId: "c1", database: "shop" }), ...o });
const run = (s: BuilderState, ...actions: BuilderAction[]) => actions.reduce(builderReducer, s);
const fk = { constraint_name: "fk", table_name: "orders", column_name: "user_id", referenced_table: "users", referenced_column: "id" };

// Two tables joined, with a pick and a clause of each kind on the second.
const twoTables = (): BuilderModel => ({
  ...emptyModel(),
  tables: [
    { id: "u", name: "users", columns: cols("id", "name"), x: 30, y: 30 },
    { id: "o", name: "orders", columns: cols("id", "user_id"), x: 290, y: 30 },
  ],
  joins: [{ id: "j", fromTableId: "o", fromColumn: "user_id", toTableId: "u", toColumn: "id", joinType: "INNER" }],
  selected: [{ tableId: "o", column: "id" }],
  conditions: [{ id: "c", tableId: "o", column: "id", op: "=", value: "1", conjunction: "AND" }],
  orderBy: [{ tableId: "o", column: "id", dir: "ASC" }],
  groupBy: [{ tableId: "o", column: "id" }],
});
const result: QueryResult = { columns: ["id"], column_types: ["int"], rows: [["1"]], rows_total: 1, execution_ms: 2, truncated: false };

describe("the source", () => {
  it.each<[string, string, string[], string]>([
    ["keeps a named database", "shop", ["hr"], "shop"],
    ["takes the first listed when none is named", "", ["hr", "shop"], "hr"],
    ["stays empty on an empty list", "", [], ""],
  ])("a database list %s", (_, database, list, want) => {
    expect(run(start({ database }), { type: "databasesListed", list }).database).toBe(want);
  });

  it.each<[string, BuilderAction, Partial<BuilderState>]>([
    ["another connection", { type: "sourceSwitched", connId: "c2" }, { connId: "c2", database: "", tableList: [] }],
    ["another database", { type: "sourceSwitched", database: "hr" }, { connId: "c1", database: "hr", tableList: ["users"] }],
  ])("%s empties the canvas and drops the last run", (_, action, want) => {
    const s = run(start({ model: twoTables(), tableList: ["users"], result, runError: "x" }), action);
    expect(s).toMatchObject({ ...want, model: emptyModel(), result: null, runError: null });
  });
});

describe("the canvas", () => {
  it("an added table is placed after the others and brings its foreign-key join along", () => {
    const users = { ...emptyModel(), tables: [{ id: "u", name: "users", columns: cols("id"), x: 30, y: 30 }] };
    const s = run(start({ model: users }), { type: "tableAdded", name: "orders", columns: cols("id", "user_id"), keys: [fk], newId: ids() });
    expect(s.model.tables[1]).toMatchObject({ id: "id1", name: "orders", x: 290, y: 30 });
    expect(s.model.joins).toEqual([{ id: "id2", fromTableId: "id1", fromColumn: "user_id", toTableId: "u", toColumn: "id", joinType: "INNER" }]);
  });

  it("a table already on the canvas is not added twice", () => {
    const before = start({ model: twoTables() });
    expect(run(before, { type: "tableAdded", name: "users", columns: cols("id"), keys: [], newId: ids() }).model).toBe(before.model);
  });

  it("a removed table takes its joins, picks and clauses along", () => {
    const m = run(start({ model: twoTables() }), { type: "tableRemoved", id: "o" }).model;
    expect(m).toMatchObject({ joins: [], selected: [], conditions: [], orderBy: [], groupBy: [] });
    expect(m.tables.map((tb) => tb.id)).toEqual(["u"]);
  });

  it("a moved box changes only its own place", () => {
    const m = run(start({ model: twoTables() }), { type: "boxMoved", id: "o", x: 5, y: 7 }).model;
    expect(m.tables.map((tb) => [tb.id, tb.x, tb.y])).toEqual([
      ["u", 30, 30],
      ["o", 5, 7],
    ]);
  });

  it.each<[string, { tableId: string; column: string }, number]>([
    ["onto another table joins", { tableId: "u", column: "name" }, 2],
    ["onto its own table does nothing", { tableId: "o", column: "id" }, 1],
  ])("a link dropped %s, and the link ends", (_, to, joins) => {
    const s = run(
      start({ model: twoTables() }),
      { type: "linkStarted", link: { tableId: "o", column: "user_id", x: 0, y: 0 } },
      { type: "linkMoved", x: 40, y: 50 },
      { type: "linkDropped", to, id: "new" },
    );
    expect(s.link).toBeNull();
    expect(s.model.joins).toHaveLength(joins);
  });

  it("a link follows the pointer; with no link, a drop or move changes nothing", () => {
    expect(run(start(), { type: "linkStarted", link: { tableId: "o", column: "id", x: 0, y: 0 } }, { type: "linkMoved", x: 3, y: 4 }).link).toEqual({ tableId: "o", column: "id", x: 3, y: 4 });
    const idle = start({ model: twoTables() });
    expect(run(idle, { type: "linkMoved", x: 3, y: 4 }, { type: "linkDropped", to: { tableId: "u", column: "id" }, id: "x" }, { type: "linkEnded" })).toBe(idle);
  });

  it("a join's type is picked from its menu, which then closes", () => {
    const s = run(start({ model: twoTables() }), { type: "joinMenu", menu: { joinId: "j", left: 1, top: 2 } }, { type: "joinTyped", id: "j", joinType: "LEFT" });
    expect(s.joinMenu).toBeNull();
    expect(s.model.joins[0].joinType).toBe("LEFT");
    expect(run(s, { type: "joinRemoved", id: "j" }).model.joins).toEqual([]);
  });
});

describe("the clauses", () => {
  it.each<[string, BuilderAction[], Partial<BuilderModel>]>([
    ["a star replaces the table's picks", [{ type: "starToggled", tableId: "o" }], { selected: [{ tableId: "o", column: "*" }] }],
    ["a column pick toggles", [{ type: "columnToggled", tableId: "u", column: "name" }, { type: "columnToggled", tableId: "o", column: "id" }], { selected: [{ tableId: "u", column: "name" }] }],
    ["a condition edit patches it", [{ type: "conditionEdited", id: "c", change: { op: "IN", value: "1,2" } }], { conditions: [{ id: "c", tableId: "o", column: "id", op: "IN", value: "1,2", conjunction: "AND" }] }],
    ["a condition is removed", [{ type: "conditionRemoved", id: "c" }], { conditions: [] }],
    ["an order's direction flips", [{ type: "orderFlipped", index: 0 }], { orderBy: [{ tableId: "o", column: "id", dir: "DESC" }] }],
    ["an order is added ascending", [{ type: "orderAdded", at: { tableId: "u", column: "name" } }], { orderBy: [{ tableId: "o", column: "id", dir: "ASC" }, { tableId: "u", column: "name", dir: "ASC" }] }],
    ["an order is removed by place", [{ type: "orderRemoved", index: 0 }], { orderBy: [] }],
    ["a group is added and removed", [{ type: "groupAdded", at: { tableId: "u", column: "id" } }, { type: "groupRemoved", index: 0 }], { groupBy: [{ tableId: "u", column: "id" }] }],
    ["DISTINCT is set", [{ type: "distinct", on: true }], { distinct: true }],
  ])("%s", (_, actions, want) => {
    expect(run(start({ model: twoTables() }), ...actions).model).toMatchObject(want);
  });

  it.each<[string, number | null, number | null]>([
    ["25", 100, 25],
    ["  7 ", 100, 7],
    ["", 100, null],
    ["0", 100, 100],
    ["2.5", 100, 100],
    ["-3", null, null],
    ["abc", 50, 50],
  ])("LIMIT typed as %j over %j is %j", (text, last, want) => {
    expect(run(start({ model: { ...emptyModel(), limit: last } }), { type: "limitTyped", text }).model.limit).toBe(want);
  });

  it("the panel keeps between 100 and 500 pixels", () => {
    expect([40, 260, 900].map((height) => run(start(), { type: "panelResized", height }).panelHeight)).toEqual([100, 260, 500]);
  });
});

describe("running and saving", () => {
  it("a run drops the last answer, then holds its own or its failure", () => {
    const started = run(start({ result, runError: "old" }), { type: "runStarted" });
    expect(started).toMatchObject({ running: true, result: null, runError: null });
    expect(run(started, { type: "runDone", result })).toMatchObject({ running: false, result, runError: null });
    expect(run(started, { type: "runFailed", message: "no" })).toMatchObject({ running: false, result: null, runError: "no" });
  });

  it("a save remembers the name for the next one and says so", () => {
    const band = { kind: "ok" as const, text: "Saved: q" };
    expect(run(start(), { type: "saved", id: "q1", name: "q", band })).toMatchObject({ saved: { id: "q1", name: "q" }, band });
  });
});
