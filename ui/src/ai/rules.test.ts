import { describe, expect, it } from "vitest";
import {
  buildAiMessages,
  canSaveAiConnection,
  editFormOf,
  estimateChars,
  extractSql,
  extractTableNames,
  newAiConnection,
  previewText,
  questionSummary,
  recordToSave,
  sampleRowsSql,
  schemaLine,
  tablesOfSql,
  versionOfResult,
  versionSql,
  withApiType,
  type AiRequestContext,
} from "./rules";

const labels = { schemaLabel: "Schema ({n} tables)", sampleLabel: "Sample ({n} tables)" };

describe("AI connection form", () => {
  it("starts on the OpenAI defaults and a provider choice overwrites address, model and prompt", () => {
    const f = newAiConnection();
    expect([f.apiType, f.baseUrl, f.model, f.sendSchema, f.sendDataSample]).toEqual(["openai", "https://api.openai.com/v1", "gpt-4o", true, false]);
    const g = withApiType({ ...f, baseUrl: "x", model: "y", systemPrompt: "" }, "anthropic");
    expect([g.baseUrl, g.model, g.systemPrompt]).toEqual(["https://api.anthropic.com/v1", "claude-sonnet-4-6", f.systemPrompt]);
    expect(withApiType(f, "gemini").baseUrl).toBe("https://generativelanguage.googleapis.com/v1beta");
  });

  it.each([
    ["all set", { name: "a", baseUrl: "u", token: "k" }, "", true],
    ["blank name", { name: "  ", baseUrl: "u", token: "k" }, "", false],
    ["blank address", { name: "a", baseUrl: " ", token: "k" }, "", false],
    ["blank key, none saved", { name: "a", baseUrl: "u", token: " " }, "", false],
    ["blank key, one saved", { name: "a", baseUrl: "u", token: "" }, "old", true],
  ])("save allowed: %s", (_n, fields, saved, ok) => {
    expect(canSaveAiConnection({ ...newAiConnection(), ...fields }, saved)).toBe(ok);
  });

  it("never puts a saved key back in the form, and keeps it when the field stays empty", () => {
    const stored = { id: "c1", name: "n", baseUrl: "u", apiType: "gemini", token: "secret", model: "m" };
    const form = editFormOf(stored);
    expect(form.token).toBe("");
    expect(form.apiType).toBe("gemini");
    expect(recordToSave(form, "secret", () => "new").token).toBe("secret");
    expect(recordToSave({ ...form, token: "fresh" }, "secret", () => "new")).toMatchObject({ id: "c1", token: "fresh" });
    expect(recordToSave(newAiConnection(), "", () => "new").id).toBe("new");
  });
});

describe("tables of the SQL text", () => {
  it.each([
    ["SELECT * FROM `orders` o JOIN customers c ON 1", ["orders", "customers"]],
    ["select * from a join b, from a", ["a", "b"]],
    ["SELECT x FROM shop.items", ["shop"]],
    ["SELECT fromage FROM  t1", ["t1"]],
    ["UPDATE t SET a = 1", []],
  ])("%s", (sql, names) => {
    expect(extractTableNames(sql)).toEqual(names);
  });

  it("keeps only names the target knows", () => {
    expect(tablesOfSql("SELECT * FROM `orders` JOIN customers JOIN ghost", { orders: ["id"] }, ["customers"])).toEqual(["orders", "customers"]);
  });
});

describe("SQL of an answer", () => {
  it.each([
    ["longest of two blocks", "Try:\n```sql\nSELECT 1\n```\nor\n```SQL\nSELECT a, b FROM t\n```", "SELECT a, b FROM t"],
    ["first of equal length", "```\nSELECT 1\n```\n```sql\nSELECT 2\n```", "SELECT 1"],
    ["no fence", "  SELECT 3;\n", "SELECT 3;"],
  ])("%s", (_n, answer, sql) => {
    expect(extractSql(answer)).toBe(sql);
  });
});

describe("statements per engine", () => {
  it.each([
    ["postgres", 'SELECT * FROM "t" LIMIT 3', "SELECT version()"],
    ["sqlite", 'SELECT * FROM "t" LIMIT 3', "SELECT sqlite_version()"],
    ["mssql", "SELECT TOP 3 * FROM [t]", "SELECT @@VERSION"],
    ["mariadb", "SELECT * FROM `t` LIMIT 3", "SELECT VERSION()"],
    ["mysql", "SELECT * FROM `t` LIMIT 3", "SELECT VERSION()"],
    ["other", "SELECT * FROM `t` LIMIT 3", ""],
  ])("%s", (engine, sample, version) => {
    expect(sampleRowsSql("t", engine)).toBe(sample);
    expect(versionSql(engine)).toBe(version);
  });

  it("reads the version up to its first line break", () => {
    expect(versionOfResult({ rows: [["10.11.6-MariaDB \nsecond"]] })).toBe("10.11.6-MariaDB");
    expect(versionOfResult({ rows: [] })).toBe("");
  });
});

describe("schema lines", () => {
  const cols = [
    { name: "id", col_type: "int", primary_key: true, nullable: false },
    { name: "name", col_type: "varchar(50)", primary_key: false, nullable: false },
    { name: "note", col_type: "text", primary_key: false, nullable: true },
  ];
  it.each([
    ["catalog columns", cols, ["x"], "Table `t` (id INT PK, name VARCHAR(50) NOT NULL, note TEXT)"],
    ["known names when the catalog fails", null, ["a", "b"], "Table `t` (`a`, `b`)"],
    ["nothing known", [], undefined, "Table `t` (schema unavailable)"],
  ])("%s", (_n, columns, known, line) => {
    expect(schemaLine("t", columns, known)).toBe(line);
  });
});

describe("chat messages", () => {
  const conn = { ...newAiConnection(), systemPrompt: "", sendDataSample: true };
  const base: AiRequestContext = {
    conn,
    dbType: "mariadb",
    version: "10.11.6-MariaDB",
    tables: ["orders", "gone"],
    schemaMap: { orders: ["id"] },
    includeSql: true,
    code: "  SELECT * FROM orders  ",
    question: "how many?",
    ...labels,
  };
  const io = {
    columns: async (t: string) => {
      if (t === "gone") throw new Error("no table");
      return [{ name: "id", col_type: "int", primary_key: true, nullable: false }];
    },
    sample: async (t: string) => {
      if (t === "gone") throw new Error("no table");
      return { columns: ["id", "note"], rows: [["1", null], ["2", "x"]] };
    },
  };

  it("builds system context, schema, sample, current SQL and the question", async () => {
    const m = await buildAiMessages(base, io);
    expect(m[0]).toEqual({ role: "system", content: "Database: mariadb, Version: 10.11.6-MariaDB" });
    expect(m[1].role).toBe("user");
    expect(m[1].content).toBe(
      "## Schema (2 tables)\nTable `orders` (id INT PK)\nTable `gone` (schema unavailable)\n\n" +
        "## Sample (1 tables)\nTable `orders` sample:\nid | note\n1 | NULL\n2 | x\n\n" +
        "## Current SQL\n```sql\nSELECT * FROM orders\n```\n\n---\n\nhow many?",
    );
  });

  it("sends the question alone without sections, and the prompt before the context", async () => {
    const m = await buildAiMessages(
      { ...base, conn: { ...conn, systemPrompt: "Be brief.", sendSchema: false, sendDataSample: false }, includeSql: false, version: "" },
      io,
    );
    expect(m).toEqual([
      { role: "system", content: "Be brief.\n\nDatabase: mariadb" },
      { role: "user", content: "how many?" },
    ]);
    expect(await buildAiMessages({ ...base, conn: undefined }, io)).toEqual([]);
    expect((await buildAiMessages({ ...base, conn: { ...conn, sendSchema: false, sendDataSample: false }, dbType: undefined, version: "", includeSql: false }, io))[0].role).toBe("user");
  });

  it("previews the request without the key", async () => {
    const c = { ...conn, token: "sk-very-secret" };
    const text = previewText(c, await buildAiMessages({ ...base, conn: c }, io));
    expect(text).not.toContain("sk-very-secret");
    expect(JSON.parse(text)).toMatchObject({ base_url: c.baseUrl, api_type: "openai", model: "gpt-4o" });
    expect(text).toContain('\n  "base_url"');
  });

  it("estimates the size from prompt, question, code and known columns", () => {
    const ctx = { conn: { ...conn, systemPrompt: "ab" }, tables: ["orders", "gone"], schemaMap: { orders: ["id", "n"] }, includeSql: true, code: "SEL", question: "q?" };
    expect(estimateChars(ctx)).toBe("ab q? SEL id,n".length);
    expect(estimateChars({ ...ctx, conn: { ...ctx.conn, sendSchema: false } })).toBe("ab q? SEL".length);
    expect(estimateChars({ ...ctx, question: "  " })).toBe(0);
  });

  it("summarises a long question in 60 characters", () => {
    expect(questionSummary("  " + "x".repeat(61))).toBe("— " + "x".repeat(60) + "…");
    expect(questionSummary(" short ")).toBe("— short");
    expect(questionSummary("")).toBe("");
  });
});
