// The pure rules of a plan's pictures: the graph layout, the cost colours
// and the number forms.
import type { PlanNode, QueryPlan } from "../api/query";
import { currentLanguage, formatNumber } from "../texts/format";
import type { Language } from "../texts/tables/written";

export type PlanView = "graph" | "tree" | "table" | "raw";

export const NODE_WIDTH = 190;
export const NODE_HEIGHT = 66;
export const GAP_X = 26;
export const GAP_Y = 46;
export const MARGIN = 20;

export interface PlacedNode {
  node: PlanNode;
  x: number;
  y: number;
  depth: number;
}

export interface GraphLayout {
  nodes: PlacedNode[];
  edges: Array<{ from: PlacedNode; to: PlacedNode; d: string }>;
  width: number;
  height: number;
}

// Leaves left to right in depth-first order; a parent over the middle of
// its first and last child; one level every 112 px.
export function layoutPlan(root: PlanNode): GraphLayout {
  const nodes: PlacedNode[] = [];
  const edges: GraphLayout["edges"] = [];
  let leaves = 0;
  const place = (node: PlanNode, depth: number): PlacedNode => {
    const placed: PlacedNode = { node, x: 0, y: depth * (NODE_HEIGHT + GAP_Y), depth };
    nodes.push(placed);
    if (node.children.length === 0) placed.x = leaves++ * (NODE_WIDTH + GAP_X);
    else {
      const kids = node.children.map((c) => place(c, depth + 1));
      placed.x = (kids[0].x + kids[kids.length - 1].x) / 2;
      for (const k of kids) {
        const x1 = placed.x + NODE_WIDTH / 2 + MARGIN;
        const y1 = placed.y + NODE_HEIGHT + MARGIN;
        const x2 = k.x + NODE_WIDTH / 2 + MARGIN;
        const y2 = k.y + MARGIN;
        const my = (y1 + y2) / 2;
        edges.push({ from: placed, to: k, d: `M ${x1} ${y1} C ${x1} ${my}, ${x2} ${my}, ${x2} ${y2}` });
      }
    }
    return placed;
  };
  place(root, 0);
  const maxX = Math.max(...nodes.map((n) => n.x));
  const maxY = Math.max(...nodes.map((n) => n.y));
  return { nodes, edges, width: maxX + NODE_WIDTH + 2 * MARGIN, height: maxY + NODE_HEIGHT + 2 * MARGIN };
}

export function maxCost(root: PlanNode): number {
  let max = 0;
  const walk = (n: PlanNode) => {
    if (typeof n.cost === "number" && n.cost > max) max = n.cost;
    n.children.forEach(walk);
  };
  walk(root);
  return max;
}

export type NodeTone = "danger" | "border" | "high" | "mid" | "low";

// A warning is red; otherwise the share of the plan's largest cost.
export function nodeTone(node: PlanNode, max: number): NodeTone {
  if (node.warning) return "danger";
  if (typeof node.cost !== "number" || max <= 0) return "border";
  const r = Math.min(1, node.cost / max);
  return r > 0.75 ? "high" : r > 0.4 ? "mid" : "low";
}

export const TONE_COLOURS: Record<NodeTone, string> = {
  danger: "var(--danger)",
  border: "var(--border)",
  high: "var(--danger)",
  mid: "#f59e0b",
  low: "var(--success)",
};

// Graph figures: whole numbers from 1000 up with the locale's grouping,
// else at most two decimals.
export function graphNumber(v: number | null | undefined, lang: Language = currentLanguage()): string {
  if (v === null || v === undefined) return "—";
  if (Math.abs(v) >= 1000) return formatNumber(v, { maximumFractionDigits: 0 }, lang);
  return String(Math.round(v * 100) / 100);
}

// Tree and details figures: the locale's form with at most two decimals.
export function detailNumber(v: number | null | undefined, lang: Language = currentLanguage()): string {
  if (v === null || v === undefined) return "—";
  return formatNumber(v, { maximumFractionDigits: 2 }, lang);
}

export const cut = (text: string, keep: number, over: number) => (text.length > over ? text.slice(0, keep) + "…" : text);

// The planner's estimate: "~" before a number, never before the dash of a
// node the planner gave none.
export function estimateText(v: number | null | undefined, write: (v: number) => string): string {
  return typeof v === "number" ? `~${write(v)}` : "—";
}

// The figures line of a graph node.
export function figuresLine(node: PlanNode, lang: Language = currentLanguage()): string {
  const estimate = estimateText(node.rows, (v) => graphNumber(v, lang));
  const rows =
    typeof node.actual_rows === "number"
      ? `${graphNumber(node.actual_rows, lang)} / ${estimate}`
      : typeof node.rows === "number"
        ? `${estimate} rows`
        : "—";
  return typeof node.cost === "number" ? `${rows}  ·  ${graphNumber(node.cost, lang)}` : rows;
}

// The view a fresh plan opens on.
export function firstView(plan: QueryPlan): PlanView {
  if (plan.root) return "graph";
  if (plan.tabular && plan.tabular.rows.length > 0) return "table";
  return "raw";
}

// The raw text re-indented when it is JSON.
export function rawText(raw: string): string {
  try {
    return JSON.stringify(JSON.parse(raw), null, 2);
  } catch {
    return raw;
  }
}

export function findNode(root: PlanNode | null | undefined, id: number | null): PlanNode | null {
  if (!root || id === null) return null;
  if (root.id === id) return root;
  for (const c of root.children) {
    const f = findNode(c, id);
    if (f) return f;
  }
  return null;
}
