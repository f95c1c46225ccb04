import { describe, expect, it } from "vitest";
import { duplicateName, menuEntries, type MenuContext } from "./menuRules";
import { textsFor } from "../texts";
import { plural } from "../texts/plural";

const ctx: MenuContext = { closed: false, dbType: "mysql", tunnel: false, count: 1, clipboard: null, canCreateTable: true, canImport: true };
const actions = (list: ReturnType<typeof menuEntries>) => list.map((e) => e.action ?? e.kind);

describe("menu entries", () => {
  it("connection menus follow open state; tunnel disables admin entries", () => {
    expect(actions(menuEntries({ id: "x", type: "connection" }, { ...ctx, closed: true }))).toEqual([
      "openConn",
      "separator",
      "editConn",
      "deleteConn",
    ]);
    const open = menuEntries({ id: "x", type: "connection" }, { ...ctx, tunnel: true });
    expect(open.filter((e) => e.disabled).map((e) => [e.action, e.tooltip])).toEqual([
      ["users", "tunnelNotAvailable"],
      ["privileges", "tunnelNotAvailable"],
    ]);
  });

  it("rename database is absent on SQLite; paste names the clipboard and is disabled without one", () => {
    const sqlite = menuEntries({ id: "x", type: "database" }, { ...ctx, dbType: "sqlite" });
    expect(actions(sqlite)).not.toContain("renameDb");
    expect(sqlite.find((e) => e.action === "paste")).toMatchObject({ key: "ctxPasteTable", disabled: true });
    const many = menuEntries({ id: "x", type: "tables-group" }, { ...ctx, clipboard: { tables: ["a", "b"] } })[0];
    expect(many).toMatchObject({ key: "ctxPasteTablesHere", disabled: false, suffix: " (2 ", suffixKey: "tables" });
    const one = menuEntries({ id: "x", type: "database" }, { ...ctx, clipboard: { tables: ["a"] } });
    expect(one.find((e) => e.action === "paste")).toMatchObject({ key: "ctxPasteTable", suffix: " (a)" });
  });

  it("entries SQLite lacks stay in the menu, disabled with the reason", () => {
    const gated = (type: string, dbType: string) =>
      menuEntries({ id: "x", type }, { ...ctx, dbType }).filter((e) => e.disabled).map((e) => [e.action, e.tooltip]);
    expect(gated("database", "sqlite")).toEqual([
      ["createDb", "ctxSqliteOneDatabase"],
      ["processList", "ctxSqliteNoProcesses"],
      ["paste", undefined],
      ["dropDb", "ctxSqliteOneDatabase"],
    ]);
    expect(gated("connection", "sqlite")).toEqual([
      ["createDb", "ctxSqliteOneDatabase"],
      ["users", "ctxSqliteNoAccounts"],
      ["privileges", "ctxSqliteNoAccounts"],
    ]);
    for (const dbType of ["mariadb", "postgres"]) expect(gated("connection", dbType)).toEqual([]);
    expect(gated("database", "postgres")).toEqual([["paste", undefined]]);
  });

  it("row history only on versioned tables; many tables get the header and bulk entries", () => {
    expect(actions(menuEntries({ id: "t", type: "table" }, ctx))).not.toContain("rowHistory");
    expect(actions(menuEntries({ id: "t", type: "table", versioned: true }, ctx))).toContain("rowHistory");
    const many = menuEntries({ id: "t", type: "table" }, { ...ctx, count: 3 });
    expect(many[0]).toEqual({ kind: "header", key: "tables", prefix: "3 " });
    expect(actions(many)).toContain("dropTables");
    expect(actions(many)).not.toContain("renameTable");
  });

  it("query files are read only; sequences group has no menu", () => {
    const file = menuEntries({ id: "q", type: "saved-query", queryId: "file::a.sql" }, ctx);
    expect(actions(file)).toEqual(["openFolder", "copySql", "duplicateQueries", "separator", "readOnly"]);
    expect(file.at(-1)?.disabled).toBe(true);
    expect(menuEntries({ id: "s", type: "sequences-group" }, ctx)).toEqual([]);
  });

  it("duplicate names count up past taken ones", () => {
    expect(duplicateName("Report", new Set(["Report copy"]))).toBe("Report copy 2");
    expect(duplicateName("Report", new Set(["Report copy", "Report copy 2"]))).toBe("Report copy 3");
    expect(duplicateName("X", new Set())).toBe("X copy");
  });
});

describe("copied tables banner", () => {
  it.each([
    ["en", 1, "1 table copied"],
    ["en", 3, "3 tables copied"],
    ["de", 1, "1 Tabelle kopiert"],
    ["bs", 2, "Kopirano tabela: 2"],
  ] as const)("%s with %i", (lang, n, text) => expect(plural(lang, textsFor(lang).ctxTablesCopied, n)).toBe(text));
});
