import { describe, expect, it } from "vitest";
import type { TreeNode } from "../store/types";
import {
  EMPTY_SELECTION,
  windowRange,
  actedOn,
  clickSelection,
  databaseChildren,
  filterTree,
  forEachLimited,
  type DatabaseLists,
} from "./treeRules";
import { dataTabOf } from "./opener";

const labels = { tables: "Tables", views: "Views", savedQueries: "Queries", functions: "Functions", sequences: "Sequences" };
const empty: DatabaseLists = { tables: [], views: [], functions: [], sequences: [], versioned: [], storeQueries: [], queryFiles: [] };
const db = (children?: TreeNode[]): TreeNode => ({ id: "conn::c::shop", type: "database", label: "shop", connectionId: "c", database: "shop", children });
const summary = (nodes: TreeNode[]) => nodes.map((n) => [n.id, n.label, n.expanded, (n.children ?? []).map((c) => c.label)]);

describe("database children", () => {
  it("empty database: tables, views and queries groups with zero counts; routines hidden on SQLite only", () => {
    expect(summary(databaseChildren(db(), "sqlite", empty, labels))).toEqual([
      ["conn::c::shop::tables", "Tables (0)", true, []],
      ["conn::c::shop::views", "Views (0)", false, []],
      ["conn::c::shop::queries", "Queries (0)", false, []],
    ]);
    expect(databaseChildren(db(), "postgres", empty, labels).map((n) => n.id)).toContain("conn::c::shop::functions");
    const withSeq = databaseChildren(db(), "mariadb", { ...empty, sequences: ["s1"] }, labels);
    expect(withSeq.at(-1)).toMatchObject({ id: "conn::c::shop::sequences", label: "Sequences (1)" });
  });

  it("a query file hides the stored query of the same name; store queries come first", () => {
    const lists: DatabaseLists = {
      ...empty,
      storeQueries: [
        { id: "q1", name: "Report", sql: "old", connId: "c", database: "shop", createdAt: 0 },
        { id: "q2", name: "Other", sql: "x", connId: "c", database: "shop", createdAt: 0 },
      ],
      queryFiles: [{ name: "Report", sql: "new", filename: "Report.sql" }],
    };
    const q = databaseChildren(db(), "mysql", lists, labels)[2];
    expect(q.children!.map((c) => [c.id, c.queryId, c.sql])).toEqual([
      ["conn::c::shop::query::q2", "q2", "x"],
      ["conn::c::shop::file-query::Report.sql", "file::Report.sql", "new"],
    ]);
  });

  it("keeps group open state across reloads and opens queries on request", () => {
    const before = [
      { id: "conn::c::shop::tables", expanded: false },
      { id: "conn::c::shop::views", expanded: true },
    ];
    const kids = databaseChildren(db(before), "mysql", empty, labels, "queries");
    expect(kids.slice(0, 3).map((k) => k.expanded)).toEqual([false, true, true]);
  });

  it("SQL Server labels drop the schema, the node keeps the full name; versioned tables are flagged", () => {
    const t = databaseChildren(db(), "mssql", { ...empty, tables: ["sales.orders"], versioned: ["sales.orders"] }, labels)[0]
      .children![0];
    expect(t).toMatchObject({ id: "conn::c::shop::sales.orders", label: "orders", table: "sales.orders", versioned: true });
  });
});

const tree: TreeNode[] = [
  {
    id: "conn::c",
    type: "connection",
    label: "local",
    expanded: true,
    children: [
      {
        ...db(),
        expanded: false,
        children: [
          {
            id: "conn::c::shop::tables",
            type: "tables-group",
            expanded: false,
            children: ["a", "b", "c", "orders"].map((t) => ({ id: `conn::c::shop::${t}`, type: "table", label: t })),
          },
          { id: "conn::c::shop::views", type: "views-group", children: [{ id: "conn::c::shop::view::v", type: "view", label: "v" }] },
          { id: "conn::c::shop::queries", type: "queries-group", children: [] },
        ],
      },
      { id: "conn::c::other", type: "database", label: "other" },
    ],
  },
  { id: "conn::d", type: "connection", label: "remote" },
];

describe("filter", () => {
  it("keeps matching leaves with their expanded ancestors and unloaded connections and databases", () => {
    const out = filterTree(tree, "  ORD ");
    expect(out.map((n) => n.id)).toEqual(["conn::c", "conn::d"]);
    const shop = out[0].children![0];
    expect(out[0].children!.map((n) => n.id)).toEqual(["conn::c::shop", "conn::c::other"]);
    expect(shop.expanded).toBe(true);
    expect(shop.children!.map((n) => [n.id, n.expanded, n.children!.map((c) => c.label)])).toEqual([
      ["conn::c::shop::tables", true, ["orders"]],
    ]);
    expect(filterTree(tree, "")).toBe(tree);
  });
});

describe("selection", () => {
  const node = (id: string) => ({ id: `conn::c::shop::${id}`, type: id.startsWith("view") ? "view" : "table", label: id });
  const plain = { ctrl: false, shift: false };
  it("ctrl toggles, shift spans siblings in list order, plain click selects and opens", () => {
    let r = clickSelection(tree, EMPTY_SELECTION, node("a"), plain);
    expect(r).toEqual({ sel: { ids: ["conn::c::shop::a"], kind: "table", anchor: "conn::c::shop::a" }, open: true });
    r = clickSelection(tree, r.sel, node("c"), { ctrl: false, shift: true });
    expect(r.open).toBe(false);
    expect(r.sel.ids).toEqual(["conn::c::shop::a", "conn::c::shop::b", "conn::c::shop::c"]);
    r = clickSelection(tree, r.sel, node("b"), { ctrl: true, shift: false });
    expect(r.sel.ids).toEqual(["conn::c::shop::a", "conn::c::shop::c"]);
    expect(actedOn(tree, r.sel, node("c")).map((n) => n.label)).toEqual(["a", "c"]);
    expect(actedOn(tree, r.sel, node("b")).map((n) => n.label)).toEqual(["b"]);
  });
  it("shift on another kind selects that node alone and opens it; other kinds clear", () => {
    const tables = { ids: ["conn::c::shop::a"], kind: "table", anchor: "conn::c::shop::a" };
    expect(clickSelection(tree, tables, node("view::v"), { ctrl: false, shift: true })).toEqual({
      sel: { ids: ["conn::c::shop::view::v"], kind: "view", anchor: "conn::c::shop::view::v" },
      open: true,
    });
    expect(clickSelection(tree, tables, { id: "conn::c::other", type: "database" }, { ctrl: true, shift: false })).toEqual({
      sel: EMPTY_SELECTION,
      open: true,
    });
  });
});

describe("bounded concurrency", () => {
  it("never runs more than the limit at once and visits every item", async () => {
    let running = 0;
    let peak = 0;
    const seen: number[] = [];
    await forEachLimited(Array.from({ length: 25 }, (_, i) => i), 4, async (i) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 1));
      seen.push(i);
      running--;
    });
    expect(peak).toBe(4);
    expect(seen.sort((a, b) => a - b)).toEqual(Array.from({ length: 25 }, (_, i) => i));
  });
});

describe("window of a large group", () => {
  it("draws the rows in view and the overscan on both sides, never past the ends", () => {
    // [count, list top, view height, row height, overscan] -> [first, last)
    const cases: [number, number, number, number, number, [number, number]][] = [
      [2000, 100, 880, 22, 40, [0, 76]], // list starts inside the view
      [2000, -22000, 880, 22, 40, [960, 1080]], // scrolled to row 1000
      [2000, -44000, 880, 22, 40, [1960, 2000]], // the last screen
      [2000, 1000, 880, 22, 40, [0, 35]], // below the view: what overscan reaches
      [2000, -100000, 880, 22, 40, [2000, 2000]], // scrolled far past
      [2000, 0, 880, 0, 40, [0, 80]], // unknown row height falls back to 22
    ];
    for (const [count, top, view, h, over, want] of cases) expect(windowRange(count, top, view, h, over)).toEqual(want);
  });
});

describe("rows tab of a node", () => {
  it("a view opens read-only from the menu as from a double-click; a table opens editable", () => {
    const view = { id: "conn::c::shop::view::v", type: "view", label: "v", connectionId: "c", database: "shop" };
    expect(dataTabOf(view, "c", "shop")).toMatchObject({ id: "view::c::shop::v", type: "table-data", table: "v" });
    expect(dataTabOf({ ...view, type: "table", label: "t" }, "c", "shop").id).toBe("table::c::shop::t");
  });
});
