// Screen rules of the view editor: reading a view's definition into the
// editor's fields and writing the CREATE statement back from them, per
// engine. Pure.
import { isMysqlFamily, quoteName } from "../sql/quote";

export type CheckOption = "NONE" | "CASCADED" | "LOCAL";

export interface ViewFields {
  name: string;
  body: string;
  algorithm: string;
  definer: string;
  security: string;
  checkOption: CheckOption;
}

export const isViewMysql = (dbType: string | undefined) => !dbType || isMysqlFamily(dbType);

export const checkStyle = (dbType: string | undefined): "none" | "plain" | "scoped" =>
  dbType === "sqlite" ? "none" : dbType === "mssql" ? "plain" : "scoped";

// Names are quoted by the engine's rule with the quote character doubled, so
// a name holding one still names that view.
export const viewName = (dbType: string | undefined, name: string) => quoteName(isViewMysql(dbType) ? "mysql" : (dbType as string), name);

export const newViewFields = (dbType: string | undefined, name = ""): ViewFields => ({
  name,
  body: `SELECT * FROM ${viewName(dbType, "table_name")} WHERE 1=1`,
  algorithm: "UNDEFINED",
  definer: "",
  security: "DEFINER",
  checkOption: "NONE",
});

const TRAILING_CHECK = /\s*WITH\s+(?:(?:CASCADED|LOCAL)\s+)?CHECK\s+OPTION\s*$/i;

export function fieldsFromDdl(ddl: string, dbType: string | undefined, base: ViewFields): ViewFields {
  const out = { ...base };
  const scoped = /WITH\s+(CASCADED|LOCAL)\s+CHECK\s+OPTION/i.exec(ddl);
  out.checkOption = scoped ? (scoped[1].toUpperCase() as CheckOption) : /WITH\s+CHECK\s+OPTION/i.test(ddl) ? "CASCADED" : "NONE";
  const as = /\bAS\b\s*/i.exec(ddl);
  out.body = (as ? ddl.slice(as.index + as[0].length) : ddl).replace(TRAILING_CHECK, "").trim();
  if (isViewMysql(dbType)) {
    const head = as ? ddl.slice(0, as.index) : ddl;
    const alg = /ALGORITHM\s*=\s*(\w+)/i.exec(head);
    if (alg) out.algorithm = alg[1].toUpperCase();
    const def = /DEFINER\s*=\s*(`(?:[^`]|``)*`@`(?:[^`]|``)*`|\S+)/i.exec(head);
    if (def) out.definer = def[1];
    const sec = /SQL\s+SECURITY\s+(\w+)/i.exec(head);
    if (sec) out.security = sec[1].toUpperCase();
  }
  return out;
}

export function viewStatement(f: ViewFields, dbType: string | undefined): string {
  const name = viewName(dbType, f.name.trim() || "new_view");
  const body = f.body.trim() || "SELECT 1";
  const lines: string[] = [];
  if (isViewMysql(dbType)) {
    lines.push("CREATE OR REPLACE", `  ALGORITHM = ${f.algorithm}`);
    if (f.definer.trim()) lines.push(`  DEFINER = ${f.definer.trim()}`);
    lines.push(`  SQL SECURITY ${f.security}`, `VIEW ${name}`);
  } else if (dbType === "postgres") lines.push(`CREATE OR REPLACE VIEW ${name}`);
  else if (dbType === "mssql") lines.push(`CREATE OR ALTER VIEW ${name}`);
  else lines.push(`CREATE VIEW ${name}`);
  lines.push("AS", body);
  const style = checkStyle(dbType);
  if (f.checkOption !== "NONE" && style === "scoped") lines.push(`WITH ${f.checkOption} CHECK OPTION`);
  if (f.checkOption !== "NONE" && style === "plain") lines.push("WITH CHECK OPTION");
  return lines.join("\n");
}
