import { describe, expect, it } from "vitest";
import { quoteName, quoteText, sqlLiteral, sqlTextList } from "./quote";

describe("names and text literals", () => {
  // Names double their quote character; MySQL-family literals double backslashes too.
  it.each([
    ["name", "mysql", "a`b", "`a``b`"],
    ["name", "mariadb", 'plain "x"', '`plain "x"`'],
    ["name", "postgres", 'a"b', '"a""b"'],
    ["name", "sqlite", "it's `x`", '"it\'s `x`"'],
    ["name", "mssql", "a]b[c", "[a]]b[c]"],
    // An engine the screens do not know gets the standard quotes.
    ["name", "", 'n"', '"n"""'],
    ["text", "mysql", "O'Ne\\il", "'O''Ne\\\\il'"],
    ["text", "mariadb", "\\'", "'\\\\'''"],
    ["text", "postgres", "O'Ne\\il", "'O''Ne\\il'"],
    ["text", "sqlite", "''", "''''''"],
    ["text", "mssql", "O'Ne\\il", "'O''Ne\\il'"],
  ])("%s for %s: %s is %s", (kind, engine, text, quoted) => {
    expect((kind === "name" ? quoteName : quoteText)(engine, text)).toBe(quoted);
  });
});

describe("values", () => {
  it("a value is NULL or a literal; SQL Server literals are Unicode", () => {
    expect(sqlLiteral("mysql", null)).toBe("NULL");
    expect(sqlLiteral("mssql", null)).toBe("NULL");
    expect(sqlLiteral("mssql", "it's")).toBe("N'it''s'");
    expect(sqlLiteral("postgres", "")).toBe("''");
    expect(sqlLiteral("mariadb", "a\\b")).toBe("'a\\\\b'");
  });

  it("an IN list leaves NULLs out and quotes for the engine", () => {
    expect(sqlTextList("postgres", ["a", null, "O'Brien", undefined])).toBe("'a','O''Brien'");
    expect(sqlTextList("mysql", ["c:\\x", "it's"])).toBe("'c:\\\\x','it''s'");
    expect(sqlTextList("mssql", [null])).toBe("");
  });
});
