import { describe, expect, it } from "vitest";
import { composeColumnType, fetchServerVersion, isTypeAvailable, parseColumnType, parseServerVersion, retypeColumn, typeGroupsFor } from "./columnTypes";
import type { Connection } from "../store/types";

const allTypes = (dbType: string, version: string) => typeGroupsFor(dbType, version).flatMap((g) => g.types);

describe("server version", () => {
  it.each([
    ["5.5.5-10.11.2-MariaDB", "mysql", { flavor: "mariadb", num: 101102, text: "10.11.2" }],
    ["10.5.3-MariaDB-log", "mariadb", { flavor: "mariadb", num: 100503, text: "10.5.3" }],
    ["8.0", "mysql", { flavor: "mysql", num: 80000, text: "8.0.0" }],
    ["PostgreSQL 15.4 on x86_64", "postgres", { flavor: "postgres", num: 150400, text: "15.4.0" }],
    ["SQLite 3.40.1", "sqlite", { flavor: "sqlite", num: 34001, text: "3.40.1" }],
    ["SQL Server", "mssql", { flavor: "mssql", num: 0, text: "" }],
    ["", "postgresql", { flavor: "postgres", num: 0, text: "" }],
    ["", "oracle", { flavor: "unknown", num: 0, text: "" }],
    ["no digits", "mysql", { flavor: "mysql", num: 0, text: "" }],
  ])("%s (%s)", (text, db, want) => expect(parseServerVersion(text, db)).toEqual(want));
});

describe("type lists and version gates", () => {
  it.each([
    ["mysql", "", ["JSON"], ["INET6", "UUID", "INET4", "VECTOR", "XMLTYPE"]],
    ["mariadb", "10.5.3-MariaDB", ["INET6", "JSON"], ["UUID", "INET4", "VECTOR"]],
    ["mariadb", "11.8.1-MariaDB", ["UUID", "INET4", "VECTOR"], ["XMLTYPE"]],
    ["mysql", "9.1.0", ["VECTOR", "JSON"], ["INET6", "UUID"]],
    ["mysql", "5.7.7", [], ["JSON"]],
  ])("%s %s", (db, v, present, absent) => {
    const types = allTypes(db, v);
    for (const t of present) expect(types).toContain(t);
    for (const t of absent) expect(types).not.toContain(t);
  });

  it("drops a group left empty and keeps the per-engine lists", () => {
    expect(typeGroupsFor("mysql", "8.0.30").map((g) => g.label)).not.toContain("Network / ID");
    expect(typeGroupsFor(undefined, "").map((g) => g.label)[0]).toBe("Integer");
    expect(typeGroupsFor("PostgreSQL", "").flatMap((g) => g.types)).toContain("DOUBLE PRECISION");
    expect(allTypes("sqlite", "")).toEqual(["INTEGER", "REAL", "NUMERIC", "TEXT", "BLOB"]);
    expect(isTypeAvailable("varchar", parseServerVersion("", "mysql"))).toBe(true);
  });
});

describe("type text", () => {
  it.each([
    ["int(11) unsigned", { base: "INT", length: "11", decimals: "" }],
    ["decimal( 10 , 2 )", { base: "DECIMAL", length: "10", decimals: "2" }],
    ["DOUBLE PRECISION", { base: "DOUBLE", length: "", decimals: "" }],
    ["character varying(50)", { base: "VARCHAR", length: "50", decimals: "" }],
    ["character(3)", { base: "CHAR", length: "3", decimals: "" }],
    ["timestamp(3) with time zone", { base: "TIMESTAMPTZ", length: "3", decimals: "" }],
    ["timestamp without time zone", { base: "TIMESTAMP", length: "", decimals: "" }],
    ["1bad", { base: "1bad", length: "", decimals: "" }],
  ])("parses %s", (text, want) => expect(parseColumnType(text)).toEqual(want));

  it.each([
    [" int ", "10", "", "INT(10)"],
    ["decimal", "10", "2", "DECIMAL(10,2)"],
    ["varchar", "20", "3", "VARCHAR(20)"],
    ["text", "20", "", "TEXT"],
    ["bigint", "", "", "BIGINT"],
  ])("composes %s %s %s", (b, l, d, want) => expect(composeColumnType(b, l, d)).toBe(want));

  // The server takes the type text as sent: a numeric column that stays
  // unsigned must say so, one that becomes text must not.
  it.each([
    ["int(11) unsigned", "INT", "10", "", "INT(10) unsigned"],
    ["int(11) unsigned", "BIGINT", "11", "", "BIGINT(11) unsigned"],
    ["int(5) unsigned zerofill", "INT", "6", "", "INT(6) unsigned zerofill"],
    ["decimal(10,2) unsigned", "DECIMAL", "10", "3", "DECIMAL(10,3) unsigned"],
    ["int(11) unsigned", "VARCHAR", "11", "", "VARCHAR(11)"],
    ["int(11)", "INT", "10", "", "INT(10)"],
    ["enum('unsigned')", "INT", "", "", "INT"],
  ])("retypes %s as %s(%s,%s)", (text, b, l, d, want) => expect(retypeColumn(text, b, l, d)).toBe(want));
});

describe("server-version cache", () => {
  const conn = { id: "c1", host: "h", port: 1, username: "u", name: "", db_type: "mysql" } as Connection;
  it("asks once per key and again after a failure", async () => {
    let asked = 0;
    const failing = () => (asked++, Promise.reject(new Error("down")));
    expect(await fetchServerVersion(conn, failing)).toBe("");
    const ok = () => (asked++, Promise.resolve("10.11.2-MariaDB"));
    expect(await fetchServerVersion(conn, ok)).toBe("10.11.2-MariaDB");
    expect(await fetchServerVersion(conn, ok)).toBe("10.11.2-MariaDB");
    expect(asked).toBe(2);
    expect(await fetchServerVersion({ ...conn, port: 2 }, ok)).toBe("10.11.2-MariaDB");
    expect(asked).toBe(3);
  });
});
