import { describe, expect, it } from "vitest";
import { splitForEngine, splitSqlScript } from "./splitter";
import { runSqlScript } from "./runner";

describe("splitSqlScript", () => {
  const cases: Array<[string, string, string | undefined, string[]]> = [
    ["two statements", "SELECT 1; SELECT 2", "mysql", ["SELECT 1", "SELECT 2"]],
    ["quoted semicolon", "SELECT ';'; SELECT 2", "mysql", ["SELECT ';'", "SELECT 2"]],
    ["doubled quote", "SELECT 'it''s'; SELECT 2", "postgres", ["SELECT 'it''s'", "SELECT 2"]],
    [
      "DELIMITER block",
      "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END //\nDELIMITER ;\nSELECT 3;",
      "mysql",
      ["CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "SELECT 3"],
    ],
    [
      "trigger body without DELIMITER",
      "CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET NEW.a = 1; SET NEW.b = 2; END; SELECT 1",
      "mysql",
      ["CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET NEW.a = 1; SET NEW.b = 2; END", "SELECT 1"],
    ],
    ["leading BEGIN is a transaction", "BEGIN; UPDATE t SET a = 1; COMMIT;", "mysql", ["BEGIN", "UPDATE t SET a = 1", "COMMIT"]],
    [
      "nested blocks and END IF / END LOOP",
      "CREATE PROCEDURE p() BEGIN IF a THEN BEGIN SELECT 1; END; END IF; l: LOOP LEAVE l; END LOOP; END; SELECT 9",
      "mariadb",
      ["CREATE PROCEDURE p() BEGIN IF a THEN BEGIN SELECT 1; END; END IF; l: LOOP LEAVE l; END LOOP; END", "SELECT 9"],
    ],
    [
      "CASE expression inside a body keeps the block open",
      "CREATE PROCEDURE p() BEGIN SELECT CASE WHEN 1 THEN 2 END; SET @x = 1; END; SELECT 2",
      "mysql",
      ["CREATE PROCEDURE p() BEGIN SELECT CASE WHEN 1 THEN 2 END; SET @x = 1; END", "SELECT 2"],
    ],
    [
      "CASE statement with END CASE inside a body",
      "CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN SELECT 1; END CASE; SELECT CASE WHEN a THEN b END END; SELECT 2",
      "mysql",
      ["CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN SELECT 1; END CASE; SELECT CASE WHEN a THEN b END END", "SELECT 2"],
    ],
    [
      "dollar quotes",
      "CREATE FUNCTION f() RETURNS trigger AS $$ BEGIN NEW.a := 1; RETURN NEW; END $$ LANGUAGE plpgsql; SELECT 1",
      "postgres",
      ["CREATE FUNCTION f() RETURNS trigger AS $$ BEGIN NEW.a := 1; RETURN NEW; END $$ LANGUAGE plpgsql", "SELECT 1"],
    ],
    [
      "tagged dollar quote holding $$",
      "SELECT $fn$ a; $$ b; $fn$; SELECT 2",
      "postgres",
      ["SELECT $fn$ a; $$ b; $fn$", "SELECT 2"],
    ],
    ["a $ inside a name opens no quote", "SELECT a$b$c; SELECT 2", "postgres", ["SELECT a$b$c", "SELECT 2"]],
    ["line comment with semicolon", "SELECT 1 -- a; b\n; SELECT 2", "mysql", ["SELECT 1 -- a; b", "SELECT 2"]],
    ["block comment with semicolon", "SELECT /* ; */ 1; SELECT 2", "sqlite", ["SELECT /* ; */ 1", "SELECT 2"]],
    ["only comments", "  -- just a note\n", "mysql", ["-- just a note"]],
    ["only white space", " \n\t ", "mysql", []],
    ["DELIMITER inside a string is text", "SELECT '\nDELIMITER //'; SELECT 2", "mysql", ["SELECT '\nDELIMITER //'", "SELECT 2"]],
    // MySQL family: a backslash escapes and # starts a comment.
    ["mysql backslash escape", "SELECT 'a\\'; b'; SELECT 2", "mysql", ["SELECT 'a\\'; b'", "SELECT 2"]],
    ["mysql hash comment", "SELECT 1 # x; y\n; SELECT 2", "mariadb", ["SELECT 1 # x; y", "SELECT 2"]],
    // PostgreSQL and SQLite: neither.
    ["postgres backslash is plain", "SELECT 'a\\'; SELECT 2", "postgres", ["SELECT 'a\\'", "SELECT 2"]],
    ["sqlite hash is plain", "SELECT 1 #x; SELECT 2", "sqlite", ["SELECT 1 #x", "SELECT 2"]],
    ["mssql GO lines", "SELECT 1\nGO\nSELECT 2\nGO 5", "mssql", ["SELECT 1", "SELECT 2"]],
    ["mssql lower-case go with comment", "SELECT 1\n  go -- done\nSELECT 2", "mssql", ["SELECT 1", "SELECT 2"]],
    ["mssql GOTO is no GO line", "SELECT 1\nGOTO x\nSELECT 2", "mssql", ["SELECT 1\nGOTO x\nSELECT 2"]],
    ["GO counts only for mssql", "SELECT 1\nGO\nSELECT 2", "mysql", ["SELECT 1\nGO\nSELECT 2"]],
  ];
  it.each(cases)("%s", (_name, text, engine, expected) => {
    expect(splitSqlScript(text, engine)).toEqual(expected);
  });
});

describe("splitForEngine", () => {
  it("keeps a SQL Server text without GO lines as one batch", () => {
    expect(splitForEngine("  SELECT 1; SELECT 2  ", "mssql")).toEqual(["SELECT 1; SELECT 2"]);
    expect(splitForEngine("   ", "mssql")).toEqual([]);
  });
  it("splits at GO lines and on other engines at semicolons", () => {
    expect(splitForEngine("SELECT 1\n GO \nSELECT 2", "mssql")).toEqual(["SELECT 1", "SELECT 2"]);
    expect(splitForEngine("SELECT 1; SELECT 2", "postgres")).toEqual(["SELECT 1", "SELECT 2"]);
  });
});

describe("runSqlScript", () => {
  const conn = { db_type: "mysql", id: "c1" };
  it("stops at the first failure and names it", async () => {
    const sent: string[] = [];
    const run = async (_conn: unknown, _database: string, sql: string) => {
      sent.push(sql);
      if (sql === "SELECT bad") throw "Unknown column 'bad'";
      return {};
    };
    await expect(runSqlScript(conn, "db", "SELECT 1; SELECT bad; SELECT 3", run)).rejects.toThrow(
      "Unknown column 'bad' (naredba 2/3)\n\nSELECT bad",
    );
    expect(sent).toEqual(["SELECT 1", "SELECT bad"]);
  });
  it("leaves out the position for a single statement and passes conn and database", async () => {
    const calls: Array<Record<string, unknown>> = [];
    const run = async (conn: unknown, database: string, sql: string) => {
      calls.push({ conn, database, sql });
      throw "boom";
    };
    await expect(runSqlScript(conn, "shop", "SELECT 1;", run)).rejects.toThrow(/^boom\n\nSELECT 1$/);
    expect(calls).toEqual([{ conn, database: "shop", sql: "SELECT 1" }]);
  });
});
