import { describe, expect, it } from "vitest";
import type { PlanNode } from "../api/query";
import { figuresLine, firstView, graphNumber, detailNumber, layoutPlan, maxCost, nodeTone, rawText, cut } from "./plan";

let next = 0;
const node = (children: PlanNode[] = [], extra: Partial<PlanNode> = {}): PlanNode => ({ id: ++next, label: "n", details: [], children, ...extra });

describe("plan graph layout", () => {
  it("one node: a drawing of 230 × 106 with the node at the origin", () => {
    const g = layoutPlan(node());
    expect([g.width, g.height, g.nodes[0].x, g.nodes[0].y]).toEqual([230, 106, 0, 0]);
    expect(g.edges).toEqual([]);
  });

  it.each<[string, () => PlanNode, Array<[number, number]>]>([
    ["a root over three leaves", () => node([node(), node(), node()]), [[216, 0], [0, 112], [216, 112], [432, 112]]],
    ["a root over one child with two leaves", () => node([node([node(), node()])]), [[108, 0], [108, 112], [0, 224], [216, 224]]],
    ["uneven subtrees", () => node([node([node(), node()]), node()]), [[270, 0], [108, 112], [0, 224], [216, 224], [432, 112]]],
  ])("%s", (_what, tree, expected) => {
    expect(layoutPlan(tree()).nodes.map((n) => [n.x, n.y])).toEqual(expected);
  });

  it("runs each edge from the parent's bottom centre to the child's top centre", () => {
    const g = layoutPlan(node([node(), node()]));
    expect(g.edges.map((e) => e.d)).toEqual(["M 223 86 C 223 109, 115 109, 115 132", "M 223 86 C 223 109, 331 109, 331 132"]);
    expect([g.width, g.height]).toEqual([446, 218]);
  });
});

describe("plan colours and figures", () => {
  it("colours by the share of the largest cost, warnings red, no costs the border colour", () => {
    const kids = [10, 50, 80].map((cost) => node([], { cost }));
    const root = node(kids, { cost: 100 });
    const max = maxCost(root);
    expect([...kids, root].map((n) => nodeTone(n, max))).toEqual(["low", "mid", "high", "high"]);
    const plain = node([node(), node([], { warning: "full_scan" })]);
    expect([plain, ...plain.children].map((n) => nodeTone(n, maxCost(plain)))).toEqual(["border", "border", "danger"]);
  });

  it.each<[number | null, string, string]>([
    [1234.5, "1,235", "1,234.5"],
    [12.3456, "12.35", "12.35"],
    [3, "3", "3"],
    [null, "—", "—"],
    [-2500, "-2,500", "-2,500"],
  ])("%s reads %s in the graph and %s in the tree", (v, graph, tree) => {
    expect(graphNumber(v, "en")).toBe(graph);
    expect(detailNumber(v, "en")).toBe(tree);
  });
  it("writes its figures in the chosen language's forms", () => {
    expect(graphNumber(12345.6, "fr")).toBe("12\u202f346");
    expect(detailNumber(1234.5, "de")).toBe("1.234,5");
    expect(figuresLine(node([], { rows: 1500, actual_rows: 2000, cost: 1234.5 }), "it")).toBe("2.000 / ~1.500  ·  1.235");
  });

  it("writes measured, estimated and costed figures", () => {
    expect(figuresLine(node([], { rows: 10, actual_rows: 12, cost: 3.5 }), "en")).toBe("12 / ~10  ·  3.5");
    expect(figuresLine(node([], { rows: 10 }), "en")).toBe("~10 rows");
    // No estimate: a dash, not "~— rows".
    expect(figuresLine(node([]), "en")).toBe("—");
    expect(figuresLine(node([], { actual_rows: 4 }), "en")).toBe("4 / —");
  });

  it("cuts a label of 23 characters to 21 and keeps one of 22", () => {
    expect(cut("a".repeat(23), 21, 22)).toBe("a".repeat(21) + "…");
    expect(cut("a".repeat(22), 21, 22)).toBe("a".repeat(22));
  });

  it("opens on the graph, then the rows, then the raw text", () => {
    expect(firstView({ root: node(), statement: "", analyzed: false })).toBe("graph");
    expect(firstView({ statement: "", analyzed: false, raw: "x", tabular: { columns: ["a"], rows: [["1"]] } })).toBe("table");
    expect(firstView({ statement: "", analyzed: false, raw: "x" })).toBe("raw");
    expect(rawText('{"a":[1]}')).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(rawText("-> Seq Scan")).toBe("-> Seq Scan");
  });
});
