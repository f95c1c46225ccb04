import { describe, expect, it } from "vitest";
import type { Tab, TreeNode } from "../store/types";
import { openingOf } from "./opener";

const tx = (k: string) => `<${k}>`;
const at = { connectionId: "c", database: "shop" };
const savedTab: Tab = { id: "query::saved::q1", type: "query", title: "Report", connectionId: "c", savedQueryId: "q1" };

describe("what a node opens", () => {
  it("branches fold, load or toggle; leaves open their tab or the one already open", () => {
    const cases: [string, TreeNode, { closed?: boolean; tabs?: Tab[] }, unknown][] = [
      ["closed connection", { id: "conn::c", type: "connection", connectionId: "c" }, { closed: true }, { kind: "nothing" }],
      ["folded connection", { id: "conn::c", type: "connection", connectionId: "c" }, {}, { kind: "load-connection" }],
      ["open connection", { id: "conn::c", type: "connection", connectionId: "c", expanded: true }, {}, { kind: "fold" }],
      ["folded database", { id: "conn::c::shop", type: "database", ...at }, {}, { kind: "load-database" }],
      ["open database", { id: "conn::c::shop", type: "database", ...at, expanded: true }, {}, { kind: "fold" }],
      ["group", { id: "conn::c::shop::views", type: "views-group", ...at, expanded: true }, {}, { kind: "toggle" }],
      ["table", { id: "conn::c::shop::t", type: "table", label: "t", ...at }, {}, { kind: "tab", tab: { id: "table::c::shop::t", type: "table-data", table: "t" } }],
      ["saved query, no tab yet", { id: "q", type: "saved-query", label: "Report", queryId: "q1", sql: "SELECT 1", ...at }, {}, { kind: "tab", tab: { id: "query::saved::q1", sql: "SELECT 1", savedQueryName: "Report" } }],
      ["saved query, tab open", { id: "q", type: "saved-query", label: "Report", queryId: "q1", ...at }, { tabs: [savedTab] }, { kind: "focus", tabId: "query::saved::q1" }],
      ["sequence", { id: "s", type: "sequence", label: "seq1", ...at }, {}, { kind: "sequence", connId: "c", database: "shop", name: "seq1" }],
      ["routine", { id: "f", type: "function", label: "f1", ...at }, {}, { kind: "tab", tab: { id: "proc-editor::c::shop", type: "procedure-editor", title: "shop <ctxRoutines>" } }],
    ];
    for (const [name, node, ctx, want] of cases)
      expect(openingOf(node, { closed: ctx.closed ?? false, tabs: ctx.tabs ?? [], tx }), name).toMatchObject(want as object);
  });
});
