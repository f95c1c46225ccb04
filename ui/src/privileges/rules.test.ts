import { describe, expect, it } from "vitest";
import {
  computeChanges, createUserSql, dropUserSql, gridRows, newUserHost, privilegeLabel, scopeKey, scopeKind, scopeLabel, toggleCell, toggleColumn, toggleRow,
  pickUserIn, userKey, GLOBAL,
} from "./rules";

const u = (user: string, host = "%") => ({ user, host, plugin: "" });
const A = userKey("a", "%");
const B = userKey("b", "%");
const C = userKey("c", "%");
const d1 = scopeKey({ database: "d1", schema: null, table: null });
const t1 = scopeKey({ database: "d1", schema: null, table: "t1" });

describe("privilege changes", () => {
  it("two scopes, three changes", () => {
    const loaded = { [d1]: {}, [t1]: { [A]: ["SELECT", "INSERT"] } };
    const edited = { [d1]: { [A]: ["SELECT"], [B]: ["SELECT"] }, [t1]: { [A]: ["SELECT"] } };
    expect(computeChanges(loaded, edited)).toEqual([
      { username: "a", host: "%", database: "d1", schema: null, table: null, grant: ["SELECT"], revoke: [], held: ["SELECT"] },
      { username: "b", host: "%", database: "d1", schema: null, table: null, grant: ["SELECT"], revoke: [], held: ["SELECT"] },
      { username: "a", host: "%", database: "d1", schema: null, table: "t1", grant: [], revoke: ["INSERT"], held: ["SELECT"] },
    ]);
  });

  it("an added user without privileges makes no change", () => {
    expect(computeChanges({ [d1]: {} }, { [d1]: { [C]: [] } })).toEqual([]);
  });
});

describe("grid edits", () => {
  const list = ["SELECT", "INSERT", "UPDATE"];
  it("a column title gives a privilege to all, then takes it from all", () => {
    const start = { [A]: ["SELECT"], [B]: ["SELECT"], [C]: [] };
    const once = toggleColumn(start, [A, B, C], "SELECT", list);
    expect([once[A], once[B], once[C]]).toEqual([["SELECT"], ["SELECT"], ["SELECT"]]);
    const twice = toggleColumn(once, [A, B, C], "SELECT", list);
    expect([twice[A], twice[B], twice[C]]).toEqual([[], [], []]);
  });

  it("cells keep the list's order and a row toggles between all and none", () => {
    expect(toggleCell({ [A]: ["UPDATE"] }, A, "SELECT", list)[A]).toEqual(["SELECT", "UPDATE"]);
    expect(toggleRow({ [A]: ["UPDATE"] }, A, list)[A]).toEqual(list);
    expect(toggleRow({ [A]: list }, A, list)[A]).toEqual([]);
  });

  it("rows: every user at the global scope, else those with privileges or added", () => {
    const users = [u("a"), u("b"), u("c")];
    expect(gridRows(users, {}, {}, [], false, true)).toEqual([A, B, C]);
    expect(gridRows(users, { [C]: ["SELECT"], [userKey("PUBLIC", "")]: ["CONNECT"] }, { [A]: [] }, [B], false, false)).toEqual([B, C, userKey("PUBLIC", "")]);
    expect(gridRows(users, {}, {}, [], true, false)).toEqual([A, B, C]);
  });
});

describe("labels and small rules", () => {
  it.each([
    ["CREATEDB", true, "Create DB"],
    ["LOGIN", true, "Can Login"],
    ["CREATE TEMPORARY TABLES", false, "Create Temporary Tables"],
    ["GRANT OPTION", true, "Grant Option"],
  ])("%s", (name, role, want) => expect(privilegeLabel(name, role)).toBe(want));

  it("scopes", () => {
    expect(scopeKind(GLOBAL)).toBe("global");
    expect(scopeKind({ database: "d", schema: "s", table: null })).toBe("schema");
    expect(scopeLabel(GLOBAL, "P", "postgres", "Role attributes")).toBe("P (Role attributes)");
    expect(scopeLabel(GLOBAL, "P", "mariadb", "")).toBe("P (*.*)");
    expect(scopeLabel({ database: "d", schema: "s", table: "t" }, "P", "postgres", "")).toBe("d.s.t");
    expect(createUserSql("mariadb", "o'k", "%", true)).toBe("CREATE USER 'o''k'@'%' IDENTIFIED BY '••••'");
    expect([createUserSql("postgres", 'r"x', "%", false), dropUserSql("postgres", "r", "")]).toEqual(['CREATE ROLE "r""x" LOGIN', 'DROP ROLE "r"']);
    expect([newUserHost("mariadb", "  "), newUserHost("mariadb", " localhost "), newUserHost("postgres", "x")]).toEqual(["%", "localhost", "%"]);
  });
});

describe("the user asked for from the user list", () => {
  it("is the selected row where shown, else picked in the selector", () => {
    const ana = userKey("ana", "%");
    expect(pickUserIn(ana, [ana], [])).toEqual({ row: ana, picked: "" });
    expect(pickUserIn(ana, [], [ana])).toEqual({ row: null, picked: ana });
    expect(pickUserIn(ana, [], [])).toEqual({ row: null, picked: "" });
  });
});
