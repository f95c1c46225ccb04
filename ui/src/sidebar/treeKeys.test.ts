import { describe, expect, it } from "vitest";
import type { TreeNode } from "../store/types";
import { treeKey, treeLines } from "./treeKeys";

const n = (id: string, type: string, more: Partial<TreeNode> = {}): TreeNode => ({ id, type, label: id, connectionId: id.split("::")[0], ...more }) as TreeNode;
// A open with its database and tables shown; the views group folded; B
// closed by the user (its rows take no clicks); C never opened.
const tree: TreeNode[] = [
  n("A", "connection", {
    expanded: true,
    children: [
      n("A::db", "database", {
        expanded: true,
        children: [n("A::db::tables", "tables-group", { expanded: true, children: [n("A::db::t1", "table"), n("A::db::t2", "table")] }), n("A::db::views", "views-group")],
      }),
    ],
  }),
  n("B", "connection", { expanded: true, children: [n("B::x", "database")] }),
  n("C", "connection"),
  n("D", "connection", { expanded: true, children: [] }),
];
const lines = treeLines(tree, new Set(["B"]));

describe("the tree's rows as the keys see them", () => {
  it("lists the shown rows in order, none under a closed connection", () => {
    expect(lines.map((l) => l.id)).toEqual(["A", "A::db", "A::db::tables", "A::db::t1", "A::db::t2", "A::db::views", "B", "C", "D"]);
  });

  const cases: Array<[string, string, string, ReturnType<typeof treeKey>]> = [
    ["Down moves to the next shown row", "A::db::t2", "ArrowDown", { kind: "focus", id: "A::db::views" }],
    ["Down leaves an open branch's last row for the next connection", "A::db::views", "ArrowDown", { kind: "focus", id: "B" }],
    ["Up moves back", "A::db::t1", "ArrowUp", { kind: "focus", id: "A::db::tables" }],
    ["Down at the last row stays", "D", "ArrowDown", null],
    ["Home goes to the first row", "A::db::t2", "Home", { kind: "focus", id: "A" }],
    ["End goes to the last row", "A", "End", { kind: "focus", id: "D" }],
    ["Right opens a folded branch", "A::db::views", "ArrowRight", { kind: "toggle", id: "A::db::views" }],
    ["Right opens a connection never loaded", "C", "ArrowRight", { kind: "toggle", id: "C" }],
    ["Right steps into an open branch", "A::db", "ArrowRight", { kind: "focus", id: "A::db::tables" }],
    ["Right on an open branch with nothing in it stays", "D", "ArrowRight", null],
    ["Right on a leaf does nothing", "A::db::t1", "ArrowRight", null],
    ["Right on a closed connection does nothing", "B", "ArrowRight", null],
    ["Left folds an open branch", "A::db::tables", "ArrowLeft", { kind: "toggle", id: "A::db::tables" }],
    ["Left on a leaf steps out to its group", "A::db::t2", "ArrowLeft", { kind: "focus", id: "A::db::tables" }],
    ["Left on a folded branch steps out to its parent", "A::db::views", "ArrowLeft", { kind: "focus", id: "A::db" }],
    ["Left on a folded root stays", "C", "ArrowLeft", null],
    ["Enter opens what a click opens", "A::db::t1", "Enter", { kind: "open", id: "A::db::t1" }],
    ["a letter is not the tree's", "A", "x", null],
  ];
  it.each(cases)("%s", (_n, at, key, move) => expect(treeKey(lines, at, key)).toEqual(move));
});
