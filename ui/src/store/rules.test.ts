import { describe, expect, it } from "vitest";
import * as r from "./rules";
import type { Tab } from "./types";

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({ id, type: "query", title: id, connectionId: "c1", ...extra });

describe("settings and lists from web storage", () => {
  it.each<[string | null, Partial<ReturnType<typeof r.loadSettings>>]>([
    ['{"theme":"light"}', { ...r.DEFAULT_SETTINGS, theme: "light" }],
    ['{"theme":"dark","custom":1}', { ...r.DEFAULT_SETTINGS, custom: 1 }],
    ["not json", r.DEFAULT_SETTINGS],
    ["[1,2]", r.DEFAULT_SETTINGS],
    ["null", r.DEFAULT_SETTINGS],
    [null, r.DEFAULT_SETTINGS],
  ])("%s", (text, expected) => {
    expect(r.loadSettings(text)).toEqual(expected);
  });

  it("a dialog saves only the fields its edit changed", () => {
    const base = { ...r.DEFAULT_SETTINGS, language: "de", compactView: true };
    expect(r.changedSettings(base, { ...base })).toEqual({});
    expect(r.changedSettings(base, { ...base, theme: "light", uiFontSize: 15 })).toEqual({ theme: "light", uiFontSize: 15 });
    expect(r.changedSettings(base, { ...base, compactView: false, extra: 1 })).toEqual({ compactView: false, extra: 1 });
  });

  it("reads lists and the last target defensively", () => {
    expect(r.loadList('["a","b"]')).toEqual(["a", "b"]);
    expect(r.loadList('{"a":1}')).toEqual([]);
    expect(r.loadList("{oops")).toEqual([]);
    expect(r.loadTarget('{"connectionId":"c","database":"db"}')).toEqual({ connectionId: "c", database: "db" });
    expect(r.loadTarget('{"database":"db"}')).toBeNull();
    expect(r.loadTarget("x")).toBeNull();
  });

  it.each([
    [10, 160],
    [159.6, 160],
    [333.4, 333],
    [900, 500],
  ])("sidebar width %s clamps to %s", (w, expected) => {
    expect(r.clampSidebar(w)).toBe(expected);
  });
});

describe("last target", () => {
  const last = { connectionId: "c1", database: "shop" };
  it.each<[string, string | undefined, string | undefined, ReturnType<typeof r.noteTarget>]>([
    ["no connection changes nothing", "", "db", null],
    ["same connection, no database keeps the stored one", "c1", "", null],
    ["same connection and database changes nothing", "c1", "shop", null],
    ["same connection, other database", "c1", "hr", { connectionId: "c1", database: "hr" }],
    ["other connection, no database stores empty", "c2", undefined, { connectionId: "c2", database: "" }],
    ["other connection with database", "c2", "x", { connectionId: "c2", database: "x" }],
  ])("%s", (_n, conn, db, expected) => {
    expect(r.noteTarget(last, conn, db)).toEqual(expected);
  });

  it("current target: what is open and picked now, never a stale stored pick", () => {
    const connections = [{ id: "maria" }, { id: "pg" }, { id: "lite" }] as never;
    const pgTab = tab("t1", { connectionId: "pg", database: "d2" });
    const base: Parameters<typeof r.currentTarget>[0] = { tabs: [pgTab], activeTabId: "t1", connections, lastTarget: { connectionId: "pg", database: "d2" }, activeConnectionId: "maria" };
    const cases: [string, Partial<typeof base>, { connectionId: string; database: string }][] = [
      ["the active tab, picked last", {}, { connectionId: "pg", database: "d2" }],
      // A tree node of the open connection picked after the tab.
      ["a later pick in the tree", { lastTarget: { connectionId: "maria", database: "shop" } }, { connectionId: "maria", database: "shop" }],
      // After a reload: the stored pick names a profile that is not open.
      ["a stored pick of another profile", { tabs: [], activeTabId: null }, { connectionId: "maria", database: "" }],
      ["a stored pick of the open profile keeps its database", { tabs: [], activeTabId: null, lastTarget: { connectionId: "maria", database: "shop" } }, { connectionId: "maria", database: "shop" }],
      // A node of another profile picked in the tree, after the tab.
      ["a pick in the tree of another profile", { lastTarget: { connectionId: "lite", database: "main" }, sidebarSelectedNode: { id: "n", connectionId: "lite", database: "main" } }, { connectionId: "lite", database: "main" }],
      ["a deleted profile's pick falls to the active tab", { lastTarget: { connectionId: "gone", database: "x" } }, { connectionId: "pg", database: "d2" }],
      ["nothing known", { tabs: [], activeTabId: null, lastTarget: null, activeConnectionId: "gone" }, { connectionId: "", database: "" }],
    ];
    for (const [name, over, want] of cases) expect(r.currentTarget({ ...base, ...over }), name).toEqual(want);
  });
});

describe("tab list", () => {
  const empty = { tabs: [], activeTabId: null, recentTabs: [] };
  it("an open id is activated, its record kept", () => {
    let s = r.addTab(empty, tab("a"));
    s = r.addTab(s, tab("b"));
    const again = r.addTab(s, tab("a", { title: "other title" }));
    expect(again.tabs.map((t) => t.title)).toEqual(["a", "b"]);
    expect(again.activeTabId).toBe("a");
    expect(again.active.title).toBe("a");
  });

  it("closing the active middle tab activates the last; closing another keeps the active", () => {
    const s = { tabs: [tab("a"), tab("b"), tab("c")], activeTabId: "b", recentTabs: [] };
    expect(r.closeTab(s, "b")).toMatchObject({ activeTabId: "c", tabs: [tab("a"), tab("c")] });
    expect(r.closeTab({ ...s, activeTabId: "a" }, "c").activeTabId).toBe("a");
    expect(r.closeTab({ ...s, tabs: [tab("b")] }, "b").activeTabId).toBeNull();
    // An unknown id leaves the recent list alone.
    expect(r.closeTab(s, "zz").recentTabs).toEqual([]);
  });

  it("recent tabs: newest first, 15 at most, no duplicates", () => {
    let s: r.TabState = { tabs: Array.from({ length: 16 }, (_, i) => tab(`t${i}`)), activeTabId: null, recentTabs: [] };
    for (let i = 0; i < 16; i++) s = r.closeTab(s, `t${i}`);
    expect(s.recentTabs).toHaveLength(15);
    expect(s.recentTabs[0].id).toBe("t15");
    expect(s.recentTabs[14].id).toBe("t1");
    s = r.closeTab({ ...s, tabs: [tab("t5")] }, "t5");
    expect(s.recentTabs.map((t) => t.id).filter((id) => id === "t5")).toHaveLength(1);
    expect(s.recentTabs[0].id).toBe("t5");
  });

  it("history keeps the newest 500", () => {
    let list: ReturnType<typeof r.pushHistory> = [];
    for (let i = 0; i < 501; i++) list = r.pushHistory(list, { id: String(i) } as never);
    expect(list).toHaveLength(500);
    expect(list[0].id).toBe("500");
    expect(list[499].id).toBe("1");
  });
});

describe("database rename", () => {
  it.each([
    ["orders (sales)", "orders (sales2)"],
    ["wholesales", "wholesales"],
    ["sales", "sales2"],
    ["sales_x sales", "sales_x sales2"],
    ["a.b(sales)", "a.b(sales2)"],
  ])("title %s becomes %s", (title, expected) => {
    expect(r.renameInTab(tab("t", { database: "sales", title }), "c1", "sales", "sales2")).toMatchObject({ title: expected, database: "sales2" });
  });

  it("names with pattern characters match only themselves", () => {
    expect(r.renameInTab(tab("t", { database: "a.b", title: "x a.b axb" }), "c1", "a.b", "n").title).toBe("x n axb");
  });

  it("other connections are untouched; transfer targets follow independently", () => {
    expect(r.renameInTab(tab("t", { connectionId: "c2", database: "sales", title: "sales" }), "c1", "sales", "s2").title).toBe("sales");
    const transfer = tab("t", { connectionId: "c2", database: "x", targetConnectionId: "c1", targetDatabase: "sales" });
    expect(r.renameInTab(transfer, "c1", "sales", "s2")).toMatchObject({ database: "x", targetDatabase: "s2" });
    expect(r.renameInSavedQueries([{ connId: "c1", database: "sales" }, { connId: "c2", database: "sales" }] as never, "c1", "sales", "s2").map((q) => q.database)).toEqual(["s2", "sales"]);
  });
});

describe("other rules", () => {
  it("updates a tree node at any depth and returns the same list when none matches", () => {
    const nodes = [{ id: "a", children: [{ id: "b", children: [{ id: "c", label: "old" }] }] }, { id: "d" }];
    const out = r.updateTreeNode(nodes, "c", { label: "new" });
    expect(out[0].children![0].children![0].label).toBe("new");
    expect(out[1]).toBe(nodes[1]);
    expect(r.updateTreeNode(nodes, "zz", { label: "x" })).toBe(nodes);
  });

  it("a named query saved under a name its database already has replaces that query's text; any other is added", () => {
    const a = { id: "q1", createdAt: 1, name: "top", sql: "SELECT 1", connId: "c1", database: "sales" };
    const fresh = () => ({ id: "new", createdAt: 2 });
    const same = r.putNamedQuery([a], { name: "top", sql: "SELECT 2", connId: "c1", database: "sales" }, fresh);
    expect(same.list).toEqual([{ ...a, sql: "SELECT 2" }]);
    expect(same.saved.id).toBe("q1");
    for (const other of [{ name: "top2" }, { database: "hr" }, { connId: "c2" }]) {
      const put = r.putNamedQuery([a], { name: "top", sql: "SELECT 3", connId: "c1", database: "sales", ...other }, fresh);
      expect(put.list.map((q) => [q.id, q.sql])).toEqual([["q1", "SELECT 1"], ["new", "SELECT 3"]]);
    }
  });

  it("AI connections: back-end records win, legacy ones with new ids are appended in order", () => {
    const loaded = [{ id: "1", name: "back-end" }];
    const legacy = [{ id: "2" }, { id: "1", name: "legacy" }, { id: "3" }];
    expect(r.mergeAiConnections(loaded, legacy)).toEqual([{ id: "1", name: "back-end" }, { id: "2" }, { id: "3" }]);
  });

  it("the handover record keeps only tab fields", () => {
    const withProfile = { ...tab("t", { table: "x" }), conn: { password: "s3cret" }, password: "s3cret" } as Tab;
    const out = r.handoverRecord(withProfile);
    expect(out).toEqual({ id: "t", type: "query", title: "t", connectionId: "c1", table: "x" });
    expect(JSON.stringify(out)).not.toContain("s3cret");
  });
});

describe("row counts by node id", () => {
  it("a batch replaces and adds counts, null forgets one, an empty batch changes nothing", () => {
    const current = { "D::a": 1, "D::b": 2, "E::a": 3 };
    expect(r.mergeRowCounts(current, new Map([["D::a", null], ["D::b", 20], ["D::c", 0]]))).toEqual({ "D::b": 20, "D::c": 0, "E::a": 3 });
    expect(current).toEqual({ "D::a": 1, "D::b": 2, "E::a": 3 });
    expect(r.mergeRowCounts(current, new Map())).toBe(current);
  });
});
