import { beforeEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({ list: [] as Array<[string, unknown]>, answers: {} as Record<string, () => Promise<unknown>> }));
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: unknown) => {
    calls.list.push([cmd, args]);
    return calls.answers[cmd] ? calls.answers[cmd]() : Promise.resolve(null);
  },
}));

import { applySettings, createAppStore, loadAiConnections, openConnection } from "./appStore";
import { currentTarget } from "./rules";
import { forgetHeldKeys, setSaveFailureHandler, UnreadableStoreError } from "./storage";

beforeEach(() => {
  localStorage.clear();
  forgetHeldKeys();
  calls.list = [];
  calls.answers = {};
  document.documentElement.removeAttribute("data-theme");
});

describe("store and web storage", () => {
  it("bad stored settings give the defaults; the first update writes valid JSON and applies it", () => {
    localStorage.setItem("quorsql-settings", "{broken");
    const store = createAppStore();
    expect(store.getState().settings.theme).toBe("dark");
    store.getState().updateSettings({ theme: "light", uiFontSize: 15 });
    expect(JSON.parse(localStorage.getItem("quorsql-settings")!)).toMatchObject({ theme: "light", uiFontSize: 15, language: "en" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(document.documentElement.style.getPropertyValue("--font-size-ui")).toBe("15px");
    store.getState().resetSettings();
    expect(localStorage.getItem("quorsql-settings")).toBeNull();
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });

  // Windows of one page share web storage, each with its own store: a write
  // lays what it changed over what is stored now, never its stale copy.
  it("settings: two windows' changes both stay, and an undefined field changes nothing", () => {
    localStorage.setItem("quorsql-settings", JSON.stringify({ language: "de", theme: "dark" }));
    const first = createAppStore();
    const second = createAppStore();
    first.getState().updateSettings({ language: "fr", theme: "light" });
    second.getState().updateSettings({ sidebarWidth: 300 });
    const stored = () => JSON.parse(localStorage.getItem("quorsql-settings")!);
    expect(stored()).toMatchObject({ language: "fr", theme: "light", sidebarWidth: 300 });
    first.getState().updateSettings({ language: undefined, compactView: true });
    expect(stored()).toMatchObject({ language: "fr", theme: "light", sidebarWidth: 300, compactView: true });
    expect(first.getState().settings.language).toBe("fr");
  });

  it("history: cleared key stays gone for the next start", () => {
    const store = createAppStore();
    store.getState().addToHistory({ sql: "select 1", connId: "c", database: "", executedAt: 1, duration_ms: 1, rows_count: 1 });
    expect(JSON.parse(localStorage.getItem("quorsql-query-history")!)[0]).toMatchObject({ sql: "select 1" });
    store.getState().clearHistory();
    expect(localStorage.getItem("quorsql-query-history")).toBeNull();
    expect(createAppStore().getState().queryHistory).toEqual([]);
  });

  it("adding and activating tabs records the last target", () => {
    const store = createAppStore();
    store.getState().addTab({ id: "t1", type: "query", title: "q", connectionId: "c1", database: "shop" });
    expect(JSON.parse(localStorage.getItem("quorsql-last-target")!)).toEqual({ connectionId: "c1", database: "shop" });
    store.getState().addTab({ id: "t2", type: "query", title: "q", connectionId: "c2" });
    store.getState().setActiveTab("t1");
    expect(createAppStore().getState().lastTarget).toEqual({ connectionId: "c1", database: "shop" });
  });

  it("after a reload, opening a card puts new screens on that card's server", () => {
    localStorage.setItem("quorsql-last-target", JSON.stringify({ connectionId: "pg", database: "chinook" }));
    const store = createAppStore();
    store.getState().setConnections([{ id: "pg" }, { id: "maria" }] as never);
    openConnection("maria", store);
    expect(currentTarget(store.getState())).toEqual({ connectionId: "maria", database: "" });
  });

  it("a closed connection's card opens it again, for the next start too", () => {
    const store = createAppStore();
    store.getState().closeConnection("maria");
    openConnection("maria", store);
    expect(store.getState().closedConnections).toEqual([]);
    expect(createAppStore().getState().closedConnections).toEqual([]);
  });

  it("a refused storage write reaches the failure handler", () => {
    const failures: string[] = [];
    setSaveFailureHandler((key) => failures.push(key));
    const store = createAppStore();
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    store.getState().closeConnection("c1");
    expect(store.getState().updateSettings({ theme: "light" })).toBe(false);
    spy.mockRestore();
    expect(store.getState().updateSettings({ theme: "dark" })).toBe(true);
    expect(failures).toEqual(["quorsql-closed-connections", "quorsql-settings"]);
    expect(store.getState().closedConnections).toEqual(["c1"]);
  });

  it("every AI-connection change sends only the record it changed", () => {
    const store = createAppStore();
    store.getState().addAiConnection({ id: "a" });
    store.getState().addAiConnection({ id: "b" });
    store.getState().updateAiConnection("a", { name: "x" });
    store.getState().removeAiConnection("b");
    expect(calls.list).toEqual([
      ["save_ai_connection", { conn: { id: "a" } }],
      ["save_ai_connection", { conn: { id: "b" } }],
      ["save_ai_connection", { conn: { id: "a", name: "x" } }],
      ["delete_ai_connection", { id: "b" }],
    ]);
    expect(store.getState().aiConnections).toEqual([{ id: "a", name: "x" }]);
  });
});

describe("a stored list that cannot be read", () => {
  const entry = { sql: "select 2", connId: "c", database: "", executedAt: 1, duration_ms: 1, rows_count: 1 };
  const save = {
    "quorsql-saved-queries": (store: ReturnType<typeof createAppStore>) => store.getState().addSavedQuery({ name: "q", sql: "select 1" } as never),
    "quorsql-query-history": (store: ReturnType<typeof createAppStore>) => store.getState().addToHistory(entry),
  };
  const keysHolding = (text: string) => Object.keys(localStorage).filter((k) => localStorage.getItem(k) === text);

  it.each<[keyof typeof save, string]>([
    ["quorsql-saved-queries", '[{"id":"1","name":"orders","sql":"select'],
    ["quorsql-saved-queries", '{"id":"1"}'],
    ["quorsql-query-history", "null"],
    ["quorsql-query-history", '"[{]"'],
  ])("%s holding %s is kept aside and said; the next save starts a new list", (key, garbage) => {
    localStorage.setItem(key, garbage);
    vi.spyOn(Date, "now").mockReturnValue(1_766_000_000_123);
    const store = createAppStore();
    vi.restoreAllMocks();
    const aside = `${key}.unreadable-1766000000`;
    expect(store.getState().unreadableStores).toEqual([{ key, asideKey: aside }]);
    save[key](store);
    save[key](store);
    expect(keysHolding(garbage)).toEqual([aside]);
    expect(JSON.parse(localStorage.getItem(key)!)).toHaveLength(2);
    // Read again, the new list is whole and nothing more is set aside.
    const next = createAppStore().getState();
    expect(next.unreadableStores).toEqual([]);
    expect(key === "quorsql-saved-queries" ? next.savedQueries : next.queryHistory).toHaveLength(2);
  });

  it("a second unreadable value of the same second goes to a key of its own", () => {
    localStorage.setItem("quorsql-query-history", "first");
    vi.spyOn(Date, "now").mockReturnValue(5_000);
    createAppStore();
    localStorage.setItem("quorsql-query-history", "second");
    const store = createAppStore();
    vi.restoreAllMocks();
    expect(store.getState().unreadableStores).toEqual([{ key: "quorsql-query-history", asideKey: "quorsql-query-history.unreadable-5-2" }]);
    expect(localStorage.getItem("quorsql-query-history.unreadable-5")).toBe("first");
    expect(localStorage.getItem("quorsql-query-history.unreadable-5-2")).toBe("second");
  });

  it("when the value cannot be kept aside, its key is never written and every refusal is said", () => {
    const failures: unknown[] = [];
    setSaveFailureHandler((_key, e) => failures.push(e));
    localStorage.setItem("quorsql-saved-queries", "{not a list");
    localStorage.setItem("quorsql-query-history", "{nor this");
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      if (k.includes(".unreadable-")) throw new Error("quota");
      real.call(this, k, v);
    });
    const store = createAppStore();
    vi.restoreAllMocks();
    expect(store.getState().unreadableStores).toEqual([
      { key: "quorsql-saved-queries", asideKey: null },
      { key: "quorsql-query-history", asideKey: null },
    ]);
    save["quorsql-saved-queries"](store);
    save["quorsql-query-history"](store);
    store.getState().clearHistory();
    expect(localStorage.getItem("quorsql-saved-queries")).toBe("{not a list");
    expect(localStorage.getItem("quorsql-query-history")).toBe("{nor this");
    expect(failures.map((e) => e instanceof UnreadableStoreError && e.key)).toEqual(["quorsql-saved-queries", "quorsql-query-history", "quorsql-query-history"]);
    // Other keys still save.
    expect(store.getState().updateSettings({ theme: "light" })).toBe(true);
  });
});

describe("moving legacy AI connections", () => {
  it("merges, saves, then removes the legacy key", async () => {
    localStorage.setItem("quorsql-ai-connections", JSON.stringify([{ id: "1", name: "old" }, { id: "2" }]));
    calls.answers.load_ai_connections = () => Promise.resolve([{ id: "1", name: "new" }]);
    const store = createAppStore();
    await loadAiConnections(store);
    expect(store.getState().aiConnections).toEqual([{ id: "1", name: "new" }, { id: "2" }]);
    expect(calls.list.slice(1)).toEqual([["save_ai_connection", { conn: { id: "2" } }]]);
    expect(localStorage.getItem("quorsql-ai-connections")).toBeNull();
  });

  it("keeps the legacy key when the save is refused", async () => {
    const legacy = JSON.stringify([{ id: "2" }]);
    localStorage.setItem("quorsql-ai-connections", legacy);
    calls.answers.load_ai_connections = () => Promise.resolve([{ id: "1" }]);
    calls.answers.save_ai_connection = () => Promise.reject("disk full");
    const store = createAppStore();
    vi.spyOn(console, "error").mockImplementation(() => {});
    await loadAiConnections(store);
    expect(store.getState().aiConnections).toEqual([]);
    expect(localStorage.getItem("quorsql-ai-connections")).toBe(legacy);
  });

  it("applySettings removes the light attribute for dark", () => {
    document.documentElement.setAttribute("data-theme", "light");
    applySettings({ ...createAppStore().getState().settings, theme: "dark" });
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });
});
