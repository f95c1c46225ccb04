// How SQL names and text literals are written for each engine, for the SQL
// the screens show or put on the clipboard (the back end binds real values
// as parameters). Any screen may call these; they are pure.
//
// Names: the MySQL family uses backticks, SQL Server brackets, PostgreSQL,
// SQLite and anything unknown double quotes. The quote character inside a
// name is doubled, never dropped, so the name reads back as it was.
// Literals: the MySQL family reads a backslash as an escape, so backslashes
// are doubled along with single quotes; the other engines double single
// quotes only. SQL Server literals are Unicode (N'…').

export type SqlValue = string | null;

export const isMysqlFamily = (engine: string): boolean => engine === "mysql" || engine === "mariadb";

export function quoteName(engine: string, name: string): string {
  if (isMysqlFamily(engine)) return "`" + name.replace(/`/g, "``") + "`";
  if (engine === "mssql") return "[" + name.replace(/]/g, "]]") + "]";
  return '"' + name.replace(/"/g, '""') + '"';
}

// The text between quotes, without any prefix: for patterns and values that
// are shown inside a longer statement.
export function quoteText(engine: string, text: string): string {
  const body = isMysqlFamily(engine) ? text.replace(/\\/g, "\\\\") : text;
  return "'" + body.replace(/'/g, "''") + "'";
}

// A value as it would be written in a statement: NULL, or a text literal.
export function sqlLiteral(engine: string, value: SqlValue): string {
  if (value === null) return "NULL";
  const q = quoteText(engine, value);
  return engine === "mssql" ? "N" + q : q;
}

// Values for an IN (…) list, as the column menus copy them: NULLs are left out.
export function sqlTextList(engine: string, values: Array<SqlValue | undefined>): string {
  return values
    .filter((v): v is string => v !== null && v !== undefined)
    .map((v) => quoteText(engine, v))
    .join(",");
}
