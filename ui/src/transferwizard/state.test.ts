import { describe, expect, it } from "vitest";
import type { Plan } from "../api/transfer";
import { emptySide } from "./side";
import { initialTransferState, selection, sidesReady, transferReducer, type TransferAction, type TransferState } from "./state";

const start = (o: Partial<TransferState> = {}): TransferState => ({
  ...initialTransferState({ srcConnId: "a", srcDatabase: "shop", dstConnId: "b", dstDatabase: "copy", tables: [] }),
  ...o,
});
const run = (s: TransferState, ...actions: TransferAction[]) => actions.reduce(transferReducer, s);
const plan = (issues: Plan["collation_issues"] = []): Plan => ({ same_engine: true, src_engine: "mariadb", dst_engine: "mariadb", tables: [], collation_issues: issues });
const read = { tables: ["orders", "items"], views: ["v"], routines: [{ name: "f", kind: "FUNCTION" }] };

describe("the two sides", () => {
  it.each<[string, TransferAction, boolean]>([
    ["another source connection", { type: "sideEdited", side: "src", change: { connId: "c" } }, true],
    ["another source database", { type: "sideEdited", side: "src", change: { database: "hr" } }, true],
    ["a swap of the sides", { type: "swap" }, true],
    ["a source list that fills an empty database", { type: "sideDatabases", side: "src", list: ["x"] }, false],
    ["another target database", { type: "sideEdited", side: "dst", change: { database: "hr" } }, false],
    ["the same source database again", { type: "sideEdited", side: "src", change: { database: "shop" } }, false],
    ["the source's server version", { type: "sideVersion", side: "src", version: "10.11" }, false],
  ])("%s, dropping the source's table list: %s", (_, action, dropped) => {
    expect(run(start({ tables: ["orders"] }), action).tables).toEqual(dropped ? [] : ["orders"]);
  });

  it("an empty source database is filled from its list and so drops the table list", () => {
    const s = run(start({ src: emptySide("a", ""), tables: ["orders"] }), { type: "sideDatabases", side: "src", list: ["mysql", "shop"] });
    expect(s.src).toMatchObject({ database: "shop", databases: ["mysql", "shop"] });
    expect(s.tables).toEqual([]);
  });

  it.each<[string, string, string | undefined, string]>([
    ["keeps a database already chosen", "copy", "other", "copy"],
    ["takes the profile's database", "", "other", "other"],
    ["skips the system databases", "", undefined, "shop"],
  ])("a fresh list %s", (_, chosen, profileDb, want) => {
    const s = run(start({ dst: emptySide("b", chosen) }), { type: "sideDatabases", side: "dst", list: ["information_schema", "shop", "other"], profileDb });
    expect(s.dst.database).toBe(want);
  });

  it.each<[string, string[], string]>([
    ["takes the new connection's own database when it lacks the old one", ["information_schema", "hr"], "hr"],
    ["keeps the name when the new connection has a database of that name", ["hr", "shop"], "shop"],
  ])("another source connection %s", (_, list, want) => {
    const moved = run(start({ src: { ...emptySide("a", "shop"), databases: ["shop"] } }), { type: "sideEdited", side: "src", change: { connId: "c" } });
    expect(moved.src).toMatchObject({ connId: "c", database: "", databases: [] });
    expect(run(moved, { type: "sideDatabases", side: "src", list }).src.database).toBe(want);
  });

  it("a side shows loading until its version arrives, a dash for an empty answer", () => {
    const loading = run(start({ dst: { ...emptySide("b"), version: "old" } }), { type: "sideLoading", side: "dst" });
    expect(loading.dst).toMatchObject({ version: "", loading: true });
    expect(run(loading, { type: "sideVersion", side: "dst", version: "" }).dst).toMatchObject({ version: "—", loading: false });
  });

  it("a swap trades the sides whole", () => {
    const src = { ...emptySide("a", "shop"), databases: ["shop"], version: "10" };
    const dst = { ...emptySide("b", "copy"), databases: ["copy"], version: "15" };
    expect(run(start({ src, dst }), { type: "swap" })).toMatchObject({ src: dst, dst: src });
  });

  it.each<[string, Partial<TransferState>, boolean]>([
    ["both sides given", {}, true],
    ["no target connection", { dst: emptySide("", "copy") }, false],
    ["no source database", { src: emptySide("a", "") }, false],
  ])("ready: %s", (_, o, want) => {
    expect(sidesReady(start(o))).toBe(want);
  });
});

describe("the objects", () => {
  it("the objects asked for by the tab stay picked once the lists arrive", () => {
    const loading = run(start({ picked: { tables: new Set(["items"]), views: new Set(), routines: new Set() } }), { type: "objectsLoading" });
    expect(loading).toMatchObject({ step: 2, objectsLoading: true });
    const s = run(loading, { type: "objectsListed", ...read, keep: ["orders"] });
    expect(s).toMatchObject({ objectsLoading: false, tables: read.tables, views: read.views, routines: read.routines });
    expect([...s.picked.tables].sort()).toEqual(["items", "orders"]);
  });

  it("a failed read keeps the lists it had", () => {
    const s = run(start({ step: 1, tables: ["orders"] }), { type: "objectsLoading" }, { type: "objectsFailed" });
    expect(s).toMatchObject({ step: 2, objectsLoading: false, tables: ["orders"] });
  });

  it("the selection follows the source's order and leaves out what it no longer has", () => {
    const s = start({ ...read, picked: { tables: new Set(["items", "gone", "orders"]), views: new Set(["v"]), routines: new Set(["f", "g"]) } });
    expect(selection(s)).toMatchObject({ tables: ["orders", "items"], views: ["v"], routines: [{ name: "f" }], count: 4, any: true });
  });

  it("before the source is read, the tab's tables are the selection", () => {
    expect(selection(start({ picked: { tables: new Set(["orders"]), views: new Set(), routines: new Set() } })).tables).toEqual(["orders"]);
  });

  it("picking one group leaves the others", () => {
    const s = run(start({ ...read }), { type: "picked", kind: "views", names: new Set(["v"]) });
    expect(selection(s)).toMatchObject({ tables: [], views: ["v"], any: true });
  });
});

describe("stepping", () => {
  const some = { ...read, picked: { tables: new Set(["orders"]), views: new Set<string>(), routines: new Set<string>() } };
  it.each<[string, Partial<TransferState>, TransferAction, number]>([
    ["reading the objects from the first step", { step: 1 }, { type: "objectsLoading" }, 2],
    ["reading the objects without a target", { step: 1, dst: emptySide("", "") }, { type: "objectsLoading" }, 1],
    ["next with objects picked", { step: 2, ...some }, { type: "next" }, 3],
    ["next with nothing picked", { step: 2, ...read }, { type: "next" }, 2],
    ["next while the objects load", { step: 2, ...some, objectsLoading: true }, { type: "next" }, 2],
    ["back from the objects", { step: 2 }, { type: "back" }, 1],
    ["back from the first step", { step: 1 }, { type: "back" }, 1],
    ["back from the finished run", { step: 4 }, { type: "back" }, 3],
    ["back while the run goes on", { step: 4, transferring: true }, { type: "back" }, 4],
    ["picking unknown collations after a run", { step: 4 }, { type: "collationsAdded", names: ["utf8mb4_0900_ai_ci"] }, 3],
  ])("%s", (_, o, action, step) => {
    expect(run(start(o), action).step).toBe(step);
  });
});

describe("the plan and the run", () => {
  const issue = (collation: string, suggested: string | null) => ({ collation, charset: "utf8mb4", tables: ["orders"], available: ["utf8mb4_general_ci"], suggested });

  it("a plan fills in suggestions without overriding a choice made", () => {
    const s = run(
      start({ collationMap: { x_ci: "mine" } }),
      { type: "planLoading" },
      { type: "planRead", plan: plan([issue("x_ci", "theirs"), issue("y_ci", "utf8mb4_general_ci"), issue("z_ci", null)]) },
    );
    expect(s.collationMap).toEqual({ x_ci: "mine", y_ci: "utf8mb4_general_ci" });
    expect(s.planLoading).toBe(false);
    expect(run(s, { type: "collationPicked", from: "y_ci", to: "other" }).collationMap).toEqual({ x_ci: "mine", y_ci: "other" });
  });

  it("a failed plan drops the last one; a new request clears the failure", () => {
    const failed = run(start({ plan: plan(), planLoading: true }), { type: "planFailed", message: "no" });
    expect(failed).toMatchObject({ plan: null, planError: "no", planLoading: false });
    expect(run(failed, { type: "planLoading" })).toMatchObject({ planError: "", planLoading: true });
  });

  it("unknown collations are added once each", () => {
    const s = run(start({ extraCollations: ["a"] }), { type: "collationsAdded", names: ["a", "b"] }, { type: "collationsAdded", names: ["b", "c"] });
    expect(s.extraCollations).toEqual(["a", "b", "c"]);
  });

  it("a refresh asks for the plan again; an option edit keeps the rest", () => {
    const s = run(start(), { type: "planRefresh" }, { type: "option", change: { continueOnError: true } });
    expect(s.planRound).toBe(1);
    // Dropping the target's objects is never the default.
    expect(s.options).toMatchObject({ continueOnError: true, dropTargetObjectsBeforeCreate: false });
  });

  it("a run starts every picked object waiting and drops the last outcome", () => {
    const s = run(
      start({ ...read, picked: { tables: new Set(["orders"]), views: new Set(["v"]), routines: new Set(["f"]) }, results: [], overallError: "old", step: 3 }),
      { type: "transferStarted" },
    );
    expect(s).toMatchObject({ step: 4, transferring: true, results: null, overallError: "" });
    expect(Object.keys(s.progress)).toEqual(["orders", "v", "f (function)"]);
    expect(s.progress.orders.status).toBe("waiting");
  });

  it("progress events merge per object; an info event keeps the status", () => {
    const copying = { status: "copying", rows_done: 5, rows_total: 10, code: "", message: "" };
    const s = run(
      start({ progress: { orders: { status: "waiting", rows_done: 0, rows_total: 0, code: "", message: "" } } }),
      { type: "transferProgress", key: "orders", progress: copying },
      { type: "transferProgress", key: "orders", progress: { status: "info", rows_done: 0, rows_total: 0, code: "fks", message: "" } },
    );
    expect(s.progress.orders).toEqual({ ...copying, code: "fks" });
  });

  it.each<[string, TransferAction, Partial<TransferState>]>([
    ["reports", { type: "transferDone", reports: [] }, { transferring: false, results: [], overallError: "" }],
    ["a failure", { type: "transferFailed", message: "lost" }, { transferring: false, results: null, overallError: "lost" }],
  ])("a run ends with %s", (_, action, want) => {
    expect(run(start({ transferring: true, step: 4 }), action)).toMatchObject(want);
  });
});
