import { describe, expect, it } from "vitest";
import * as r from "./tabRules";
import { osNameFrom, reporterNameFrom, ticketDescription, ticketError } from "./ticket";
import type { Tab } from "../store/types";

const tab = (id: string, type: string, extra: Partial<Tab> = {}): Tab => ({ id, type, title: id, connectionId: "c", ...extra });

describe("tab host", () => {
  it("keeps kept kinds mounted while hidden and mounts active-only kinds for the active tab alone", () => {
    const tabs = [tab("q", "query"), tab("s", "table-structure"), tab("d", "table-data"), tab("p", "process-list")];
    expect(r.mountedScreens(tabs, "p").map((m) => [m.tab.id, m.visible])).toEqual([
      ["q", false],
      ["d", false],
      ["p", true],
    ]);
    expect(r.mountedScreens(tabs, "s").map((m) => m.tab.id)).toEqual(["q", "s", "d"]);
    // A comparison stays with its pair while its sync script runs in a query tab.
    expect(r.mountedScreens([tab("c", "structure-compare"), tab("q", "query")], "q").map((m) => [m.tab.id, m.visible])).toEqual([
      ["c", false],
      ["q", true],
    ]);
  });

  it.each([
    [60, 20, false],
    [0, 28, false],
    [0, 50, true],
    [100, 40, false],
    [-40, 30, true],
  ])("drag by (%s, %s) starts: %s", (dx, dy, starts) => {
    expect(r.dragStarts(dx, dy)).toBe(starts);
  });

  it.each<[number, number | null, boolean]>([
    [130, 80, true],
    [120, 80, false],
    [81, null, true],
    [80, null, false],
  ])("release at y=%s under a bar ending at %s detaches: %s", (y, bottom, detaches) => {
    expect(r.dropDetaches(y, bottom)).toBe(detaches);
  });

  it("keeps the context menu inside the window", () => {
    expect(r.contextMenuAt(1000, 700, 1100, 750)).toEqual({ left: 880, top: 630 });
    expect(r.contextMenuAt(10, 20, 1100, 750)).toEqual({ left: 10, top: 20 });
  });

  it("the split editor opens on the same target as a new query", () => {
    const target = { connectionId: "maria", database: "shop" };
    expect(r.newQueryTab(target, "Split Editor", "id", undefined, "query-split")).toMatchObject({ ...target, type: "query-split", sql: "", isDirty: false });
    expect(r.newQueryTab(target, "SQL Query", "id").type).toBe("query");
  });

  it("toolbar openers: the query builder reuses its id, the others stamp the time", () => {
    const target = { connectionId: "c", database: "db" };
    const active = tab("a", "query", { database: "db", table: "orders", sql: "select 1" });
    expect(r.toolbarTab("vqb", target, active, "VQB", 1).id).toBe(r.toolbarTab("vqb", target, active, "VQB", 2).id);
    expect(r.toolbarTab("search", target, active, "S", 1).id).toBe("data-search::c::db::1");
    expect(r.toolbarTab("compare", target, active, "C", 1).table).toBe("orders");
    expect(r.toolbarTab("compare", { connectionId: "c", database: "other" }, active, "C", 1).table).toBeUndefined();
    expect(r.toolbarTab("profiler", target, active, "P", 1).sql).toBe("select 1");
    expect(r.toolbarTab("profiler", target, tab("b", "table-data"), "P", 1).sql).toBe("");
  });

  it.each<[string, boolean, r.ShortcutAction]>([
    ["F1", false, "shortcuts"],
    ["F5", false, "refresh"],
    ["F11", false, "fullscreen"],
    ["w", true, "close-tab"],
    ["t", true, "new-query"],
    ["W", true, null],
    ["T", true, null],
    ["w", false, null],
  ])("key %s with ctrl=%s", (key, ctrlKey, action) => {
    expect(r.workspaceShortcut({ key, ctrlKey })).toBe(action);
  });
});

describe("ticket form", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64)", "Windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "macOS"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux"],
    ["Something else", "Unknown"],
  ])("%s is %s", (ua, name) => {
    expect(osNameFrom(ua)).toBe(name);
  });

  it("reporter name and checks", () => {
    expect(reporterNameFrom("ana.k_m-x@example.org")).toBe("ana k m x");
    expect(ticketError(" ", "d", "e@x")).toBe("ticketErrRequired");
    expect(ticketError("t", "  ", "e@x")).toBe("ticketErrRequired");
    expect(ticketError("t", "d", " ")).toBe("ticketErrEmail");
    expect(ticketError("t", "d", "not-an-address")).toBeNull();
  });

  it("description: the view used after a rule, the context unless general", () => {
    const base = { description: "  It broke.  ", viewUsedLabel: "View", contextLabel: "Area", contextName: "Sidebar" };
    expect(ticketDescription({ ...base, viewUsed: "table-data", context: "general" })).toBe("It broke.\n\n---\nView: table-data");
    expect(ticketDescription({ ...base, context: "sidebar" })).toBe("It broke.\nArea: Sidebar");
  });
});

describe("detached address", () => {
  it("keeps the launch token in the fragment and encodes the key", async () => {
    const { detachedAddress } = await import("./detach");
    expect(detachedAddress({ origin: "http://127.0.0.1:5000", pathname: "/", hash: "#token=ab" }, "k 1")).toBe("http://127.0.0.1:5000/?detached=k%201#token=ab");
  });
});
