import { describe, expect, it } from "vitest";
import type { Connection } from "../store/types";
import {
  changeDbType,
  cleanKeyPath,
  groupsOf,
  readWholeNumber,
  refusedLimits,
  sections,
  setHttpEnabled,
  setSshEnabled,
  timezoneLabel,
} from "./engines";

const conn = (id: string, extra: Partial<Connection>): Connection =>
  ({ id, name: id, db_type: "mysql", host: "localhost", port: 3306, username: "root", ...extra }) as Connection;

describe("engine change and tunnel exclusivity", () => {
  it("leaving MariaDB turns the HTTP tunnel off, resets the port and leaves the http tab", () => {
    const form = { db_type: "mariadb", port: 3310, http_tunnel: { enabled: true, url: "https://x", key: "k" } };
    const { form: next, tab } = changeDbType(form, "mysql", "http");
    expect(next).toMatchObject({ db_type: "mysql", port: 3306, http_tunnel: { enabled: false, url: "https://x", key: "k" } });
    expect(tab).toBe("basic");
    expect(changeDbType({ db_type: "mysql" }, "postgres", "ssl")).toEqual({
      form: { db_type: "postgres", port: 5432, host: "localhost", username: "postgres" },
      tab: "ssl",
    });
  });

  it.each([
    // from, host, user → to: expected host, user
    ["mysql", "localhost", "root", "sqlite", "", ""],
    ["mysql", "db.example", "app", "sqlite", "", ""],
    ["sqlite", "/data/app.db", "", "postgres", "localhost", "postgres"],
    ["mysql", "localhost", "root", "postgres", "localhost", "postgres"],
    ["postgres", "localhost", "postgres", "mssql", "localhost", "sa"],
    ["mariadb", "db.example", "app", "postgres", "db.example", "app"],
    ["postgres", "", "", "mariadb", "localhost", "root"],
  ])("switching %s (%s, %s) to %s gives host %j and user %j", (from, host, username, to, wantHost, wantUser) => {
    const { form } = changeDbType({ db_type: from, host, username, password: "pw" }, to as never, "basic");
    expect(form).toMatchObject({ db_type: to, host: wantHost, username: wantUser, password: "pw" });
  });

  it("enabling SSH turns the tunnel off and the other way round", () => {
    const both = { ssh: { enabled: false, host: "j" }, http_tunnel: { enabled: true, url: "", key: "" } };
    expect(setSshEnabled(both, true)).toMatchObject({ ssh: { enabled: true, host: "j" }, http_tunnel: { enabled: false } });
    const ssh = { ssh: { enabled: true } };
    expect(setHttpEnabled(ssh, true)).toMatchObject({ ssh: { enabled: false }, http_tunnel: { enabled: true, url: "", key: "" } });
    expect(setSshEnabled(both, false).http_tunnel).toEqual(both.http_tunnel);
  });
});

describe("manager filter and sections", () => {
  const list = [
    conn("a", { db_type: "postgres", group: "prod" }),
    conn("b", {}),
    conn("c", { group: "dev", host: "Staging.local" }),
    conn("d", { db_type: "postgres", group: "prod" }),
  ];
  it("groups in first-appearance order, ungrouped first", () => {
    expect(groupsOf(list)).toEqual(["prod", "dev"]);
    expect(sections(list, "", null).map((s) => [s.group, s.profiles.map((p) => p.id)])).toEqual([
      ["", ["b"]],
      ["prod", ["a", "d"]],
      ["dev", ["c"]],
    ]);
  });
  it.each([
    ["postgre", null, ["a", "d"]],
    ["staging", null, ["c"]],
    ["", "dev", ["c"]],
    ["postgre", "dev", []],
  ])("search %s in group %s", (search, group, ids) => {
    expect(sections(list, search, group).flatMap((s) => s.profiles.map((p) => p.id))).toEqual(ids);
  });
});

describe("field helpers", () => {
  it.each([
    [330, "UTC+05:30"],
    [-45, "UTC-00:45"],
    [-90, "UTC-01:30"],
    [0, "UTC+00:00"],
  ])("timezone %i", (m, label) => expect(timezoneLabel(m)).toBe(label));
  it("reads whole numbers and clean key paths", () => {
    expect([readWholeNumber("abc"), readWholeNumber(""), readWholeNumber("-30"), readWholeNumber("12.7")]).toEqual([0, 0, -30, 12]);
    expect(cleanKeyPath(`  "/home/u/.ssh/id_rsa"  `)).toBe("/home/u/.ssh/id_rsa");
    expect(cleanKeyPath("'/k'")).toBe("/k");
  });
  it("reports only limits the endpoint refused", () => {
    const base = { protocol: 3, php: "8.2", mysqli: true, openssl: true, post_max_size: "8M", app_protocol: 3 };
    expect(
      refusedLimits({ ...base, max_execution_time: "60", memory_limit: "256M", requested_time_limit: "120", requested_memory_limit: "256m" }),
    ).toEqual(["max_execution_time 120 → 60"]);
  });
});
