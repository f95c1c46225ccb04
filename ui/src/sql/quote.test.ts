import { describe, expect, it } from "vitest";
import { quoteName, quoteText, sqlLiteral, sqlTextList } from "./quote";

describe("names", () => {
  it.each([
    ["mysql", "a`b", "`a``b`"],
    ["mariadb", 'plain "x"', '`plain "x"`'],
    ["postgres", 'a"b', '"a""b"'],
    ["sqlite", "it's `x`", '"it\'s `x`"'],
    ["mssql", "a]b[c", "[a]]b[c]"],
    // An engine the screens do not know gets the standard quotes.
    ["", 'n"', '"n"""'],
  ])("%s quotes %s as %s", (engine, name, quoted) => {
    expect(quoteName(engine, name)).toBe(quoted);
  });
});

describe("literals", () => {
  it.each([
    ["mysql", "O'Ne\\il", "'O''Ne\\\\il'"],
    ["mariadb", "\\'", "'\\\\'''"],
    ["postgres", "O'Ne\\il", "'O''Ne\\il'"],
    ["sqlite", "''", "''''''"],
    ["mssql", "O'Ne\\il", "'O''Ne\\il'"],
  ])("%s writes %s as %s", (engine, text, quoted) => {
    expect(quoteText(engine, text)).toBe(quoted);
  });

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
