import { describe, expect, it } from "vitest";
import { fieldsFromDdl, newViewFields, viewStatement } from "./rules";

describe("reading a view definition", () => {
  it("reads the MySQL attributes, check option and body", () => {
    const f = fieldsFromDdl("CREATE ALGORITHM=MERGE SQL SECURITY INVOKER VIEW `v` AS select 1 AS `x` WITH LOCAL CHECK OPTION", "mysql", newViewFields("mysql", "v"));
    expect(f).toMatchObject({ algorithm: "MERGE", security: "INVOKER", checkOption: "LOCAL", body: "select 1 AS `x`" });
  });

  it.each([
    ["CREATE ALGORITHM=UNDEFINED DEFINER=`ro ot`@`local``host` SQL SECURITY DEFINER VIEW `v` AS select 1", "`ro ot`@`local``host`"],
    ["CREATE DEFINER=root@localhost VIEW v AS select 1", "root@localhost"],
  ])("takes the definer whole from %s", (ddl, definer) => expect(fieldsFromDdl(ddl, "mariadb", newViewFields("mariadb")).definer).toBe(definer));

  it.each([
    ['CREATE OR REPLACE VIEW "v" AS\n SELECT t.id FROM t  WITH  CASCADED  CHECK OPTION', "postgres", "CASCADED", "SELECT t.id FROM t"],
    ["CREATE VIEW v AS SELECT 1 WITH CHECK OPTION", "mssql", "CASCADED", "SELECT 1"],
    ["CREATE VIEW v AS SELECT 1", "sqlite", "NONE", "SELECT 1"],
    ["SELECT 2", "postgres", "NONE", "SELECT 2"],
  ])("%s", (ddl, db, check, body) => expect(fieldsFromDdl(ddl, db, newViewFields(db))).toMatchObject({ checkOption: check, body }));
});

describe("writing the statement", () => {
  const base = { ...newViewFields("mysql"), name: "v", body: "SELECT 1" };
  it("MySQL family, without an empty definer", () => {
    expect(viewStatement({ ...base, checkOption: "LOCAL" }, "mariadb")).toBe(
      "CREATE OR REPLACE\n  ALGORITHM = UNDEFINED\n  SQL SECURITY DEFINER\nVIEW `v`\nAS\nSELECT 1\nWITH LOCAL CHECK OPTION",
    );
    expect(viewStatement({ ...base, definer: " `a`@`%` " }, undefined).split("\n")[2]).toBe("  DEFINER = `a`@`%`");
  });

  it.each([
    ["postgres", 'x"y', "CASCADED", 'CREATE OR REPLACE VIEW "x""y"\nAS\nSELECT 1\nWITH CASCADED CHECK OPTION'],
    ["mssql", "a]b", "LOCAL", "CREATE OR ALTER VIEW [a]]b]\nAS\nSELECT 1\nWITH CHECK OPTION"],
    ["sqlite", "v", "LOCAL", 'CREATE VIEW "v"\nAS\nSELECT 1'],
    ["mysql", "a`b", "NONE", "CREATE OR REPLACE\n  ALGORITHM = UNDEFINED\n  SQL SECURITY DEFINER\nVIEW `a``b`\nAS\nSELECT 1"],
  ])("%s %s", (db, name, check, want) => expect(viewStatement({ ...base, name, checkOption: check as "NONE" }, db)).toBe(want));

  it("an empty body and name give SELECT 1 and new_view", () => {
    expect(viewStatement({ ...base, name: " ", body: "  " }, "postgres")).toBe('CREATE OR REPLACE VIEW "new_view"\nAS\nSELECT 1');
    expect(newViewFields("postgres").body).toBe('SELECT * FROM "table_name" WHERE 1=1');
  });
});
